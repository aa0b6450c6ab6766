#include "effects/StrokeLayerStyle.h"

#include "foundation/Numbers.h"
#include "gl/Driver.h"
#include "gl/GLShader.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderLayerStyleManager.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

const RenderLayerStyleRegistrar<StrokeLayerStyle> gRegistrar("frameFX/enabled");

}  // namespace

const char StrokeLayerStyle::kVertexShader[] =
    "attribute vec2 position;\n"
    "attribute vec2 inCoords;\n"
    "varying vec2 textureCoords;\n"
    "void main() {\n"
    "    gl_Position = vec4(position, 0.0, 1.0);\n"
    "    textureCoords = inCoords;\n"
    "}\n";

// The edge is found from the layer's alpha at 32 points on a circle of the
// stroke's width (half of it for a centred stroke).
std::string StrokeLayerStyle::fragmentShader(BlendMode mode) const {
    return "#ifdef GL_ES\nprecision highp float;\n#endif\n"
           "varying vec2 textureCoords;\n"
           "uniform sampler2D layerResultTexture;\n"
           "uniform sampler2D layerPreviousTexture;\n"
           "uniform sampler2D previousTexture;\n"
           "uniform vec4 color;\n"
           "uniform float hasPrevious;\n"
           "uniform float WIDTH;\n"
           "uniform vec2 iResolution;\n"
           "uniform int strokePosition;\n"
           "uniform lowp float flip;\n" +
           styleBlendFunction(mode) +
           "void main() {\n"
           "    vec4 colorOut = texture2D(layerResultTexture, textureCoords);\n"
           "    vec4 previousColor = texture2D(previousTexture, textureCoords);\n"
           "    float width = strokePosition == 3 ? WIDTH * 0.5 : WIDTH;\n"
           "    float minAlpha = colorOut.a;\n"
           "    float maxAlpha = colorOut.a;\n"
           "    for (int i = 0; i < 32; ++i) {\n"
           "        float a = float(i) * 6.2831852 / 32.0;\n"
           "        vec2 p = clamp((textureCoords * iResolution + width * vec2(cos(a), sin(a))) / iResolution,\n"
           "                       0.0, 1.0);\n"
           "        float sampleAlpha = texture2D(layerResultTexture, p).a;\n"
           "        minAlpha = min(minAlpha, sampleAlpha);\n"
           "        maxAlpha = max(maxAlpha, sampleAlpha);\n"
           "    }\n"
           "    vec4 source = vec4(0.0);\n"
           "    if (strokePosition == 3 && maxAlpha > 0.0 && minAlpha < 0.99) {\n"
           "        source = color;\n"
           "    } else if (strokePosition == 1 && maxAlpha > 0.0) {\n"
           "        float F1 = colorOut.a + (1.0 - colorOut.a) * color.a;\n"
           "        if (F1 > 0.0)\n"
           "            source = vec4((1.0 - colorOut.a / F1) * color.rgb + (colorOut.a / F1) * colorOut.rgb, F1);\n"
           "    } else if (strokePosition == 2 && colorOut.a > 0.0 && minAlpha < 0.99) {\n"
           "        source = vec4(color.rgb, colorOut.a * color.a);\n"
           "    }\n"
           "    if (source.a == 0.0) {\n"
           "        gl_FragColor = previousColor;\n"
           "    } else if (hasPrevious > 0.0) {\n"
           "        vec4 P = texture2D(layerPreviousTexture,\n"
           "                           vec2(textureCoords.x, textureCoords.y * sign(flip) + step(flip, 0.0)));\n"
           "        gl_FragColor = vec4(styleBlend(source, P, source.a), source.a);\n"
           "    } else {\n"
           "        gl_FragColor = source;\n"
           "    }\n"
           "}\n";
}

StrokeLayerStyle::StrokeLayerStyle(RenderAVLayer* layer)
    : ShaderLayerStyle(layer, 9, 7, Color(0.0f, 0.0f, 0.0f, 1.0f)) {}

StrokeLayerStyle::~StrokeLayerStyle() = default;

void StrokeLayerStyle::takeRow(const LayerStyleRow& row) {
    RenderManager* manager = parent() ? parent()->manager() : nullptr;
    mSize = manager ? manager->settings().convertByResolutionRatio(row.values[0]) : row.values[0];
    mPosition = clampToInt(row.values[1]);
}

void StrokeLayerStyle::drawSelf(GLTexture input, long long) {
    if (mLayerTexture.id == 0 || !mShader) return;
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    const float w = static_cast<float>(comp ? comp->width(true) : width(true));
    const float h = static_cast<float>(comp ? comp->height(true) : height(true));
    OpenGLSuite* gl = Driver::GL();
    gl->glDisable(GL_BLEND);
    mShader->useProgram();
    mShader->setUniformTexture("layerResultTexture", GL_TEXTURE_2D, mLayerTexture.id, 0);
    mShader->setUniform1f("hasPrevious", static_cast<float>(mPreviousTexture.id));
    mShader->setUniform1f("flip", mPreviousTexture.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("layerPreviousTexture", GL_TEXTURE_2D, mPreviousTexture.id, 1);
    mShader->setUniformTexture("previousTexture", GL_TEXTURE_2D, input.id, 2);
    mShader->setUniform2f("iResolution", w, h);
    mShader->setUniform4f("color", mColor);
    mShader->setUniform1f("WIDTH", mSize);
    mShader->setUniform1i("strokePosition", mPosition);
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
    gl->glActiveTexture(GL_TEXTURE0);
}

}  // namespace Core
}  // namespace Quorvane
