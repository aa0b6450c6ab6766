/*
 * Works out the size an effect draws at and keeps its target at that size. draw() makes the
 * context, holds it fixed for the length of the draw and hands over to the pass base;
 * prepareForFrame takes the target size from it and replaces a target that does not match. The
 * context points at the layer's live size data, so growth by one effect is what the next one sees,
 * while the pass scale stays as taken at the start.
 */
#include "renderer/RenderEffect.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "foundation/CallerValues.h"
#include "foundation/JsonFields.h"
#include "gl/DrawingPlace.h"
#include "gl/GLRenderDestination.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

RenderEffect::RenderEffect(RenderLayer* layer)
    : LayerPass(layer, true, 0, 0), mManager(layer ? layer->manager() : nullptr) {}

RenderEffect::RenderEffect(RenderManager* manager, bool ownDestination)
    : LayerPass(manager, ownDestination, 0, 0), mManager(manager), mStandalone(true) {}

// The context, the drawing flag and the change count start afresh in the copy: they belong to the
// other effect's parent and draws.
RenderEffect::RenderEffect(const RenderEffect& other)
    : LayerPass(other), mManager(other.mManager), mStandalone(other.mStandalone), mTargetSize(other.mTargetSize),
      mWrittenName(other.mWrittenName) {}

// A refused value counts no change, so a kept chain stays in use.
void RenderEffect::changeFinite(const char* name, float& member, float value) {
    if (finiteOrRefused(logPlace(), name, {value})) change(member, value);
}

std::string RenderEffect::logPlace() const {
    const std::string effect = "effect " + Json::printable(writtenName());
    return parent() ? parent()->logPlace() + ", " + effect : effect;
}

float EffectContext::scaled(float v) const {
    const float atRatio = settings ? settings->convertByResolutionRatio(v) : v;
    return passScale == 1.0f ? atRatio : atRatio * passScale;
}

int EffectContext::scaled(int v) const {
    if (passScale == 1.0f) return settings ? settings->convertByResolutionRatio(v) : v;
    // Whole target pixels as the output ratio rounds them: the nearest within
    // a thousandth, else the floor.
    const double ratio = settings ? settings->mResolutionRatio / 100.0 : 1.0;
    // Multiplied in one go and rounded once: 3 at 50 percent and a pass scale of 2 is 3, where
    // rounding down after the ratio would give 1 and then 2.
    const double c = static_cast<double>(v) * ratio * passScale;
    const double nearest = std::round(c);
    const double whole = std::fabs(c - nearest) < 0.001 ? nearest : std::floor(c);
    // Clamped first, since casting a double outside the range of int is undefined.
    return static_cast<int>(std::min(std::max(whole, static_cast<double>(INT_MIN)), static_cast<double>(INT_MAX)));
}

Vec2 EffectContext::scaled(const Vec2& v) const {
    const Vec2 atRatio = settings ? settings->convertByResolutionRatio(v) : v;
    return passScale == 1.0f ? atRatio : atRatio * passScale;
}

Vec2i EffectContext::scaled(const Vec2i& v) const {
    if (passScale == 1.0f) return settings ? settings->convertByResolutionRatio(v) : v;
    return Vec2i(scaled(v.x), scaled(v.y));
}

Vec2i EffectContext::size() const { return standalone || !layer ? ownSize : layer->size; }

EffectContext RenderEffect::makeContext() const {
    EffectContext c;
    c.layer = parent() ? &parent()->layerSizeExtendData() : nullptr;
    if (parent() && !mStandalone) c.passScale = parent()->passScale();
    c.ownSize = Vec2i(width(false), height(false));
    c.standalone = mStandalone;
    if (mStandalone) c.fixedTargetSize = mTargetSize;
    c.settings = mManager ? &mManager->settings() : nullptr;
    c.frameBuffers = parentOutput().frameBuffers;
    return c;
}

// Outside a draw each call rebuilds the same member, so a reference kept from an earlier call
// changes with it.
const EffectContext& RenderEffect::context() const {
    if (!mDrawing) mContext = makeContext();
    return mContext;
}

void RenderEffect::draw(GLTexture texture, long long time) {
    mContext = makeContext();
    mDrawing = true;
    DrawingPlace place([this]() { return "effect " + Json::printable(writtenName()); }, DrawingPlace::kPart);
    // A layer left out by an earlier effect: nothing to draw from.
    if (mContext.layer && mContext.layer->leftOut) texture = GLTexture();
    RenderPass::draw(texture, time);
    mDrawing = false;
}

RenderEffect::~RenderEffect() = default;

bool RenderEffect::willExtendLayerSize(LayerSizeExtendData&, long long) { return false; }

bool RenderEffect::isValid() { return true; }

void RenderEffect::prepareForFrame(long long t) {
    RenderPass::prepareForFrame(t);
    // Read here, so an override that grows the layer has to do it before calling this base.
    const Vec2i size = context().targetSize();
    // Nothing to size from yet: the pass base makes a target of the pass size.
    if (size.x <= 0 || size.y <= 0) return;
    // Keeping a fitting target also keeps its texture, which the layer's kept chain compares.
    if (mDestination && mDestination->width() == size.x && mDestination->height() == size.y) return;
    delete mDestination;
    mDestination = new GLRenderDestination(size.x, size.y, -1, true, -1);
}

}  // namespace Core
}  // namespace Quorvane
