// "VE_Bilateral_Blur": edge-preserving smoothing. Each pixel averages a square
// window of neighbours weighted by a spatial Gaussian (sigma 10 pixels), by
// the similarity of their colour to the centre and by their alpha; alpha
// stays the centre's. "data" holds the window size in composition pixels per
// frame (a number, or a data file of numbers). The window is drawn as a row
// pass and a column pass (SeparableBilateral), so its cost grows with its
// width, not its area, and a wide window samples its far taps.
#pragma once

#include <string>
#include <vector>

#include "effects/BlurToolkit.h"
#include "foundation/BakedTrack.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

// 0.39894 * exp(-0.5 * x * x / (sigma * sigma)) / sigma
float normpdf(float x, float sigma);

class BilateralBlurEffect : public RenderEffect {
public:
    explicit BilateralBlurEffect(RenderLayer* layer);
    // Copies the rows and the blur; the copy makes its own programs and targets.
    BilateralBlurEffect(const BilateralBlurEffect& other) = default;
    ~BilateralBlurEffect() override;

    std::string matchName() const override { return "VE_Bilateral_Blur"; }

    // A negative value counts as 0 (no smoothing).
    void setBlurScale(float blur);
    // Spatial weights normpdf(i, sigma) of a window of `size` pixels, for
    // i = 0..(size - 1) / 2 (one weight for no window).
    static std::vector<float> spatialWeights(int size, int sigma);

    void prepareForFrame(long long frame) override;
    void drawSelf(GLTexture input, long long frame) override;
    void unprepare() override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override { return mRows.values.size() > 1; }

    float blur() const { return mBlur; }
    bool rebuildPending() const { return mRebuild; }
    // The row and column passes (a wide window samples its far taps unless set otherwise).
    SeparableBilateral& passes() { return mPasses; }

private:
    SeparableBilateral mPasses;
    TapProgram mCopy;
    // The window-cap warning is logged once per effect, not every frame.
    bool mWarnedWindowCap = false;
    BakedTrack<float> mRows{BakedTrack<float>::Rule::kFromZero};
    float mBlur = 0.0f;
    PendingFlag mRebuild;
};

}  // namespace Core
}  // namespace Quorvane
