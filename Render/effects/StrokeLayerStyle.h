// "frameFX/enabled": a stroke outside, inside or centred on the edge of the
// layer's alpha, blended onto what lies under the layer. Rows of "data":
// [blend mode, r, g, b, a, size, position (1 outside, 2 inside, 3 centre)].
#pragma once

#include "effects/ShaderLayerStyle.h"

namespace Quorvane {
namespace Core {

class StrokeLayerStyle : public ShaderLayerStyle {
public:
    explicit StrokeLayerStyle(RenderAVLayer* layer);
    StrokeLayerStyle(const StrokeLayerStyle& other) = default;
    ~StrokeLayerStyle() override;

    std::string matchName() const override { return "frameFX/enabled"; }
    void drawSelf(GLTexture input, long long frame) override;

protected:
    void takeRow(const LayerStyleRow& row) override;
    std::string vertexShader() const override { return kVertexShader; }
    std::string fragmentShader(BlendMode mode) const override;

private:
    static const char kVertexShader[];
    // Size in output pixels (a row's size is converted; the initial 5 is not).
    float mSize = 5.0f;
    int mPosition = 1;
};

}  // namespace Core
}  // namespace Quorvane
