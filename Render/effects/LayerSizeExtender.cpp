/*
 * Works out how far a warp enlarges its layer and writes the new size and offset into the layer's
 * LayerSizeExtendData. extend() drives the rest: it tests the box against the picture limits, cuts
 * it to the visible part if it is too large, and marks the layer as left out if that fails as
 * well. Only a box that passes reaches the offset and size fields, so a false result leaves those
 * as they were. The two warning flags belong to the extender and keep each warning to its first
 * occurrence.
 */
#include "effects/LayerSizeExtender.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

#include "foundation/JsonFields.h"
#include "gl/GLLimits.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "project/RenderSettings.h"
#include "renderer/AVSource.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

bool LayerSizeExtender::layerMayGrow(const RenderLayer* layer) {
    return layer && !layer->isCollapse() && !layer->isAdjustmentLayer();
}

// Sets `clamped` but does not reset it, so one flag can gather both sides. Only the upper limit
// sets it; a side raised to 1 goes unreported.
int LayerSizeExtender::clampedSide(float side, bool& clamped) const {
    const int known = GLLimits::maxTextureSize();
    // While no texture limit is known, half of INT_MAX stands in, which keeps the cast to int
    // below in range.
    const float limit = known > 0 ? static_cast<float>(known) : static_cast<float>(INT_MAX / 2);
    // Written as a negation so that NaN ends here too, along with zero and negative sides.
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

bool LayerSizeExtender::layerLeftOut(const RenderEffect& effect) {
    const LayerSizeExtendData* data = effect.context().layer;
    return data && data->leftOut;
}

bool LayerSizeExtender::fitsLimits(float width, float height, const RenderEffect& effect) {
    // Beyond this no side can pass, whatever the output scale.
    const float huge = static_cast<float>(kMaxPictureSide) * 1000.0f;
    // Must come before the casts below: it turns away NaN and sizes too large to convert to int.
    if (!(width <= huge) || !(height <= huge)) return false;
    const Vec2i size = effect.context().scaled(
        Vec2i(std::max(1, static_cast<int>(width)), std::max(1, static_cast<int>(height))));
    // The sides are raised to 1 again because scaling down can bring a small side to 0.
    return pictureSizeAllowed(std::max(1, size.x), std::max(1, size.y));
}

bool LayerSizeExtender::cutToVisible(Box& box, const RenderEffect& effect, long long t) {
    Vec2 low, high;
    if (!effect.parent() || !effect.parent()->visibleOwnBox(t, low, high)) return false;
    // Whole pixels from the box's corner, so the pixel grid stays the box's;
    // at an output ratio of p % whole target pixels too: steps of 100 / gcd(p, 100).
    const int ratio = effect.context().settings ? effect.context().settings->mResolutionRatio : 100;
    // At 75 % the gcd is 25 and the step 4: four layer pixels are exactly three target pixels. At
    // 100 % the step is 1, at 50 % it is 2.
    const double step = ratio > 0 ? 100 / std::gcd(ratio, 100) : 1;
    const auto cut = [step](double v) { return std::max(0.0, std::floor(v / step) * step); };
    // The cut is measured from the box's own corner and never below 0, so the box cannot grow.
    // With box.x -5001, low.x 0 and step 4, the distance 4937 drops to 4936 and x0 is -65, one
    // pixel more than the margin asks for.
    const double x0 = box.x + cut(static_cast<double>(low.x) - kReadMargin - box.x);
    const double y0 = box.y + cut(static_cast<double>(low.y) - kReadMargin - box.y);
    // The far edges are rounded up to whole layer pixels only, not to the step, and stop at the
    // box's own edge.
    const double x1 = std::min(static_cast<double>(box.x) + box.width,
                               box.x + std::ceil(static_cast<double>(high.x) + kReadMargin - box.x));
    const double y1 = std::min(static_cast<double>(box.y) + box.height,
                               box.y + std::ceil(static_cast<double>(high.y) + kReadMargin - box.y));
    if (!(x1 > x0) || !(y1 > y0)) {
        // None of the box can be seen: one pixel of it, outside the frame.
        box.width = box.height = 1.0f;
        // True, not false, so that extend() carries on with a one-pixel area instead of leaving
        // the layer out.
        return true;
    }
    box = Box{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0),
              static_cast<float>(y1 - y0)};
    return true;
}

void LayerSizeExtender::leaveOut(LayerSizeExtendData& data, float width, float height, const RenderEffect& effect) {
    // Set ahead of the early return below: the flag is needed each time, the log entry and the
    // count only at the first notice.
    data.leftOut = true;
    RenderLayer* layer = effect.parent();
    const std::string place = effect.logPlace();
    if (layer && !layer->firstNotice("left out: " + place)) return;
    char why[160];
    snprintf(why, sizeof why, "the layer would be %g x %g, %s", static_cast<double>(width),
             static_cast<double>(height), pictureLimitsText().c_str());
    VELogError("%s: %s, and the part of it that reaches the composition cannot be drawn either; the layer is left out",
               place.c_str(), why);
    RenderManager* manager = layer ? layer->manager() : nullptr;
    const RenderAVLayer* av = dynamic_cast<const RenderAVLayer*>(layer);
    // The failure is counted only for a layer whose source file belongs to a slot.
    if (!manager || !av || !av->avSource()) return;
    const std::string slot = manager->slotOfFile(av->avSource()->mainFile());
    if (!slot.empty())
        manager->countFailedReplacement("slot '" + Json::printable(slot) + "': layer left out by effect " +
                                        Json::printable(effect.writtenName()) + ": " + why);
}

bool LayerSizeExtender::extend(LayerSizeExtendData& data, float x, float y, float width, float height,
                               const RenderEffect& effect, long long t, bool mayCut) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return false;
    // The comparison is exact and uses the sizes before truncation: against a last width of 1920,
    // a box 1920.5 wide still goes on, though its new size is 1920 again.
    if (x == 0.0f && y == 0.0f && width == static_cast<float>(data.lastSize.x) &&
        height == static_cast<float>(data.lastSize.y))
        return false;
    Box box{x, y, std::fabs(width), std::fabs(height)};
    if (!fitsLimits(box.width, box.height, effect)) {
        // The order matters: cutToVisible() rewrites the box, and the last test then judges the
        // cut box. Without `mayCut` the box is not touched.
        if (!mayCut || !cutToVisible(box, effect, t) || !fitsLimits(box.width, box.height, effect)) {
            leaveOut(data, std::fabs(width), std::fabs(height), effect);
            return false;
        }
        if (!mCutWarned) {
            mCutWarned = true;
            VELogWarn("%s: the layer would be %g x %g, %s; only the part that reaches the composition is "
                      "drawn (%g x %g)",
                      effect.logPlace().c_str(), static_cast<double>(std::fabs(width)),
                      static_cast<double>(std::fabs(height)), pictureLimitsText().c_str(),
                      static_cast<double>(box.width), static_cast<double>(box.height));
        }
    }
    const Vec2 oldOffset = data.offset;
    // Must be computed from the old offset, before the next line replaces it. With box.x -20 and
    // an old offset of 5, the change is 15 and the new offset 20.
    data.lastOffset = Vec2(-box.x - oldOffset.x, -box.y - oldOffset.y);
    data.offset = Vec2(-box.x, -box.y);
    data.size = clampedSize(box.width, box.height, effect);
    return true;
}

}  // namespace Core
}  // namespace Quorvane
