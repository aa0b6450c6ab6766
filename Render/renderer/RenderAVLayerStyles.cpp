// RenderAVLayer: a layer's styles: drawn in place, as a chain of targets, or
// at the layer's plane in 3-D.

#include "renderer/RenderAVLayer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gl/GLDepthState.h"
#include "gl/GLDrawState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLLimits.h"
#include "gl/GLPassState.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLTexture.h"
#include "renderer/AEBlendPass.h"
#include "renderer/AEBlendPass2.h"
#include "renderer/AVLayerBoxes.h"
#include "renderer/AVSource.h"
#include "renderer/CollapsedPlane.h"
#include "renderer/CoplanarLayers.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderLayerStyle.h"
#include "renderer/RenderLayerStyleManager.h"
#include "renderer/RenderManager.h"
#include "text/TextSourceProvider.h"

namespace Quorvane {
namespace Core {

using AVLayerBoxes::boundsOf;
using AVLayerBoxes::inverseOf;
using AVLayerBoxes::within;

namespace {

// The sizes of a style chain's frame are multiples of this, in pixels.
constexpr int kStyleFrameStep = 64;

// The smallest box holding both.
GLRenderDestination::Box unionOf(const GLRenderDestination::Box& a, const GLRenderDestination::Box& b) {
    return GLRenderDestination::Box{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                                    std::max(a.y1, b.y1)};
}

// A layer drawn in `layerBox` and its styles drawn around it, within a
// width x height target; empty for an empty layer box.
GLRenderDestination::Box styledBox(const std::vector<RenderLayerStyle*>& styles,
                                   const GLRenderDestination::Box& layerBox, int width, int height) {
    if (layerBox.empty()) return {};
    GLRenderDestination::Box grown = layerBox;
    for (RenderLayerStyle* style : styles) grown = unionOf(grown, style->drawnBox(layerBox));
    return within(grown, width, height);
}

}  // namespace

bool RenderAVLayer::laysStylesAtPlane() {
    return is3D() && !mLayerStyles.empty() && !isAdjustmentLayer() && !shouldCollapse() && parentComp() &&
           GLLimits::fragDepth();
}

void RenderAVLayer::drawStylesAtPlane(RenderLayer* matte, GLTexture previous, long long t) {
    CompositeRenderPass* pass = mCompositeRenderPass;
    placePicture(matte);
    // The picture for the styles is the layer's whole, whatever the peel or
    // the plane it shares.
    const unsigned int depthTexture = pass->setOITLastDepthTexture(0);
    const unsigned int indexTexture = pass->lastIndexTexture();
    const int peelIndex = pass->peelIndex();
    pass->setOITLastIndexTexture(0, 0);
    Vec4 plane;
    const bool shared = pass->depthPlane(plane);
    pass->setDepthPlane(nullptr);
    pass->setHoldEdgeBand(false);
    CompositeRenderPass::PeelQuery* query = pass->peelQuery();
    pass->setPeelQuery(nullptr);
    GLRenderDestination* picture = nullptr;
    if (GLRenderDestination* layerTarget = startToDrawStyle(t, previous, false)) {
        pass->draw(previous, t);
        endOfDrawStyle(layerTarget, previous, t, &picture);
    }
    pass->setPeelQuery(query);
    pass->setOITLastDepthTexture(depthTexture);
    pass->setOITLastIndexTexture(indexTexture, peelIndex);
    pass->setDepthPlane(shared ? &plane : nullptr);
    mStylePicture = picture;
    mStyleSoftEdgesHeld = mStylePicture && mHoldSoftEdges && depthTexture == 0;
    layStylePicture(previous, t,
                    mStyleSoftEdgesHeld ? CompositeRenderPass::SourcePart::kOpaque : CompositeRenderPass::SourcePart::kAll);
    if (!mHoldStylePicture && !mStyleSoftEdgesHeld) letStylePictureGo();
}

void RenderAVLayer::holdSoftEdges(bool hold) {
    mHoldSoftEdges = hold;
    mCompositeRenderPass->setHoldEdgeBand(hold);
}

bool RenderAVLayer::holdsSoftEdges() const { return mStyleSoftEdgesHeld || mCompositeRenderPass->holdsEdgeBand(); }

void RenderAVLayer::drawHeldSoftEdges(GLTexture previous, long long t) {
    if (!mStyleSoftEdgesHeld) {
        mCompositeRenderPass->drawHeldEdgeBand(previous, t);
        returnMatteDestination();
        return;
    }
    layStylePicture(previous, t, CompositeRenderPass::SourcePart::kSoft);
    mStyleSoftEdgesHeld = false;
    if (!mHoldStylePicture) letStylePictureGo();
}

bool RenderAVLayer::planeSeenBy(RenderCameraLayer* camera, Vec4& plane) {
    if (mCompositeRenderPass->depthPlane(plane)) return true;
    const std::optional<Vec4> own =
        CoplanarLayers::planeOf(inverseOf(camera->getCurrentWorldTransform(true)) * getCurrentWorldTransform(true));
    if (own) plane = *own;
    return own.has_value();
}

void RenderAVLayer::layStylePicture(GLTexture previous, long long t, CompositeRenderPass::SourcePart part) {
    RenderComp* comp = parentComp();
    RenderCameraLayer* camera = comp ? comp->cameraLayer() : nullptr;
    if (!mStylePicture || !camera) return;
    Vec4 plane;
    // A layer without a plane (a zero scale) shows nothing.
    if (!planeSeenBy(camera, plane)) return;
    // The box the layer and its styles drew in (rows bottom first); the rest
    // of the picture is transparent.
    const int W = comp->width(true), H = comp->height(true);
    const GLRenderDestination::Box box = mStyleLayerDrawn.empty()
                                             ? GLRenderDestination::Box{0, 0, W, H}
                                             : styledBox(mLayerStyles, mStyleLayerDrawn, W, H);
    if (box.empty()) return;
    if (!mStyleLayPass) mStyleLayPass = new CompositeRenderPass(this, kBlendNormal, kNoTrackMatte, 0, 0, true);
    CompositeRenderPass* lay = mStyleLayPass;
    // A quad over that box, each pixel at the plane's depth there.
    const Mat4 identity;
    Mat4 place;
    place.setTranslate(static_cast<float>(box.x0), static_cast<float>(box.y1 - H), 0.0f);
    lay->setCamera(identity);
    lay->setTransform(place);
    lay->setProjection(comp->compOrthoProjectionMatrix());
    lay->setPlaneProjection(camera->getProjectionMatrix());
    lay->setDepthPlane(&plane);
    lay->setSourceTexture(GLTexture(mStylePicture->grabTextureForRead(false), false));
    lay->setSourceSize(box.x1 - box.x0, box.y1 - box.y0);
    lay->setAlpha(getCurrentAlpha());
    lay->setDrawEdge(false);
    lay->setDrawAsFinal(true);
    lay->setOITLastDepthTexture(mCompositeRenderPass->lastDepthTexture());
    lay->setOITLastIndexTexture(mCompositeRenderPass->lastIndexTexture(), mCompositeRenderPass->peelIndex());
    lay->setSourcePart(part);
    lay->setPeelQuery(mCompositeRenderPass->peelQuery());
    lay->draw(previous, t);
}

void RenderAVLayer::holdStylePicture(bool hold) {
    mHoldStylePicture = hold;
    if (!hold) letStylePictureGo();
}

void RenderAVLayer::letStylePictureGo() {
    if (!mStylePicture) return;
    if (RenderComp* comp = parentComp()) comp->restoreDestination(mStylePicture);
    mStylePicture = nullptr;
}

EffectContext RenderAVLayer::styleContext() {
    EffectContext context;
    if (RenderComp* comp = parentComp()) context.ownSize = Vec2i(comp->width(false), comp->height(false));
    context.settings = manager() ? &manager()->settings() : nullptr;
    context.frameBuffers = frameBufferManager();
    return context;
}

void RenderAVLayer::makeStyleBlendPasses() {
    if (!mBlendPass) {
        mBlendPass = new AEBlendPass(this);
        // The chain's last target and the picture below are the target's size.
        mBlendPass->setReadsWholeTexels(true, true);
    }
    if (!mBlendPass2) mBlendPass2 = new AEBlendPass2(this);
}

long long RenderAVLayer::pendingStyleBytes() {
    RenderComp* comp = parentComp();
    if (mLayerStyles.empty() || mStyleLayerTarget || mStylesHeldInPlace || !comp) return 0;
    // Targets of the frame's size: the layer's own, and per style what it keeps.
    int targets = 1;
    for (const RenderLayerStyle* style : mLayerStyles) targets += style->keptTargets();
    const int W = comp->width(true), H = comp->height(true);
    int w = W, h = H;
    if (!is3D()) {
        Vec2 c[4];
        getLayerTightBoundingBox(layerInPoint().frameCount(), c[0], c[1], c[2], c[3], true);
        const Rect bounds = boundsOf(c);
        // The styles' reach is not known before the frame's rows: a step each way.
        const auto side = [](float extent, int whole) {
            const float size = extent + 2.0f * kStyleFrameStep;
            if (!std::isfinite(size)) return whole;
            const int stepped = (static_cast<int>(std::ceil(size)) + kStyleFrameStep - 1) / kStyleFrameStep;
            return std::min(stepped * kStyleFrameStep, whole);
        };
        w = side(bounds.getSize().x, W);
        h = side(bounds.getSize().y, H);
    }
    return 4LL * targets * w * h;
}

GLRenderDestination::Box RenderAVLayer::styleFrame(GLTexture previous, bool finalBlend) {
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    if (!comp || !frameBuffers || seenThroughCamera(this) || mMatteType != kNoTrackMatte || previous.flipped) return {};
    // The final blend keeps to the frame where the target holds the picture
    // below, or nothing (the composition's first layer).
    GLRenderDestination* compTarget = frameBuffers->currentDestination();
    if (!compTarget || (finalBlend && previous.id != 0 && compTarget->holdsCopyOf() != previous.id)) return {};
    const int W = comp->width(true), H = comp->height(true);
    GLRenderDestination::Box layer;
    if (!mCompositeRenderPass->predictDrawnBox(W, H, layer) || layer.empty()) return {};
    // Two pixels more each way: drawn at another origin, the box may round
    // a pixel differently.
    layer = GLRenderDestination::Box{layer.x0 - 2, layer.y0 - 2, layer.x1 + 2, layer.y1 + 2};
    GLRenderDestination::Box frame = layer;
    for (RenderLayerStyle* style : mLayerStyles) frame = unionOf(frame, style->readBox(layer));
    frame = within(frame, W, H);
    if (frame.empty()) return {};
    // On a grid of steps: frames of similar layers, and of one layer from
    // frame to frame, share their sizes and so their targets, and a blur's
    // downsampled levels fall on the same texels as in a whole-composition
    // target. Only at the composition's far edges is a frame cut short.
    const auto stepped = [](int from, int to, int whole) {
        const int start = from / kStyleFrameStep * kStyleFrameStep;
        const int size = (to - start + kStyleFrameStep - 1) / kStyleFrameStep * kStyleFrameStep;
        return std::make_pair(start, std::min(start + size, whole));
    };
    const auto xs = stepped(frame.x0, frame.x1, W), ys = stepped(frame.y0, frame.y1, H);
    frame = GLRenderDestination::Box{xs.first, ys.first, xs.second, ys.second};
    if (frame.x0 == 0 && frame.y0 == 0 && frame.x1 == W && frame.y1 == H) return {};
    return frame;
}

bool RenderAVLayer::picturesOpaque() {
    return mAVSource && numValidEffects() == 0 && !hasMask() &&
           (mAVSource->isOpaque() || mAVSource->opaqueVideoPicture());
}

RenderLayerStyle::LayerPlacement RenderAVLayer::stylePlacement() {
    RenderLayerStyle::LayerPlacement placement;
    placement.keepable = mStylePictureKeepable;
    // What the styles read of an opaque picture stays from frame to frame.
    placement.stamp = picturesOpaque() ? RenderLayerStyle::kOpaquePictureStamp : pictureStamp();
    placement.transform = getCurrentWorldTransform(true);
    placement.alpha = getCurrentAlpha();
    placement.size = Vec2i(width(true), height(true));
    return placement;
}

bool RenderAVLayer::stylesUnseen(long long t) {
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    GLRenderDestination* target = frameBuffers ? frameBuffers->currentDestination() : nullptr;
    if (mLayerStyles.empty() || !comp || !target || seenThroughCamera(this) || matteLayer() || mMatteType != kNoTrackMatte ||
        mBlendMode != kBlendNormal || mCompositeRenderPass->blendMode() != kBlendNormal)
        return false;
    const EffectContext context = styleContext();
    for (RenderLayerStyle* style : mLayerStyles) {
        style->setContext(context);
        style->prepareForFrame(t);
        if (!style->unseenOverOpaque()) return false;
    }
    mCompositeRenderPass->setDrawAsFinal(true);
    return mCompositeRenderPass->predictCoversOpaquely(*target);
}

bool RenderAVLayer::stylesMayDrawInPlace() {
    RenderManager* m = manager();
    return mLayerStyles.size() == 1 && mLayerStyles[0]->mayDrawInPlace() && m && m->settings().inPlaceBlending() &&
           !hasMask() && !isAdjustmentLayer() && !shouldCollapse() && !seenThroughCamera(this) && !matteLayer() &&
           mMatteType == kNoTrackMatte && GLLimits::framebufferFetch();
}

bool RenderAVLayer::drawStylesInPlace(GLTexture previous, long long t) {
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    GLRenderDestination* target = frameBuffers ? frameBuffers->currentDestination() : nullptr;
    if (!comp || !target || !mStylePictureKeepable || !stylesMayDrawInPlace()) return false;
    const int W = comp->width(true), H = comp->height(true);
    // Over nothing, an unturned opaque picture: the style's pixels are
    // written as they are, those of its own targets byte for byte. Over a
    // picture, only where it is opaque (below).
    GLRenderDestination::Box covered;
    const bool overNothing = previous.id == 0 && target->overNothing() && picturesOpaque() &&
                             mCompositeRenderPass->predictCoveredBox(W, H, covered) && !covered.empty();
    if (!overNothing && (previous.id == 0 || previous.flipped || !target->holdsPictureBelow() ||
                         previous.id != target->grabTextureForRead(false)))
        return false;
    RenderLayerStyle* style = mLayerStyles[0];
    style->setContext(styleContext());
    style->prepareForFrame(t);
    GLRenderDestination::Box layer;
    if (!mCompositeRenderPass->predictDrawnBox(W, H, layer)) return false;
    // Out of sight, the layer and the styles drawn from its picture leave
    // every pixel as it is.
    if (layer.empty()) return true;
    const GLRenderDestination::Box drawn = style->drawnBox(layer);
    const GLRenderDestination::Box area{
        std::max(std::min(layer.x0, drawn.x0), 0), std::max(std::min(layer.y0, drawn.y0), 0),
        std::min(std::max(layer.x1, drawn.x1), W), std::min(std::max(layer.y1, drawn.y1), H)};
    // The marks and the finish need an opaque picture below wherever they go.
    const GLRenderDestination::Box& opaque = target->opaqueBox();
    if (area.empty() || (!overNothing && (opaque.empty() || area.x0 < opaque.x0 || area.y0 < opaque.y0 ||
                                          area.x1 > opaque.x1 || area.y1 > opaque.y1)))
        return false;
    style->setLayerPlacement(stylePlacement());
    style->setFrame(GLRenderDestination::Box());
    style->setLayerTexture(GLTexture(), GLTexture());
    style->setLayerBox(layer);
    CompositeRenderPass* pass = mCompositeRenderPass;
    const CompositeRenderPass::Finish* finish = style->startInPlace(t, overNothing);
    if (!finish) {
        // The style redoes what it keeps from the layer's own picture, drawn
        // in the part of the composition it needs.
        GLRenderDestination* layerTarget = startToDrawStyle(t, previous, true, false);
        if (!layerTarget) return false;
        pass->draw(GLTexture(), t);
        frameBuffers->popDestination(false);
        mStyleLayerDrawn = layerTarget->damage();
        style->setFrame(mStyleFrame);
        style->setLayerTexture(GLTexture(layerTarget->grabTextureForRead(false), false), GLTexture());
        style->setLayerBox(mStyleLayerDrawn, layerTarget->opaqueBox());
        const bool redrawn = style->redrawForInPlace(t);
        style->setFrame(GLRenderDestination::Box());
        style->setLayerTexture(GLTexture(), GLTexture());
        style->setLayerBox(layer);
        finish = redrawn ? style->startInPlace(t, overNothing) : nullptr;
        // Drawn for nothing, rarely: the usual targets follow.
        if (!finish) return false;
    }
    pass->setDrawAsFinal(false);
    if (overNothing) {
        layStyleOverNothing(*finish, area, covered, t);
    } else {
        pass->setFinish(finish);
        pass->draw(GLTexture(), t);
        pass->setFinish(nullptr);
        style->finishInPlace(area, t);
    }
    target->addDamage(area.x0, area.y0, area.x1, area.y1);
    ++mStylesDrawnInPlace;
    mStylesHeldInPlace = true;
    return true;
}

void RenderAVLayer::layStyleOverNothing(const CompositeRenderPass::Finish& finish, const GLRenderDestination::Box& area,
                                        const GLRenderDestination::Box& covered, long long t) {
    GLRenderDestination* target = frameBufferManager()->currentDestination();
    CompositeRenderPass* pass = mCompositeRenderPass;
    // The style first, where the layer's pass may leave it: that pass then
    // writes the layer's pixels over it.
    mLayerStyles[0]->drawAroundInPlace(area, covered, t);
    // At full opacity the opaque picture hides what the style draws below it:
    // there the pixels are the layer's own.
    const GLRenderDestination::Box hidden = getCurrentAlpha() >= 1.0f ? covered : GLRenderDestination::Box();
    if (!hidden.empty()) {
        GLPassScope scissor(GLPassState::scissorTo(hidden));
        pass->draw(GLTexture(), t);
    }
    pass->setFinish(&finish);
    for (const GLRenderDestination::Box& part : GLRenderDestination::outside(area, hidden)) {
        GLPassScope scissor(GLPassState::scissorTo(part));
        pass->draw(GLTexture(), t);
    }
    pass->setFinish(nullptr);
    // Drawn for the style, the pass takes the picture as opaque whatever the
    // layer's opacity.
    if (hidden.empty()) target->forgetPicture();
}

void RenderAVLayer::joinStylesAhead(long long t, std::unique_ptr<RenderLayerStyle::AheadBatch>& batch) {
    DrawingPlace place(drawingPlace());
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    // A layer whose styles could not draw in place last frame redraws on its own.
    if (!comp || !frameBuffers || !frameBuffers->currentDestination() || mStylesFellBack || !stylesMayDrawInPlace() ||
        numValidEffects() > 0 || matteLayer() || !effectInputIsStill() || blendMode() != kBlendNormal)
        return;
    // As drawSelf() sets up the layer's own picture; the composition's draw
    // does the same again, and a still picture keeps its stamp.
    prepareForFrame(t);
    mStylePictureKeepable = true;
    RenderLayer::drawSelf(getPureSourceTexture(), t);
    placePicture(nullptr);
    RenderLayerStyle* style = mLayerStyles[0];
    style->setContext(styleContext());
    style->prepareForFrame(t);
    const int W = comp->width(true), H = comp->height(true);
    GLRenderDestination::Box layer;
    if (!mCompositeRenderPass->predictDrawnBox(W, H, layer) || layer.empty()) return;
    style->setLayerPlacement(stylePlacement());
    style->setFrame(GLRenderDestination::Box());
    style->setLayerTexture(GLTexture(), GLTexture());
    style->setLayerBox(layer);
    const GLRenderDestination::Box frame = styleFrame(GLTexture(), false);
    if (frame.empty()) return;
    CompositeRenderPass* pass = mCompositeRenderPass;
    const auto drawLayer = [pass, frame, W, H, t](GLRenderDestination* target, const GLRenderDestination::Box& region,
                                                   GLRenderDestination::Box& drawn, GLRenderDestination::Box& opaque) {
        // The frame's part of the composition lands on the region.
        target->setView(GLRenderDestination::View{region.x0 - frame.x0, region.y0 - frame.y0, W, H});
        target->bindDestination();
        target->resetDamage();
        target->forgetPicture();
        {
            GLPassScope scissor(GLPassState::scissorTo(region));
            pass->setDrawAsFinal(false);
            pass->draw(GLTexture(), t);
        }
        drawn = target->damage();
        opaque = target->opaqueBox();
        target->setView(GLRenderDestination::View());
        target->bindDestination();
    };
    if (style->joinAhead(batch, frame, drawLayer, t)) ++mStylesJoinedAhead;
}

GLRenderDestination* RenderAVLayer::startToDrawStyle(long long t, GLTexture previous, bool framed, bool finalBlend) {
    mCompositeRenderPass->setDrawAsFinal(false);
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    if (!comp || !frameBuffers) return nullptr;
    // The styles take the frame's values first: what they reach decides the frame.
    const EffectContext context = styleContext();
    for (RenderLayerStyle* style : mLayerStyles) {
        style->setContext(context);
        style->prepareForFrame(t);
    }
    mStyleFrame = framed ? styleFrame(previous, finalBlend) : GLRenderDestination::Box();
    const GLRenderDestination::Box& f = mStyleFrame;
    const int W = comp->width(true), H = comp->height(true);
    const int w = f.empty() ? W : f.x1 - f.x0, h = f.empty() ? H : f.y1 - f.y0;
    GLRenderDestination*& target = mStyleLayerTarget;
    const bool fresh = !target || target->width() != w || target->height() != h;
    if (fresh) {
        delete target;
        target = new GLRenderDestination(w, h, -1, true, -1);
    }
    // Drawn into, the target shows the frame's part of the composition.
    target->setView(f.empty() ? GLRenderDestination::View() : GLRenderDestination::View{-f.x0, -f.y0, W, H});
    frameBuffers->pushDestination(target);
    if (fresh) {
        GLDrawState::clearTransparent();
    } else if (!mStyleLayerDrawn.empty()) {
        GLPassState state = GLPassState::scissorTo(mStyleLayerDrawn);
        state.clear = Color(0.0f, 0.0f, 0.0f, 0.0f);
        GLPassScope clear(state);
    }
    mStyleLayerDrawn = GLRenderDestination::Box();
    // Its damage then tells the style chain where the layer drew, and its
    // opaque box where the picture is opaque.
    target->resetDamage();
    target->forgetPicture();
    return target;
}

void RenderAVLayer::endOfDrawStyle(GLRenderDestination* layerTarget, GLTexture previous, long long t,
                                   GLRenderDestination** kept) {
    RenderComp* comp = parentComp();
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    if (!layerTarget || !comp || !frameBuffers) return;
    frameBuffers->popDestination(false);
    makeStyleBlendPasses();
    // The chain's targets hold the frame's part of the composition; every
    // box below is in their pixels.
    const GLRenderDestination::Box frame = mStyleFrame;
    const bool framed = !frame.empty();
    const int w = framed ? frame.x1 - frame.x0 : comp->width(true);
    const int h = framed ? frame.y1 - frame.y0 : comp->height(true);
    GLRenderDestination* a = comp->generateDestination(w, h);
    GLRenderDestination* b = comp->generateDestination(w, h);
    GLDepthState::setTest(false);

    // Every pass of the chain draws only the layer's box grown by the styles'
    // reach; outside it the chain leaves what lies under the layer as it is.
    const GLRenderDestination::Box layerBox = layerTarget->damage();
    if (layerTarget == mStyleLayerTarget) mStyleLayerDrawn = layerBox;
    const GLRenderDestination::Box box = styledBox(mLayerStyles, layerBox, w, h);
    const bool boxed = !box.empty();
    if (boxed) GLDrawState::scissorTo(box);

    // The final blend keeps to the box only where the target already holds
    // the picture below (or, for a framed chain, nothing); elsewhere it writes
    // that picture over the whole target, reading the chain's last target
    // outside the box too.
    GLRenderDestination* compTarget = frameBuffers->currentDestination();
    const bool holdsPrevious =
        compTarget && (framed || (previous.id != 0 && compTarget->holdsCopyOf() == previous.id));
    // A kept result is read whole as well.
    const bool wholeBlend = boxed && (kept || !holdsPrevious);

    GLRenderDestination* last =
        runStyleChain(layerTarget, a, b, boxed ? layerBox : GLRenderDestination::Box(), wholeBlend, previous, t);
    if (wholeBlend) GLDrawState::scissorTest(false);
    if (kept) {
        *kept = last != layerTarget ? last : nullptr;
        if (last != a) comp->restoreDestination(a);
        if (last != b) comp->restoreDestination(b);
    } else {
        if (!framed || boxed) blendStyleChain(last, box, compTarget, holdsPrevious, w, h, previous, t);
        comp->restoreDestination(a);
        comp->restoreDestination(b);
    }
    if (layerTarget != mStyleLayerTarget) comp->restoreDestination(layerTarget);
}

GLRenderDestination* RenderAVLayer::runStyleChain(GLRenderDestination* layerTarget, GLRenderDestination* a,
                                                  GLRenderDestination* b, const GLRenderDestination::Box& layerBox,
                                                  bool wholeBlend, GLTexture previous, long long t) {
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    const bool boxed = !layerBox.empty();
    // The first style reads the layer's own target; the chain then alternates
    // between a and b and never writes into that target.
    const GLTexture layerTexture(layerTarget->grabTextureForRead(false), false);
    const RenderLayerStyle::LayerPlacement placement = stylePlacement();
    GLRenderDestination* last = layerTarget;
    for (size_t i = 0; i < mLayerStyles.size(); ++i) {
        mLayerStyles[i]->setLayerPlacement(placement);
        mLayerStyles[i]->setFrame(mStyleFrame);
        GLRenderDestination* target = (i % 2 == 0) ? b : a;
        frameBuffers->pushDestination(target);
        mLayerStyles[i]->setLayerTexture(layerTexture, previous);
        mLayerStyles[i]->setLayerBox(layerBox, boxed ? layerTarget->opaqueBox() : GLRenderDestination::Box());
        if (wholeBlend && i + 1 == mLayerStyles.size()) {
            // Read whole by the final blend: transparent outside the box.
            GLDrawState::scissorTest(false);
            GLDrawState::clearTransparent();
            GLDrawState::scissorTest(true);
        } else if (!mLayerStyles[i]->fillsTarget()) {
            // A style that writes its whole target needs no clear first.
            GLDrawState::clearTransparent();
        }
        mLayerStyles[i]->draw(GLTexture(last->grabTextureForRead(false), false), t);
        frameBuffers->popDestination(false);
        last = target;
    }
    return last;
}

void RenderAVLayer::blendStyleChain(GLRenderDestination* last, const GLRenderDestination::Box& box,
                                    GLRenderDestination* compTarget, bool holdsPrevious, int w, int h,
                                    GLTexture previous, long long t) {
    RenderComp* comp = parentComp();
    const GLRenderDestination::Box frame = mStyleFrame;
    const bool framed = !frame.empty();
    const bool boxed = !box.empty();
    // Framed, the blend writes the frame's part of the composition's target,
    // and only the box in it.
    const GLRenderDestination::Box written =
        boxed ? GLRenderDestination::Box{box.x0 + frame.x0, box.y0 + frame.y0, box.x1 + frame.x0, box.y1 + frame.y0}
              : GLRenderDestination::Box();
    const GLRenderDestination::Box before = compTarget ? compTarget->damage() : GLRenderDestination::Box();
    // Framed, the chain's last target is placed on the frame (y down) and
    // the picture below is read where it lies.
    if (framed) {
        GLDrawState::scissorBox(written);
        Affine place;
        place.setTranslate(static_cast<float>(frame.x0), static_cast<float>(comp->height(true) - frame.y1));
        mBlendPass->setViewSize(comp->width(true), comp->height(true));
        mBlendPass->setSourceTextureSize(w, h);
        mBlendPass->setTransForm(place);
    } else {
        mBlendPass->setViewSize(1, 1);
        mBlendPass->setSourceTextureSize(1, 1);
        mBlendPass->setTransForm(Affine());
    }
    mBlendPass->setAlpha(getCurrentAlpha());
    mBlendPass->setBlendMode(kBlendNormal);
    mBlendPass->setPreviousTexture(previous);
    mBlendPass->draw(GLTexture(last->grabTextureForRead(false), false), t);
    if (boxed && holdsPrevious) {
        GLDrawState::scissorTest(false);
        if (compTarget) {
            compTarget->resetDamage();
            if (!before.empty()) compTarget->addDamage(before.x0, before.y0, before.x1, before.y1);
            compTarget->addDamage(written.x0, written.y0, written.x1, written.y1);
        }
    }
}

}  // namespace Core
}  // namespace Quorvane
