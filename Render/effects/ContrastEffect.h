// "VE_Contrast": contrast about mid grey, then a brightness offset in percent
// of full scale. Rows of "data": [contrast, brightness]. Without rows every
// channel is raised by a full 1.0 (brightness 100).
#pragma once

#include "effects/ColorEffectBase.h"

namespace Quorvane {
namespace Core {

class ContrastEffect : public ColorEffectBase {
public:
    explicit ContrastEffect(RenderLayer* layer);
    ContrastEffect(const ContrastEffect& other) = default;
    ~ContrastEffect() override;

    std::string matchName() const override { return "VE_Contrast"; }

protected:
    void setEffectUniforms(GLShader& shader) override;
};

}  // namespace Core
}  // namespace Quorvane
