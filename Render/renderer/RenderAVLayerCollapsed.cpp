// RenderAVLayer: a precomposition layer collapsed into its composition, its
// layers drawn there, and why one is not.

#include "renderer/RenderAVLayer.h"

#include <algorithm>

#include "gl/GLDrawState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLPassState.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLTexture.h"
#include "renderer/AVSource.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/CollapsedPlane.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderLayerStyle.h"
#include "renderer/RenderManager.h"
#include "text/TextSourceProvider.h"

namespace Quorvane {
namespace Core {

// A collapsed layer's blend mode and matte apply to the picture of all its
// layers at once, as for the layer not collapsed: that picture is drawn first.
bool RenderAVLayer::blendsOrMattes() const { return mBlendMode != kBlendNormal || mMatteType != kNoTrackMatte; }

bool RenderAVLayer::shouldCollapse() const { return RenderLayer::shouldCollapse() || (isCollapse() && blendsOrMattes()); }

const char* RenderAVLayer::notDrawnCollapsedBecause(RenderComp* shown, std::vector<RenderComp*>* outer) {
    if (hasMask()) return "a mask";
    if (!mLayerStyles.empty()) return "a layer style";
    for (unsigned long i = 0; RenderEffect* effect = getEffectByIndex(i); ++i)
        if (effect->warpsLayerBox()) return "a warp effect";
    RenderManager* m = manager();
    if (!shown || !m) return nullptr;
    // An inner one counts when it is itself drawn collapsed, whether or not
    // its own decision has been taken yet.
    const char* const inside = "a collapsed precomposition inside";
    std::vector<RenderComp*> path;
    if (!outer) outer = &path;
    if (std::find(outer->begin(), outer->end(), shown) != outer->end()) return inside;
    outer->push_back(shown);
    const char* why = nullptr;
    for (RenderLayer* layer : shown->layers()) {
        RenderAVLayer* av = layer->isCollapse() ? dynamic_cast<RenderAVLayer*>(layer) : nullptr;
        AVSource* inner = av ? m->source(av->sourceID()) : nullptr;
        if (inner && inner->sourceType() == kRenderComp && !av->notDrawnCollapsedBecause(inner->sourceComp(), outer)) {
            why = inside;
            break;
        }
    }
    outer->pop_back();
    return why;
}

void RenderAVLayer::drawCollapsedSource(RenderComp* comp, long long t) {
    if (!mCollapseCompositePass)
        mCollapseCompositePass = new CompositeRenderPass(this, kBlendNormal, kNoTrackMatte, 0, 0, false);
    CompositeRenderPass* collapse = mCollapseCompositePass;
    if (layerType() & kPreCompLayer) {
        // The shown composition's layers are drawn through this
        // composition's camera already: their picture is copied as it is.
        const Mat4 identity;
        collapse->setAlpha(1.0f);
        collapse->setCamera(identity);
        collapse->setTransform(identity);
        collapse->setProjection(comp->compOrthoProjectionMatrix());
        collapse->setSourceSize(comp->width(true), comp->height(true));
    } else {
        collapse->setAlpha(getCurrentAlpha());
        placeLayer(collapse, true);
        collapse->setSourceSize(width(true), height(true));
    }
    collapse->setSourceTexture(getSourceTexture());
    collapse->setMatteType(kNoTrackMatte);
    collapse->setResampleMode(kDefaultResampleMode);
    collapse->setDrawEdge(true);
    collapse->draw(GLTexture(), t);
}

void RenderAVLayer::drawCollapsed(GLTexture previous, long long t, RenderLayer* matte) {
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    CompositeRenderPass* pass = mCompositeRenderPass;
    GLRenderDestination* styleTarget = nullptr;
    GLRenderDestination* scratch = comp->generateDestination();
    frameBuffers->pushDestination(scratch);
    GLDrawState::clearTransparent();
    drawCollapsedSource(comp, t);
    frameBuffers->popDestination(false);
    const GLTexture scratchTexture(scratch->grabTextureForRead(false), false);
    RenderLayer::drawSelf(scratchTexture, t);

    startOrFinal(t, styleTarget);
    Mat4 identity;
    pass->setAlpha(1.0f);
    pass->setCamera(identity);
    pass->setTransform(identity);
    pass->setProjection(comp->compOrthoProjectionMatrix());
    // In 3-D the picture, drawn through the camera, lies at the layer's
    // plane: each pixel takes the plane's depth there, as its layers would.
    RenderCameraLayer* camera = is3D() ? comp->cameraLayer() : nullptr;
    Vec4 plane;
    const bool hadPlane = pass->depthPlane(plane);
    const bool atPlane = camera && planeSeenBy(camera, plane);
    if (atPlane) {
        pass->setPlaneProjection(camera->getProjectionMatrix());
        pass->setDepthPlane(&plane);
    }
    pass->setSourceTexture(numValidEffects() > 0 ? lastEffectOutput() : scratchTexture);
    pass->setSourceSize(comp->width(true), comp->height(true));
    applyTrackMatte(matte);
    pass->setResampleMode(resampleMode());
    pass->setDrawEdge(false);
    pass->draw(previous, t);
    if (atPlane) {
        pass->setPlaneProjection(nullptr);
        if (!hadPlane) pass->setDepthPlane(nullptr);
    }
    comp->restoreDestination(scratch);
    if (styleTarget) endOfDrawStyle(styleTarget, previous, t);
}

}  // namespace Core
}  // namespace Quorvane
