#include "effects/CCRadialBlur.h"

#include <algorithm>
#include <cmath>

#include "effects/EffectQuad.h"
#include "foundation/Vec2i.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "log/corelog.h"
#include "project/RenderSettings.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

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
uniform sampler2D chain;
uniform vec3 chainTaps[32];
uniform int chainCount;
uniform int chainSpin;
uniform float chainMargin;
uniform float directReads;
// A pixel of more than directReads reads takes its blur from the chained
// blocks instead: `total` is the weight its own samples would add.
bool chained(inout vec4 c, inout float sum, vec2 pos, float reads, float total) {
    if (chainCount == 0 || reads <= directReads) return false;
    vec2 d = pos - center;
    vec4 acc = vec4(0.0);
    for (int j = 0; j < 32; ++j) {
        if (j >= chainCount) break;
        vec3 t = chainTaps[j];
        vec2 q = center + (chainSpin == 1 ? vec2(d.x * t.x - d.y * t.y, d.x * t.y + d.y * t.x) : d * t.x);
        vec2 area = texSize + 2.0 * chainMargin;
        vec2 uv = vec2((q.x + chainMargin) / area.x, 1.0 - (q.y + chainMargin) / area.y);
        acc += texture2D(chain, uv) * pixelStrength(uv) * t.z;
    }
    c += acc * total;
    sum += total;
    return true;
}
void main() {
    vec4 c = readPoint(textureCoords);
    float sum = 1.0;
    vec2 pos = vec2(textureCoords.x, 1.0 - textureCoords.y) * texSize;
    float stepLength = 1.0 / pow(quality, 1.5);
)";

// Zoom: strength and per-sample code of variants 1 to 3; `total` is given
// the weight of a pixel's samples (count: how many i there are).
std::string zoomLoop(const char* total) {
    return std::string(R"(
    vec2 dir = pos - center;
    float len = length(dir) * strength;
    float stepSize = boundedStep(stepLength, len);
    float count = len >= 1.0 ? floor((len - 1.0) / stepLength) + 1.0 : 0.0;
    if (!chained(c, sum, pos, )") + total + R"()) for (int k = 0; k < kMaxSamples; ++k) {
        float i = 1.0 + float(k) * stepSize;
        if (i > len) break;
        float percent = i / len;
        vec2 offset = percent * dir * strength;
)";
}

// Spin: the loop of variants 5 to 7; `lastTest` ends it at (5, 7) or past (6) the arc.
std::string spinLoop(const char* lastTest, const char* total) {
    const bool through = std::string(lastTest) == "i > arc";
    return std::string(R"(
    float dist = distance(pos, center);
    float radial = blur * degreesToRadiansFactor;
    float arc = abs(dist * radial);
    float stepSize = boundedStep(stepLength, arc);
    float count = )") + (through ? "arc >= 1.0 ? floor((arc - 1.0) / stepLength) + 1.0 : 0.0"
                                 : "arc > 1.0 ? ceil((arc - 1.0) / stepLength) : 0.0") + R"(;
    if (!chained(c, sum, pos, )" + total + R"()) for (int k = 0; k < kMaxSamples; ++k) {
        float i = 1.0 + float(k) * stepSize;
        if ()" + lastTest + R"() break;
        float percent = i / arc;
)";
}

const char kTail[] = R"(
    c /= sum;
    gl_FragColor = c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0);
}
)";

// Reads and weight of a pixel's samples, i = 1, 1 + step, ... (count of them),
// plain or fading (1 - i / len).
const char kPlainTotal[] = "count, count";
const char kTwoSidedTotal[] = "2.0 * count, 2.0 * count";
const char kFadingZoomTotal[] = "count, count - (count + stepLength * count * (count - 1.0) * 0.5) / len";
const char kFadingSpinTotal[] = "count, count - (count + stepLength * count * (count - 1.0) * 0.5) / arc";

std::string variantBody(int variant) {
    switch (variant) {
        case 1:
            return std::string("    float strength = abs(blur) / 200.0;\n") + zoomLoop(kPlainTotal) +
                   "        c += readPixel(pos - offset);\n"
                   "        sum += 1.0;\n"
                   "    }\n";
        case 2:
            return std::string("    float strength = abs(blur) / 200.0;\n") + zoomLoop(kFadingZoomTotal) +
                   "        float weight = 1.0 - percent;\n"
                   "        c += readPixel(pos - offset) * weight;\n"
                   "        sum += weight;\n"
                   "    }\n";
        case 3:
            return std::string("    float strength = abs(blur) / 400.0;\n") + zoomLoop(kTwoSidedTotal) +
                   "        c += readPixel(pos - offset) + readPixel(pos + offset);\n"
                   "        sum += 2.0;\n"
                   "    }\n";
        case 5:
            return spinLoop("i >= arc", kPlainTotal) +
                   "        c += readPixel(center + rotatePoint(pos - center, radial * percent));\n"
                   "        sum += 1.0;\n"
                   "    }\n";
        case 6:
            return spinLoop("i > arc", kTwoSidedTotal) +
                   "        c += readPixel(center + rotatePoint(pos - center, radial * percent));\n"
                   "        c += readPixel(center + rotatePoint(pos - center, -radial * percent));\n"
                   "        sum += 2.0;\n"
                   "    }\n";
        case 7:
            return spinLoop("i >= arc", kFadingSpinTotal) +
                   "        float weight = 1.0 - percent;\n"
                   "        c += readPixel(center + rotatePoint(pos - center, radial * percent)) * weight;\n"
                   "        sum += weight;\n"
                   "    }\n";
        default:
            return std::string();
    }
}

}  // namespace

const IndexedParams<CCRadialBlur>& CCRadialBlur::indexedParams() {
    static const IndexedParams<CCRadialBlur> params = [] {
        IndexedParams<CCRadialBlur> p;
        p.number(1, &CCRadialBlur::mVariant, truncatedInt);
        p.value(2, &CCRadialBlur::mAmount);
        p.value(3, &CCRadialBlur::mQuality);
        p.value(4, &CCRadialBlur::mCenter);
        return p;
    }();
    return params;
}

CCRadialBlur::CCRadialBlur(RenderLayer* layer) : GeneralEffectBase(layer) { mDeclaredParams = &indexedParams(); }

CCRadialBlur::~CCRadialBlur() {
    mQuad.release();
}

void CCRadialBlur::unprepare() {
    mChain->release();
    RenderPass::unprepare();
}

std::string CCRadialBlur::fragmentSource(int variant) { return kHead + variantBody(variant) + kTail; }

void CCRadialBlur::prepareForFrame(long long frame) {
    const int variant = mVariant;
    readParams(frame);
    // The program holds only one variant's loop.
    if (mVariant != variant) mShader.reset();
    if (!mQualityWarned && !(mQuality >= 1.0f && mQuality <= 100.0f)) {
        mQualityWarned = true;
        VELogWarn("%s: quality %g (parameter 3) is outside 1..100; drawn as %g", logPlace().c_str(), mQuality,
                  mQuality > 100.0f ? 100.0 : 1.0);
    }
    RenderEffect::prepareForFrame(frame);
}

void CCRadialBlur::buildShader() {
    if (mShader) return;
    // The fragment stage reads with the flip, so that its pixel positions stay y down.
    mShader.reset(EffectQuad::plainProgram("inCoords", "textureCoords", fragmentSource(mVariant)));
    ++mProgramBuilds;
}

namespace {

// Taps of one chain pass and most blocks of the last pass. A spin keeps more
// blocks, whose short arcs keep the margin its chain covers narrow.
constexpr int kChainTaps = 16;
constexpr int kZoomBlocks = 16;
constexpr int kSpinBlocks = 32;

}  // namespace

bool CCRadialBlur::planChain(const Vec2i& size, const Vec2& center, float quality, FlowChain::Mode& mode,
                             int& margin, std::vector<std::vector<FlowChain::Tap>>& passes,
                             std::vector<FlowChain::Tap>& blocks) const {
    const bool zoom = mVariant >= 1 && mVariant <= 3, spin = mVariant >= 5 && mVariant <= 7;
    if (!zoom && !spin) return false;
    double farthest = 0.0;
    for (int corner = 0; corner < 4; ++corner) {
        const double x = (corner & 1) ? size.x : 0, y = (corner & 2) ? size.y : 0;
        farthest = std::max(farthest, std::hypot(x - center.x, y - center.y));
    }
    const double step = 1.0 / std::pow(quality, 1.5);
    const double amount = std::fabs(static_cast<double>(mAmount));
    const bool twoSided = mVariant == 3 || mVariant == 6;
    const bool fading = mVariant == 2 || mVariant == 7;
    const double strength = amount / (mVariant == 3 ? 400.0 : 200.0);
    const double radial = -static_cast<double>(mAmount) * 0.017453292519943;
    const double longest = zoom ? farthest * strength : farthest * std::fabs(radial);
    if (!std::isfinite(longest) || (longest / step + 1.0) * (twoSided ? 2 : 1) <= kDirectReads) return false;

    // Parts of the path as [start, start + span] in the chain's parameter
    // (log scale factor, or angle), each read at factor `sign` * e^start.
    struct Part {
        double start, span, sign;
    };
    std::vector<Part> parts;
    double fine = 0.0;  // parameter step of about one pixel at the farthest pixel
    // Density of the samples along the path: s is the signed scale factor or the angle.
    auto density = [&](double s) {
        if (!fading) return 1.0;
        return zoom ? std::max(0.0, (s - (1.0 - strength)) / strength) : std::max(0.0, 1.0 - s / radial);
    };
    const int blocksMost = zoom ? kZoomBlocks : kSpinBlocks;
    int blockCount = blocksMost;
    const double lo = 1.0 - strength, hi = twoSided ? 1.0 + strength : 1.0;
    if (spin) {
        const double from = twoSided ? -std::fabs(radial) : std::min(0.0, radial);
        const double to = twoSided ? std::fabs(radial) : std::max(0.0, radial);
        parts.push_back({from, to - from, 1.0});
        fine = 1.0 / farthest;
    } else {
        // Scale factors below a pixel's worth at the farthest pixel are left out.
        const double least = 0.5 / farthest;
        // A sample per pixel, or fewer where each still weighs under a level:
        // spaced farthest * strength / 256 pixels at the farthest pixel (and
        // closer in proportion nearer the centre), a sample is at most 1/256
        // of any pixel's samples.
        const double spacing = std::max(1.0, farthest * strength / 256.0);
        fine = spacing / (farthest * std::max(hi, -lo));
        if (lo > least) {
            parts.push_back({std::log(lo), std::log(hi / lo), 1.0});
        } else {
            const double total = std::log(hi / least) + (-lo > least ? std::log(-lo / least) : 0.0);
            // Room for each part's last block to round up.
            const double span = total / (blocksMost - 2);
            blockCount = 0;
            auto flexible = [&](double top, double sign) {
                const int n = static_cast<int>(std::ceil(std::log(top / least) / span - 1e-9));
                parts.push_back({std::log(top) - n * span, n * span, sign});
                blockCount += n;
            };
            flexible(hi, 1.0);
            if (-lo > least) flexible(-lo, -1.0);
        }
    }
    double total = 0.0;
    for (const Part& p : parts) total += p.span;
    const double span = total / std::max(blockCount, 1);
    const int perBlock = std::max(1, static_cast<int>(std::ceil(span / fine)));
    mode = spin ? FlowChain::kSpin : FlowChain::kZoom;
    // Zoom blocks run inward from their outer end: with the centre inside the
    // picture a block that starts outside it stays outside. Elsewhere the
    // chain covers the picture grown by how far a block reaches.
    const double reachOut = spin ? farthest * span : farthest * std::max(hi, -lo) * std::expm1(span);
    const bool inside = center.x >= 0 && center.y >= 0 && center.x < size.x && center.y < size.y;
    margin = spin || !inside || hi > 1.0 || parts.size() > 1
                 ? std::min(static_cast<int>(std::ceil(reachOut)) + 2, std::max(size.x, size.y))
                 : 0;
    passes = FlowChain::blockPasses(mode, spin ? span : -span, perBlock, kChainTaps);
    blocks.clear();
    double weights = 0.0;
    for (const Part& p : parts) {
        const int n = static_cast<int>(std::lround(p.span / span));
        for (int j = 0; j < n; ++j) {
            const double a = p.start + j * span;
            // The block's share of the path: its samples' density over its range.
            double w = 0.0;
            for (int k = 0; k < 8; ++k) {
                const double t = a + (k + 0.5) * span / 8;
                w += spin ? density(t) : density(p.sign * std::exp(t)) * std::exp(t);
            }
            blocks.push_back({static_cast<float>(spin ? a : p.sign * std::exp(a + span)), static_cast<float>(w)});
            weights += w;
        }
    }
    if (blocks.empty() || !(weights > 0.0)) return false;
    for (FlowChain::Tap& b : blocks) b.weight = static_cast<float>(b.weight / weights);
    return true;
}

void CCRadialBlur::drawSelf(GLTexture texture, long long) {
    if (texture.id == 0 || !parent()) return;
    const LayerSizeExtendData& extend = *context().layer;
    Vec2i size = extend.size;
    Vec2 center = mCenter + extend.offset;
    size = context().scaled(size);
    center = context().scaled(center);
    // Below 1 the step is infinite (or NaN); above 100 it only adds samples.
    const float quality = (mQuality >= 1.0f ? std::min(mQuality, 100.0f) : 1.0f) / 100.0f;

    FlowChain::Mode mode = FlowChain::kZoom;
    int margin = 0;
    std::vector<std::vector<FlowChain::Tap>> passes;
    std::vector<FlowChain::Tap> blocks;
    unsigned int chain = 0;
    if (size.x > 0 && size.y > 0 && planChain(size, center, quality, mode, margin, passes, blocks))
        chain = mChain->draw(context().frameBuffers, texture, size.x, size.y, margin, mode, center.x,
                            center.y, passes);
    std::vector<float> packed;
    for (const FlowChain::Tap& b : blocks) {
        packed.push_back(mode == FlowChain::kSpin ? std::cos(b.step) : b.step);
        packed.push_back(mode == FlowChain::kSpin ? std::sin(b.step) : 0.0f);
        packed.push_back(b.weight);
    }

    buildShader();
    GLPassScope pass(GLPassState{mShader});
    mShader->setUniform1f("flip", texture.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, texture.id, 0);
    mShader->setUniform2f("texSize", static_cast<float>(size.x), static_cast<float>(size.y));
    mShader->setUniform2f("center", center);
    mShader->setUniform1f("blur", -mAmount);
    mShader->setUniform1f("quality", quality);
    // Without a chain unit 1 holds the input; the shader does not read it.
    mShader->setUniformTexture("chain", GL_TEXTURE_2D, chain ? chain : texture.id, 1);
    const int count = chain ? static_cast<int>(blocks.size()) : 0;
    if (count > 0) mShader->setUniform3fv("chainTaps", packed.data(), count);
    mShader->setUniform1i("chainCount", count);
    mShader->setUniform1i("chainSpin", mode == FlowChain::kSpin ? 1 : 0);
    mShader->setUniform1f("chainMargin", static_cast<float>(margin));
    mShader->setUniform1f("directReads", static_cast<float>(kDirectReads));
    EffectQuad::draw(mQuad, *mShader);
}

}  // namespace Core
}  // namespace Quorvane
