#include "effects/BilateralBlurEffect.h"

#include <algorithm>
#include <cmath>
#include <ios>
#include <locale>
#include <sstream>

#include "effects/EffectRows.h"
#include "gl/Driver.h"
#include "gl/GLShader.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

const RenderEffectRegistrar<BilateralBlurEffect> gRegistrar("VE_Bilateral_Blur");

constexpr int kSpatialSigma = 10;

}  // namespace

float normpdf(float x, float sigma) { return 0.39894f * std::exp(-0.5f * x * x / (sigma * sigma)) / sigma; }

BilateralBlurEffect::BilateralBlurEffect(RenderLayer* layer) : RenderEffect(layer) {}

BilateralBlurEffect::BilateralBlurEffect(const BilateralBlurEffect& other)
    : RenderEffect(other), mRows(other.mRows) {}

BilateralBlurEffect::~BilateralBlurEffect() {
    delete mShader;
    mShader = nullptr;
    mQuad.release();
}

std::string BilateralBlurEffect::fragmentShader(int size, int sigma) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "#ifdef GL_ES\nprecision highp float;\n#endif\n"
           "varying vec2 textureCoords;\n"
           "uniform sampler2D texture;\n"
           "uniform vec2 viewSize;\n"
           "#define SIGMA "
        << sigma << "\n#define BSIGMA " << 1.0f / static_cast<float>(sigma) << "\n";
    if (size <= 0) {
        out << "void main() {\n    gl_FragColor = texture2D(texture, textureCoords);\n}\n";
        return out.str();
    }
    const int k = (size - 1) / 2;
    out << std::showpoint;
    out << "#define kSize " << k << "\n"
        << "float kernel[" << 2 * k + 1 << "];\n"
        << "const float bZ = " << 1.0f / normpdf(0.0f, 1.0f / static_cast<float>(sigma)) << ";\n"
        << "float normpdf(in float x, in float sigma) {\n"
           "    return 0.39894 * exp(-0.5 * x * x / (sigma * sigma)) / sigma;\n"
           "}\n"
           "float normpdf3(in vec3 v, in float sigma) {\n"
           "    return 0.39894 * exp(-0.5 * dot(v, v) / (sigma * sigma)) / sigma;\n"
           "}\n"
           "void main() {\n";
    for (int i = 0; i <= 2 * k; ++i)
        out << "    kernel[" << std::noshowpoint << i << std::showpoint
            << "] = " << normpdf(static_cast<float>(i - k), static_cast<float>(sigma)) << ";\n";
    out << "    vec4 centre = texture2D(texture, textureCoords);\n"
           "    vec3 sum = vec3(0.0);\n"
           "    float Z = 0.0;\n"
           "    for (int i = -kSize; i <= kSize; ++i) {\n"
           "        for (int j = -kSize; j <= kSize; ++j) {\n"
           "            vec4 s = texture2D(texture, (textureCoords * viewSize + vec2(float(i), float(j))) / viewSize);\n"
           "            float factor = normpdf3(s.rgb - centre.rgb, BSIGMA) * bZ * kernel[kSize + j] *\n"
           "                           kernel[kSize + i] * s.a;\n"
           "            Z += factor;\n"
           "            sum += factor * s.rgb;\n"
           "        }\n"
           "    }\n"
           "    gl_FragColor = Z > 0.0 ? vec4(sum / Z, centre.a) : centre;\n"
           "}\n";
    return out.str();
}

void BilateralBlurEffect::rebuildShader(int size, int sigma) {
    delete mShader;
    mShader = new GLShader(kFlipQuadVertexShader, fragmentShader(size, sigma));
    mShader->addAttributeBinding("position", 0);
    mShader->addAttributeBinding("inCoords", 1);
    mRebuild = false;
}

void BilateralBlurEffect::setBlurScale(float blur) {
    blur = std::max(blur, 0.0f);
    if (blur == mBlur) return;
    mBlur = blur;
    mRebuild = true;
}

void BilateralBlurEffect::prepareForFrame(long long frame) {
    if (!mRows.empty()) {
        float v = mBlur;
        pickEffectRow(mRows, frame, v);
        setBlurScale(v);
    }
    RenderEffect::prepareForFrame(frame);
}

void BilateralBlurEffect::drawSelf(GLTexture input, long long) {
    if (input.id == 0) return;
    if (mRebuild || !mShader) {
        // The window is measured in output pixels.
        const float blur = mManager ? mManager->settings().convertByResolutionRatio(mBlur) : mBlur;
        rebuildShader(static_cast<int>(blur), kSpatialSigma);
    }
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    Vec2i size = parent() ? parent()->layerSizeExtendData().size : Vec2i(width(false), height(false));
    if (mManager) size = mManager->settings().convertByResolutionRatio(size);
    Driver::GL()->glDisable(GL_BLEND);
    mShader->useProgram();
    mShader->setUniform1f("flip", input.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, input.id, 0);
    mShader->setUniform2f("viewSize", static_cast<float>(size.x), static_cast<float>(size.y));
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
}

void BilateralBlurEffect::loadFromJson(const rapidjson::Value& json, Config* config) {
    for (double v : loadEffectScalarRows(json, config)) mRows.push_back(static_cast<float>(v));
}

}  // namespace Core
}  // namespace Quorvane
