#include "renderer/DynamicSegmentComp.h"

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

void DynamicSegmentComp::contentLoaded() { RenderComp::contentLoaded(); }

void DynamicSegmentComp::loadFromJson(const rapidjson::Value& value, Config* config) {
    DynamicComp::loadFromJson(value, config);
}

void DynamicSegmentComp::loadSourceComps() {
    mSources.clear();
    mUsingLayers.clear();
    digCompForDynamicSources(mSources, mUsingLayers);
}

}  // namespace Core
}  // namespace Quorvane
