#include "effects/CCRadialBlur.h"

#include <algorithm>

#include "effects/EffectQuad.h"
#include "gl/Driver.h"
#include "gl/GLShader.h"
#include "project/RenderSettings.h"
#include "renderer/RenderEffectManager.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

const RenderEffectRegistrar<CCRadialBlur> CCRadialBlurHelper("CC Radial Blur");

// Samples are accumulated premultiplied, so that the straight colours of
// half-transparent pixels keep their brightness; samples outside the texture
// count as transparent black and still add their weight. Every loop stops
// after kMaxSamples steps: the step grows so that they cover the length.
const char kHead[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform vec2 texSize;
uniform sampler2D texture;
uniform vec2 center;
uniform float blur;
uniform float quality;
uniform float flip;
varying vec2 textureCoords;
const float degreesToRadiansFactor = 0.017453292519943;
const int kMaxSamples = 1024;
float pixelStrength(vec2 p) {
    return (p.x >= 0.0 && p.x < 1.0 && p.y >= 0.0 && p.y < 1.0) ? 1.0 : 0.0;
}
vec4 readPoint(vec2 p) {
    vec4 s = texture2D(texture, vec2(p.x, p.y * sign(flip) + step(flip, 0.0))) * pixelStrength(p);
    return vec4(s.rgb * s.a, s.a);
}
vec4 readPixel(vec2 q) {
    return readPoint(vec2(q.x / texSize.x, 1.0 - q.y / texSize.y));
}
vec2 rotatePoint(vec2 v, float a) {
    return vec2(v.x * cos(a) - v.y * sin(a), v.x * sin(a) + v.y * cos(a));
}
float boundedStep(float stepLength, float len) {
    return max(min(stepLength, len), (len - 1.0) / float(kMaxSamples - 1));
}
void main() {
    vec4 c = readPoint(textureCoords);
    float sum = 1.0;
    vec2 pos = vec2(textureCoords.x, 1.0 - textureCoords.y) * texSize;
    float stepLength = 1.0 / pow(quality, 1.5);
)";

// Zoom: strength and per-sample code of variants 1 to 3.
const char kZoomLoop[] = R"(
    vec2 dir = pos - center;
    float len = length(dir) * strength;
    float stepSize = boundedStep(stepLength, len);
    for (int k = 0; k < kMaxSamples; ++k) {
        float i = 1.0 + float(k) * stepSize;
        if (i > len) break;
        float percent = i / len;
        vec2 offset = percent * dir * strength;
)";

// Spin: the loop of variants 5 to 7; `lastTest` ends it at (5, 7) or past (6) the arc.
std::string spinLoop(const char* lastTest) {
    return std::string(R"(
    float dist = distance(pos, center);
    float radial = blur * degreesToRadiansFactor;
    float arc = abs(dist * radial);
    float stepSize = boundedStep(stepLength, arc);
    for (int k = 0; k < kMaxSamples; ++k) {
        float i = 1.0 + float(k) * stepSize;
        if ()") + lastTest + R"() break;
        float percent = i / arc;
)";
}

const char kTail[] = R"(
    c /= sum;
    gl_FragColor = c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0);
}
)";

std::string variantBody(int variant) {
    switch (variant) {
        case 1:
            return std::string("    float strength = abs(blur) / 200.0;\n") + kZoomLoop +
                   "        c += readPixel(pos - offset);\n"
                   "        sum += 1.0;\n"
                   "    }\n";
        case 2:
            return std::string("    float strength = abs(blur) / 200.0;\n") + kZoomLoop +
                   "        float weight = 1.0 - percent;\n"
                   "        c += readPixel(pos - offset) * weight;\n"
                   "        sum += weight;\n"
                   "    }\n";
        case 3:
            return std::string("    float strength = abs(blur) / 400.0;\n") + kZoomLoop +
                   "        c += readPixel(pos - offset) + readPixel(pos + offset);\n"
                   "        sum += 2.0;\n"
                   "    }\n";
        case 5:
            return spinLoop("i >= arc") +
                   "        c += readPixel(center + rotatePoint(pos - center, radial * percent));\n"
                   "        sum += 1.0;\n"
                   "    }\n";
        case 6:
            return spinLoop("i > arc") +
                   "        c += readPixel(center + rotatePoint(pos - center, radial * percent));\n"
                   "        c += readPixel(center + rotatePoint(pos - center, -radial * percent));\n"
                   "        sum += 2.0;\n"
                   "    }\n";
        case 7:
            return spinLoop("i >= arc") +
                   "        float weight = 1.0 - percent;\n"
                   "        c += readPixel(center + rotatePoint(pos - center, radial * percent)) * weight;\n"
                   "        sum += weight;\n"
                   "    }\n";
        default:
            return std::string();
    }
}

}  // namespace

CCRadialBlur::CCRadialBlur(RenderLayer* layer) : GeneralEffectBase(layer) {}

CCRadialBlur::CCRadialBlur(const CCRadialBlur& other)
    : GeneralEffectBase(other), mVariant(other.mVariant), mAmount(other.mAmount), mQuality(other.mQuality) {
    loadParams();
}

CCRadialBlur::~CCRadialBlur() {
    delete mShader;
    mQuad.release();
}

std::string CCRadialBlur::fragmentSource(int variant) { return kHead + variantBody(variant) + kTail; }

void CCRadialBlur::loadFromJson(const rapidjson::Value& json, Config* config) {
    GeneralEffectBase::loadFromJson(json, config);
    loadParams();
}

void CCRadialBlur::loadParams() {
    for (int i = 0; i < 4; ++i) mParams[i] = paramForIndex(i + 1);
}

void CCRadialBlur::prepareForFrame(long long frame) {
    float variant = static_cast<float>(mVariant);
    GeneralEffectParam1::LoadParamValueForFrame(mParams[0], frame, &variant);
    const int next = truncatedInt(variant);
    if (next != mVariant) {
        mVariant = next;
        delete mShader;
        mShader = nullptr;
    }
    GeneralEffectParam1::LoadParamValueForFrame(mParams[1], frame, &mAmount);
    GeneralEffectParam1::LoadParamValueForFrame(mParams[2], frame, &mQuality);
    GeneralEffectParam1::LoadParamValueForFrame(mParams[3], frame, &mCenter);
    RenderEffect::prepareForFrame(frame);
}

void CCRadialBlur::buildShader() {
    if (mShader) return;
    // The fragment stage reads with the flip, so that its pixel positions stay y down.
    mShader = EffectQuad::plainProgram("inCoords", "textureCoords", fragmentSource(mVariant));
    ++mProgramBuilds;
}

void CCRadialBlur::drawSelf(GLTexture texture, long long) {
    if (texture.id == 0 || !parent()) return;
    Driver::GL()->glDisable(GL_BLEND);
    buildShader();
    mShader->useProgram();
    mShader->setUniform1f("flip", texture.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, texture.id, 0);
    const LayerSizeExtendData& extend = parent()->layerSizeExtendData();
    Vec2i size = extend.size;
    Vec2 center = mCenter + extend.offset;
    if (mManager) {
        size = mManager->settings().convertByResolutionRatio(size);
        center = mManager->settings().convertByResolutionRatio(center);
    }
    mShader->setUniform2f("texSize", static_cast<float>(size.x), static_cast<float>(size.y));
    mShader->setUniform2f("center", center);
    mShader->setUniform1f("blur", -mAmount);
    // Below 1 the step is infinite (or NaN); above 100 it only adds samples.
    const float quality = mQuality >= 1.0f ? std::min(mQuality, 100.0f) : 1.0f;
    mShader->setUniform1f("quality", quality / 100.0f);
    EffectQuad::draw(mQuad, *mShader);
}

}  // namespace Core
}  // namespace Quorvane
