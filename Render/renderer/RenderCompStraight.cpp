// RenderComp: the straight road: a frame that is one video picture, and the
// still layers over it drawn once.

#include "renderer/RenderComp.h"

#include <cmath>

#include "gl/FullScreenRenderPass.h"
#include "gl/GLTexture.h"
#include "renderer/AVSource.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

bool RenderComp::coversWithOpaquePicture(RenderAVLayer* layer) {
    // A layer whose fitted video was drawn straight here covers as that video.
    if (RenderAVLayer* video = layer ? layer->videoDrawnThrough() : nullptr) layer = video;
    if (!layer || !mCompDestination || layer->is3D() || layer->isAdjustmentLayer() || dynamic_cast<RenderComp*>(layer) ||
        layer->numberLayerStyle() > 0 || layer->numValidEffects() > 0 || layer->hasMask() ||
        layer->matteType() != kNoTrackMatte || layer->blendMode() != kBlendNormal || !layer->layerSource() ||
        !(layer->layerSource()->isOpaque() || layer->layerSource()->opaqueVideoPicture() ||
          layer->layerSource()->opaqueFittedPicture()))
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

bool RenderComp::drawnAsItsPicture(RenderAVLayer* layer) {
    return layer && !layer->isCollapse() && !dynamic_cast<RenderComp*>(layer) && !layer->is3D() &&
           !layer->isAdjustmentLayer() && layer->numberLayerStyle() == 0 && layer->numValidEffects() == 0 &&
           !layer->hasMask() && layer->matteType() == kNoTrackMatte && layer->blendMode() == kBlendNormal &&
           layer->resampleMode() == kDefaultResampleMode && layer->layerSource();
}

bool RenderComp::onWholeComposition(RenderAVLayer* layer, int w, int h, double slack) {
    int x = 0, y = 0, cw = 0, ch = 0;
    return wholePixelRectangle(layer->getCurrentWorldAETransform(true), layer->width(true), layer->height(true), x, y,
                               cw, ch, slack) &&
           x == 0 && y == 0 && cw == w && ch == h;
}

bool RenderComp::wholePixelRectangle(const Mat4& m, int width, int height, int& x, int& y, int& w, int& h,
                                     double slack) {
    if (m.m[3] != 0.0f || m.m[7] != 0.0f || m.m[11] != 0.0f || m.m[15] != 1.0f) return false;
    const Vec3 p = m.mult(Vec3(0.0f, 0.0f, 0.0f));
    const Vec3 right = m.mult(Vec3(float(width), 0.0f, 0.0f));
    const Vec3 down = m.mult(Vec3(0.0f, float(height), 0.0f));
    const Vec3 far = m.mult(Vec3(float(width), float(height), 0.0f));
    auto whole = [slack](float v, int& out) {
        const double r = std::round(double(v));
        if (std::fabs(double(v) - r) > slack || std::fabs(r) > 1e6) return false;
        out = int(r);
        return true;
    };
    int x1 = 0, y1 = 0, fx = 0, fy = 0, ry = 0, dx = 0;
    if (!whole(p.x, x) || !whole(p.y, y) || !whole(right.x, x1) || !whole(right.y, ry) || !whole(down.x, dx) ||
        !whole(down.y, y1) || !whole(far.x, fx) || !whole(far.y, fy))
        return false;
    const float depth = std::fabs(p.z) + std::fabs(right.z) + std::fabs(down.z) + std::fabs(far.z);
    if (ry != y || dx != x || fx != x1 || fy != y1 || depth > 1e-4f || x1 <= x || y1 <= y) return false;
    w = x1 - x;
    h = y1 - y;
    return true;
}

RenderAVLayer* RenderComp::straightVideoLayer(long long time, std::vector<RenderLayer*>* overlays) {
    return straightVideoLayer(time, overlays, nullptr, nullptr);
}

RenderAVLayer* RenderComp::straightVideoLayer(long long time, std::vector<RenderLayer*>* overlays, bool* scaled,
                                              RenderLayer** placed) {
    if (overlays) overlays->clear();
    if (scaled) *scaled = false;
    if (placed) *placed = nullptr;
    if (!isMainComp() || !mFlipPass || !mFlipPass->flips() || mFlipPass->useCustomOutputDestination() ||
        numValidEffects() > 0 || hasMask())
        return nullptr;
    const int w = width(true), h = height(true);
    // An output scale resamples the picture: only the scaled road.
    const bool outputScaled = w != width(false) || h != height(false);
    if (outputScaled && !scaled) return nullptr;
    for (RenderLayer* layer : layers())
        if (!layer->visibleAt(time)) layer->unprepare();
    // A plain video covering rw x rh one to one, or (when `scaled` is asked)
    // its decoded picture scaled onto exactly it; not yet known to be
    // opaque. A picture whose container states no pixel aspect (0) is drawn
    // square. Such a video keeps its decoded pictures wherever it is placed.
    enum Cover { kNone, kOneToOne, kScaled };
    auto coversFrame = [scaled, outputScaled](RenderAVLayer* shown, int rw, int rh) {
        if (!drawnAsItsPicture(shown)) return kNone;
        AVSource* source = shown->layerSource();
        const float aspect = source->pixelAspectRatio();
        if (source->sourceType() != kAVFile || source->fileType() != kVideoFile || (aspect != 1.0f && aspect != 0.0f) ||
            source->width(true) != shown->width(true) || source->height(true) != shown->height(true))
            return kNone;
        source->setMayGoStraight();
        if (shown->getCurrentAlpha() != 1.0f || !onWholeComposition(shown, rw, rh)) return kNone;
        if (!outputScaled && source->width(false) == rw && source->height(false) == rh) return kOneToOne;
        return scaled ? kScaled : kNone;
    };
    // A caller's video fitted to its slot: a composition of that one layer,
    // itself shown one to one on the frame.
    struct Fitted {
        RenderComp* comp = nullptr;
        RenderAVLayer* inner = nullptr;
        long long time = 0, before = 0;
    };
    auto fittedVideo = [this, w, h](RenderAVLayer* holder, long long t, Fitted& fitted) {
        AVSource* source = drawnAsItsPicture(holder) ? holder->layerSource() : nullptr;
        RenderComp* comp = source && source->sourceType() == kRenderComp ? source->sourceComp() : nullptr;
        if (!comp || comp->layers().size() != 1 || comp->width(true) != w || comp->height(true) != h ||
            holder->width(true) != w || holder->height(true) != h || holder->getCurrentAlpha() != 1.0f ||
            !onWholeComposition(holder, w, h))
            return false;
        RenderAVLayer* inner = asAVLayer(comp->layers().front());
        fitted.time = source->compFrame(holder, holder->parentTimeToLocalTime(t));
        if (!inner || !inner->enabled() || !inner->visibleAt(fitted.time)) return false;
        fitted.comp = comp;
        fitted.inner = inner;
        fitted.before = comp->currentLocalTime();
        comp->setCurrentCompTime(fitted.time);
        inner->preparePropertyForFrame(fitted.time);
        return true;
    };
    // The last layer that may be such a video covers every layer below it
    // (a backdrop); every layer over it must lay its picture over it.
    RenderAVLayer* shown = nullptr;
    RenderLayer* holder = nullptr;
    Fitted fitted;
    Cover cover = kNone;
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
        Fitted through;
        RenderAVLayer* video = av;
        if (scaled && fittedVideo(av, time, through)) video = through.inner;
        const Cover covers = coversFrame(video, w, h);
        if (through.comp) through.comp->setCurrentCompTime(through.before);
        if (covers != kNone) {
            shown = video;
            holder = layer;
            fitted = through;
            cover = covers;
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
    if (fitted.comp) fitted.comp->setCurrentCompTime(fitted.time);
    // Uploaded only if the frame is drawn after all.
    source->setUploadDeferred(true);
    shown->prepareForFrame(fitted.comp ? fitted.time : time);
    source->setUploadDeferred(false);
    const bool still = source->opaqueVideoPicture() && coversFrame(shown, w, h) == cover;
    // Drawn after all, the composition is drawn at its frame.
    if (fitted.comp) fitted.comp->setCurrentCompTime(fitted.before);
    if (!still) return nullptr;
    if (overlays) *overlays = std::move(over);
    if (scaled) *scaled = cover == kScaled;
    if (placed) *placed = holder;
    return shown;
}

}  // namespace Core
}  // namespace Quorvane
