/*
 * Draws one quad that blends a single colour over the incoming texture. The shader text is put
 * together per blend mode, with that mode's blend function placed ahead of main(), so another mode
 * needs another program. drawSelf then feeds the program the incoming texture and mColor.
 */
#include "effects/ColorOverlayLayerStyle.h"

#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "renderer/RenderLayerStyleManager.h"

namespace Quorvane {
namespace Core {

namespace {

const RenderLayerStyleRegistrar<ColorOverlayLayerStyle> gRegistrar("solidFill/enabled");

}  // namespace

std::string ColorOverlayLayerStyle::vertexShader() const { return kFlipQuadVertexShader; }

// A pixel at alpha 0.3 enters styleBlend with alpha 1.0, so it gets the same colour as an opaque
// one, and 0.3 is put back on output. Fully transparent pixels skip the blend and pass through
// unchanged.
std::string ColorOverlayLayerStyle::fragmentShader(BlendMode mode) const {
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
           // Laid over the layer's colour wherever the layer shows, as over an
           // opaque picture; the layer's alpha stays.
           "    gl_FragColor = vec4(styleBlend(color, vec4(P.rgb, 1.0), 1.0), P.a);\n"
           "}\n";
}

ColorOverlayLayerStyle::ColorOverlayLayerStyle(RenderAVLayer* layer)
    : ShaderLayerStyle(layer, 2, 5, Color(1.0f, 1.0f, 1.0f, 1.0f)) {}

ColorOverlayLayerStyle::~ColorOverlayLayerStyle() = default;

void ColorOverlayLayerStyle::drawSelf(GLTexture input, long long) {
    // Without a program or a quad buffer nothing is drawn.
    if (!mShader || !mQuad.ready()) return;
    GLPassState state{mShader};
    state.clear = Color(0.0f, 0.0f, 0.0f, 0.0f);
    GLPassScope pass(state);
    mShader->setUniform1f("flip", input.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("previousTexture", GL_TEXTURE_2D, input.id, 0);
    mShader->setUniform4f("color", mColor);
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
}

}  // namespace Core
}  // namespace Quorvane
