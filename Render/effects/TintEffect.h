// "ADBE Tint": maps black and white to two colours by luminance and mixes the
// result in by the amount (0: input only). Without rows the layer turns grey.
// Rows of "data": [black r, g, b, a, white r, g, b, a, amount].
#pragma once

#include "effects/ColorEffectBase.h"

namespace Quorvane {
namespace Core {

class TintEffect : public ColorEffectBase {
public:
    explicit TintEffect(RenderLayer* layer);
    TintEffect(const TintEffect& other) = default;
    ~TintEffect() override;

    std::string matchName() const override { return "ADBE Tint"; }

protected:
    void checkRow(const std::vector<double>& row) const override;
    void setEffectUniforms(GLShader& shader, GLTexture input) override;
};

}  // namespace Core
}  // namespace Quorvane
