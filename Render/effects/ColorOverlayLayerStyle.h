// "solidFill/enabled": paints the layer with one colour through a blend mode,
// keeping the layer's alpha. Rows of "data": [blend mode, r, g, b, a].
#pragma once

#include <string>
#include <vector>

#include "effects/LayerStyleRows.h"
#include "gl/GLQuad.h"
#include "renderer/RenderLayerStyle.h"

namespace Quorvane {
namespace Core {

class GLShader;

class ColorOverlayLayerStyle : public RenderLayerStyle {
public:
    explicit ColorOverlayLayerStyle(RenderAVLayer* layer);
    // Copies the rows and the current values; the copy builds its own program.
    ColorOverlayLayerStyle(const ColorOverlayLayerStyle& other);
    ~ColorOverlayLayerStyle() override;

    std::string matchName() const override { return "solidFill/enabled"; }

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
    Color mColor;
};

}  // namespace Core
}  // namespace Quorvane
