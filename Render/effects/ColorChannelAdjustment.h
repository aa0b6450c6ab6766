// "VE_Color_Channel_Adjustment": pushes each colour channel toward 1 (positive
// push) or 0 (negative push), then scales saturation about the luminance.
// Rows of "data": [red push, green push, blue push, saturation].
#pragma once

#include "foundation/Vec3.h"
#include "effects/ColorEffectBase.h"

namespace Quorvane {
namespace Core {

class ColorChannelAdjustment : public ColorEffectBase {
public:
    explicit ColorChannelAdjustment(RenderLayer* layer);
    ColorChannelAdjustment(const ColorChannelAdjustment& other) = default;
    ~ColorChannelAdjustment() override;

    std::string matchName() const override { return "VE_Color_Channel_Adjustment"; }

    // The next frame with rows replaces these.
    void setSaturation(float saturation) {
        noteChanged();
        setValue(3, saturation);
    }
    void setChannel(const Vec3& channel);

protected:
    void setEffectUniforms(GLShader& shader, GLTexture input) override;
};

}  // namespace Core
}  // namespace Quorvane
