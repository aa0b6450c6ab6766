// Putting a user file into a source slot of a dynamic template: the layer that
// shows it, its footage, its start and its layout by the slot's fill type,
// with a blurred cover copy behind the picture for the "with blur" types.
#include "foundation/JsonFields.h"
#include "foundation/Unique.h"
#include "foundation/Vec3.h"
#include "log/corelog.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicSourceComp.h"
#include "renderer/PictureFit.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// Layer id of the blurred copy, so that a later file rebinds the same copy.
const char kBlurCopyLayerId[] = "_dynamic_blur_copy_";

RenderAVLayer* avLayer(RenderLayer* layer) {
    if (!layer || !(layer->layerType() & kAVLayer)) return nullptr;
    return dynamic_cast<RenderAVLayer*>(layer);
}

bool showsMovingPicture(AVSource* source) {
    return source && (source->fileType() == kVideoFile || source->fileType() == kGifFile);
}

// A segment copy shares a placeholder source between its slots; before one
// slot retargets it, that slot's layers get a source of their own.
AVSource* unsharedSource(DynamicSourceComp* slot, AVSource* source) {
    RenderManager* manager = slot->manager();
    if (!manager || !source) return source;
    bool shared = false;
    for (RenderAVLayer* user : source->passesUseThisSource()) {
        RenderComp* owner = user->parentComp();
        if (owner && owner != slot && owner->dynamicSourceSlot()) {
            shared = true;
            break;
        }
    }
    if (!shared) return source;
    const std::string key = manager->duplicateSource(source->key());
    AVSource* own = manager->source(key);
    if (!own) return source;
    for (RenderAVLayer* user : source->passesUseThisSource())
        if (user->parentComp() == slot) user->setAVSource(own);
    return own;
}

// Points the layer's footage at the file: its media-file source is
// retargeted, otherwise a new source is made under a fresh key.
AVSource* bindFile(DynamicSourceComp* slot, RenderAVLayer* layer, const std::string& path) {
    RenderManager* manager = slot->manager();
    AVSource* previous = layer->layerSource();
    if (previous && previous->sourceType() == kAVFile) {
        AVSource* source = unsharedSource(slot, previous);
        source->setMainMediaFile(path);
        layer->setAVSource(source);
        return source;
    }
    if (!manager) return nullptr;
    const float fps = previous ? static_cast<float>(previous->frameRate()) : 0.0f;
    const std::string key = manager->createAVFileSource(path, Unique::GenerateID(), fps, "");
    if (key.empty()) return nullptr;
    layer->setSourceID(key, true);
    return layer->layerSource();
}

}  // namespace

RenderAVLayer* DynamicSourceComp::setNewSourceFile(const std::string& path, TimeUnit start) {
    mSourceFile = path;
    mContentDrawn = false;
    mIsVideo = false;

    // A "_source_img_" layer keeps its place and time; only its file changes.
    if (RenderAVLayer* layer = avLayer(getLayerByUIKey("_source_img_"))) return replaceKeptSource(layer, path);

    RenderAVLayer* layer = avLayer(layerForFile(path));
    if (!layer) return nullptr;
    AVSource* source = bindFile(this, layer, path);
    if (mFillType == kFillIntoContentLayer) {
        mIsVideo = showsMovingPicture(source);
        return layer;
    }
    if (!source || !source->isValid()) return nullptr;

    if (start.frameCount() == TimeUnit().frameCount() && start.fps() == TimeUnit().fps())
        start = TimeUnit(0, frameRate());
    layer->setLayerStartTime(start);
    mIsVideo = showsMovingPicture(source);
    fitIntoSlot(layer, source, path);
    return layer;
}

RenderAVLayer* DynamicSourceComp::replaceKeptSource(RenderAVLayer* layer, const std::string& path) {
    AVSource* source = layer->layerSource();
    if (!source) {
        VELogError("Illegal source comp! Replace File:%s", path.c_str());
        return nullptr;
    }
    // A layer that shows no file (a solid, say) cannot take one; the file is
    // counted as unusable where the slots' files are checked.
    if (source->sourceType() != kAVFile) return nullptr;
    source = unsharedSource(this, source);
    source->setMainMediaFile(path);
    layer->setAVSource(source);
    mIsVideo = showsMovingPicture(source);
    return layer;
}

RenderLayer* DynamicSourceComp::layerForFile(const std::string& path) {
    if (RenderLayer* keyed = getLayerByUIKey("_dynamic_img_")) return keyed;
    if (numLayers() == 0) {
        const float fps = frameRate();
        auto* layer = new RenderAVLayer(this);
        layer->setLayerStartTime(TimeUnit(0, fps));
        layer->setLayerInPoint(TimeUnit(0, fps));
        layer->setLayerDuration(TimeUnit(static_cast<long long>(duration()), fps));
        addLayer(layer, false, kLayerGroupContent);
        return layer;
    }
    if (mFillType == kFillIntoContentLayer) {
        // The file goes into the content layer of the first super frame
        // whose content layer is in this composition.
        for (RenderLayer* candidate : layers()) {
            if (!candidate || !(candidate->layerType() & kSolidLayer)) continue;
            RenderEffect* frame = candidate->getEffectByName("VE_Super_Frame");
            if (!frame) continue;
            if (RenderLayer* content = this->layer(frame->framedLayerId())) return content;
        }
        VELogError("Illegal source comp! Replace File:%s", path.c_str());
        return nullptr;
    }
    RenderLayer* first = layers().front();
    // Without a keyed layer the file takes the place of the first one.
    size_t others = 0;
    for (RenderLayer* other : layers())
        if (other && other != first && other->layerID() != kBlurCopyLayerId) ++others;
    RenderManager* owner = manager();
    if (others > 0 && owner && owner->firstNotice("slot first layer " + slotName()))
        VELogWarn("Slot %s has no layer keyed \"_dynamic_img_\" or \"_source_img_\": each file "
                  "goes into its first layer '%s', and its %zu other layers stay as they are",
                  slotName().c_str(), Json::printable(first->layerID()).c_str(), others);
    return first;
}

void DynamicSourceComp::fitIntoSlot(RenderAVLayer* layer, AVSource* source, const std::string& path) {
    const float slotWidth = static_cast<float>(width(false));
    const float slotHeight = static_cast<float>(height(false));
    const float pictureWidth = static_cast<float>(source->width(false));
    const float pictureHeight = static_cast<float>(source->height(false));
    centrePicture(layer, pictureWidth, pictureHeight, slotWidth, slotHeight);
    if (mFillType < kTile || mFillType > kFitHeightWithBlur) return;
    const PictureFit fit = fitPicture(mFillType, pictureWidth, pictureHeight, slotWidth, slotHeight);
    if (!fit.scaled) {
        VELogError("Replace File:%s has no picture size; it is not scaled", path.c_str());
        return;
    }
    layer->setScaleAtTime(Vec3(fit.scale, fit.scale, 1.0f), 0);
    if (!fit.withBlur) return;

    // One blurred cover copy per slot, first in the content group.
    RenderAVLayer* copy = avLayer(this->layer(kBlurCopyLayerId));
    const bool made = copy == nullptr;
    if (made) {
        copy = new RenderAVLayer(this);
        copy->setLayerID(kBlurCopyLayerId);
    }
    copy->setLayerStartTime(layer->layerStartTime());
    copy->setLayerInPoint(layer->layerInPoint());
    copy->setLayerDuration(layer->layerDuration());
    copy->setSourceID(source->key(), true);
    centrePicture(copy, pictureWidth, pictureHeight, slotWidth, slotHeight);
    copy->setScaleAtTime(Vec3(fit.cover, fit.cover, 1.0f), 0);
    if (!made) return;
    insertLayerAt(copy, 0, kLayerGroupContent);
    addCoverCopyBlur(copy);
    copy->contentLoaded();
}

}  // namespace Core
}  // namespace Quorvane
