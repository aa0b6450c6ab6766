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

#include <string>

namespace Quorvane {
namespace Core {

class RenderLayer;
struct LayerSizeExtendData;

class LayerSizeExtender {
public:
    // `effectName` names the effect in the clamp warning.
    explicit LayerSizeExtender(const std::string& effectName) : mEffectName(effectName) {}

    // A layer the warps may grow: present, neither collapsed nor an adjustment layer.
    static bool layerMayGrow(const RenderLayer* layer);

    // Applies the rule; true when `data` changed. Each side of the new size is
    // kept within [1, largest texture side]; the first clamp at the top logs
    // one warning for this extender.
    bool extend(LayerSizeExtendData& data, float minX, float minY, float maxX, float maxY);

    // GL_MAX_TEXTURE_SIZE, asked once while a context is current; 0 before.
    static int maxTextureSize();

private:
    int clampedSide(float side, bool& clamped) const;

    std::string mEffectName;
    bool mWarned = false;
};

}  // namespace Core
}  // namespace Quorvane
