/*
 * Finds the source slots inside a segment and hands user files to them. loadSourceComps walks the
 * nested compositions and fills two parallel lists, so that a slot and the layer showing it have
 * the same index; the lookups and setReplaceableFiles read only these lists. They hold plain
 * pointers, so loadSourceComps has to run again after the layers change.
 */
#include "renderer/DynamicSegmentComp.h"

#include <algorithm>
#include <set>

#include "renderer/AVSource.h"
#include "renderer/DynamicSourceComp.h"

namespace Quorvane {
namespace Core {

DynamicSegmentComp::DynamicSegmentComp(RenderComp* parent, std::string name)
    : DynamicComp(parent, std::move(name), kDynamicSegment) {}

DynamicSegmentComp::DynamicSegmentComp(const DynamicSegmentComp& other) : DynamicComp(other) {
    // The other segment's lists point at its own layers; taking them over would send files meant
    // for the copy to the original.
    loadSourceComps();
}

DynamicSegmentComp::DynamicSegmentComp(DynamicSegmentComp* other,
                                       std::map<std::string, std::string>& idMap)
    : DynamicComp(other, idMap) {
    loadSourceComps();
}

DynamicSegmentComp::~DynamicSegmentComp() = default;

RenderComp* DynamicSegmentComp::duplicate() const { return new DynamicSegmentComp(*this); }

RenderComp* DynamicSegmentComp::duplicateWithReusedSources(std::map<std::string, std::string>& keyMap) {
    return new DynamicSegmentComp(this, keyMap);
}

void DynamicSegmentComp::contentLoaded() { RenderComp::contentLoaded(); }

void DynamicSegmentComp::loadFromJson(const rapidjson::Value& value, Config* config) {
    DynamicComp::loadFromJson(value, config);
}

namespace {

// Depth first through the shown compositions: each source slot once (by name)
// with the first layer that shows it; a slot's own content is not entered. A
// composition shown by several layers is entered once: a second visit would
// only find slots already listed.
void digSourceSlots(RenderComp* comp, std::vector<DynamicSourceComp*>& slots,
                    std::vector<RenderAVLayer*>& layers, std::set<RenderComp*>& seen) {
    // Marked before the loop, so that a composition reached again from within itself does not
    // recurse without end.
    seen.insert(comp);
    for (RenderLayer* layer : comp->layers()) {
        RenderComp* inner = RenderComp::shownComp(layer);
        if (!inner) continue;
        DynamicSourceComp* slot = inner->dynamicSourceSlot();
        if (!slot) {
            if (!seen.count(inner)) digSourceSlots(inner, slots, layers, seen);
            continue;
        }
        const std::string name = slot->name();
        const bool listed = std::any_of(slots.begin(), slots.end(),
                                        [&](DynamicSourceComp* c) { return c->name() == name; });
        // A slot with a known name is dropped together with its layer, which keeps both lists the
        // same length.
        if (listed) continue;
        slots.push_back(slot);
        // The cast is unchecked and relies on shownComp giving a composition for AV layers alone.
        layers.push_back(static_cast<RenderAVLayer*>(layer));
    }
}

}  // namespace

void DynamicSegmentComp::loadSourceComps() {
    mSources.clear();
    mUsingLayers.clear();
    std::set<RenderComp*> seen;
    digSourceSlots(this, mSources, mUsingLayers, seen);
}

DynamicSourceComp* DynamicSegmentComp::getSourceForFile(const std::string& path) {
    // A slot without a file has an empty sourceFile, so an empty path would otherwise match the
    // unfilled slots.
    if (path.empty()) return nullptr;
    for (DynamicSourceComp* slot : mSources)
        if (slot->sourceFile() == path) return slot;
    return nullptr;
}

void DynamicSegmentComp::getSourcesForFile(const std::string& path,
                                           std::vector<DynamicSourceComp*>& out) {
    if (path.empty()) return;
    for (DynamicSourceComp* slot : mSources)
        if (slot->sourceFile() == path) out.push_back(slot);
}

RenderAVLayer* DynamicSegmentComp::getLayerForFile(const std::string& path) {
    if (path.empty()) return nullptr;
    for (size_t i = 0; i < mSources.size(); ++i)
        if (mSources[i]->sourceFile() == path) return mUsingLayers[i];
    return nullptr;
}

void DynamicSegmentComp::getLayerForFile(const std::string& path,
                                         std::vector<RenderAVLayer*>& out) {
    if (path.empty()) return;
    for (size_t i = 0; i < mSources.size(); ++i) {
        if (mSources[i]->sourceFile() != path) continue;
        // Goes from the slot's layer to its source and on to the source's users; two matching
        // slots with one shared source add those layers twice.
        AVSource* source = mUsingLayers[i] ? mUsingLayers[i]->layerSource() : nullptr;
        if (!source) continue;
        for (RenderAVLayer* layer : source->passesUseThisSource()) out.push_back(layer);
    }
}

void DynamicSegmentComp::setReplaceableFiles(const std::vector<VeReplaceableAssetInfo>& files,
                                             std::vector<RenderAVLayer*>* layersOut) {
    // Filled before the count check, so the caller gets one null per file even when no slot is
    // changed.
    if (layersOut) layersOut->assign(files.size(), nullptr);
    // With 3 slots, 2 files change nothing, while 5 files fill the slots from the first 3 and
    // leave entries 3 and 4 null.
    if (mSources.empty() || files.size() < mSources.size()) return;
    for (size_t n = 0; n < mSources.size(); ++n) {
        mSources[n]->setNewSourceFile(files[n].path, TimeUnit());
        if (layersOut) (*layersOut)[n] = mUsingLayers[n];
    }
}

void DynamicSegmentComp::setReplaceableFiles(const std::vector<std::string>& files,
                                             std::vector<RenderAVLayer*>* layersOut) {
    std::vector<VeReplaceableAssetInfo> infos(files.size());
    for (size_t i = 0; i < files.size(); ++i) infos[i].path = files[i];
    setReplaceableFiles(infos, layersOut);
}

}  // namespace Core
}  // namespace Quorvane
