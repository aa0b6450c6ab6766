// Separable Gaussian blur: a vertical pass into an intermediate target, then a
// horizontal pass into the effect's own target. The shaders are generated for
// the current size; neighbouring kernel taps are merged into one bilinear
// fetch, and up to seven such pairs are placed by the vertex shader.
// Colour is blurred weighted by alpha, so transparent texels lend no colour.
// "data" holds the blur size in composition pixels per frame (a number, or a
// data file of numbers). Besides layers, the template replacement (blurred
// background copies, through setBlurScale) and the drop shadow (a standalone
// instance with a fill colour) use it.
#pragma once

#include <string>
#include <vector>

#include "foundation/Color.h"
#include "foundation/Vec2.h"
#include "gl/GLQuad.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GLRenderDestination;
class GLShader;

class GaussianBlurEffect : public RenderEffect {
public:
    explicit GaussianBlurEffect(RenderLayer* layer);
    GaussianBlurEffect(RenderManager* manager, bool ownDestination);
    // Copies the rows and the size; the copy builds its own program, quad and intermediate.
    GaussianBlurEffect(const GaussianBlurEffect& other);
    ~GaussianBlurEffect() override;

    std::string matchName() const override { return "VE_Gaussian_Blur"; }

    // Sets blur pixels, sigma and sample radius for a size in output pixels.
    void calculateSampleRadiusAndSigmaFromPixel(float pixels);
    // Applies a size in composition pixels (scaled by the output ratio); the
    // shaders are rebuilt only when the rounded size changes.
    void setBlurScale(float size);
    // A fill colour replaces the blurred colour (nil: none).
    void setColor(const Color& color);
    void addAnimation(float size) { mRows.push_back(size); }

    std::string getVertexFunction() const;
    std::string getFragmentFunction() const;

    void prepareForFrame(long long frame) override;
    void drawSelf(GLTexture input, long long frame) override;
    void unprepare() override;
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    bool hasAnimation() override { return mRows.size() > 1; }

    long long sampleRadius() const { return mSampleRadius; }
    float sigma() const { return mSigma; }
    float blurPixels() const { return mBlurPixels; }
    // The next draw generates the shaders again.
    bool rebuildPending() const { return mRebuild; }

private:
    void drawQuad(GLTexture input, const Vec2& texelOffset);

    GLShader* mShader = nullptr;
    GLQuad mQuad;
    std::vector<float> mRows;
    GLRenderDestination* mIntermediate = nullptr;
    Color mColor;
    long long mSampleRadius = 4;
    float mSigma = 2.0f;
    float mBlurPixels = 2.0f;
    // Sizes above the widest kernel spread that kernel's taps further apart.
    float mTexelStep = 1.0f;
    bool mRebuild = true;
};

}  // namespace Core
}  // namespace Quorvane
