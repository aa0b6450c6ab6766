// "VE_EdgeChokerEffect": erodes a layer's alpha. Each pixel takes the smallest
// alpha on a circle of the edge width around it (and its own), multiplied into
// its alpha; outside the clip window it becomes transparent. Values come from
// the setters only.
#pragma once

#include "common/QVCommon.h"
#include "effects/ColorEffectBase.h"

namespace Quorvane {
namespace Core {

class VE_EXPORT EdgeChokerEffect : public ColorEffectBase {
public:
    explicit EdgeChokerEffect(RenderLayer* layer);
    EdgeChokerEffect(const EdgeChokerEffect& other) = default;
    ~EdgeChokerEffect() override;

    void loadFromJson(const rapidjson::Value&, Config*) override {}
    bool hasAnimation() override { return true; }
    std::string matchName() const override { return "VE_EdgeChokerEffect"; }

    // Radius in composition pixels.
    void setEdgeWidth(float width) { changeFinite("edge width", mEdgeWidth, width); }
    // Margins in texture units: low t, high t, low s, high s.
    void setClip(float c0, float c1, float c2, float c3);

protected:
    void setEffectUniforms(GLShader& shader, GLTexture input) override;

private:
    float mEdgeWidth = 0.0f;
    float mClip[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace Core
}  // namespace Quorvane
