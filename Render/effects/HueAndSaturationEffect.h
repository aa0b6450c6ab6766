// "VE_Hue_And_Saturation": turns the hue in the YIQ colour space, then scales
// saturation about the luminance. Rows of "data": [hue in degrees, saturation].
#pragma once

#include <vector>

#include "effects/ColorEffectBase.h"

namespace Quorvane {
namespace Core {

class HueAndSaturationEffect : public ColorEffectBase {
public:
    explicit HueAndSaturationEffect(RenderLayer* layer);
    HueAndSaturationEffect(const HueAndSaturationEffect& other) = default;
    ~HueAndSaturationEffect() override;

    void prepareForFrame(long long frame) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override;
    std::string matchName() const override { return "VE_Hue_And_Saturation"; }

protected:
    void setEffectUniforms(GLShader& shader) override;

private:
    std::vector<float> mHueRows;
    std::vector<float> mSaturationRows;
    // Without rows the hue turns by one degree.
    float mHue = 1.0f;
    float mSaturation = 1.0f;
};

}  // namespace Core
}  // namespace Quorvane
