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
struct RemovedObjects;

enum FilterTranslateDirection : int {
    kFilterTranslateHorizontal = 0,
    kFilterTranslateVertical = 1,
};

class FilterManager {
public:
    explicit FilterManager(RenderContext* context);
    ~FilterManager();
    FilterManager(const FilterManager&) = delete;
    FilterManager& operator=(const FilterManager&) = delete;

    // Lays a filter template (type bit 4) over the main composition, stretched
    // to cover it and moved by (x, y) pixels; its id is the template's main
    // composition name. The config is the caller's and must outlive the
    // filter. Adding the same config again re-places it and moves it to the
    // bottom of the filter group. "" for no config or no filter template.
    std::string addFilter(Config* config, float x, float y);
    // Loads the template's compositions and assets; the filter main
    // composition, or null.
    RenderComp* loadFilterTemplate(Config* config);
    // Whether an enabled filter still overlaps the main frame.
    bool hasVisibleFilter();
    void setFilterEnable(const std::string& id, bool enabled);
    // Re-places the filter moved by (x, y) pixels; offsets do not add up.
    void translateFilter(const std::string& id, float x, float y);
    // Re-places the filter moved by value times the main width or height.
    void translateFilter(const std::string& id, FilterTranslateDirection direction, float value);
    // Only queue the ids; they go at the next frame boundary.
    void removeFilter(const std::string& id);
    void removeAll();

    // all false: removes the filters queued since the last call; true: every
    // filter. With a list, their layers, compositions and sources are
    // unlinked and handed to it instead of being deleted.
    void clearRemovedFilter(bool all, RemovedObjects* removed = nullptr);
    // Takes ownership of a config given to addFilter; freed with the manager.
    void keepConfig(Config* config);
    // The filter composition's time: time modulo its duration.
    void setCurrentTime(RenderComp* comp, long long time);

    // The filter layer of an id, or null.
    RenderAVLayer* filterLayer(const std::string& id) const;
    const std::map<std::string, std::pair<RenderAVLayer*, Config*>>& filters() const { return mFilters; }
    // The look-up effects of added filters left out for want of a usable
    // table, each "<filter folder>: look-up table <file>: <why>"; each also
    // counts as a failed replacement of the context.
    const std::vector<std::string>& leftOutLookUps() const { return mLeftOutLookUps; }

private:
    // Names and counts the look-up effects of a new filter whose table cannot be used.
    void noteUnusableLookUps(const std::string& id, const Config* config);
    void removeFilterObjects(const std::string& id, RemovedObjects* removed);
    // Takes the filter layer out of whichever list holds it.
    void unlinkLayer(RenderAVLayer* layer, RemovedObjects* removed);
    // Transform at frame 0: the filter's centre at `position`, scaled to the main size.
    void place(RenderAVLayer* layer, const Config* config, double positionX, double positionY);

    std::map<std::string, std::pair<RenderAVLayer*, Config*>> mFilters;
    std::map<std::string, std::vector<RenderComp*>> mFilterComps;
    std::map<std::string, std::vector<std::string>> mFilterSources;
    std::deque<std::string> mRemovedFilters;
    RenderContext* mContext = nullptr;  // not owned
    std::vector<Config*> mOwnedConfigs;
    std::vector<std::string> mLeftOutLookUps;
};

}  // namespace Core
}  // namespace Quorvane
