// "ADBE Remove Color Matting": takes out a matte colour that was mixed into
// semi-transparent pixels (dividing by alpha: a black matte by default).
// Rows of "data": [matte r, g, b, a].
#pragma once

#include "effects/ColorEffectBase.h"

namespace Quorvane {
namespace Core {

class RemoveColorMatteEffect : public ColorEffectBase {
public:
    explicit RemoveColorMatteEffect(RenderLayer* layer);
    RemoveColorMatteEffect(const RemoveColorMatteEffect& other) = default;
    ~RemoveColorMatteEffect() override;

    std::string matchName() const override { return "ADBE Remove Color Matting"; }

protected:
    void setEffectUniforms(GLShader& shader) override;
};

}  // namespace Core
}  // namespace Quorvane
