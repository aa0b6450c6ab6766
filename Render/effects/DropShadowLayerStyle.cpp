#include "effects/DropShadowLayerStyle.h"

#include <algorithm>
#include <cmath>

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

bool DropShadowLayerStyle::keptBlurHolds(const Vec2i& compSize, Vec2& move) {
    const KeptBlur& k = *mKept;
    const LayerPlacement& now = mPlacement;
    if (!mKeepsBlur || !k.valid || !now.keepable || now.stamp != k.placement.stamp || now.size != k.placement.size ||
        now.alpha != k.placement.alpha || !mColor.equal(k.color) || mSize != k.size ||
        compSize != k.compSize || mBlur->getOutputTexture() != k.output || mLayerBox.empty())
        return false;
    for (int i = 0; i < 16; ++i)
        if (i != 12 && i != 13 && now.transform.m[i] != k.placement.transform.m[i]) return false;
    // Both boxes, grown by the blur, lie inside the target: nothing of the
    // blurred picture was cut at its edges.
    const int reach = static_cast<int>(std::ceil(mBlur->kernel().reach)) + 2;
    for (const GLRenderDestination::Box& b : {k.box, mLayerBox})
        if (b.x0 - reach < 0 || b.y0 - reach < 0 || b.x1 + reach > compSize.x || b.y1 + reach > compSize.y)
            return false;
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
    Vec2 move;
    Affine offset = mOffset;
    if (keptBlurHolds(compSize, move)) {
        offset.setTranslate(mShift.x + move.x, mShift.y + move.y);
    } else {
        mBlur->setWidth(comp->width(false));
        mBlur->setHeight(comp->height(false));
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
        k.box = mLayerBox;
        k.color = mColor;
        k.size = mSize;
        k.compSize = compSize;
        k.output = mBlur->getOutputTexture();
    }
    GLRenderDestination* shadow = comp->generateDestination();

    frameBuffers->pushDestination(shadow);
    const GLRenderDestination::Box area = drawnArea(compSize);
    // The shadow pass writes every pixel of the composition moved by the
    // offset; only where the drawn area reaches past that is a clear needed.
    if (!withinMovedFrame(offset, area, compSize)) {
        GLPassScope clear(GLPassState::clearTo(Color(0.0f, 0.0f, 0.0f, 0.0f)));
    }
    mShadowPass->setAlpha(mColor.a(), true);
    mShadowPass->setSourceTextureSize(
        Vec2(static_cast<float>(comp->width(true)), static_cast<float>(comp->height(true))));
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

    mFinalPass->setBlendMode(kBlendNormal);
    mFinalPass->setPreviousTexture(GLTexture(shadow->grabTextureForRead(false)));
    mFinalPass->draw(input, frame);
    comp->restoreDestination(shadow);
}

bool DropShadowLayerStyle::fillsTarget() const {
    RenderLayer* layer = parent();
    return layer && layer->parentComp() && layer->frameBufferManager();
}

GLRenderDestination::Box DropShadowLayerStyle::drawnArea(const Vec2i& compSize) {
    OpenGLSuite* gl = Driver::GL();
    if (!gl->glIsEnabled(GL_SCISSOR_TEST)) return {0, 0, compSize.x, compSize.y};
    GLint box[4] = {0, 0, 0, 0};
    gl->glGetIntegerv(GL_SCISSOR_BOX, box);
    return {box[0], box[1], box[0] + box[2], box[1] + box[3]};
}

bool DropShadowLayerStyle::withinMovedFrame(const Affine& offset, const GLRenderDestination::Box& area,
                                            const Vec2i& compSize) {
    if (offset.m0 != 1.0f || offset.m1 != 0.0f || offset.m3 != 0.0f || offset.m4 != 1.0f) return false;
    // A pixel is covered when its centre lies inside; one pixel more for the
    // rasteriser's rounding, whichever way the offset points.
    const int mx = static_cast<int>(std::ceil(std::fabs(offset.m2))) + 1;
    const int my = static_cast<int>(std::ceil(std::fabs(offset.m5))) + 1;
    return area.x0 >= mx && area.y0 >= my && area.x1 <= compSize.x - mx && area.y1 <= compSize.y - my;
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
