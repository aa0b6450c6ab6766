// "VE_Vignette": mixes a layer toward an opaque colour by a smooth ramp of the
// distance from a centre, from nothing inside a start radius to the full
// colour beyond an end radius (radii in percent of the texture). Rows of
// "data": [centre x, centre y (pixels of the layer), r, g, b, a, start, end]
// and, optionally, [relative centre x, y] (fractions of the layer; (0, 0)
// means absent and the pixel centre is used).
#pragma once

#include "effects/ColorEffectBase.h"

namespace Quorvane {
namespace Core {

class VignetteEffect : public ColorEffectBase {
public:
    explicit VignetteEffect(RenderLayer* layer);
    VignetteEffect(const VignetteEffect& other) = default;
    ~VignetteEffect() override;

    std::string matchName() const override { return "VE_Vignette"; }
    // Picks the row, then resolves the relative centre from the pixel centre.
    void prepareForFrame(long long frame) override;

protected:
    void setEffectUniforms(GLShader& shader, GLTexture input) override;
};

}  // namespace Core
}  // namespace Quorvane
