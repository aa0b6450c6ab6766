// "VE_Gamma": raises each colour channel to a power. "data" is a number, or a
// data file of numbers, one per frame.
#pragma once

#include <vector>

#include "effects/ColorEffectBase.h"

namespace Quorvane {
namespace Core {

class GammaEffect : public ColorEffectBase {
public:
    explicit GammaEffect(RenderLayer* layer);
    GammaEffect(const GammaEffect& other) = default;
    ~GammaEffect() override;

    void prepareForFrame(long long frame) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override { return mGammaRows.size() > 1; }
    std::string matchName() const override { return "VE_Gamma"; }

protected:
    void setEffectUniforms(GLShader& shader) override;

private:
    std::vector<float> mGammaRows;
    float mGamma = 1.0f;
};

}  // namespace Core
}  // namespace Quorvane
