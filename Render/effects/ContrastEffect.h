// "VE_Contrast": contrast about mid grey, then a brightness offset in percent
// of full scale. Rows of "data": [contrast, brightness].
#pragma once

#include <vector>

#include "effects/ColorEffectBase.h"

namespace Quorvane {
namespace Core {

class ContrastEffect : public ColorEffectBase {
public:
    explicit ContrastEffect(RenderLayer* layer);
    ContrastEffect(const ContrastEffect& other) = default;
    ~ContrastEffect() override;

    void prepareForFrame(long long frame) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override;
    std::string matchName() const override { return "VE_Contrast"; }

protected:
    void setEffectUniforms(GLShader& shader) override;

private:
    std::vector<float> mContrastRows;
    std::vector<float> mBrightnessRows;
    float mContrast = 1.0f;
    // Without rows every channel is raised by a full 1.0.
    float mBrightness = 100.0f;
};

}  // namespace Core
}  // namespace Quorvane
