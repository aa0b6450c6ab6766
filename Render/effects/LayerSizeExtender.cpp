#include "effects/LayerSizeExtender.h"

#include <climits>
#include <cmath>

#include "gl/GLLimits.h"
#include "log/corelog.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

bool LayerSizeExtender::layerMayGrow(const RenderLayer* layer) {
    return layer && !layer->isCollapse() && !layer->isAdjustmentLayer();
}

int LayerSizeExtender::clampedSide(float side, bool& clamped) const {
    const int known = GLLimits::maxTextureSize();
    const float limit = known > 0 ? static_cast<float>(known) : static_cast<float>(INT_MAX / 2);
    if (!(side >= 1.0f)) return 1;
    if (side > limit) {
        clamped = true;
        return static_cast<int>(limit);
    }
    return static_cast<int>(side);
}

Vec2i LayerSizeExtender::clampedSize(float width, float height, const RenderEffect& effect) {
    bool clamped = false;
    const Vec2i size(clampedSide(width, clamped), clampedSide(height, clamped));
    if (clamped && !mWarned) {
        mWarned = true;
        VELogWarn("%s: extended layer size %g x %g clamped to %d x %d", effect.logPlace().c_str(),
                  static_cast<double>(width), static_cast<double>(height), size.x, size.y);
    }
    return size;
}

bool LayerSizeExtender::extend(LayerSizeExtendData& data, float x, float y, float width, float height,
                               const RenderEffect& effect) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return false;
    if (x == 0.0f && y == 0.0f && width == static_cast<float>(data.lastSize.x) &&
        height == static_cast<float>(data.lastSize.y))
        return false;
    const Vec2 oldOffset = data.offset;
    data.lastOffset = Vec2(-x - oldOffset.x, -y - oldOffset.y);
    data.offset = Vec2(-x, -y);
    data.size = clampedSize(std::fabs(width), std::fabs(height), effect);
    return true;
}

}  // namespace Core
}  // namespace Quorvane
