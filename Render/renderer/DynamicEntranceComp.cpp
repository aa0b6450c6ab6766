/*
 * Gives a segment the entrance element type; its slot handling stays that of DynamicSegmentComp.
 */
#include "renderer/DynamicEntranceComp.h"

namespace Quorvane {
namespace Core {

DynamicEntranceComp::DynamicEntranceComp(RenderComp* parent, std::string name)
    : DynamicSegmentComp(parent, std::move(name)) {
    // The segment constructor has already stored kDynamicSegment, so the type is overwritten here.
    mElementType = kDynamicEntrance;
}

DynamicEntranceComp::DynamicEntranceComp(const DynamicEntranceComp& other) : DynamicSegmentComp(other) {}

DynamicEntranceComp::DynamicEntranceComp(DynamicEntranceComp* other, std::map<std::string, std::string>& idMap)
    : DynamicSegmentComp(other, idMap) {}

DynamicEntranceComp::~DynamicEntranceComp() = default;

}  // namespace Core
}  // namespace Quorvane
