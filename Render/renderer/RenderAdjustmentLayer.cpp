/*
 * Marks an AV layer as an adjustment layer in both constructors, switches its composite pass to
 * the screen texture, and gives it the composition's size when it has no source of its own.
 */
#include "renderer/RenderAdjustmentLayer.h"

#include "renderer/RenderComp.h"

namespace Quorvane {
namespace Core {

RenderAdjustmentLayer::RenderAdjustmentLayer(RenderComp* comp) : RenderAVLayer(comp) {
    setLayerType(kAdjustmentLayer, true);
    mCompositeRenderPass->setUseScreenTexture(true);
}

RenderAdjustmentLayer::RenderAdjustmentLayer(const RenderAdjustmentLayer& other)
    : RenderAVLayer(other) {
    setLayerType(kAdjustmentLayer, true);
    mCompositeRenderPass->setUseScreenTexture(true);
}

RenderAdjustmentLayer::~RenderAdjustmentLayer() = default;

void RenderAdjustmentLayer::drawSelf(GLTexture previous, long long t) {
    RenderAVLayer::drawSelf(previous, t);
}

void RenderAdjustmentLayer::adoptCompositionSize() {
    if (!sourceID().empty() || !parentComp()) return;
    setWidth(parentComp()->width(false));
    setHeight(parentComp()->height(false));
}

void RenderAdjustmentLayer::contentLoaded() {
    // The size is in place before the base class handles the load.
    adoptCompositionSize();
    RenderAVLayer::contentLoaded();
}

void RenderAdjustmentLayer::setParentComp(RenderComp* comp) {
    RenderAVLayer::setParentComp(comp);
    // Runs after the base call, so that the size comes from the new parent.
    adoptCompositionSize();
}

}  // namespace Core
}  // namespace Quorvane
