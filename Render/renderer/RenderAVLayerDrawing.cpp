// RenderAVLayer: drawing a layer's picture with its mask, matte and
// adjustments into its composition.

#include "renderer/RenderAVLayer.h"

#include "gl/GLFrameBufferManager.h"
#include "gl/GLPassState.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLTexture.h"
#include "gl/StencilBuffer.h"
#include "renderer/AVLayerBoxes.h"
#include "renderer/AVSource.h"
#include "renderer/CollapsedPlane.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderLayerStyle.h"
#include "renderer/RenderLayerStyleManager.h"
#include "renderer/RenderManager.h"
#include "shapes/DrawableShape.h"
#include "shapes/MaskRender.h"
#include "text/TextSourceProvider.h"

namespace Quorvane {
namespace Core {

using AVLayerBoxes::inverseOf;

namespace {

// One WARNING when the mask's outlines were drawn as given.
void noteUnresolvedMask(MaskRender* mask, RenderLayer* layer) {
    // A null mask counts as zero outlines, so a layer without a mask renderer logs nothing.
    if (const size_t n = mask ? mask->takeUnresolvedOutlines() : 0)
        VELogWarn("%s: %zu mask outlines cross where they could not be split apart; they are drawn as given, "
                  "their area whole, their soft edges perhaps inside",
                  layer->logPlace().c_str(), n);
}

}  // namespace

// Sets the matte inputs of the composite pass and draws nothing itself, so it must run before the
// pass draws. A layer whose matte type is none leaves the pass untouched; one whose matte layer is
// missing is drawn unmatted.
void RenderAVLayer::applyTrackMatte(RenderLayer* matte) {
    if (mMatteType == kNoTrackMatte) return;
    CompositeRenderPass* pass = mCompositeRenderPass;
    if (!matte) {
        pass->setMatteType(kNoTrackMatte);
        return;
    }
    pass->setMatteType(mMatteType);
    // With a matte destination held, the matte texture is a picture laid out over the whole
    // composition, so it takes an identity transform and the composition's size. Otherwise the
    // texture covers only the matte layer's own box and needs that layer's world transform, size
    // and alpha to land in the right place.
    if (mMatteDestination) {
        RenderComp* comp = parentComp();
        pass->setMatteTexture(mMatteTexture);
        pass->setMatteTransform(Mat4());
        pass->setMatteSize(Vec2(static_cast<float>(comp->width(true)),
                                static_cast<float>(comp->height(true))));
    } else {
        pass->setMatteAlpha(matte->getCurrentAlpha());
        pass->setMatteTexture(mMatteTexture);
        pass->setMatteTransform(matte->getCurrentWorldAETransform(true));
        pass->setMatteSize(Vec2(static_cast<float>(matte->width(true)),
                                static_cast<float>(matte->height(true))));
    }
}

// Without styles the pass is marked as the final draw and styleTarget stays null. With styles, the
// caller draws the pass and then hands a non-null styleTarget to endOfDrawStyle.
void RenderAVLayer::startOrFinal(long long t, GLRenderDestination*& styleTarget, GLTexture previous, bool framed) {
    styleTarget = nullptr;
    if (mLayerStyles.empty())
        mCompositeRenderPass->setDrawAsFinal(true);
    else
        styleTarget = startToDrawStyle(t, previous, framed);
}

void RenderAVLayer::drawSelf(GLTexture previous, long long t) {
    // A style picture already at hand replaces the whole draw. The matte destination is given back
    // here because this return skips the end of the method.
    if (mStylePicture) {
        layStylePicture(previous, t);
        returnMatteDestination();
        return;
    }
    RenderLayer* matte = matteLayer();
    const bool adjustment = isAdjustmentLayer();
    // The pass outlives the frame, and placePicture may have marked it opaque last time. The
    // collapsed and adjustment paths do not set this flag, so it is cleared before any path is
    // chosen.
    mCompositeRenderPass->setSourceOpaque(false);
    mStylePictureKeepable = !matte && !adjustment && !shouldCollapse() && !hasMask() && !seenThroughCamera(this);

    // The mask is cut from the pure source before the base class draw below. An adjustment layer
    // works on the picture beneath it instead, so its mask waits for maskAdjustment, after the
    // effects.
    if (hasMask() && !adjustment) {
        mMaskRender->draw(getPureSourceTexture(), t);
        noteUnresolvedMask(mMaskRender, this);
    }
    if (mFittedThrough) {
        // The fitted composition's picture is not drawn: its video is.
        notePictureChanged();
        RenderComp* fitting = mFittedThrough->parentComp();
        // The video belongs to the fitted composition, so it is drawn at that composition's local
        // time; t is used only when it has no parent composition.
        mFittedThrough->drawSelf(previous, fitting ? fitting->currentLocalTime() : t);
        mVideoDrawnThrough = mFittedThrough;
        // The redirect serves one draw: once cleared, the next drawSelf takes the ordinary paths
        // unless it is set again.
        mFittedThrough = nullptr;
        ++mFittedDrawnThrough;
        return;
    }
    // Collapsed and adjustment layers make this base class call themselves, with the scratch
    // picture or the picture below as input in place of the source.
    if (!shouldCollapse() && !adjustment) RenderLayer::drawSelf(getPureSourceTexture(), t);

    // drawCollapsed uses the composition and the frame buffer manager without checking them, so
    // both are tested here.
    if (shouldCollapse() && parentComp() && frameBufferManager())
        drawCollapsed(previous, t, matte);
    else if (adjustment)
        drawAdjustment(previous, t, matte);
    else if (laysStylesAtPlane())
        drawStylesAtPlane(matte, previous, t);
    else
        drawPicture(previous, t, matte);
    // Soft edges laid later are cut by the same matte picture.
    if (!mCompositeRenderPass->holdsEdgeBand()) returnMatteDestination();
}

// The link is stored on the layer that uses the matte, so the composition's other layers are
// searched for one that has a matte type and resolves its matte to this layer.
bool RenderAVLayer::servesAsMatte() {
    RenderComp* comp = parentComp();
    if (!comp) return false;
    for (RenderLayer* layer : comp->layers()) {
        RenderAVLayer* av = layer != this && (layer->layerType() & kAVLayer) ? dynamic_cast<RenderAVLayer*>(layer) : nullptr;
        if (av && av->matteType() != kNoTrackMatte && av->matteLayer() == this) return true;
    }
    return false;
}

// Returns the single video that can be drawn in place of this layer's fitted composition, or null
// for the ordinary path. Conditions that need no frame come first; the later ones update the
// source and prepare the video, so a null result may still have moved both to time t.
RenderAVLayer* RenderAVLayer::fittedVideoThrough(AVSource* source, long long t) {
    RenderManager* m = manager();
    RenderComp* comp = parentComp();
    RenderComp* fitting = source->sourceType() == kRenderComp ? source->sourceComp() : nullptr;
    if (!m || !m->settings().plainCopies() || !comp || !fitting || fitting == comp || !fitting->fitsPicture() ||
        source->cachesCompTextureForOIT() || fitting->layers().size() != 1 || fitting->numValidEffects() > 0 ||
        fitting->hasMask() || !fitting->cameras().empty())
        return nullptr;
    // The slot exactly on whole pixels: the video is drawn with its own
    // placement in the fitted composition, which ignores the slot's.
    const int w = comp->width(true), h = comp->height(true);
    // The video is drawn with its own alpha and placement, so this layer's must change nothing: in
    // a 1920 by 1080 composition the fitted one must also be 1920 by 1080, and an alpha of 0.5
    // here would be lost. A layer serving as a matte is refused too.
    if (fitting->width(true) != w || fitting->height(true) != h || !RenderComp::drawnAsItsPicture(this) ||
        getCurrentAlpha() != 1.0f || !RenderComp::onWholeComposition(this, w, h, 0.0) || servesAsMatte())
        return nullptr;
    // front() relies on the size test above, which leaves exactly one layer.
    RenderLayer* only = fitting->layers().front();
    RenderAVLayer* video = (only->layerType() & kAVLayer) ? dynamic_cast<RenderAVLayer*>(only) : nullptr;
    AVSource* shown = video ? video->layerSource() : nullptr;
    if (!shown || shown->sourceType() != kAVFile) return nullptr;
    // The composition at its frame, not drawn.
    source->update(this, parentTimeToLocalTime(t), false);
    // Read only after the update above, which brings the fitted composition to its frame.
    const long long at = fitting->currentLocalTime();
    if (!video->enabled() || !video->visibleAt(at)) return nullptr;
    // The properties are brought to this frame before content, alpha and placement are tested; the
    // fuller prepareForFrame waits until those tests pass.
    video->preparePropertyForFrame(at);
    if (!video->layerHasContent() || !RenderComp::drawnAsItsPicture(video) || video->getCurrentAlpha() != 1.0f ||
        !RenderComp::onWholeComposition(video, w, h))
        return nullptr;
    video->prepareForFrame(at);
    if (!shown->isOpaque() && !shown->opaqueVideoPicture()) return nullptr;
    return video;
}

// Expects the effects to have run, since it masks their last output. It leaves the stencil test
// enabled on the pass and the stencil attached to compTarget, ready for the draw in
// drawAdjustment.
void RenderAVLayer::maskAdjustment(long long t, GLRenderDestination* compTarget) {
    RenderComp* comp = parentComp();
    if (!mMaskRender->getDrawableShape()) mMaskRender->prepareForFrame(t);
    DrawableShape* shape = mMaskRender->getDrawableShape();
    if (shape && comp) {
        // Through a camera the shape goes from layer to world, then by the inverse camera
        // transform into camera space. Without one, the world transform and the composition's
        // orthographic projection are enough.
        RenderCameraLayer* camera = seenThroughCamera(this) ? comp->cameraLayer() : nullptr;
        if (camera) {
            shape->setProjection(*camera->getProjectionMatrix());
            shape->setWorldTransform(inverseOf(camera->getCurrentWorldTransform(true)) *
                                     getCurrentWorldTransform(true));
        } else {
            shape->setProjection(comp->compOrthoProjectionMatrix());
            shape->setWorldTransform(getCurrentWorldTransform(true));
        }
    }
    mMaskRender->draw(lastEffectOutput(), t);
    noteUnresolvedMask(mMaskRender, this);
    if (compTarget) compTarget->bindDestination();
    StencilBuffer* stencil = mMaskRender->getStencilBuffer();
    if (compTarget && stencil) compTarget->setAttachment(GL_STENCIL_ATTACHMENT, stencil->id(), false);
    mCompositeRenderPass->setEnableStencil(true);
}

// The picture below is both the input of the effects and the backdrop of the pass, so the
// unadjusted picture remains wherever the mask cuts the result away.
void RenderAVLayer::drawAdjustment(GLTexture previous, long long t, RenderLayer* matte) {
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    CompositeRenderPass* pass = mCompositeRenderPass;
    GLRenderDestination* styleTarget = nullptr;
    RenderLayer::drawSelf(previous, t);
    const bool masked = hasMask();
    GLRenderDestination* compTarget = frameBuffers ? frameBuffers->currentDestination() : nullptr;
    if (masked) maskAdjustment(t, compTarget);
    startOrFinal(t, styleTarget);
    pass->setAlpha(getCurrentAlpha());
    placeLayer(pass, true);
    pass->setSourceTexture(lastEffectOutput());
    applyTrackMatte(matte);
    pass->setDrawEdge(false);
    pass->setResampleMode(resampleMode());
    pass->draw(previous, t);
    if (masked && frameBuffers && frameBuffers->currentDestination())
        frameBuffers->currentDestination()->removeAttachment(GL_STENCIL_ATTACHMENT);
    if (styleTarget) endOfDrawStyle(styleTarget, previous, t);
}

void RenderAVLayer::drawPicture(GLTexture previous, long long t, RenderLayer* matte) {
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    CompositeRenderPass* pass = mCompositeRenderPass;
    placePicture(matte);
    if (!mLayerStyles.empty() && stylesUnseen(t)) {
        // Styles drawn only where nothing shows cost their check alone.
        mStylesFellBack = false;
        pass->draw(previous, t);
        return;
    }
    // True means the styles and the picture are already drawn, so drawing on would lay them twice.
    // Otherwise the fallback is recorded and the styles go through a separate target below.
    const bool inPlace = !mLayerStyles.empty() && drawStylesInPlace(previous, t);
    mStylesFellBack = !mLayerStyles.empty() && !inPlace;
    if (inPlace) return;
    // Matching texture ids mean the picture below is the very texture being drawn into, and OpenGL
    // leaves reading and writing one texture at once undefined. An id of 0 means there is no
    // picture to move.
    GLRenderDestination* target = frameBuffers ? frameBuffers->currentDestination() : nullptr;
    // The styles read the picture below: the target moves it aside.
    if (!mLayerStyles.empty() && target && previous.id != 0 && target->holdsPictureBelow() &&
        previous.id == target->grabTextureForRead(false))
        previous = target->takePictureBelow();
    GLRenderDestination* styleTarget = nullptr;
    startOrFinal(t, styleTarget, previous, true);
    pass->draw(previous, t);
    if (styleTarget) endOfDrawStyle(styleTarget, previous, t);
}

// Clearing the pointer makes a second call do nothing, and applyTrackMatte then treats the matte
// as a layer-sized texture again.
void RenderAVLayer::returnMatteDestination() {
    if (!mMatteDestination) return;
    if (RenderComp* comp = parentComp()) comp->restoreDestination(mMatteDestination);
    mMatteDestination = nullptr;
}

void RenderAVLayer::placePicture(RenderLayer* matte) {
    CompositeRenderPass* pass = mCompositeRenderPass;
    pass->setAlpha(getCurrentAlpha());
    placeLayer(pass, true);
    const bool effects = numValidEffects() > 0;
    pass->setSourceTexture(effects ? lastEffectOutput() : getSourceTexture());
    // Opacity is claimed only when the source itself is shown, since effects or a mask can add
    // transparency. Any one of the three source tests is enough, and a missing source counts as
    // not opaque.
    pass->setSourceOpaque(!effects && !hasMask() && mAVSource &&
                          (mAVSource->isOpaque() || mAVSource->opaqueVideoPicture() ||
                           mAVSource->opaqueFittedPicture()));
    applyTrackMatte(matte);
    pass->setResampleMode(resampleMode());
    pass->setFinish(nullptr);
}

}  // namespace Core
}  // namespace Quorvane
