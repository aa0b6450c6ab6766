#include "renderer/DynamicExitComp.h"

namespace Quorvane {
namespace Core {

DynamicExitComp::DynamicExitComp(RenderComp* parent, std::string name)
    : DynamicSegmentComp(parent, std::move(name)) {
    mElementType = kDynamicExit;
}

DynamicExitComp::DynamicExitComp(const DynamicExitComp& other) : DynamicSegmentComp(other) {}

DynamicExitComp::DynamicExitComp(DynamicExitComp* other, std::map<std::string, std::string>& idMap)
    : DynamicSegmentComp(other, idMap) {}

DynamicExitComp::~DynamicExitComp() = default;

RenderComp* DynamicExitComp::duplicate() const { return new DynamicExitComp(*this); }

RenderComp* DynamicExitComp::duplicateWithReusedSources(std::map<std::string, std::string>& keyMap) {
    return new DynamicExitComp(this, keyMap);
}

}  // namespace Core
}  // namespace Quorvane
