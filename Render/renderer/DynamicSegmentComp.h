// A segment of a dynamic template: holds one or more source slots (also in
// nested compositions) and is laid end to end with the other segments.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "renderer/DynamicComp.h"

namespace Quorvane {
namespace Core {

class DynamicSourceComp;

class DynamicSegmentComp : public DynamicComp {
public:
    DynamicSegmentComp(RenderComp* parent, std::string name);
    // Copies refill their slot lists from their own layers.
    DynamicSegmentComp(const DynamicSegmentComp& other);
    DynamicSegmentComp(DynamicSegmentComp* other, std::map<std::string, std::string>& idMap);
    ~DynamicSegmentComp() override;

    void contentLoaded() override;
    void loadFromJson(const rapidjson::Value& value, Config* config) override;

    // Rebuilds the slot list and the parallel list of the layers that show them.
    void loadSourceComps();
    unsigned long replaceableSourceCount() const { return mSources.size(); }
    std::vector<DynamicSourceComp*> getSources() { return mSources; }

protected:
    std::vector<DynamicSourceComp*> mSources;
    std::vector<RenderAVLayer*> mUsingLayers;
};

}  // namespace Core
}  // namespace Quorvane
