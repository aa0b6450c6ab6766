// "VE_Gamma": raises each colour channel to a power. "data" is a number, or a
// data file of numbers, one per frame.
#pragma once

#include "effects/ColorEffectBase.h"

namespace Quorvane {
namespace Core {

class GammaEffect : public ColorEffectBase {
public:
    explicit GammaEffect(RenderLayer* layer);
    GammaEffect(const GammaEffect& other) = default;
    ~GammaEffect() override;

    std::string matchName() const override { return "VE_Gamma"; }

protected:
    void setEffectUniforms(GLShader& shader) override;
};

}  // namespace Core
}  // namespace Quorvane
