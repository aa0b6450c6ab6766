#include "renderer/DynamicEntranceComp.h"

namespace Quorvane {
namespace Core {

DynamicEntranceComp::DynamicEntranceComp(RenderComp* parent, std::string name)
    : DynamicSegmentComp(parent, std::move(name)) {
    mElementType = kDynamicEntrance;
}

DynamicEntranceComp::DynamicEntranceComp(const DynamicEntranceComp& other) : DynamicSegmentComp(other) {}

DynamicEntranceComp::DynamicEntranceComp(DynamicEntranceComp* other, std::map<std::string, std::string>& idMap)
    : DynamicSegmentComp(other, idMap) {}

DynamicEntranceComp::~DynamicEntranceComp() = default;

RenderComp* DynamicEntranceComp::duplicate() const { return new DynamicEntranceComp(*this); }

RenderComp* DynamicEntranceComp::duplicateWithReusedSources(std::map<std::string, std::string>& keyMap) {
    return new DynamicEntranceComp(this, keyMap);
}

}  // namespace Core
}  // namespace Quorvane
