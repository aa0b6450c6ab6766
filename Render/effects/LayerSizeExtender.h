// The rule by which the enlarging warps (corner pin, Bezier warp, motion tile,
// reflect) grow a layer's working area to the bounding box of what they draw.
//
// The box is in layer pixels relative to the layer's own top-left corner. When
// it is exactly the incoming texture nothing changes; otherwise the layer's
// top-left moves to (-minX, -minY) inside the new area, the change of that
// position becomes the effect's offset (the layer moves its transform by minus
// it), and the new size is the box's, truncated. Collapsed and adjustment
// layers never grow.
#pragma once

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

    // Applies the rule to the box at (x, y) of width x height; true when `data`
    // changed. A box with a non-finite value changes nothing.
    bool extend(LayerSizeExtendData& data, float x, float y, float width, float height, const RenderEffect& effect);
    // Truncates a size toward zero and keeps each side within [1, largest
    // texture side]; the first clamp at the top logs one warning for this extender.
    Vec2i clampedSize(float width, float height, const RenderEffect& effect);

private:
    int clampedSide(float side, bool& clamped) const;

    bool mWarned = false;
};

}  // namespace Core
}  // namespace Quorvane
