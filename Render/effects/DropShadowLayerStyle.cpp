#include "effects/DropShadowLayerStyle.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "effects/EffectRows.h"
#include "gl/Driver.h"
#include "gl/GLPassState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLRenderDestination.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderLayerStyleManager.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

const RenderLayerStyleRegistrar<DropShadowLayerStyle> gRegistrar("dropShadow/enabled");

// The narrowest blur, in output pixels, whose kept picture may move by a
// fraction of a pixel.
constexpr float kFractionalMoveBlur = 20.0f;

}  // namespace

DropShadowLayerStyle::DropShadowLayerStyle(RenderAVLayer* layer) : RenderLayerStyle(layer, 8) { makeBlur(); }

DropShadowLayerStyle::~DropShadowLayerStyle() = default;

void DropShadowLayerStyle::makeBlur() {
    RenderLayer* layer = parent();
    RenderManager* manager = layer ? layer->manager() : nullptr;
    mBlur.emplace(manager, true);
    for (const LayerStyleRow& row : mRows.values) mBlur->addAnimation(row.values[2]);
    mFinalPass.emplace(layer);
    mShadowPass.emplace(layer);
    // Read one texel per pixel: the layer's chain and the targets below are
    // the composition's size. The moved shadow is resampled.
    mFinalPass->setReadsWholeTexels(true, true);
    mShadowPass->setReadsWholeTexels(false, true);
}

void DropShadowLayerStyle::setParent(RenderLayer* parent) {
    RenderLayerStyle::setParent(parent);
    makeBlur();
}

void DropShadowLayerStyle::loadFromJson(const rapidjson::Value& json, Config* config) {
    std::vector<LayerStyleRow> rows = loadLayerStyleRows(json, config, 8, matchName());
    for (const LayerStyleRow& row : rows) {
        mRows.values.push_back(row);
        mBlur->addAnimation(row.values[2]);
    }
}

void DropShadowLayerStyle::prepareForFrame(long long frame) {
    if (mRows.empty()) return;
    LayerStyleRow row;
    mRows.take(frame, row);
    const bool moved = row.values[0] != mAngle || row.values[1] != mDistance;
    mMode = row.mode;
    mColor = row.color;
    mAngle = row.values[0];
    mDistance = row.values[1];
    mSize = row.values[2];
    if (!moved) return;
    const float d = context().scaled(mDistance);
    // The shadow falls away from the light.
    const float a = (180.0f + mAngle) * 0.017453292f;
    mShift = Vec2(d * std::cos(a), d * std::sin(a));
    mOffset.setTranslate(mShift.x, mShift.y);
}

GLRenderDestination::Box DropShadowLayerStyle::compFrame(const Vec2i& compSize) const {
    return mFrame.empty() ? GLRenderDestination::Box{0, 0, compSize.x, compSize.y} : mFrame;
}

bool DropShadowLayerStyle::keptBlurHolds(const Vec2i& compSize, Vec2& move) {
    const KeptBlur& k = *mKept;
    const LayerPlacement& now = mPlacement;
    if (!mKeepsBlur || !k.valid || !now.keepable || now.stamp != k.placement.stamp || now.size != k.placement.size ||
        now.alpha != k.placement.alpha || !mColor.equal(k.color) || mSize != k.size ||
        compSize != k.compSize || mBlur->getOutputTexture() != k.output || mLayerBox.empty())
        return false;
    for (int i = 0; i < 16; ++i)
        if (i != 12 && i != 13 && now.transform.m[i] != k.placement.transform.m[i]) return false;
    // Both boxes, grown by the blur, lie inside their frames: nothing of the
    // blurred picture was cut at its edges.
    const GLRenderDestination::Box frame = compFrame(compSize);
    const GLRenderDestination::Box box{mLayerBox.x0 + frame.x0, mLayerBox.y0 + frame.y0, mLayerBox.x1 + frame.x0,
                                       mLayerBox.y1 + frame.y0};
    const int reach = static_cast<int>(std::ceil(mBlur->kernel().reach)) + 2;
    for (const auto& bf : {std::make_pair(k.box, k.frame), std::make_pair(box, frame)}) {
        const GLRenderDestination::Box& b = bf.first;
        const GLRenderDestination::Box& f = bf.second;
        if (b.x0 - reach < f.x0 || b.y0 - reach < f.y0 || b.x1 + reach > f.x1 || b.y1 + reach > f.y1) return false;
    }
    move = Vec2(now.transform.m[12] - k.placement.transform.m[12], now.transform.m[13] - k.placement.transform.m[13]);
    // Moved by a fraction of a pixel, the kept picture is resampled once more:
    // within a level of blurring anew only where the blur is wide enough to
    // leave no sharp bend (measured on hard edges: 2-4 levels below 16 pixels).
    const bool whole = std::fabs(move.x - std::round(move.x)) < 1e-3f && std::fabs(move.y - std::round(move.y)) < 1e-3f;
    return whole || mBlur->blurPixels() >= kFractionalMoveBlur;
}

void DropShadowLayerStyle::drawSelf(GLTexture input, long long frame) {
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    GLFrameBufferManager* frameBuffers = parent() ? parent()->frameBufferManager() : nullptr;
    if (!comp || !frameBuffers) return;
    const Vec2i compSize(comp->width(true), comp->height(true));
    const Vec2i size = targetSize();
    const GLRenderDestination::Box target = compFrame(compSize);
    // The blurred picture's centre from the target's, and its size.
    Vec2 shift = mShift;
    Vec2i pictureSize = size;
    Vec2 move;
    if (keptBlurHolds(compSize, move)) {
        const GLRenderDestination::Box& kept = mKept->frame;
        shift = Vec2(shift.x + move.x + 0.5f * static_cast<float>(kept.x0 + kept.x1 - target.x0 - target.x1),
                     shift.y + move.y + 0.5f * static_cast<float>(kept.y0 + kept.y1 - target.y0 - target.y1));
        pictureSize = Vec2i(kept.x1 - kept.x0, kept.y1 - kept.y0);
    } else {
        mBlur->setWidth(comp->width(false));
        mBlur->setHeight(comp->height(false));
        mBlur->setTargetSize(size);
        mBlur->setColor(mColor);
        // The blur's passes draw only the layer's box grown by the blur; its own
        // target is cleared whole, since the offset shadow may read anywhere.
        mBlur->setDrawBox(mLayerBox);
        {
            ScopedScissor whole{BlurBox()};
            mBlur->draw(mLayerTexture, frame);
        }
        ++mBlurDraws;
        KeptBlur& k = *mKept;
        k.valid = mPlacement.keepable && !mLayerBox.empty();
        k.placement = mPlacement;
        k.box = GLRenderDestination::Box{mLayerBox.x0 + target.x0, mLayerBox.y0 + target.y0, mLayerBox.x1 + target.x0,
                                         mLayerBox.y1 + target.y0};
        k.frame = target;
        k.color = mColor;
        k.size = mSize;
        k.compSize = compSize;
        k.output = mBlur->getOutputTexture();
    }
    Affine offset = mOffset;
    // The shadow pass draws in the composition's pixels, reading the picture
    // below where it lies: its target shows the frame through a viewport.
    const Vec2 toFrame(0.5f * static_cast<float>(target.x0 + target.x1 - compSize.x),
                       0.5f * static_cast<float>(target.y0 + target.y1 - compSize.y));
    offset.setTranslate(shift.x + toFrame.x, shift.y + toFrame.y);
    GLRenderDestination* shadow = comp->generateDestination(size.x, size.y);
    if (!mFrame.empty())
        shadow->setView(GLRenderDestination::View{-target.x0, -target.y0, compSize.x, compSize.y});

    frameBuffers->pushDestination(shadow);
    const GLRenderDestination::Box area = drawnArea(size);
    // The shadow pass writes every pixel the moved picture covers; only where
    // the drawn area reaches past that is a clear needed.
    const Vec2 centre(0.5f * static_cast<float>(size.x) + shift.x, 0.5f * static_cast<float>(size.y) + shift.y);
    const Vec2 half(0.5f * static_cast<float>(pictureSize.x), 0.5f * static_cast<float>(pictureSize.y));
    if (!withinMovedFrame(Vec2(centre.x - half.x, centre.y - half.y), Vec2(centre.x + half.x, centre.y + half.y),
                          area)) {
        GLPassScope clear(GLPassState::clearTo(Color(0.0f, 0.0f, 0.0f, 0.0f)));
    }
    mShadowPass->setAlpha(mColor.a(), true);
    mShadowPass->setSourceTextureSize(
        Vec2(static_cast<float>(pictureSize.x), static_cast<float>(pictureSize.y)));
    mShadowPass->setTransForm(offset);
    mShadowPass->setProjection(comp->compOrthoProjectionMatrix());
    mShadowPass->setPreviousTexture(mPreviousTexture);
    mShadowPass->setBlendMode(mMode);
    const GLTexture blurred(mBlur->getOutputTexture());
    if (input.id == mLayerTexture.id && !mLayerOpaque.empty()) {
        // Where the layer's own picture is opaque, the last pass gives that
        // picture whatever the shadow target holds: the shadow is drawn only
        // around it.
        for (const GLRenderDestination::Box& part : aroundOpaque(area)) {
            ScopedScissor scissor(part);
            mShadowPass->draw(blurred, frame);
        }
    } else {
        mShadowPass->draw(blurred, frame);
    }
    frameBuffers->popDestination(false);
    shadow->setView(GLRenderDestination::View());

    mFinalPass->setBlendMode(kBlendNormal);
    mFinalPass->setPreviousTexture(GLTexture(shadow->grabTextureForRead(false)));
    mFinalPass->draw(input, frame);
    comp->restoreDestination(shadow);
}

bool DropShadowLayerStyle::fillsTarget() const {
    RenderLayer* layer = parent();
    return layer && layer->parentComp() && layer->frameBufferManager();
}

GLRenderDestination::Box DropShadowLayerStyle::drawnArea(const Vec2i& targetSize) {
    OpenGLSuite* gl = Driver::GL();
    if (!gl->glIsEnabled(GL_SCISSOR_TEST)) return {0, 0, targetSize.x, targetSize.y};
    GLint box[4] = {0, 0, 0, 0};
    gl->glGetIntegerv(GL_SCISSOR_BOX, box);
    return {box[0], box[1], box[0] + box[2], box[1] + box[3]};
}

bool DropShadowLayerStyle::withinMovedFrame(const Vec2& low, const Vec2& high, const GLRenderDestination::Box& area) {
    // A pixel is covered when its centre lies inside; one pixel more for the
    // rasteriser's rounding.
    return low.x <= static_cast<float>(area.x0 - 1) && low.y <= static_cast<float>(area.y0 - 1) &&
           high.x >= static_cast<float>(area.x1 + 1) && high.y >= static_cast<float>(area.y1 + 1);
}

std::vector<GLRenderDestination::Box> DropShadowLayerStyle::aroundOpaque(const GLRenderDestination::Box& s) const {
    const GLRenderDestination::Box o{std::max(mLayerOpaque.x0, s.x0), std::max(mLayerOpaque.y0, s.y0),
                                     std::min(mLayerOpaque.x1, s.x1), std::min(mLayerOpaque.y1, s.y1)};
    if (o.empty()) return {s};
    std::vector<GLRenderDestination::Box> parts;
    for (const GLRenderDestination::Box& part : {GLRenderDestination::Box{s.x0, s.y0, s.x1, o.y0},
                                                 GLRenderDestination::Box{s.x0, o.y1, s.x1, s.y1},
                                                 GLRenderDestination::Box{s.x0, o.y0, o.x0, o.y1},
                                                 GLRenderDestination::Box{o.x1, o.y0, s.x1, o.y1}})
        if (!part.empty()) parts.push_back(part);
    return parts;
}

float DropShadowLayerStyle::blurReach() const {
    const float size = context().scaled(mSize);
    return mRows.empty() ? mBlur->kernel().reach : GaussianKernel::forSize(std::round(size)).reach;
}

GLRenderDestination::Box DropShadowLayerStyle::readBox(const GLRenderDestination::Box& layerBox) const {
    const GLRenderDestination::Box drawn = drawnBox(layerBox);
    const int blur = static_cast<int>(std::ceil(blurReach())) + 2;
    return {std::min(drawn.x0, layerBox.x0 - blur), std::min(drawn.y0, layerBox.y0 - blur),
            std::max(drawn.x1, layerBox.x1 + blur), std::max(drawn.y1, layerBox.y1 + blur)};
}

int DropShadowLayerStyle::reach() const {
    const float d = context().scaled(mDistance);
    return static_cast<int>(std::ceil(std::fabs(d) + blurReach())) + 3;
}

GLRenderDestination::Box DropShadowLayerStyle::drawnBox(const GLRenderDestination::Box& layerBox) const {
    // The shadow reaches as far as reach() says, on the side it falls to.
    const float blur = blurReach();
    const auto side = [blur](float shift) { return std::max(static_cast<int>(std::ceil(blur + shift)) + 3, 0); };
    return {layerBox.x0 - side(-mShift.x), layerBox.y0 - side(-mShift.y), layerBox.x1 + side(mShift.x),
            layerBox.y1 + side(mShift.y)};
}

void DropShadowLayerStyle::unprepare() {
    RenderPass::unprepare();
    mKept->valid = false;
    mBlur->unprepare();
    mFinalPass->unprepare();
    mShadowPass->unprepare();
}

}  // namespace Core
}  // namespace Quorvane
