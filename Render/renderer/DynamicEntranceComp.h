// The entrance segment of a dynamic template.
#pragma once

#include <map>
#include <string>

#include "renderer/DynamicSegmentComp.h"

namespace Quorvane {
namespace Core {

class DynamicEntranceComp : public DynamicSegmentComp {
public:
    DynamicEntranceComp(RenderComp* parent, std::string name);
    DynamicEntranceComp(const DynamicEntranceComp& other);
    DynamicEntranceComp(DynamicEntranceComp* other, std::map<std::string, std::string>& idMap);
    ~DynamicEntranceComp() override;
};

}  // namespace Core
}  // namespace Quorvane
