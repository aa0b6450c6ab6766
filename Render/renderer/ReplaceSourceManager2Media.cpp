// ReplaceSourceManager2: a caller's picture or video put into a slot, cropped
// and placed as the slot asks.

#include "renderer/ReplaceSourceManager2.h"

#include <algorithm>

#include <rapidjson/pointer.h>

#include "foundation/Euler.h"
#include "foundation/Mat4.h"
#include "foundation/Quaternion.h"
#include "foundation/Unique.h"
#include "foundation/Vec3.h"
#include "log/corelog.h"
#include "media/SourceManager.h"
#include "renderer/AVSource.h"
#include "renderer/DynamicConstructResult.h"
#include "renderer/LayerManager.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"
#include "renderer/ReplaceLookups.h"
#include "renderer/ReplaceSourceManager.h"

namespace Quorvane {
namespace Core {

using ReplaceLookups::parseObject;
using ReplaceLookups::slotLayers;

namespace {

// Fits a picture or video into a slot and places layers at a given point. replaceMediaFile works
// out the slot size and, if the file does not match it, has createCompToCrop build a composition
// around the file; it returns the source to show and leaves pointing the layers at it to its
// caller. placeLayer undoes the transform of whatever the layer hangs on, so that the point holds
// in the composition. Both transform paths get Euler angles in radians while layers take degrees,
// hence this factor.
constexpr float kRadiansToDegrees = 57.29578f;

}  // namespace

RenderComp* ReplaceSourceManager2::createCompToCrop(RenderManager* manager, int W, int H,
                                                    AVSource* source, MediaAdaptType type) {
    MediaAttr attr;
    attr.adaptType = type;
    return createCompToCrop(manager, W, H, source, attr);
}

RenderComp* ReplaceSourceManager2::createCompToCrop(RenderManager* manager, int W, int H,
                                                    AVSource* source, const MediaAttr& attr) {
    if (!manager || !source || attr.adaptType == kAdaptNone) return nullptr;
    const int w = source->width(false);
    const int h = source->height(false);
    if (W <= 0 || H <= 0 || w <= 0 || h <= 0) {
        VELogWarn("No crop composition of %dx%d for a %dx%d picture", W, H, w, h);
        return nullptr;
    }

    // A still lasts one frame at a rate so low that the frame covers any
    // render; anything else runs far beyond any render at its own rate.
    unsigned long frames = 1;
    // One frame at this rate lasts 1e10 seconds.
    float fps = 1e-10f;
    if (source->fileType() != kImageFile) {
        // At 30 frames per second this is about 33 million seconds, more than a year.
        frames = 1000000000UL;
        fps = source->sourceDuration().fps();
        // Written as a negated test so that a rate that is not a number also falls back to the
        // manager's.
        if (!(fps > 0.0f)) fps = manager->frameRate();
    }
    const std::string name = manager->createPreComp(W, H, frames, fps, Unique::GenerateID());
    RenderComp* comp = manager->comp(name);
    if (!comp) return nullptr;

    // Nothing between here and addLayer returns early, so the raw pointer is sure to reach the
    // composition.
    auto* layer = new RenderAVLayer(comp);
    layer->setSourceID(source->key(), true);
    // For a 1920x1080 file in a 1080x1920 slot, sx is 0.5625 and sy about 1.78. Fit takes the
    // smaller and shows 1080x607.5 with bars; cover takes the larger and shows about 3413x1920,
    // cut at the sides; stretch uses both.
    const float sx = static_cast<float>(W) / static_cast<float>(w);
    const float sy = static_cast<float>(H) / static_cast<float>(h);
    if (attr.adaptType == kAdaptTransform) {
        Mat4 m;
        m.setWithAffine(attr.transform);
        Vec3 translation, scale;
        Quaternion q;
        m.decompose(translation, q, scale);
        Euler euler;
        euler.setWithQuaternion(q, Euler::kRotationOrderNone);
        // The caller's transform is used as given, with no fitting to the slot. The anchor stays
        // at the picture's corner, and only the rotation about z is kept.
        layer->setTransformAtTime(Vec3(0.0f, 0.0f, 0.0f), translation,
                                  Vec3(0.0f, 0.0f, euler.z * kRadiansToDegrees), scale, 0);
    } else {
        Vec3 scale(sx, sy, 1.0f);
        if (attr.adaptType == kAdaptFit) {
            const float s = std::min(sy, sx);
            scale = Vec3(s, s, 1.0f);
        } else if (attr.adaptType != kAdaptStretch) {
            // Cover is also what a type number outside the enum gets.
            const float s = std::max(sy, sx);
            scale = Vec3(s, s, 1.0f);
        }
        layer->setScaleAtTime(scale, 0);
        // Pinning the picture's centre to the composition's centre makes the cut or the bars equal
        // on opposite sides.
        layer->setAnchorAtTime(Vec3(w * 0.5f, h * 0.5f, 0.0f), 0);
        layer->setPositionAtTime(Vec3(W * 0.5f, H * 0.5f, 0.0f), 0);
    }
    layer->setLayerDuration(TimeUnit(static_cast<long long>(frames), fps));
    comp->addLayer(layer, false, kLayerGroupContent);
    comp->setFitsPicture(true);
    comp->contentLoaded();
    return comp;
}

AVSource* ReplaceSourceManager2::replaceMediaFile(AVSource* newSource, AVSource* oldSource,
                                                  const MediaAttr& attr, RenderAVLayer* layer) {
    const std::vector<RenderAVLayer*> layers = slotLayers(oldSource, layer);

    // The slot size: the attributes', else the asset's "size", else the old source's.
    int W = oldSource ? oldSource->width(false) : 0;
    int H = oldSource ? oldSource->height(false) : 0;
    // A given size wins even when it is zero or negative; the file then goes in uncropped.
    if (attr.hasSize) {
        W = attr.width;
        H = attr.height;
    } else if (oldSource) {
        rapidjson::Document document;
        if (parseObject(oldSource->getConfigJson(), document)) {
            const rapidjson::Value* size = rapidjson::Pointer("/size").Get(document);
            // Both numbers must be integers, otherwise the old source's own size stands.
            if (size && size->IsArray() && size->Size() > 1 && (*size)[0].IsInt() &&
                (*size)[1].IsInt()) {
                W = (*size)[0].GetInt();
                H = (*size)[1].GetInt();
            }
        }
    }

    if (!newSource) return nullptr;
    // An invalid file goes back untouched: no crop, volume, loop or position is applied.
    if (!newSource->isValid()) return newSource;

    AVSource* result = newSource;
    const bool sameSize = newSource->width(false) == W && newSource->height(false) == H;
    // A file of exactly the slot's size needs no wrapping, except for a transform, which can move
    // or scale it all the same.
    if (attr.adaptType != kAdaptNone && (attr.adaptType == kAdaptTransform || !sameSize)) {
        RenderManager* manager = mManager;
        if (W <= 0 || H <= 0) {
            VELogWarn("Slot of %dx%d: the file %s fills it as it is", W, H,
                      newSource->mainFile().c_str());
        } else if (!pictureSizeAllowed(W, H)) {
            // No picture of that size could be drawn: the slot keeps the template's.
            const std::string what = mEntryName.empty() ? std::string("a media element") : mEntryName;
            const std::string slot = oldSource ? " (slot '" + oldSource->key() + "')" : std::string();
            VELogError("Replaceable JSON %s%s: its slot size %d x %d is %s; %s is not used", what.c_str(),
                       slot.c_str(), W, H, pictureLimitsText().c_str(), newSource->mainFile().c_str());
            mManager->countFailedReplacement(what + slot + ": slot size " + std::to_string(W) + " x " +
                                             std::to_string(H) + " past the picture limits");
            // Leaves before volume, loop and position are applied, so a refused file changes
            // nothing in the slot.
            return nullptr;
        } else if (RenderComp* comp = createCompToCrop(manager, W, H, newSource, attr)) {
            const std::string key =
                manager->createCompSource(comp, Unique::GenerateID(), std::string());
            // If the composition or its source cannot be made, result stays the plain file, and no
            // composition is recorded.
            if (AVSource* wrapped = key.empty() ? nullptr : manager->source(key)) {
                result = wrapped;
                mNewComps.push_back(comp->name());
            }
        }
    }

    // Volume and loop are set on the file itself, even when a composition wrapping it is returned.
    if (attr.hasVolume) newSource->setVolume(attr.volume);
    if (attr.loop > 0) newSource->setLoop(attr.loop == 1);
    if (attr.hasPosition)
        for (RenderAVLayer* l : layers) placeLayer(l, attr.position);
    return result;
}

void ReplaceSourceManager2::placeLayer(RenderLayer* layer, const Vec2& point) {
    if (!layer) return;
    const long long t = layer->layerInPoint().frameCount();
    RenderLayer* reference = layer->linkedLayer();
    long long referenceTime = t;
    // A linked layer takes precedence. Only without one does the collapsed composition's layer
    // count, and the in-point is then converted to the time its transform is read at.
    if (!reference) {
        reference = layer->collapseCompLayer();
        if (reference) referenceTime = reference->localTimeToParentTime(t);
    }
    Mat4 world;
    if (reference && reference != layer) {
        // A 2D layer under a 3D reference is given the reference's 2D transform.
        world = reference->is3D() && !layer->is3D()
                    ? reference->getWorldAETransform2d(referenceTime, false)
                    : reference->getWorldAETransform(referenceTime, false, false);
    }
    Mat4 inverse;
    world.getInverse(inverse);
    Mat4 translation;
    translation.setTranslate(point.x, point.y, 0.0f);
    // If the reference doubles the size and shifts by (100, 0), the point (300, 50) becomes
    // position (100, 25) with scale 0.5, which the reference turns back into (300, 50) at full
    // size.
    const Mat4 m = inverse * translation;

    Vec3 position, scale;
    Quaternion q;
    m.decompose(position, q, scale);
    Euler euler;
    euler.setWithQuaternion(q, Euler::kRotationOrderNone);
    // Old keyframes must go first; the single value set at time 0 then holds throughout, which
    // makes the layer static.
    layer->transformManager().clear();
    layer->setTransformAtTime(Vec3(0.0f, 0.0f, 0.0f), position,
                              Vec3(euler.x, euler.y, euler.z) * kRadiansToDegrees, scale, 0);
}

}  // namespace Core
}  // namespace Quorvane
