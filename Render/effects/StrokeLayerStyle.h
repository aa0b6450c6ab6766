// "frameFX/enabled": a stroke outside, inside or centred on the edge of the
// layer's alpha, blended onto what lies under the layer. Rows of "data":
// [blend mode, r, g, b, a, size, position (1 outside, 2 inside, 3 centre)].
#pragma once

#include <string>
#include <vector>

#include "effects/LayerStyleRows.h"
#include "gl/GLQuad.h"
#include "renderer/RenderLayerStyle.h"

namespace Quorvane {
namespace Core {

class GLShader;

class StrokeLayerStyle : public RenderLayerStyle {
public:
    explicit StrokeLayerStyle(RenderAVLayer* layer);
    // Copies the rows and the current values; the copy builds its own program.
    StrokeLayerStyle(const StrokeLayerStyle& other);
    ~StrokeLayerStyle() override;

    std::string matchName() const override { return "frameFX/enabled"; }

    void prepareForFrame(long long frame) override;
    void drawSelf(GLTexture input, long long frame) override;
    void unprepare() override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override { return mRows.size() > 1; }

private:
    GLShader* mShader = nullptr;
    BlendMode mShaderMode = kBlendNormal;
    GLQuad mQuad;
    std::vector<LayerStyleRow> mRows;
    BlendMode mMode = kBlendNormal;
    Color mColor{0.0f, 0.0f, 0.0f, 1.0f};
    // Size in output pixels (a row's size is converted; the initial 5 is not).
    float mSize = 5.0f;
    int mPosition = 1;
};

}  // namespace Core
}  // namespace Quorvane
