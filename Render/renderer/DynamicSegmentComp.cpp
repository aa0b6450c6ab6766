#include "renderer/DynamicSegmentComp.h"

#include <algorithm>

#include "renderer/DynamicSourceComp.h"

namespace Quorvane {
namespace Core {

DynamicSegmentComp::DynamicSegmentComp(RenderComp* parent, std::string name)
    : DynamicComp(parent, std::move(name), kDynamicSegment) {}

DynamicSegmentComp::DynamicSegmentComp(const DynamicSegmentComp& other) : DynamicComp(other) {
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
// with the first layer that shows it; a slot's own content is not entered.
void digSourceSlots(RenderComp* comp, std::vector<DynamicSourceComp*>& slots,
                    std::vector<RenderAVLayer*>& layers, std::vector<RenderComp*>& path) {
    path.push_back(comp);
    for (RenderLayer* layer : comp->layers()) {
        RenderComp* inner = RenderComp::shownComp(layer);
        if (!inner || std::find(path.begin(), path.end(), inner) != path.end()) continue;
        DynamicSourceComp* slot = inner->dynamicSourceSlot();
        if (!slot) {
            digSourceSlots(inner, slots, layers, path);
            continue;
        }
        const std::string name = slot->name();
        const bool listed = std::any_of(slots.begin(), slots.end(),
                                        [&](DynamicSourceComp* c) { return c->name() == name; });
        if (listed) continue;
        slots.push_back(slot);
        layers.push_back(static_cast<RenderAVLayer*>(layer));
    }
    path.pop_back();
}

}  // namespace

void DynamicSegmentComp::loadSourceComps() {
    mSources.clear();
    mUsingLayers.clear();
    std::vector<RenderComp*> path;
    digSourceSlots(this, mSources, mUsingLayers, path);
}

}  // namespace Core
}  // namespace Quorvane
