#include "effects/GaussianBlurEffect.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "effects/EffectRows.h"
#include "gl/Driver.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLShader.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

const RenderEffectRegistrar<GaussianBlurEffect> gBlur("VE_Gaussian_Blur");
const RenderEffectRegistrar<GaussianBlurEffect> gFastBlur("ADBE Fast Blur");
const RenderEffectRegistrar<GaussianBlurEffect> gBoxBlur("ADBE Box Blur2");
const RenderEffectRegistrar<GaussianBlurEffect> gGaussianBlur2("ADBE Gaussian Blur 2");
const RenderEffectRegistrar<GaussianBlurEffect> gGaussianBlur("ADBE Gaussian Blur");

// The radius formula peaks at this size and falls beyond it; larger sizes
// keep its kernel and step further between taps.
constexpr float kWidestKernelSize = 69.0f;
// Pairs of taps whose coordinates the vertex shader computes.
constexpr long long kVertexPairs = 7;

const char kSinglePassFragment[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "varying vec2 textureCoords;\n"
    "uniform vec4 color;\n"
    "uniform sampler2D texture;\n";

// Six significant digits, always with a decimal point or exponent so that
// GLSL reads a float.
std::string glslFloat(float v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v;
    std::string text = out.str();
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

struct TapPair {
    float offset;
    float weight;
};

// The centre weight and the merged pairs of a normalised kernel of `radius`
// taps on each side.
float kernel(long long radius, float sigma, std::vector<TapPair>& pairs) {
    std::vector<float> w(static_cast<size_t>(radius) + 1);
    const float norm = 1.0f / std::sqrt(sigma * sigma * 6.2831855f);
    float total = 0.0f;
    for (long long i = 0; i <= radius; ++i) {
        w[i] = std::exp(-static_cast<float>(i * i) / (2.0f * sigma * sigma)) * norm;
        total += i == 0 ? w[i] : 2.0f * w[i];
    }
    for (float& v : w) v /= total;
    const long long count = radius / 2 + radius % 2;
    pairs.clear();
    for (long long k = 0; k < count; ++k) {
        const float first = w[2 * k + 1];
        const float second = 2 * k + 2 <= radius ? w[2 * k + 2] : 0.0f;
        const float weight = first + second;
        pairs.push_back({((2 * k + 1) * first + (2 * k + 2) * second) / weight, weight});
    }
    return w[0];
}

}  // namespace

GaussianBlurEffect::GaussianBlurEffect(RenderLayer* layer) : RenderEffect(layer) { mColor.setNil(); }

GaussianBlurEffect::GaussianBlurEffect(RenderManager* manager, bool ownDestination)
    : RenderEffect(manager, ownDestination) {
    mColor.setNil();
}

GaussianBlurEffect::GaussianBlurEffect(const GaussianBlurEffect& other)
    : RenderEffect(other),
      mRows(other.mRows),
      mColor(other.mColor),
      mSampleRadius(other.mSampleRadius),
      mSigma(other.mSigma),
      mBlurPixels(other.mBlurPixels),
      mTexelStep(other.mTexelStep) {}

GaussianBlurEffect::~GaussianBlurEffect() {
    delete mShader;
    mShader = nullptr;
    mQuad.release();
    delete mIntermediate;
    mIntermediate = nullptr;
}

void GaussianBlurEffect::calculateSampleRadiusAndSigmaFromPixel(float pixels) {
    const float s = std::round(pixels);
    mBlurPixels = s;
    if (s >= 1.0f) {
        const float k = std::min(s, kWidestKernelSize);
        const int r = static_cast<int>(std::floor(
            std::sqrt(-2.0f * k * k * std::log(std::sqrt(k * k * 6.2831855f) * (1.0f / 256.0f)))));
        mSampleRadius = r + r % 2;
        mSigma = k;
        mTexelStep = s / k;
    } else {
        mSampleRadius = 0;
        mSigma = s;
        mTexelStep = 1.0f;
    }
}

void GaussianBlurEffect::setBlurScale(float size) {
    const float converted = mManager ? mManager->settings().convertByResolutionRatio(size) : size;
    if (std::round(converted) == mBlurPixels) return;
    calculateSampleRadiusAndSigmaFromPixel(converted);
    mRebuild = true;
}

void GaussianBlurEffect::setColor(const Color& color) {
    if (mColor.equal(color)) return;
    mColor = color;
    mRebuild = true;
}

std::string GaussianBlurEffect::getVertexFunction() const {
    if (mSampleRadius < 1) return kFlipQuadVertexShader;
    std::vector<TapPair> pairs;
    kernel(mSampleRadius, mSigma, pairs);
    const long long n = std::min<long long>(static_cast<long long>(pairs.size()), kVertexPairs);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "attribute vec2 position;\n"
           "attribute vec2 inCoords;\n"
           "uniform vec2 texelOffset;\n"
           "uniform vec2 viewSize;\n"
           "uniform lowp float flip;\n"
           "varying vec2 textureCoords;\n"
           "varying vec2 blurCoordinates["
        << 2 * n + 1
        << "];\n"
           "void main() {\n"
           "    gl_Position = vec4(position.x, position.y, 0.0, 1.0);\n"
           "    vec2 coords = vec2(inCoords.x, inCoords.y * sign(flip) + step(flip, 0.0));\n"
           "    vec2 singleStepOffset = texelOffset / viewSize;\n"
           "    blurCoordinates[0] = coords;\n";
    for (long long k = 0; k < n; ++k) {
        const std::string offset = glslFloat(pairs[k].offset);
        out << "    blurCoordinates[" << 2 * k + 1 << "] = coords + singleStepOffset * " << offset
            << ";\n";
        out << "    blurCoordinates[" << 2 * k + 2 << "] = coords - singleStepOffset * " << offset
            << ";\n";
    }
    out << "    textureCoords = coords;\n}\n";
    return out.str();
}

std::string GaussianBlurEffect::getFragmentFunction() const {
    const bool fill = !mColor.isNil();
    if (mSampleRadius < 1) {
        std::string text = kSinglePassFragment;
        text += fill ? "void main() {\n    gl_FragColor = vec4(color.rgb, texture2D(texture, "
                       "textureCoords).a);\n}\n"
                     : "void main() {\n    gl_FragColor = texture2D(texture, textureCoords);\n}\n";
        return text;
    }
    std::vector<TapPair> pairs;
    const float centre = kernel(mSampleRadius, mSigma, pairs);
    const long long count = static_cast<long long>(pairs.size());
    const long long n = std::min(count, kVertexPairs);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "#ifdef GL_ES\nprecision highp float;\n#endif\n"
           "uniform sampler2D texture;\n"
           "uniform vec2 texelOffset;\n"
           "uniform vec2 viewSize;\n"
           "uniform vec4 color;\n"
           "varying vec2 textureCoords;\n"
           "varying vec2 blurCoordinates["
        << 2 * n + 1
        << "];\n"
           "vec4 weighted(vec2 coords) {\n"
           "    vec4 s = texture2D(texture, coords);\n"
           "    return vec4(s.rgb * s.a, s.a);\n"
           "}\n"
           "void main() {\n"
           "    lowp vec4 sum = vec4(0.0);\n"
           "    sum += weighted(blurCoordinates[0]) * "
        << glslFloat(centre) << ";\n";
    for (long long k = 0; k < n; ++k) {
        const std::string weight = glslFloat(pairs[k].weight);
        out << "    sum += weighted(blurCoordinates[" << 2 * k + 1 << "]) * " << weight << ";\n";
        out << "    sum += weighted(blurCoordinates[" << 2 * k + 2 << "]) * " << weight << ";\n";
    }
    if (count > n) {
        out << "    vec2 singleStepOffset = texelOffset / viewSize;\n";
        for (long long k = n; k < count; ++k) {
            const std::string offset = glslFloat(pairs[k].offset);
            const std::string weight = glslFloat(pairs[k].weight);
            out << "    sum += weighted(blurCoordinates[0] + singleStepOffset * " << offset << ") * "
                << weight << ";\n";
            out << "    sum += weighted(blurCoordinates[0] - singleStepOffset * " << offset << ") * "
                << weight << ";\n";
        }
    }
    if (fill)
        out << "    gl_FragColor = vec4(color.rgb, sum.a);\n}\n";
    else
        out << "    gl_FragColor = sum.a > 0.0 ? vec4(sum.rgb / sum.a, sum.a) : vec4(0.0);\n}\n";
    return out.str();
}

void GaussianBlurEffect::prepareForFrame(long long frame) {
    RenderEffect::prepareForFrame(frame);
    if (mRows.empty()) return;
    float size = 0.0f;
    pickEffectRow(mRows, frame, size);
    setBlurScale(size);
}

void GaussianBlurEffect::drawQuad(GLTexture input, const Vec2& texelOffset) {
    mShader->setUniform2f("texelOffset", texelOffset);
    if (!mColor.isNil()) mShader->setUniform4f("color", mColor);
    mShader->setUniform1f("flip", input.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, input.id, 0);
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
}

void GaussianBlurEffect::drawSelf(GLTexture input, long long) {
    if (input.id == 0) return;
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    if (mRebuild || !mShader) {
        delete mShader;
        mShader = new GLShader(getVertexFunction(), getFragmentFunction());
        mShader->addAttributeBinding("position", 0);
        mShader->addAttributeBinding("inCoords", 1);
        mRebuild = false;
    }
    OpenGLSuite* gl = Driver::GL();
    gl->glDisable(GL_BLEND);
    mShader->useProgram();
    if (mSampleRadius <= 0) {
        mShader->setUniform4f("color", mColor);
        drawQuad(input, Vec2(0.0f, 0.0f));
        return;
    }

    Vec2i size = mStandalone || !parent() ? Vec2i(width(false), height(false))
                                          : parent()->layerSizeExtendData().size;
    if (mManager) size = mManager->settings().convertByResolutionRatio(size);
    GLFrameBufferManager* frameBuffers = parent() ? parent()->frameBufferManager() : nullptr;
    if (!frameBuffers || size.x <= 0 || size.y <= 0) {
        VELogError("Gaussian blur: no framebuffer manager or an empty size %dx%d", size.x, size.y);
        return;
    }
    if (mIntermediate && mIntermediate->width() == size.x && mIntermediate->height() == size.y) {
        frameBuffers->pushDestination(mIntermediate);
    } else {
        delete mIntermediate;
        mIntermediate = frameBuffers->pushDestination(size.x, size.y);
    }
    mShader->setUniform2f("viewSize", static_cast<float>(size.x), static_cast<float>(size.y));
    drawQuad(input, Vec2(0.0f, mTexelStep));

    frameBuffers->popDestination(false);
    gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    drawQuad(GLTexture(mIntermediate->grabTextureForRead(false), false), Vec2(mTexelStep, 0.0f));
}

void GaussianBlurEffect::unprepare() {
    if (mShader) {
        delete mShader;
        mShader = nullptr;
        mRebuild = true;
    }
    delete mIntermediate;
    mIntermediate = nullptr;
    RenderPass::unprepare();
}

void GaussianBlurEffect::loadFromJson(const rapidjson::Value& json, Config* config) {
    // Sizes are whole pixels; a fractional size is rounded.
    for (double row : loadEffectScalarRows(json, config))
        mRows.push_back(static_cast<float>(std::round(row)));
}

}  // namespace Core
}  // namespace Quorvane
