/*
 * Copies a source slot, draws it and finds the layer for its file. For a still picture, draw sets
 * mContentDrawn and skips later calls until setNewSourceFile clears the flag.
 */
#include "renderer/DynamicSourceComp.h"

namespace Quorvane {
namespace Core {

namespace {

RenderAVLayer* asAV(RenderLayer* layer) {
    if (!layer || !(layer->layerType() & kAVLayer)) return nullptr;
    return dynamic_cast<RenderAVLayer*>(layer);
}

}  // namespace

DynamicSourceComp::DynamicSourceComp(RenderComp* parent, std::string name)
    : DynamicComp(parent, std::move(name), kDynamicSource) {}

DynamicSourceComp::DynamicSourceComp(RenderComp* parent, int width, int height, int duration,
                                     std::string name)
    : DynamicComp(parent, width, height, duration, std::move(name), kDynamicSource) {}

// Takes slotName() and not the raw field, so a copy of a copy still carries the name of the first
// slot.
DynamicSourceComp::DynamicSourceComp(const DynamicSourceComp& other)
    : DynamicComp(other), mFillType(other.mFillType), mIsVideo(other.mIsVideo),
      mTemplateName(other.slotName()) {}

DynamicSourceComp::DynamicSourceComp(DynamicSourceComp* other,
                                     std::map<std::string, std::string>& idMap)
    : DynamicComp(other, idMap), mFillType(other->mFillType), mIsVideo(other->mIsVideo),
      mTemplateName(other->slotName()) {}

DynamicSourceComp::~DynamicSourceComp() = default;

RenderComp* DynamicSourceComp::duplicate() const { return new DynamicSourceComp(*this); }

RenderComp* DynamicSourceComp::duplicateWithReusedSources(std::map<std::string, std::string>& keyMap) {
    return new DynamicSourceComp(this, keyMap);
}

void DynamicSourceComp::loadFromJson(const rapidjson::Value& value, Config* config) {
    DynamicComp::loadFromJson(value, config);
}

void DynamicSourceComp::draw(GLTexture target, long long time) {
    // Without a destination there is no kept picture to reuse, so even a still is drawn again.
    if (getDestination() && mContentDrawn) return;
    // Stays false for a video, whose picture changes with time.
    mContentDrawn = !mIsVideo;
    RenderComp::draw(target, time);
}

RenderAVLayer* DynamicSourceComp::getReplaceableLayer() {
    if (numLayers() == 0) return nullptr;
    if (RenderAVLayer* layer = asAV(getLayerByUIKey("_source_img_"))) return layer;
    // A "_dynamic_img_" layer that is not an AV layer ends the search with null, whereas such a
    // "_source_img_" layer is passed over.
    if (RenderLayer* layer = getLayerByUIKey("_dynamic_img_")) return asAV(layer);
    return asAV(layers().front());
}

}  // namespace Core
}  // namespace Quorvane
