/*
 * Smooths a picture while keeping its edges, with a window size that can change per frame.
 * prepareForFrame takes the frame's value from the loaded rows and passes it through setBlurScale;
 * drawSelf scales it to output pixels, then either copies the input or hands the window's half
 * width and spatial weights to the row and column passes.
 */
#include "effects/BilateralBlurEffect.h"

#include <algorithm>
#include <cmath>

#include "effects/EffectRows.h"
#include "log/corelog.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

constexpr int kSpatialSigma = 10;

}  // namespace

float normpdf(float x, float sigma) { return 0.39894f * std::exp(-0.5f * x * x / (sigma * sigma)) / sigma; }

BilateralBlurEffect::BilateralBlurEffect(RenderLayer* layer) : RenderEffect(layer) {}

BilateralBlurEffect::~BilateralBlurEffect() = default;

std::vector<float> BilateralBlurEffect::spatialWeights(int size, int sigma) {
    // The half width excludes the centre: a window of 21 gives k = 10 and 11 weights, and an even
    // 20 gives k = 9. Size 0 still yields the centre weight.
    const int k = size > 0 ? (size - 1) / 2 : 0;
    std::vector<float> w(static_cast<size_t>(k) + 1);
    for (int i = 0; i <= k; ++i) w[i] = normpdf(static_cast<float>(i), static_cast<float>(sigma));
    return w;
}

void BilateralBlurEffect::setBlurScale(float blur) {
    blur = std::max(blur, 0.0f);
    if (blur == mBlur) return;
    noteChanged();
    mBlur = blur;
    mRebuild = true;
}

void BilateralBlurEffect::prepareForFrame(long long frame) {
    if (!mRows.empty()) {
        float v = mBlur;
        mRows.take(frame, v);
        setBlurScale(v);
    }
    RenderEffect::prepareForFrame(frame);
}

void BilateralBlurEffect::drawSelf(GLTexture input, long long) {
    if (input.id == 0) return;
    mRebuild = false;
    // The window is measured in output pixels.
    const float blur = context().scaled(mBlur);
    // Truncation makes a scaled window below one pixel 0, which takes the plain copy below.
    const int size = static_cast<int>(blur);
    Vec2i extent = context().targetSize();
    if (size <= 0) {
        mCopy.draw(input, extent.x, extent.y, 1.0f, {{0.0f, 0.0f, 1.0f}}, TapProgram::kReadPremultiplied,
                   TapProgram::kWritePremultiplied);
        return;
    }
    // Weights are still built for the full size; the passes use the first k + 1 of them.
    const int k = std::min((size - 1) / 2, SeparableBilateral::kMaxSize);
    if ((size - 1) / 2 > k && !mWarnedWindowCap) {
        mWarnedWindowCap = true;
        VELogWarn("%s: Bilateral blur window %d is wider than %d pixels; drawn at that width", logPlace().c_str(),
                  size, 2 * k + 1);
    }
    GLFrameBufferManager* frameBuffers = context().frameBuffers;
    mPasses.draw(frameBuffers, input, extent.x, extent.y, k, spatialWeights(size, kSpatialSigma), true);
}

void BilateralBlurEffect::unprepare() {
    mPasses.release();
    mCopy.release();
    RenderEffect::unprepare();
}

void BilateralBlurEffect::loadFromJson(const rapidjson::Value& json, Config* config) {
    appendEffectScalarRows(json, config, mRows);
}

}  // namespace Core
}  // namespace Quorvane
