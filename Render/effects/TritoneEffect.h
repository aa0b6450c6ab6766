// "ADBE Tritone": maps shadows, midtones and highlights to three colours by
// luminance, then mixes back toward the input by the blend (1: input only).
// Rows of "data": [black r, g, b, a, middle r, g, b, a, white r, g, b, a, blend].
#pragma once

#include "effects/ColorEffectBase.h"

namespace Quorvane {
namespace Core {

class TritoneEffect : public ColorEffectBase {
public:
    explicit TritoneEffect(RenderLayer* layer);
    TritoneEffect(const TritoneEffect& other) = default;
    ~TritoneEffect() override;

    std::string matchName() const override { return "ADBE Tritone"; }

protected:
    void setEffectUniforms(GLShader& shader) override;
};

}  // namespace Core
}  // namespace Quorvane
