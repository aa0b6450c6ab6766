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

bool RenderComp::wholePixelRectangle(const Mat4& m, int width, int height, int& x, int& y, int& w, int& h) {
    if (m.m[3] != 0.0f || m.m[7] != 0.0f || m.m[11] != 0.0f || m.m[15] != 1.0f) return false;
    const Vec3 p = m.mult(Vec3(0.0f, 0.0f, 0.0f));
    const Vec3 right = m.mult(Vec3(float(width), 0.0f, 0.0f));
    const Vec3 down = m.mult(Vec3(0.0f, float(height), 0.0f));
    const Vec3 far = m.mult(Vec3(float(width), float(height), 0.0f));
    auto whole = [](float v, int& out) {
        const double r = std::round(double(v));
        if (std::fabs(double(v) - r) > 1e-3 || std::fabs(r) > 1e6) return false;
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
    return straightVideoLayer(time, overlays, nullptr);
}

RenderAVLayer* RenderComp::straightVideoLayer(long long time, std::vector<RenderLayer*>* overlays, bool* scaled) {
    if (overlays) overlays->clear();
    if (scaled) *scaled = false;
    if (!isMainComp() || !mFlipPass || !mFlipPass->flips() || mFlipPass->useCustomOutputDestination() ||
        numValidEffects() > 0 || hasMask())
        return nullptr;
    const int w = width(true), h = height(true);
    // An output scale resamples the picture.
    if (w != width(false) || h != height(false)) return nullptr;
    for (RenderLayer* layer : layers())
        if (!layer->visibleAt(time)) layer->unprepare();
    // A plain video at the composition's size placed one to one, its picture
    // what drawing gives (not yet known to be opaque); or, when `scaled` is
    // asked, its picture at the layer's size scaled onto exactly the frame.
    enum Cover { kNone, kOneToOne, kScaled };
    auto coversFrame = [w, h, scaled](RenderAVLayer* shown) {
        if (!shown || shown->isCollapse() || dynamic_cast<RenderComp*>(shown) || shown->numberLayerStyle() > 0 ||
            shown->numValidEffects() > 0 || shown->hasMask() || shown->matteType() != kNoTrackMatte ||
            shown->blendMode() != kBlendNormal || shown->resampleMode() != kDefaultResampleMode ||
            shown->getCurrentAlpha() != 1.0f)
            return kNone;
        AVSource* source = shown->layerSource();
        // A picture whose container states no pixel aspect (0) is drawn square.
        const float aspect = source ? source->pixelAspectRatio() : 0.0f;
        const int sw = shown->width(true), sh = shown->height(true);
        if (!source || source->sourceType() != kAVFile || source->fileType() != kVideoFile ||
            (aspect != 1.0f && aspect != 0.0f) || source->width(true) != sw || source->height(true) != sh)
            return kNone;
        // Its picture exactly on the frame's rectangle (no projective term,
        // which drawing divides by); one to one when layer pixels are
        // composition pixels.
        int x = 0, y = 0, rw = 0, rh = 0;
        if (!wholePixelRectangle(shown->getCurrentWorldAETransform(true), sw, sh, x, y, rw, rh) || x != 0 || y != 0 ||
            rw != w || rh != h)
            return kNone;
        if (sw == w && sh == h) return kOneToOne;
        return scaled ? kScaled : kNone;
    };
    // The last layer that may be such a video covers every layer below it
    // (a backdrop); every layer over it must lay its picture over it.
    RenderAVLayer* shown = nullptr;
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
        const Cover covers = coversFrame(av);
        if (covers != kNone) {
            shown = av;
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
    // Uploaded only if the frame is drawn after all.
    source->setUploadDeferred(true);
    shown->prepareForFrame(time);
    source->setUploadDeferred(false);
    if (!source->opaqueVideoPicture() || coversFrame(shown) != cover) return nullptr;
    if (overlays) *overlays = std::move(over);
    if (scaled) *scaled = cover == kScaled;
    return shown;
}

}  // namespace Core
}  // namespace Quorvane
