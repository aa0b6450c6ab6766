/*
 * Smooths the pixels whose hue lies near a fixed skin hue, then applies whitening, reddening and
 * pinking, in that order, to the whole picture. The blur is split in two: mPasses filters along
 * the rows into a texture, and the final shader filters that texture along the columns. The final
 * shader holds just the stages in use, so the setters raise mRebuild when that set changes, and
 * drawSelf builds the program before it sets uniforms.
 */
#include "effects/FaceTouchEffect.h"

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "gl/GLPassState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// The orientation flip happens in the fragment stage.
const char kVertexShader[] =
    "attribute vec2 position;\n"
    "attribute vec2 inCoords;\n"
    "varying vec2 textureCoords;\n"
    "void main() {\n"
    "    textureCoords = inCoords;\n"
    "    gl_Position = vec4(position, 0.0, 1.0);\n"
    "}\n";

// Ends inside adjustColour, whose body is whatever stages follow. kSkinTest starts with the return
// and the closing brace, so it has to come right after them, even when there are none.
const char kHead[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "varying vec2 textureCoords;\n"
    "uniform sampler2D videoTexture;\n"
    "uniform float skinColorRange;\n"
    "uniform float redden;\n"
    "uniform float whitening;\n"
    "uniform float pinking;\n"
    "uniform vec2 viewSize;\n"
    "uniform lowp float flip;\n"
    "vec4 colourOut;\n"
    "const vec3 lumWeights = vec3(0.299, 0.587, 0.114);\n"
    "vec4 adjustColour(vec4 c) {\n";

// Brightens bright pixels more than dark ones: at full amount, grey 0.5 has the target 0.75 and
// the weight 0.5, which gives 0.625.
const char kWhitening[] =
    "    c.rgb = clamp(mix(c.rgb, 1.0 - (1.0 - c.rgb) * (1.0 - c.rgb), whitening * dot(c.rgb, lumWeights)),"
    " 0.0, 1.0);\n";

// A mix factor above 1 pushes the colour away from its grey, raising saturation. t3.xyy has green
// in place of blue, so t4 moves blue halfway to green: (0.8, 0.5, 0.3) becomes (0.8, 0.5, 0.4).
const char kReddening[] =
    "    {\n"
    "        vec3 red = mix(c.rgb, 1.0 - (1.0 - c.rgb) * (1.0 - c.rgb), 0.2 * redden);\n"
    "        vec3 t3 = mix(vec3(dot(red, lumWeights)), red, 1.0 + redden);\n"
    "        vec3 t4 = mix(t3.xyy, t3, 0.5);\n"
    "        float t5 = dot(t4, lumWeights);\n"
    "        c.rgb = clamp(mix(t3, mix(t4, sqrt(t4), t5), redden * t5), 0.0, 1.0);\n"
    "    }\n";

// The two weights of a channel add up to 1, so black and white stay. Between them blue is lifted
// most: 0.25 in the three channels makes the target about (0.35, 0.39, 0.44).
const char kPinking[] =
    "    {\n"
    "        vec3 pink = vec3(0.41, 0.568, 0.7640001) * sqrt(c.rgb) + vec3(0.59, 0.432, 0.2359999) * c.rgb;\n"
    "        c.rgb = clamp(mix(c.rgb, pink, pinking * dot(c.rgb, lumWeights)), 0.0, 1.0);\n"
    "    }\n";

// The distance from hue 0.05 is doubled and compared with the range. At range 0.2, hue 0.12 gives
// 0.14 and passes, while hue 0.2 gives 0.3 and does not. Greys have hue 0 here, so they pass too.
// At range 0 no pixel passes.
const char kSkinTest[] =
    "    return c;\n"
    "}\n"
    "vec3 rgbToHsv(vec3 c) {\n"
    "    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);\n"
    "    vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));\n"
    "    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));\n"
    "    float d = q.x - min(q.w, q.y);\n"
    "    float e = 1.0e-10;\n"
    "    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);\n"
    "}\n"
    "float skinFactor(vec3 c) {\n"
    "    float dist = rgbToHsv(c).x - 0.05;\n"
    "    if (abs(dist) > 0.5) dist += sign(dist);\n"
    "    return 1.0 - smoothstep(skinColorRange - 0.01, skinColorRange, abs(dist) / 0.5);\n"
    "}\n";

// With flip -1 the row becomes 1 - y, with 1 it stays y. The skin factor is a gate, not a blend
// weight: a pixel just above 0 is blurred in full.
const char kMain[] =
    "void main() {\n"
    "    vec2 uv = vec2(textureCoords.x, textureCoords.y * sign(flip) + step(flip, 0.0));\n"
    "    colourOut = texture2D(videoTexture, uv);\n"
    "    if (skinFactor(colourOut.rgb) > 0.0) colourOut.rgb = blur(colourOut.rgb);\n"
    "    gl_FragColor = adjustColour(colourOut);\n"
    "}\n";

// Clamps an amount to [0, 100] and keeps its stage flag true exactly while it
// is 1 or more; a switched flag asks for a new program.
void setStage(float value, float& amount, bool& on, PendingFlag& rebuild) {
    bool wanted;
    if (value < 0.0f) {
        amount = 0.0f;
        wanted = false;
    } else if (value > 100.0f) {
        amount = 100.0f;
        wanted = true;
    } else {
        amount = value;
        // The same threshold as in fragmentSource, so flag and text agree. 0.5 is stored but
        // leaves the stage out, and going from 1 to 60 changes just a uniform.
        wanted = value >= 1.0f;
    }
    if (wanted != on) {
        on = wanted;
        rebuild = true;
    }
}

}  // namespace

const IndexedParams<FaceTouch>& FaceTouch::indexedParams() {
    // Lives until the program ends, so the pointer the constructor keeps stays valid.
    static const IndexedParams<FaceTouch> params = [] {
        IndexedParams<FaceTouch> p;
        p.take<float>(1, &FaceTouch::setBlurAmount);
        // Taken as given, unlike the setter's.
        p.value(2, &FaceTouch::mSkinColorRange);
        p.take<float>(3, &FaceTouch::setWhiten);
        p.take<float>(4, &FaceTouch::setRedden);
        p.take<float>(5, &FaceTouch::setPinking);
        return p;
    }();
    return params;
}

FaceTouch::FaceTouch(RenderLayer* layer) : GeneralEffectBase(layer) {
    // An effect the camera templates make is never loaded: it still answers
    // its registered name, so that layer copies can clone it.
    mEffectName = "VE_Face_Touch";
    mDeclaredParams = &indexedParams();
}

FaceTouch::~FaceTouch() {
    mQuad.release();
}

void FaceTouch::setBlurAmount(float value) {
    noteChanged();
    if (value < 0.0f) value = 0.0f;
    if (value > 30.0f) value = 30.0f;
    // Compared before the new value is stored. Going from 5.2 to 5.9 keeps the program, since
    // drawSelf uses the whole part alone; 5.9 to 6 asks for a new one.
    if (static_cast<int>(value) != static_cast<int>(mBlurAmount)) mRebuild = true;
    mBlurAmount = value;
}

void FaceTouch::setSkinColorRange(float value) {
    noteChanged();
    mSkinColorRange = value < 0.0f ? 0.0f : (value > 100.0f ? 100.0f : value);
}

void FaceTouch::setWhiten(float value) {
    noteChanged();
    setStage(value, mWhiten, mWhiteningOn, mRebuild);
}

void FaceTouch::setRedden(float value) {
    noteChanged();
    setStage(value, mRedden, mReddeningOn, mRebuild);
}

void FaceTouch::setPinking(float value) {
    noteChanged();
    setStage(value, mPinking, mPinkingOn, mRebuild);
}

// The normal density, 0.39894 being 1 / sqrt(2 * pi). The weights need not add up to 1, because
// blur divides by the sum it gathered.
float FaceTouch::normpdf(float x, float sigma) {
    return 0.39894f * std::exp(-0.5f * x * x / (sigma * sigma)) / sigma;
}

std::string FaceTouch::fragmentSource() const {
    std::ostringstream text;
    text << kHead;
    if (mWhiten >= 1.0f) text << kWhitening;
    if (mRedden >= 1.0f) text << kReddening;
    if (mPinking >= 1.0f) text << kPinking;
    text << kSkinTest;
    // kMain calls blur in either case, so an amount below 1 gets a function that returns its input
    // and needs no rows texture.
    if (static_cast<int>(mBlurAmount) == 0) {
        text << "vec3 blur(vec3 c) {\n    return c;\n}\n";
    } else {
        // The window's columns, each already filtered along its row.
        text << "uniform sampler2D rowsTexture;\n" << SeparableBilateral::kLineFunction
             << "vec3 blur(vec3 c) {\n"
                "    vec4 sum = bilateralLine(rowsTexture, viewSize, 1.0, gl_FragCoord.xy, vec2(0.0, 1.0), c, false);\n"
                "    return sum.a > 0.0 ? sum.rgb / sum.a : c;\n"
                "}\n";
    }
    text << kMain;
    return text.str();
}

void FaceTouch::buildShader() {
    // Several setter calls between two draws thus cost one new program.
    if (!mRebuild) return;
    mShader.reset(new GLShader(kVertexShader, fragmentSource()));
    ShaderFaults::setOrigin(mShader.get(), __FILE__);
    mShader->addAttributeBinding("position", 0);
    mShader->addAttributeBinding("inCoords", 1);
    mRebuild = false;
}

void FaceTouch::drawSelf(GLTexture input, long long) {
    if (input.id == 0) return;
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    buildShader();
    Vec2i size = context().targetSize();
    const int n = static_cast<int>(mBlurAmount);
    // The reach to either side of the pixel: 9 gives 4, a window of 9, and 30 gives 14, a window
    // of 29. Amounts 1 and 2 give 0, the pixel alone.
    const int k = n > 0 ? (n - 1) / 2 : 0;
    unsigned int rows = 0;
    // Read at its texels' centres: nearest reads give the same colours.
    std::unique_ptr<ScopedNearestSampling> nearest;
    if (n > 0) {
        std::vector<float> weights(static_cast<size_t>(k) + 1);
        // The spread stays at 10 whatever the amount, which changes just how far the window
        // reaches.
        for (int i = 0; i <= k; ++i) weights[i] = normpdf(static_cast<float>(i), 10.0f);
        GLFrameBufferManager* frameBuffers = context().frameBuffers;
        const SeparableBilateral::Line line = mPasses.lineOf(k, weights);
        rows = mPasses.drawRows(frameBuffers, input, size.x, size.y, line, false);
        if (rows == 0) return;
        // Held until drawSelf returns, so it still applies to unit 1 when the quad is drawn.
        nearest.reset(new ScopedNearestSampling(1, rows));
        mShader->useProgram();
        SeparableBilateral::setLineUniforms(*mShader, line);
        mShader->setUniformTexture("rowsTexture", GL_TEXTURE_2D, rows, 1);
    }
    GLPassScope pass(GLPassState{mShader});
    if (mShader->program() == 0) return;
    mShader->setUniformTexture("videoTexture", GL_TEXTURE_2D, input.id, 0);
    mShader->setUniform1f("flip", input.flipped ? -1.0f : 1.0f);
    mShader->setUniform2f("viewSize", static_cast<float>(size.x), static_cast<float>(size.y));
    // Amounts run from 0 to 100 on this side and from 0 to 1 in the shader.
    mShader->setUniform1f("redden", mRedden / 100.0f);
    mShader->setUniform1f("pinking", mPinking / 100.0f);
    mShader->setUniform1f("whitening", mWhiten / 100.0f);
    mShader->setUniform1f("skinColorRange", mSkinColorRange / 100.0f);
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
}

}  // namespace Core
}  // namespace Quorvane
