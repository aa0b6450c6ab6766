#include "effects/StrokeLayerStyle.h"

#include <algorithm>
#include <cmath>

#include "foundation/JsonFields.h"
#include "foundation/Numbers.h"
#include "gl/GLPassState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderLayerStyleManager.h"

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

// Per pixel, along its row within `radius`: the distance to the nearest pixel
// with alpha (one minus its alpha added, so faint pixels count as farther) and
// to the nearest pixel short of full alpha (its alpha added). Each distance is
// stored as whole pixels / 255 and a fraction (255: none found). A row outside
// the layer's box, or a pixel farther along it than `radius`, finds no pixel
// with alpha and is itself clear: it needs no search. Every pixel d away adds
// at least d, so the search ends once the distances the stroke's position
// reads are found.
const char StrokeLayerStyle::kRowsFragmentShader[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "uniform sampler2D layerResultTexture;\n"
    "uniform vec2 iResolution;\n"
    "uniform float radius;\n"
    "uniform vec4 layerBox;\n"
    "uniform int strokePosition;\n"
    "float alphaAt(vec2 p) {\n"
    "    if (p.x < 0.0 || p.x >= iResolution.x) return 0.0;\n"
    "    return texture2D(layerResultTexture, p / iResolution).a;\n"
    "}\n"
    "void main() {\n"
    "    vec2 p = gl_FragCoord.xy;\n"
    "    bool near = p.y >= layerBox.y && p.y < layerBox.w && p.x >= layerBox.x - radius &&\n"
    "                p.x < layerBox.z + radius;\n"
    "    float searched = near ? radius : -1.0;\n"
    "    float toInside = 255.0;\n"
    "    float toOutside = near ? 255.0 : 0.0;\n"
    "    bool wantInside = strokePosition != 2;\n"
    "    bool wantOutside = strokePosition != 1;\n"
    "    for (int i = 0; i < 256; ++i) {\n"
    "        float d = float(i);\n"
    "        if (d > searched) break;\n"
    "        if ((!wantInside || toInside <= d) && (!wantOutside || toOutside <= d)) break;\n"
    "        float l = alphaAt(gl_FragCoord.xy - vec2(d, 0.0));\n"
    "        float r = alphaAt(gl_FragCoord.xy + vec2(d, 0.0));\n"
    "        if (l > 0.0) toInside = min(toInside, d + 1.0 - l);\n"
    "        if (r > 0.0) toInside = min(toInside, d + 1.0 - r);\n"
    "        if (l < 1.0) toOutside = min(toOutside, d + l);\n"
    "        if (r < 1.0) toOutside = min(toOutside, d + r);\n"
    "    }\n"
    "    gl_FragColor = vec4(floor(toInside) / 255.0, fract(toInside), floor(toOutside) / 255.0,\n"
    "                        fract(toOutside));\n"
    "}\n";

std::string StrokeLayerStyle::fragmentShader(BlendMode mode) const {
    return "#ifdef GL_ES\nprecision highp float;\n#endif\n"
           "varying vec2 textureCoords;\n"
           "uniform sampler2D layerResultTexture;\n"
           "uniform sampler2D layerPreviousTexture;\n"
           "uniform vec4 previousFrame;\n"
           "uniform sampler2D previousTexture;\n"
           "uniform sampler2D rowsTexture;\n"
           "uniform vec4 color;\n"
           "uniform float hasPrevious;\n"
           "uniform float WIDTH;\n"
           "uniform float radius;\n"
           "uniform vec4 rowsBox;\n"
           "uniform vec4 reachBox;\n"
           "uniform vec2 iResolution;\n"
           "uniform int strokePosition;\n"
           "uniform lowp float flip;\n" +
           styleBlendFunction(mode) +
           "void main() {\n"
           "    vec4 colorOut = texture2D(layerResultTexture, textureCoords);\n"
           "    vec4 previousColor = texture2D(previousTexture, textureCoords);\n"
           // A clear stroke adds nothing: the chain so far (a shadow under
           // translucent layer pixels included) passes on as it is.
           "    if (color.a <= 0.0) {\n"
           "        gl_FragColor = previousColor;\n"
           "        return;\n"
           "    }\n"
           "    float toInside = 255.0;\n"
           "    float toOutside = 255.0;\n"
           // Beyond the search radius of the layer's box no distance is found:
           // the search ends at once there.
           "    vec2 p = gl_FragCoord.xy;\n"
           "    bool near = p.x >= reachBox.x && p.x < reachBox.z && p.y >= reachBox.y && p.y < reachBox.w;\n"
           "    float searched = near ? radius : -1.0;\n"
           "    bool wantInside = strokePosition != 2;\n"
           "    bool wantOutside = strokePosition != 1 && colorOut.a > 0.0;\n"
           "    bool rowsColumn = p.x >= rowsBox.x && p.x < rowsBox.z;\n"
           "    for (int j = 0; j < 256; ++j) {\n"
           "        float d = float(j);\n"
           "        if (d > searched) break;\n"
           // Rows farther away are at least d away: nothing nearer is left.
           "        if (d >= max(wantInside ? toInside : 0.0, wantOutside ? toOutside : 0.0)) break;\n"
           "        for (int side = 0; side < 2; ++side) {\n"
           "            float y = p.y + (side == 0 ? d : -d);\n"
           "            vec4 rows = vec4(255.0 / 255.0, 0.0, 0.0, 0.0);\n"
           "            if (rowsColumn && y >= rowsBox.y && y < rowsBox.w)\n"
           "                rows = texture2D(rowsTexture, vec2(gl_FragCoord.x, y) / iResolution);\n"
           // The whole pixels to the nearest pixel of the row, in any direction,
           // then its faint part, which lies across the edge whichever way
           // the edge runs.
           "            float inside = floor(rows.x * 255.0 + 0.5);\n"
           "            float outside = floor(rows.z * 255.0 + 0.5);\n"
           "            toInside = min(toInside, sqrt(inside * inside + d * d) + rows.y);\n"
           "            toOutside = min(toOutside, sqrt(outside * outside + d * d) + rows.w);\n"
           "        }\n"
           "    }\n"
           // No wider than the search reaches, where "none found" would
           // otherwise count as covered.
           "    float width = min(strokePosition == 3 ? WIDTH * 0.5 : WIDTH, radius - 1.0);\n"
           // Coverage: a pixel whose centre lies t past the edge (half a pixel
           // beyond the nearest covered centre) is covered by width - t + 0.5.
           "    float outer = strokePosition == 2 ? 0.0 : clamp(width + 1.0 - toInside, 0.0, 1.0);\n"
           "    float inner = strokePosition == 1 || colorOut.a <= 0.0 ? 0.0\n"
           "                                                          : clamp(width + 1.0 - toOutside, 0.0, 1.0);\n"
           "    if (outer <= 0.0 && inner <= 0.0) {\n"
           "        gl_FragColor = previousColor;\n"
           "        return;\n"
           "    }\n"
           // The styled layer (its colour from the chain, its alpha the
           // layer's), the inner stroke over it, and all over the outer stroke.
           "    vec3 styled = mix(previousColor.rgb, color.rgb, inner * color.a);\n"
           "    float strokeAlpha = outer * color.a;\n"
           "    float F1 = colorOut.a + (1.0 - colorOut.a) * strokeAlpha;\n"
           "    if (F1 <= 0.0) {\n"
           "        gl_FragColor = previousColor;\n"
           "        return;\n"
           "    }\n"
           "    vec4 source = vec4(mix(color.rgb, styled, colorOut.a / F1), F1);\n"
           "    if (hasPrevious > 0.0) {\n"
           // The picture below covers the composition; the target, its frame.
           "        vec2 below = textureCoords * previousFrame.xy + previousFrame.zw;\n"
           "        vec4 P = texture2D(layerPreviousTexture, vec2(below.x, below.y * sign(flip) + step(flip, 0.0)));\n"
           "        gl_FragColor = vec4(styleBlend(source, P, source.a), source.a);\n"
           "    } else {\n"
           "        gl_FragColor = source;\n"
           "    }\n"
           "}\n";
}

StrokeLayerStyle::StrokeLayerStyle(RenderAVLayer* layer)
    : ShaderLayerStyle(layer, 9, 7, Color(0.0f, 0.0f, 0.0f, 1.0f)) {}

StrokeLayerStyle::~StrokeLayerStyle() {
    delete *mRows;
}

void StrokeLayerStyle::unprepare() {
    mRowsShader.reset();
    delete *mRows;
    *mRows = nullptr;
    ShaderLayerStyle::unprepare();
}

float StrokeLayerStyle::searchRadius() const {
    const float width = mPosition == 3 ? mSize * 0.5f : mSize;
    return std::min(std::max(std::ceil(width) + 1.0f, 1.0f), 254.0f);
}

int StrokeLayerStyle::reach() const { return static_cast<int>(searchRadius()) + 2; }

ArrayRowCheck StrokeLayerStyle::rowCheck() const {
    return [](const std::vector<double>& row) {
        const double size = row[5], position = row[6];
        if (size < 0)
            Json::unusable("data", namedNumber("size", size), "a stroke size of 0 or more pixels",
                           "no stroke is drawn");
        if (position != 1 && position != 2 && position != 3)
            Json::unusable("data", namedNumber("position", position),
                           "a position 1 (outside), 2 (inside) or 3 (centred)",
                           "drawn on both sides of the edge, each side the full size");
    };
}

void StrokeLayerStyle::takeRow(const LayerStyleRow& row) {
    mSize = context().scaled(row.values[0]);
    mPosition = clampToInt(row.values[1]);
}

bool StrokeLayerStyle::fillsTarget() const {
    return mLayerTexture.id != 0 && ShaderLayerStyle::fillsTarget() && parent() && parent()->frameBufferManager();
}

void StrokeLayerStyle::drawSelf(GLTexture input, long long) {
    if (mLayerTexture.id == 0 || !mShader) return;
    GLFrameBufferManager* frameBuffers = parent() ? parent()->frameBufferManager() : nullptr;
    if (!frameBuffers) return;
    const Vec2i size = targetSize();
    const int w = size.x, h = size.y;
    const float radius = searchRadius();
    const int reachPx = reach();
    GLPassScope pass(GLPassState{nullptr, GLBlend::off()});

    // Row distances over the layer's box grown by twice the reach (the second
    // pass reads rows up to the reach above and below the stroke); the second
    // pass takes rows outside that box as "no layer pixel within reach", so
    // the target needs no clearing.
    GLRenderDestination*& rows = *mRows;
    if (rows && (rows->width() != w || rows->height() != h)) {
        delete rows;
        rows = nullptr;
    }
    if (!rows) rows = new GLRenderDestination(w, h, -1, true, -1);
    if (!mRowsShader) {
        mRowsShader.reset(new GLShader(TapProgram::kVertexShader, kRowsFragmentShader));
        ShaderFaults::setOrigin(mRowsShader.get(), __FILE__);
        mRowsShader->addAttributeBinding("position", 0);
        mRowsShader->addAttributeBinding("inCoords", 1);
    }
    const BlurBox whole{0, 0, w, h};
    auto within = [&whole](const BlurBox& b) {
        return BlurBox{std::max(b.x0, whole.x0), std::max(b.y0, whole.y0), std::min(b.x1, whole.x1),
                       std::min(b.y1, whole.y1)};
    };
    const BlurBox rowsBox = mLayerBox.empty() ? whole : within(grownBox(mLayerBox, 2 * reachPx));
    const BlurBox reachBox = mLayerBox.empty() ? whole : within(grownBox(mLayerBox, reachPx));
    frameBuffers->pushDestination(rows);
    {
        ScopedScissor scissor(rowsBox);
        mRowsShader->useProgram();
        mRowsShader->setUniformTexture("layerResultTexture", GL_TEXTURE_2D, mLayerTexture.id, 0);
        mRowsShader->setUniform2f("iResolution", static_cast<float>(w), static_cast<float>(h));
        mRowsShader->setUniform1f("radius", radius);
        mRowsShader->setUniform1i("strokePosition", mPosition);
        const BlurBox layer = mLayerBox.empty() ? whole : mLayerBox;
        mRowsShader->setUniform4f("layerBox", static_cast<float>(layer.x0), static_cast<float>(layer.y0),
                                  static_cast<float>(layer.x1), static_cast<float>(layer.y1));
        mQuad.draw(*mRowsShader, GL_TRIANGLE_FAN);
    }
    frameBuffers->popDestination(false);

    // The stroke pass covers the whole chain box: outside the stroke it
    // passes its input on.
    mShader->useProgram();
    mShader->setUniformTexture("layerResultTexture", GL_TEXTURE_2D, mLayerTexture.id, 0);
    mShader->setUniform1f("hasPrevious", static_cast<float>(mPreviousTexture.id));
    mShader->setUniform1f("flip", mPreviousTexture.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("layerPreviousTexture", GL_TEXTURE_2D, mPreviousTexture.id, 1);
    {
        RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
        const float W = comp ? static_cast<float>(comp->width(true)) : static_cast<float>(w);
        const float H = comp ? static_cast<float>(comp->height(true)) : static_cast<float>(h);
        if (mFrame.empty())
            mShader->setUniform4f("previousFrame", 1.0f, 1.0f, 0.0f, 0.0f);
        else
            mShader->setUniform4f("previousFrame", static_cast<float>(w) / W, static_cast<float>(h) / H,
                                  static_cast<float>(mFrame.x0) / W, static_cast<float>(mFrame.y0) / H);
    }
    mShader->setUniformTexture("previousTexture", GL_TEXTURE_2D, input.id, 2);
    mShader->setUniformTexture("rowsTexture", GL_TEXTURE_2D, rows->grabTextureForRead(false), 3);
    mShader->setUniform2f("iResolution", static_cast<float>(w), static_cast<float>(h));
    mShader->setUniform4f("color", mColor);
    mShader->setUniform1f("WIDTH", mSize);
    mShader->setUniform1f("radius", radius);
    mShader->setUniform4f("rowsBox", static_cast<float>(rowsBox.x0), static_cast<float>(rowsBox.y0),
                          static_cast<float>(rowsBox.x1), static_cast<float>(rowsBox.y1));
    mShader->setUniform4f("reachBox", static_cast<float>(reachBox.x0), static_cast<float>(reachBox.y0),
                          static_cast<float>(reachBox.x1), static_cast<float>(reachBox.y1));
    mShader->setUniform1i("strokePosition", mPosition);
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
}

}  // namespace Core
}  // namespace Quorvane
