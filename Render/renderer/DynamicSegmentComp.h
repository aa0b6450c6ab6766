// A segment of a dynamic template: holds one or more source slots (also in
// nested compositions) and is laid end to end with the other segments.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "project/VeReplaceableAssetInfo.h"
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

    RenderComp* duplicate() const override;
    RenderComp* duplicateWithReusedSources(std::map<std::string, std::string>& keyMap) override;

    void contentLoaded() override;
    void loadFromJson(const rapidjson::Value& value, Config* config) override;

    // Rebuilds the slot list and the parallel list of the layers that show them.
    void loadSourceComps();
    unsigned long replaceableSourceCount() const { return mSources.size(); }
    std::vector<DynamicSourceComp*> getSources() { return mSources; }

    // Lookups by the file a slot shows (exact match; an empty path matches nothing).
    DynamicSourceComp* getSourceForFile(const std::string& path);
    void getSourcesForFile(const std::string& path, std::vector<DynamicSourceComp*>& out);
    // The layer that shows the first slot with this file, or null.
    RenderAVLayer* getLayerForFile(const std::string& path);
    // Every layer that shows the source of a layer showing a slot with this file.
    void getLayerForFile(const std::string& path, std::vector<RenderAVLayer*>& out);

    // Slot i gets file i when there are at least as many files as slots.
    // layersOut, when given, becomes one entry per file: the layer that shows
    // the slot that took the file, else null.
    void setReplaceableFiles(const std::vector<VeReplaceableAssetInfo>& files,
                             std::vector<RenderAVLayer*>* layersOut);
    void setReplaceableFiles(const std::vector<std::string>& files,
                             std::vector<RenderAVLayer*>* layersOut);

protected:
    std::vector<DynamicSourceComp*> mSources;
    std::vector<RenderAVLayer*> mUsingLayers;
};

}  // namespace Core
}  // namespace Quorvane
