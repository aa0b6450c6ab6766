// "solidFill/enabled": paints the layer with one colour through a blend mode,
// keeping the layer's alpha. Rows of "data": [blend mode, r, g, b, a].
#pragma once

#include "effects/ShaderLayerStyle.h"

namespace Quorvane {
namespace Core {

class ColorOverlayLayerStyle : public ShaderLayerStyle {
public:
    explicit ColorOverlayLayerStyle(RenderAVLayer* layer);
    ColorOverlayLayerStyle(const ColorOverlayLayerStyle& other) = default;
    ~ColorOverlayLayerStyle() override;

    std::string matchName() const override { return "solidFill/enabled"; }
    void drawSelf(GLTexture input, long long frame) override;

protected:
    std::string vertexShader() const override;
    std::string fragmentShader(BlendMode mode) const override;
};

}  // namespace Core
}  // namespace Quorvane
