// Filters: filter templates laid over the whole main composition, each as one
// layer of the filter group that shows the filter's main composition, which
// loops. Removals are queued and applied between frames.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Quorvane {
namespace Core {

class Config;
class RenderAVLayer;
class RenderComp;
class RenderContext;

class FilterManager {
public:
    explicit FilterManager(RenderContext* context);
    ~FilterManager();
    FilterManager(const FilterManager&) = delete;
    FilterManager& operator=(const FilterManager&) = delete;

    // all false: removes the filters queued since the last call; true: every filter.
    void clearRemovedFilter(bool all);
    // The filter composition's time: time modulo its duration.
    void setCurrentTime(RenderComp* comp, long long time);

private:
    void removeFilterObjects(const std::string& id);

    std::map<std::string, std::pair<RenderAVLayer*, Config*>> mFilters;
    std::map<std::string, std::vector<RenderComp*>> mFilterComps;
    std::map<std::string, std::vector<std::string>> mFilterSources;
    std::deque<std::string> mRemovedFilters;
    RenderContext* mContext = nullptr;  // not owned
};

}  // namespace Core
}  // namespace Quorvane
