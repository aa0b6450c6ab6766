#include "effects/ColorOverlayLayerStyle.h"

#include "effects/EffectRows.h"
#include "gl/Driver.h"
#include "gl/GLShader.h"
#include "renderer/RenderLayerStyleManager.h"

namespace Quorvane {
namespace Core {

namespace {

const RenderLayerStyleRegistrar<ColorOverlayLayerStyle> gRegistrar("solidFill/enabled");

std::string fragmentShader(BlendMode mode) {
    return "#ifdef GL_ES\nprecision highp float;\n#endif\n"
           "varying vec2 textureCoords;\n"
           "uniform sampler2D previousTexture;\n"
           "uniform vec4 color;\n" +
           styleBlendFunction(mode) +
           "void main() {\n"
           "    vec4 P = texture2D(previousTexture, textureCoords);\n"
           "    if (P.a == 0.0) {\n"
           "        gl_FragColor = P;\n"
           "        return;\n"
           "    }\n"
           "    float F = color.a + (1.0 - color.a) * P.a;\n"
           "    gl_FragColor = vec4(styleBlend(color, P, F), P.a);\n"
           "}\n";
}

}  // namespace

ColorOverlayLayerStyle::ColorOverlayLayerStyle(RenderAVLayer* layer) : RenderLayerStyle(layer, 2) {}

ColorOverlayLayerStyle::ColorOverlayLayerStyle(const ColorOverlayLayerStyle& other)
    : RenderLayerStyle(other), mRows(other.mRows), mMode(other.mMode), mColor(other.mColor) {}

ColorOverlayLayerStyle::~ColorOverlayLayerStyle() {
    delete mShader;
    mShader = nullptr;
    mQuad.release();
}

void ColorOverlayLayerStyle::loadFromJson(const rapidjson::Value& json, Config* config) {
    mRows = loadLayerStyleRows(json, config, 5, matchName());
}

void ColorOverlayLayerStyle::prepareForFrame(long long frame) {
    if (!mRows.empty()) {
        LayerStyleRow row;
        pickEffectRow(mRows, frame, row);
        mMode = row.mode;
        mColor = row.color;
    }
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    if (!mShader || mShaderMode != mMode) {
        delete mShader;
        mShader = new GLShader(kFlipQuadVertexShader, fragmentShader(mMode));
        mShader->addAttributeBinding("position", 0);
        mShader->addAttributeBinding("inCoords", 1);
        mShaderMode = mMode;
    }
}

void ColorOverlayLayerStyle::drawSelf(GLTexture input, long long) {
    if (!mShader || !mQuad.ready()) return;
    OpenGLSuite* gl = Driver::GL();
    gl->glDisable(GL_BLEND);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    mShader->useProgram();
    mShader->setUniform1f("flip", input.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("previousTexture", GL_TEXTURE_2D, input.id, 0);
    mShader->setUniform4f("color", mColor);
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
}

void ColorOverlayLayerStyle::unprepare() {
    RenderPass::unprepare();
    delete mShader;
    mShader = nullptr;
    mQuad.release();
}

}  // namespace Core
}  // namespace Quorvane
