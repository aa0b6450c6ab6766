#include "effects/DropShadowLayerStyle.h"

#include <cmath>

#include "effects/EffectRows.h"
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
    mOffset.setTranslate(d * std::cos(a), d * std::sin(a));
}

void DropShadowLayerStyle::drawSelf(GLTexture input, long long frame) {
    RenderComp* comp = parent() ? parent()->parentComp() : nullptr;
    GLFrameBufferManager* frameBuffers = parent() ? parent()->frameBufferManager() : nullptr;
    if (!comp || !frameBuffers) return;
    mBlur->setWidth(comp->width(false));
    mBlur->setHeight(comp->height(false));
    GLRenderDestination* shadow = comp->generateDestination();

    mBlur->setColor(mColor);
    // The blur's passes draw only the layer's box grown by the blur; its own
    // target is cleared whole, since the offset shadow may read anywhere.
    mBlur->setDrawBox(mLayerBox);
    {
        ScopedScissor whole{BlurBox()};
        mBlur->draw(mLayerTexture, frame);
    }

    frameBuffers->pushDestination(shadow);
    { GLPassScope clear(GLPassState::clearTo(Color(0.0f, 0.0f, 0.0f, 0.0f))); }
    mShadowPass->setAlpha(mColor.a(), true);
    mShadowPass->setSourceTextureSize(
        Vec2(static_cast<float>(comp->width(true)), static_cast<float>(comp->height(true))));
    mShadowPass->setTransForm(mOffset);
    mShadowPass->setProjection(comp->compOrthoProjectionMatrix());
    mShadowPass->setPreviousTexture(mPreviousTexture);
    mShadowPass->setBlendMode(mMode);
    mShadowPass->draw(GLTexture(mBlur->getOutputTexture()), frame);
    frameBuffers->popDestination(false);

    mFinalPass->setBlendMode(kBlendNormal);
    mFinalPass->setPreviousTexture(GLTexture(shadow->grabTextureForRead(false)));
    mFinalPass->draw(input, frame);
    comp->restoreDestination(shadow);
}

int DropShadowLayerStyle::reach() const {
    const float d = context().scaled(mDistance);
    const float size = context().scaled(mSize);
    const float blur = mRows.empty() ? mBlur->kernel().reach : GaussianKernel::forSize(std::round(size)).reach;
    return static_cast<int>(std::ceil(std::fabs(d) + blur)) + 3;
}

void DropShadowLayerStyle::unprepare() {
    RenderPass::unprepare();
    mBlur->unprepare();
    mFinalPass->unprepare();
    mShadowPass->unprepare();
}

}  // namespace Core
}  // namespace Quorvane
