// "VE_Level_Adjustment": levels per colour channel (input black and white
// point, gamma, output black and white point). Values come from the setters
// only; a template leaves the defaults, which pass colours through.
#pragma once

#include "common/QVCommon.h"
#include "effects/ColorEffectBase.h"
#include "foundation/Vec3.h"

namespace Quorvane {
namespace Core {

class VE_EXPORT LevelAdjustment : public ColorEffectBase {
public:
    explicit LevelAdjustment(RenderLayer* layer);
    LevelAdjustment(const LevelAdjustment& other) = default;
    ~LevelAdjustment() override;

    void loadFromJson(const rapidjson::Value&, Config*) override {}
    bool hasAnimation() override { return false; }
    std::string matchName() const override { return "VE_Level_Adjustment"; }

    void set(float minimum, float gamma, float maximum, float outputMinimum, float outputMaximum);
    void set(float minimum, float gamma, float maximum);
    void setRed(float minimum, float gamma, float maximum, float outputMinimum, float outputMaximum);
    void setRed(float minimum, float gamma, float maximum);
    void setGreen(float minimum, float gamma, float maximum, float outputMinimum, float outputMaximum);
    void setGreen(float minimum, float gamma, float maximum);
    void setBlue(float minimum, float gamma, float maximum, float outputMinimum, float outputMaximum);
    void setBlue(float minimum, float gamma, float maximum);

protected:
    void setEffectUniforms(GLShader& shader, GLTexture input) override;

private:
    void setChannel(int channel, float minimum, float gamma, float maximum, float outputMinimum,
                    float outputMaximum);

    Vec3 mMinimum{0.0f, 0.0f, 0.0f};
    Vec3 mGamma{1.0f, 1.0f, 1.0f};
    Vec3 mMaximum{1.0f, 1.0f, 1.0f};
    Vec3 mOutputMinimum{0.0f, 0.0f, 0.0f};
    Vec3 mOutputMaximum{1.0f, 1.0f, 1.0f};
};

}  // namespace Core
}  // namespace Quorvane
