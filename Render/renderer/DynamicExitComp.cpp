/*
 * Gives a segment the exit element type; its slot handling stays that of DynamicSegmentComp.
 */
#include "renderer/DynamicExitComp.h"

namespace Quorvane {
namespace Core {

DynamicExitComp::DynamicExitComp(RenderComp* parent, std::string name)
    : DynamicSegmentComp(parent, std::move(name)) {
    // Replaces the kDynamicSegment stored by the base constructor; copies inherit the value.
    mElementType = kDynamicExit;
}

DynamicExitComp::DynamicExitComp(const DynamicExitComp& other) : DynamicSegmentComp(other) {}

DynamicExitComp::DynamicExitComp(DynamicExitComp* other, std::map<std::string, std::string>& idMap)
    : DynamicSegmentComp(other, idMap) {}

DynamicExitComp::~DynamicExitComp() = default;

}  // namespace Core
}  // namespace Quorvane
