#include "effects/LayerSizeExtender.h"

#include <atomic>
#include <climits>
#include <cmath>

#include "gl/Driver.h"
#include "log/corelog.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

bool LayerSizeExtender::layerMayGrow(const RenderLayer* layer) {
    return layer && !layer->isCollapse() && !layer->isAdjustmentLayer();
}

int LayerSizeExtender::maxTextureSize() {
    static std::atomic<int> cached{0};
    int size = cached.load();
    if (size > 0) return size;
    // Only a thread with a current context can ask.
    Driver* driver = Driver::kVELocalDriver;
    if (!driver || !driver->mEGL || !driver->mGL || !driver->mEGL->eglGetCurrentContext ||
        driver->mEGL->eglGetCurrentContext() == EGL_NO_CONTEXT)
        return 0;
    GLint value = 0;
    driver->mGL->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    if (value > 0) cached.store(value);
    return value > 0 ? value : 0;
}

int LayerSizeExtender::clampedSide(float side, bool& clamped) const {
    const int known = maxTextureSize();
    const float limit = known > 0 ? static_cast<float>(known) : static_cast<float>(INT_MAX / 2);
    if (!(side >= 1.0f)) return 1;
    if (side > limit) {
        clamped = true;
        return static_cast<int>(limit);
    }
    return static_cast<int>(side);
}

bool LayerSizeExtender::extend(LayerSizeExtendData& data, float minX, float minY, float maxX, float maxY) {
    if (minX == 0.0f && minY == 0.0f && maxX == static_cast<float>(data.lastSize.x) &&
        maxY == static_cast<float>(data.lastSize.y))
        return false;
    const Vec2 oldOffset = data.offset;
    data.lastOffset = Vec2(-minX - oldOffset.x, -minY - oldOffset.y);
    data.offset = Vec2(-minX, -minY);
    const float width = std::fabs(maxX - minX);
    const float height = std::fabs(maxY - minY);
    bool clamped = false;
    data.size = Vec2i(clampedSide(width, clamped), clampedSide(height, clamped));
    if (clamped && !mWarned) {
        mWarned = true;
        VELogWarn("%s: extended layer size %g x %g clamped to %d x %d", mEffectName.c_str(),
                  static_cast<double>(width), static_cast<double>(height), data.size.x, data.size.y);
    }
    return true;
}

}  // namespace Core
}  // namespace Quorvane
