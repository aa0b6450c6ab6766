#include "renderer/RenderEffect.h"

#include "gl/GLRenderDestination.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

RenderEffect::RenderEffect(RenderLayer* layer)
    : RenderPass(layer, true, 0, 0), mManager(layer ? layer->manager() : nullptr) {}

RenderEffect::RenderEffect(RenderManager* manager, bool ownDestination)
    : RenderPass(manager, ownDestination, 0, 0), mManager(manager), mStandalone(true) {}

RenderEffect::RenderEffect(const RenderEffect& other)
    : RenderPass(other), mManager(other.mManager), mStandalone(other.mStandalone) {}

RenderEffect::~RenderEffect() = default;

bool RenderEffect::willExtendLayerSize(LayerSizeExtendData&, long long) { return false; }

bool RenderEffect::isValid() { return true; }

void RenderEffect::prepareForFrame(long long t) {
    RenderPass::prepareForFrame(t);
    Vec2i size;
    if (mStandalone || !parent())
        size = Vec2i(width(false), height(false));
    else
        size = parent()->layerSizeExtendData().size;
    if (mManager) size = mManager->settings().convertByResolutionRatio(size);
    // Nothing to size from yet: the pass base makes a target of the pass size.
    if (size.x <= 0 || size.y <= 0) return;
    if (mDestination && mDestination->width() == size.x && mDestination->height() == size.y) return;
    delete mDestination;
    mDestination = new GLRenderDestination(size.x, size.y, -1, true, -1);
}

}  // namespace Core
}  // namespace Quorvane
