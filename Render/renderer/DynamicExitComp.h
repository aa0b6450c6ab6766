// The exit segment of a dynamic template.
#pragma once

#include <map>
#include <string>

#include "renderer/DynamicSegmentComp.h"

namespace Quorvane {
namespace Core {

class DynamicExitComp : public DynamicSegmentComp {
public:
    DynamicExitComp(RenderComp* parent, std::string name);
    DynamicExitComp(const DynamicExitComp& other);
    DynamicExitComp(DynamicExitComp* other, std::map<std::string, std::string>& idMap);
    ~DynamicExitComp() override;
};

}  // namespace Core
}  // namespace Quorvane
