// "VE_Hue_And_Saturation": turns the hue in the YIQ colour space, then scales
// saturation about the luminance. Rows of "data": [hue in degrees, saturation].
// Without rows the hue turns by one degree.
#pragma once

#include "effects/ColorEffectBase.h"

namespace Quorvane {
namespace Core {

class HueAndSaturationEffect : public ColorEffectBase {
public:
    explicit HueAndSaturationEffect(RenderLayer* layer);
    HueAndSaturationEffect(const HueAndSaturationEffect& other) = default;
    ~HueAndSaturationEffect() override;

    std::string matchName() const override { return "VE_Hue_And_Saturation"; }

protected:
    void setEffectUniforms(GLShader& shader) override;
};

}  // namespace Core
}  // namespace Quorvane
