// The rule by which the enlarging warps (corner pin, Bezier warp, motion tile,
// reflect) grow a layer's working area to the bounding box of what they draw.
//
// The box is in layer pixels relative to the layer's own top-left corner. When
// it is exactly the incoming texture nothing changes; otherwise the layer's
// top-left moves to (-minX, -minY) inside the new area, the change of that
// position becomes the effect's offset (the layer moves its transform by minus
// it), and the new size is the box's, truncated. Collapsed and adjustment
// layers never grow.
//
// A box whose target would pass the picture limits (gl/GLTexture.h) is cut to
// the part of it that can reach the composition, with a margin for what later
// effects read, in whole pixels from the box's corner, so that what is drawn
// sits exactly where the whole box would put it. When even that part cannot
// be drawn (or cannot be told), the layer is left out for the frame.
#pragma once

#include "foundation/Vec2.h"
#include "foundation/Vec2i.h"

namespace Quorvane {
namespace Core {

class RenderEffect;
class RenderLayer;
struct LayerSizeExtendData;

// `effect`, the extender's owner, is named in the clamp warning.
class LayerSizeExtender {
public:

    // A layer the warps may grow: present, neither collapsed nor an adjustment layer.
    static bool layerMayGrow(const RenderLayer* layer);

    // Layer pixels around the visible part that a cut box keeps for later effects.
    static constexpr float kReadMargin = 64.0f;

    // Applies the rule to the box at (x, y) of width x height at frame t; true
    // when `data` changed. A box with a non-finite value changes nothing. A
    // box too large to draw is cut to its visible part when `mayCut`;
    // otherwise, or when that part is too large as well, the layer is left
    // out (`data.leftOut`, one ERROR naming the layer and the effect, a
    // caller's layer counted as a failed replacement) and false returned.
    bool extend(LayerSizeExtendData& data, float x, float y, float width, float height, const RenderEffect& effect,
                long long t, bool mayCut = true);
    // The layer was left out by an effect before or during this one's draw.
    static bool layerLeftOut(const RenderEffect& effect);
    // Truncates a size toward zero and keeps each side within [1, largest
    // texture side]; the first clamp at the top logs one warning for this extender.
    Vec2i clampedSize(float width, float height, const RenderEffect& effect);

private:
    struct Box {
        float x, y, width, height;
    };

    int clampedSide(float side, bool& clamped) const;
    // A box of that size has a target within the picture limits.
    static bool fitsLimits(float width, float height, const RenderEffect& effect);
    // Cuts `box` to what can reach the composition; false when that cannot be told.
    static bool cutToVisible(Box& box, const RenderEffect& effect, long long t);
    static void leaveOut(LayerSizeExtendData& data, float width, float height, const RenderEffect& effect);

    bool mWarned = false;
    bool mCutWarned = false;
};

}  // namespace Core
}  // namespace Quorvane
