// RenderComp: the straight road: a frame that is one video picture, and the
// still layers over it drawn once.

#include "renderer/RenderComp.h"

#include "gl/FullScreenRenderPass.h"
#include "gl/GLTexture.h"
#include "renderer/AVSource.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

bool RenderComp::coversWithOpaquePicture(RenderAVLayer* layer) {
    if (!layer || !mCompDestination || layer->is3D() || layer->isAdjustmentLayer() || dynamic_cast<RenderComp*>(layer) ||
        layer->numberLayerStyle() > 0 || layer->numValidEffects() > 0 || layer->hasMask() ||
        layer->matteType() != kNoTrackMatte || layer->blendMode() != kBlendNormal || !layer->layerSource() ||
        !(layer->layerSource()->isOpaque() || layer->layerSource()->opaqueVideoPicture()))
        return false;
    CompositeRenderPass* pass = layer->compositeRenderPass();
    return pass && pass->blendMode() == kBlendNormal && pass->matteType() == kNoTrackMatte &&
           pass->coveredWholeTarget(*mCompDestination);
}

bool RenderComp::keepsPictureOpaque(RenderLayer* layer) {
    RenderAVLayer* av = asAVLayer(layer);
    if (!av || av->is3D() || av->isAdjustmentLayer() || av->blendMode() != kBlendNormal) return false;
    CompositeRenderPass* pass = av->compositeRenderPass();
    return pass && pass->blendMode() == kBlendNormal;
}

bool RenderComp::drawLayersOver(RenderLayer* leftOut, long long time, std::vector<unsigned char>& rows) {
    rows.clear();
    // The layers under it are covered by it.
    mLeftOut = leftOut;
    mLayersRead = &rows;
    draw(GLTexture(0, false), time);
    mLeftOut = nullptr;
    mLayersRead = nullptr;
    return !rows.empty();
}

bool RenderComp::laysPictureOver(RenderLayer* layer) {
    RenderAVLayer* av = asAVLayer(layer);
    if (!av || av->is3D() || av->isAdjustmentLayer() || av->isCollapse() || av->numberLayerStyle() > 0 ||
        av->matteType() != kNoTrackMatte || av->blendMode() != kBlendNormal)
        return false;
    CompositeRenderPass* pass = av->compositeRenderPass();
    return pass && pass->blendMode() == kBlendNormal && pass->matteType() == kNoTrackMatte;
}

RenderAVLayer* RenderComp::straightVideoLayer(long long time, std::vector<RenderLayer*>* overlays) {
    if (overlays) overlays->clear();
    if (!isMainComp() || !mFlipPass || !mFlipPass->flips() || mFlipPass->useCustomOutputDestination() ||
        numValidEffects() > 0 || hasMask())
        return nullptr;
    const int w = width(true), h = height(true);
    // An output scale resamples the picture.
    if (w != width(false) || h != height(false)) return nullptr;
    for (RenderLayer* layer : layers())
        if (!layer->visibleAt(time)) layer->unprepare();
    // A plain video at the composition's size placed one to one, its picture
    // what drawing gives (not yet known to be opaque).
    auto coversFrameAsDecoded = [w, h](RenderAVLayer* shown) {
        if (!shown || shown->isCollapse() || dynamic_cast<RenderComp*>(shown) || shown->numberLayerStyle() > 0 ||
            shown->numValidEffects() > 0 || shown->hasMask() || shown->matteType() != kNoTrackMatte ||
            shown->blendMode() != kBlendNormal || shown->resampleMode() != kDefaultResampleMode ||
            shown->getCurrentAlpha() != 1.0f || shown->width(true) != w || shown->height(true) != h)
            return false;
        AVSource* source = shown->layerSource();
        // A picture whose container states no pixel aspect (0) is drawn square.
        const float aspect = source ? source->pixelAspectRatio() : 0.0f;
        if (!source || source->sourceType() != kAVFile || source->fileType() != kVideoFile ||
            (aspect != 1.0f && aspect != 0.0f) || source->width(true) != w || source->height(true) != h)
            return false;
        // One to one: layer pixels are composition pixels.
        return shown->getCurrentWorldAETransform(true) == Mat4();
    };
    // The last layer that may be such a video covers every layer below it
    // (a backdrop); every layer over it must lay its picture over it.
    RenderAVLayer* shown = nullptr;
    bool hidden = false;  // a layer shown that the video does not cover
    std::vector<RenderLayer*> over;
    for (RenderLayer* layer : layers()) {
        if (!layer->enabled() || !layer->visibleAtCurrentTime()) continue;
        if (layer->isAdjustmentLayer() || layer->is3D()) {
            hidden = true;
            continue;
        }
        layer->preparePropertyForFrame(time);
        if (!layer->layerHasContent()) continue;
        RenderAVLayer* av = asAVLayer(layer);
        if (coversFrameAsDecoded(av)) {
            shown = av;
            hidden = false;
            over.clear();
        } else if (!shown || !overlays || !laysPictureOver(layer)) {
            hidden = true;
        } else {
            over.push_back(layer);
        }
    }
    if (!shown || hidden) return nullptr;
    AVSource* source = shown->layerSource();
    // Uploaded only if the frame is drawn after all.
    source->setUploadDeferred(true);
    shown->prepareForFrame(time);
    source->setUploadDeferred(false);
    if (!source->opaqueVideoPicture() || shown->width(true) != w || shown->height(true) != h) return nullptr;
    if (overlays) *overlays = std::move(over);
    return shown;
}

}  // namespace Core
}  // namespace Quorvane
