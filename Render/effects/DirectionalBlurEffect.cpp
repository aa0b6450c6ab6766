#include "effects/DirectionalBlurEffect.h"

#include <cmath>
#include <cstdlib>

#include "effects/EffectRows.h"
#include "foundation/Numbers.h"
#include "gl/Driver.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLShader.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// Taps of the last pass for the tent of the kernel.
constexpr int kTentTaps = 6;
// Boxes up to this many samples are one pass: every pass's bilinear reads
// soften the picture across the line a little more, which at these lengths
// would show. Longer ones are the cheapest chain of passes of at most
// kChainTaps taps.
constexpr int kOnePassBox = 32;
constexpr int kChainTaps = 16;

}  // namespace

DirectionalBlurEffect::DirectionalBlurEffect(RenderLayer* layer) : RenderEffect(layer) {}

DirectionalBlurEffect::~DirectionalBlurEffect() = default;

void DirectionalBlurEffect::unprepare() {
    mTargets.release();
    RenderPass::unprepare();
}

void DirectionalBlurEffect::loadFromJson(const rapidjson::Value& json, Config* config) {
    const std::vector<double> withoutData{mDirection, mLength};
    appendEffectArrayRows(
        json, config, 2, 0, mRows,
        [](const std::vector<double>& row) { return Row{static_cast<float>(row[0]), static_cast<float>(row[1])}; },
        nullptr, &withoutData);
}

void DirectionalBlurEffect::prepareForFrame(long long frame) {
    if (!mRows.empty()) {
        Row row{mDirection, mLength};
        mRows.take(frame, row);
        mDirection = row.direction;
        mLength = row.length;
    }
    if (context().layer) willExtendLayerSize(*context().layer, frame);
    RenderEffect::prepareForFrame(frame);
}

bool DirectionalBlurEffect::willExtendLayerSize(LayerSizeExtendData& data, long long) {
    RenderLayer* layer = parent();
    if (!layer || layer->isCollapse() || layer->isAdjustmentLayer()) return false;
    const float length = std::round(mLength);
    if (length < 1.0f) return false;
    const Vec2i size(clampToInt(std::abs(double(data.lastSize.x) + 2.0 * length)),
                     clampToInt(std::abs(double(data.lastSize.y) + 2.0 * length)));
    // A layer that would outgrow any picture keeps its size.
    if (!pictureSizeAllowed(size.x, size.y)) {
        if (!mSizeRefusedLogged)
            VELogWarn("%s: length %g would make the layer %d x %d, %s; the layer is not extended",
                      logPlace().c_str(), double(length), size.x, size.y, pictureLimitsText().c_str());
        mSizeRefusedLogged = true;
        return false;
    }
    data.offset += Vec2(length, length);
    data.lastOffset = Vec2(length, length);
    data.size = size;
    const Vec2i scaled = context().scaled(data.size);
    if (scaled.x > 4096 || scaled.y > 4096)
        VELogWarn("%s: extended size [%d, %d] from [%d, %d]; a material size over 4096 is not recommended",
                  logPlace().c_str(), data.size.x, data.size.y, data.lastSize.x, data.lastSize.y);
    return true;
}

bool DirectionalBlurEffect::planLine(Line& line) const {
    const LayerSizeExtendData& d = *context().layer;
    line.in = d.lastSize;
    line.out = d.size;
    line.origin = d.lastOffset;
    float length = mLength;
    if (const EffectContext& c = context(); c.settings) {
        line.in = c.scaled(line.in);
        line.out = c.scaled(line.out);
        line.origin = c.scaled(line.origin);
        length = c.scaled(length);
    }
    if (line.in.x <= 0 || line.in.y <= 0 || line.out.x <= 0 || line.out.y <= 0) return false;
    // NaN draws no blur; past the longest line, the longest.
    line.length = std::isnan(length) ? 0.0f : std::min(std::max(length, 0.0f), kMaxBlurLength);
    // Offsets along the direction, in target pixels with rows bottom first.
    const float angle = (mDirection - 270.0f) * 0.017453292f;
    line.dx = std::cos(angle);
    line.dy = std::sin(angle);
    // The source sits `origin` into the target; outside it reads are transparent.
    line.source.originX = line.origin.x;
    line.source.originY = line.origin.y;
    line.source.bounded = true;
    line.source.texelCentres = true;
    const int x0 = static_cast<int>(std::floor(line.origin.x)), y0 = static_cast<int>(std::floor(line.origin.y));
    line.content = BlurBox{x0, y0, x0 + line.in.x + 1, y0 + line.in.y + 1};
    line.reach = static_cast<int>(std::ceil(line.length * 0.5f)) + 2;
    line.samples = static_cast<long long>(line.length);
    return true;
}

void DirectionalBlurEffect::drawSelf(GLTexture input, long long) {
    if (input.id == 0 || !parent()) return;
    Line line;
    if (!planLine(line)) return;
    // The samples: the pixel itself (weight 1) and, for i = 1 .. length, the
    // pixels at +-(i - length / 2) weighing 1 - |i / length - 1 / 2|.
    if (line.samples <= kDirectLength)
        drawDirect(input, line);
    else
        drawChained(input, line);
}

void DirectionalBlurEffect::drawDirect(GLTexture input, const Line& line) {
    std::vector<BlurTap> taps{{0.0f, 0.0f, 1.0f}};
    float total = 1.0f;
    for (long long i = 1; i <= line.samples; ++i) {
        const float percent = static_cast<float>(i) / line.length - 0.5f;
        const float weight = 1.0f - std::fabs(percent);
        const float at = line.length * percent;
        taps.push_back({at * line.dx, at * line.dy, weight});
        taps.push_back({-at * line.dx, -at * line.dy, weight});
        total += 2.0f * weight;
    }
    for (BlurTap& t : taps) t.weight /= total;
    ScopedScissor scissor(grownBox(line.content, line.reach));
    mProgram.draw(input, line.in.x, line.in.y, 1.0f, taps, TapProgram::kReadStraight, TapProgram::kWriteStraight,
                  Color(), line.source);
}

// Longer: the samples besides the pixel itself follow the roof
// 1 - |t| / length over |t| <= length / 2, which is a box of length / 2
// convolved with two points at +-length / 4 and a box of length / 2 (each a
// third of the weight). The box is a chain of passes.
void DirectionalBlurEffect::drawChained(GLTexture input, const Line& line) {
    GLFrameBufferManager* frameBuffers = context().frameBuffers;
    if (!frameBuffers) {
        VELogError("%s: no framebuffer manager for a blur of %g pixels", logPlace().c_str(), line.length);
        return;
    }
    // The samples at t = i - length / 2 and their mirror images weigh
    // 1/2 + (1/2 - |t| / length): a box of 2n samples at half weight plus a
    // tent. With n even the box is the chain's box of n / 2 samples read at
    // four places; with n odd, at two.
    const bool even = line.samples % 2 == 0;
    const float half = even ? 0.5f * static_cast<float>(line.samples) : 0.5f * line.length;
    const GLTexture boxed = drawBoxChain(input, line, half, frameBuffers);
    float spread = 0.0f;
    for (long long i = 1; i <= line.samples; ++i)
        spread += 2.0f * (1.0f - std::fabs(static_cast<float>(i) / line.length - 0.5f));
    const float total = 1.0f + spread;
    const float boxWeight = static_cast<float>(line.samples) / total;
    const float tentWeight = (spread - static_cast<float>(line.samples)) / total;
    const int boxTaps = std::min(kTentTaps, static_cast<int>(std::ceil(half)));
    std::vector<BlurTap> taps;
    auto add = [&](float at, float weight) { taps.push_back({at * line.dx, at * line.dy, weight}); };
    if (even) {
        const float shift = 0.5f * static_cast<float>(line.samples + 1) - 0.5f * line.length;
        for (float side : {-1.0f, 1.0f})
            for (float s : {-shift, shift}) add(side * 0.5f * half + s, 0.25f * boxWeight);
    } else {
        add(-0.25f * line.length, 0.5f * boxWeight);
        add(0.25f * line.length, 0.5f * boxWeight);
    }
    for (int j = 0; j < boxTaps; ++j)
        add((-0.25f + (j + 0.5f) / boxTaps * 0.5f) * line.length, tentWeight / boxTaps);
    TapProgram::Options finish;
    finish.extra = input;
    finish.extraWidth = line.in.x;
    finish.extraHeight = line.in.y;
    finish.extraOriginX = line.origin.x;
    finish.extraOriginY = line.origin.y;
    finish.extraWeight = 1.0f / total;
    finish.texelCentres = true;
    ScopedScissor scissor(grownBox(line.content, line.reach));
    mProgram.draw(boxed, line.out.x, line.out.y, 1.0f, taps, TapProgram::kReadPremultiplied,
                  TapProgram::kWriteStraight, Color(), finish);
}

GLTexture DirectionalBlurEffect::drawBoxChain(GLTexture input, const Line& line, float half,
                                              GLFrameBufferManager* frameBuffers) {
    const bool onePass = std::ceil(half) <= kOnePassBox;
    const std::vector<std::vector<BlurTap>> chain =
        lineBoxPasses(half, line.dx, line.dy, onePass ? kOnePassBox : kChainTaps, onePass ? kOnePassBox : 2);
    const BlurBox chained = grownBox(line.content, static_cast<int>(std::ceil(0.25f * line.length)) + 2);
    GLTexture previous = input;
    for (size_t k = 0; k < chain.size(); ++k) {
        GLRenderDestination* target = mTargets.at(k % 2, line.out.x, line.out.y);
        frameBuffers->pushDestination(target);
        clearTarget();
        {
            ScopedScissor scissor(chained);
            if (k == 0)
                mProgram.draw(previous, line.in.x, line.in.y, 1.0f, chain[k], TapProgram::kReadStraight,
                              TapProgram::kWritePremultiplied, Color(), line.source);
            else
                mProgram.draw(previous, line.out.x, line.out.y, 1.0f, chain[k], TapProgram::kReadPremultiplied,
                              TapProgram::kWritePremultiplied);
        }
        frameBuffers->popDestination(false);
        previous = GLTexture(target->grabTextureForRead(false), false);
    }
    return previous;
}

}  // namespace Core
}  // namespace Quorvane
