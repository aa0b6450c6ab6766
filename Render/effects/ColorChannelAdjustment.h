// "VE_Color_Channel_Adjustment": pushes each colour channel toward 1 (positive
// push) or 0 (negative push), then scales saturation about the luminance.
// Rows of "data": [red push, green push, blue push, saturation].
#pragma once

#include <vector>

#include "effects/ColorEffectBase.h"
#include "foundation/Vec3.h"

namespace Quorvane {
namespace Core {

class ColorChannelAdjustment : public ColorEffectBase {
public:
    explicit ColorChannelAdjustment(RenderLayer* layer);
    ColorChannelAdjustment(const ColorChannelAdjustment& other) = default;
    ~ColorChannelAdjustment() override;

    void prepareForFrame(long long frame) override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override;
    std::string matchName() const override { return "VE_Color_Channel_Adjustment"; }

    // The next frame with rows replaces these.
    void setSaturation(float saturation) { mSaturation = saturation; }
    void setChannel(const Vec3& channel) { mChannel = channel; }

protected:
    void setEffectUniforms(GLShader& shader) override;

private:
    std::vector<Vec3> mChannelRows;
    std::vector<float> mSaturationRows;
    Vec3 mChannel;
    float mSaturation = 1.0f;
};

}  // namespace Core
}  // namespace Quorvane
