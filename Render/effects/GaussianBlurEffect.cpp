/*
 * Turns a blur size into a Gaussian kernel and has PyramidBlur draw with it. prepareForFrame takes
 * the frame's size from the rows and passes it to setBlurScale, which scales it to output pixels
 * and recomputes radius, sigma and reach; drawSelf then hands those to the pyramid as one
 * GaussianKernel. Without rows, the size last given to setBlurScale stands.
 */
#include "effects/GaussianBlurEffect.h"

#include <algorithm>
#include <cmath>

#include "effects/EffectRows.h"
#include "foundation/JsonFields.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

// A nil colour means no fill: drawSelf writes the blurred picture itself until setColor gives a
// colour.
GaussianBlurEffect::GaussianBlurEffect(RenderLayer* layer) : RenderEffect(layer) { mColor.setNil(); }

GaussianBlurEffect::GaussianBlurEffect(RenderManager* manager, bool ownDestination)
    : RenderEffect(manager, ownDestination) {
    mColor.setNil();
}

GaussianBlurEffect::~GaussianBlurEffect() = default;

void GaussianBlurEffect::calculateSampleRadiusAndSigmaFromPixel(float pixels) {
    const float s = std::round(pixels);
    mBlurPixels = s;
    const GaussianKernel k = GaussianKernel::forSize(s);
    mSampleRadius = k.radius;
    mSigma = k.sigma;
    mReach = k.reach;
}

GaussianKernel GaussianBlurEffect::kernel() const {
    GaussianKernel k;
    k.radius = mSampleRadius;
    k.sigma = mSigma;
    k.reach = mReach;
    return k;
}

void GaussianBlurEffect::setBlurScale(float size) {
    const float converted = context().scaled(size);
    // mBlurPixels is already rounded, so the new size is rounded before comparing: with 4 applied,
    // 4.3 returns here and 4.6 goes on as 5.
    if (mSizeApplied && std::round(converted) == mBlurPixels) return;
    mSizeApplied = true;
    noteChanged();
    calculateSampleRadiusAndSigmaFromPixel(converted);
    mRebuild = true;
}

void GaussianBlurEffect::setColor(const Color& color) {
    if (mColor.equal(color)) return;
    noteChanged();
    mColor = color;
    mRebuild = true;
}

std::string GaussianBlurEffect::getVertexFunction() const { return TapProgram::kVertexShader; }

std::string GaussianBlurEffect::getFragmentFunction() const { return TapProgram::kFragmentShader; }

void GaussianBlurEffect::prepareForFrame(long long frame) {
    RenderEffect::prepareForFrame(frame);
    if (mRows.empty()) return;
    float size = 0.0f;
    mRows.take(frame, size);
    setBlurScale(size);
}

void GaussianBlurEffect::drawSelf(GLTexture input, long long) {
    // Returning before the flag is cleared keeps rebuildPending() true until a draw with a real
    // texture.
    if (input.id == 0) return;
    mRebuild = false;
    const Vec2i size = context().targetSize();
    GLFrameBufferManager* frameBuffers = context().frameBuffers;
    const TapProgram::Write write = mColor.isNil() ? TapProgram::kWriteStraight : TapProgram::kWriteFill;
    // A layer's blur follows its kernel up to the layer's edges; the drop
    // shadow's (run alone) blurs a picture with a clear margin.
    mPyramid.setClampedEdges(!standalone());
    mPyramid.draw(frameBuffers, input, size.x, size.y, kernel(), write, mColor, mBox);
}

void GaussianBlurEffect::unprepare() {
    mPyramid.release();
    mRebuild = true;
    RenderPass::unprepare();
}

void GaussianBlurEffect::loadFromJson(const rapidjson::Value& json, Config* config) {
    // Sizes are whole pixels; a fractional size is rounded, a size past the
    // largest is drawn as the largest.
    appendEffectScalarRows(
        json, config, mRows,
        [](double row) { return static_cast<float>(std::round(std::min(row, double(kLargestSize)))); },
        [](double row) {
            // The function above caps only the upper end: a row of 20000 becomes 16384, while -3
            // stays -3.
            if (row >= 0 && row <= kLargestSize) return;
            Json::unusable("data", namedNumber("size", row), "a blur size from 0 to 16384 pixels",
                           row < 0 ? "no blur is drawn" : "drawn as 16384");
        });
}

}  // namespace Core
}  // namespace Quorvane
