// Separable Gaussian blur: a vertical pass into an intermediate target, then a
// horizontal pass into the effect's own target, with neighbouring kernel taps
// merged into one bilinear fetch. Large sizes are blurred on a downsampled
// pyramid (PyramidBlur); sizes past the widest kernel scale its bell.
// Colour is blurred weighted by alpha, so transparent texels lend no colour.
// "data" holds the blur size in the layer's pixels per frame (a number, or a
// data file of numbers), scaled by the output ratio. Besides layers, the template replacement (blurred
// background copies, through setBlurScale) and the drop shadow (a standalone
// instance with a fill colour) use it.
#pragma once

#include <string>
#include <vector>

#include "effects/BlurToolkit.h"
#include "foundation/BakedTrack.h"
#include "foundation/Color.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GaussianBlurEffect : public RenderEffect {
public:
    explicit GaussianBlurEffect(RenderLayer* layer);
    GaussianBlurEffect(RenderManager* manager, bool ownDestination);
    // Copies the rows and the size; the copy builds its own program, quad and intermediate.
    GaussianBlurEffect(const GaussianBlurEffect& other) = default;
    ~GaussianBlurEffect() override;

    std::string matchName() const override { return "VE_Gaussian_Blur"; }
    // The largest blur size a template may give, in pixels.
    static constexpr int kLargestSize = 16384;

    // Sets blur pixels, sigma and sample radius for a size in output pixels.
    void calculateSampleRadiusAndSigmaFromPixel(float pixels);
    // Applies a size in the layer's pixels (scaled by the output ratio); the
    // kernel rows are rebuilt only when the rounded size changes (the program
    // stays the same).
    void setBlurScale(float size);
    // A fill colour replaces the blurred colour (nil: none).
    void setColor(const Color& color);
    void addAnimation(float size) { mRows.values.push_back(size); }

    // The texts of the blur's program (fixed: sizes and weights are uniforms).
    std::string getVertexFunction() const;
    std::string getFragmentFunction() const;
    // The kernel of the current size.
    GaussianKernel kernel() const;
    // Limits the drawing to this box of the source's content, grown by the
    // blur's reach (pixels of the pass, rows bottom first; empty: all).
    void setDrawBox(const BlurBox& box) { change(mBox, box); }
    // The next draw only upsamples a last level blurred by a PyramidBatch.
    void setPrepared(const PyramidBlur::Prepared& prepared) { mPyramid.setPrepared(prepared); }

    void prepareForFrame(long long frame) override;
    void drawSelf(GLTexture input, long long frame) override;
    void unprepare() override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override { return mRows.values.size() > 1; }

    long long sampleRadius() const { return mSampleRadius; }
    float sigma() const { return mSigma; }
    float blurPixels() const { return mBlurPixels; }
    // The next draw generates the shaders again.
    bool rebuildPending() const { return mRebuild; }

private:
    PyramidBlur mPyramid;
    BakedTrack<float> mRows{BakedTrack<float>::Rule::kFromZero};
    Color mColor;
    long long mSampleRadius = 4;
    float mSigma = 2.0f;
    float mBlurPixels = 2.0f;
    // Where the kernel ends, in pixels.
    float mReach = 4.5f;
    // A size was applied: until then the fresh kernel above stands, and a
    // first size of 2 still gets the kernel of its size.
    bool mSizeApplied = false;
    BlurBox mBox;
    PendingFlag mRebuild;
};

}  // namespace Core
}  // namespace Quorvane
