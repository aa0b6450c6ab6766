// A light reading of a template's config.json: compositions by name with their
// layers' in and out frames, and assets by key. Lays out a dynamic template for
// a list of user files, which fixes its length, and tells in which time ranges
// each replaceable file is on screen.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "media/TimeData.h"
#include "project/DynamicStyle.h"
#include "project/VeReplaceableAssetInfo.h"

namespace Quorvane {
namespace Core {

struct GLContext;

class ConfigUtils {
public:
    struct LayerData;

    struct CompData {
        bool root = false;  // main composition, or entrance, exit or segment
        DynamicStyle style = 0;
        int timeOffset = 0;  // frames, from "offsets"
        double fps = 0.0;
        uint64_t duration = 0;  // frames
        std::string name;
        std::vector<std::string> replaceableKeys;  // one per user file it takes
        std::vector<LayerData*> layers;            // owned
        ~CompData();
    };

    struct LayerData {
        bool enabled = false;
        int start = 0;
        int inPoint = 0;
        int outPoint = 0;
        std::string uuid;
        std::string uiKey;
        std::string source;
        int64_t type = 0x400;
        CompData* comp = nullptr;
    };

    struct Asset {
        std::string key;
        std::string name;
        bool ui = false;
    };

    struct OrderedComp {
        CompData* comp = nullptr;
        double start = 0.0;        // frames; before 0 when the block's first frames are cut
        int fileIndex = -1;        // user video shown by a spread placement
        double videoStart = 0.0;   // frames into that video
        double videoLength = 0.0;  // frames of the video left (last spread placement only)
    };

    struct RangeData {
        double start = 0.0;
        double end = 0.0;
        CompData* comp = nullptr;
    };

    ConfigUtils(const std::string& configText, const std::vector<VeReplaceableAssetInfo>& files,
                bool spreadVideos);
    ~ConfigUtils();
    ConfigUtils(const ConfigUtils&) = delete;
    ConfigUtils& operator=(const ConfigUtils&) = delete;

    bool load(const std::string& configText);
    // Lays out a dynamic template for the files; each call starts afresh.
    void setReplaceFile(const std::vector<VeReplaceableAssetInfo>& files, bool spreadVideos);
    void computeReplaceNum(CompData* comp, std::vector<std::string>& keys);
    // Duration in seconds.
    float getDuration() const;

    // Whether a user file counts as a video for the spread: its suffix, lowercased,
    // is mp4, mov, m4a, avi or mkv. Both timeline layouts use this one list.
    static bool isVideoFile(const std::string& path);
    // Length of a video file in milliseconds, 0 when it cannot be read. A missing
    // container duration is derived from the frame count and rate and kept in
    // the metadata.
    static int64_t videoMilliseconds(const std::string& path, GLContext* context);
    // Seconds that a round of a video spread must add to go on; less counts as
    // none, so rounding noise cannot keep a spread going.
    static constexpr double kMinSpreadProgress = 1e-4;

    void computeLayerRange(LayerData* layer, double start, double end, std::vector<RangeData>& out,
                           bool enabledOnly);
    std::vector<TimeData> getSourceDisplayRange(const std::string& key, bool enabledOnly);
    std::vector<TimeData> dynamicTimeRangeWithoutConstruct(CompData* comp, const std::string& key,
                                                           bool enabledOnly);
    std::vector<std::vector<TimeData>> getRepalceableFileTimeRange(bool enabledOnly);
    std::vector<TimeData> mergeTimeRanges(const std::vector<std::vector<TimeData>>& lists);

    bool isLoaded() const { return mLoaded; }
    bool isSpreadVideos() const { return mSpreadVideos; }
    float fps() const { return mFps; }
    uint64_t duration() const { return mDuration; }
    int64_t width() const { return mWidth; }
    int64_t height() const { return mHeight; }
    int type() const { return mType; }
    int modType() const { return mModType; }
    const std::string& version() const { return mVersion; }
    const std::string& uiVersion() const { return mUIVersion; }
    const std::string& description() const { return mDescription; }
    const std::string& uuid() const { return mUuid; }

    const std::map<std::string, CompData*>& comps() const { return mComps; }
    const std::map<std::string, CompData*>& sourceComps() const { return mSourceComps; }
    const std::vector<CompData*>& segments() const { return mSegments; }
    CompData* entrance() const { return mEntrance; }
    CompData* exit() const { return mExit; }
    const std::map<std::string, Asset*>& precompAssets() const { return mPrecompAssets; }
    const std::map<std::string, Asset*>& assets() const { return mAssets; }
    const std::vector<Asset*>& assetList() const { return mAssetList; }
    const std::vector<OrderedComp>& placements() const { return mPlacements; }
    const std::map<std::string, std::vector<LayerData*>>& layersBySource() const { return mLayersBySource; }
    const std::map<std::string, std::pair<CompData*, std::vector<int64_t>>>& placementStarts() const {
        return mPlacementStarts;
    }

private:
    // The steps of load(), in ConfigUtils.cpp.
    struct Loader;
    friend struct Loader;

    CompData* newComp();
    void placeComp(CompData* comp, int64_t& frame, int fileIndex, double videoStart);
    bool spreadVideo(const std::string& path, int fileIndex, size_t firstSegment, int64_t& frame);
    // Bounds one range walk: visits left, and whether its end was logged.
    struct WalkBudget {
        size_t visitsLeft;
        bool warned = false;
    };
    void walkLayerRange(LayerData* layer, double start, double end, std::vector<RangeData>& out,
                        bool enabledOnly, int depth, WalkBudget& budget);
    // The replaceable keys under `comp`, each composition's list computed once
    // (kept in `done`); `path` holds the compositions being walked.
    const std::vector<std::string>& collectReplaceKeys(CompData* comp,
                                                       std::map<const CompData*, std::vector<std::string>>& done,
                                                       std::set<const CompData*>& path);
    // Every range of the layers showing the key, in their root compositions' time.
    std::vector<RangeData> sourceRanges(const std::string& key, bool enabledOnly);
    double clipToDuration(double x) const;
    TimeData clippedRange(double start, double end) const;
    // A range on the timeline: a part before frame 0 is cut, the source then
    // starting that much later.
    TimeData shownRange(double start, double end) const;

    std::string mVersion = "1.0.0";
    std::string mUIVersion = "1.0";
    std::string mDescription;
    std::string mUuid;
    bool mSpreadVideos = false;
    bool mLoaded = false;
    float mFps = 0.0f;
    uint64_t mDuration = 0;
    int64_t mWidth = 0;
    int64_t mHeight = 0;
    int mType = 1;
    int mModType = 0;
    std::map<std::string, CompData*> mComps;
    std::map<std::string, CompData*> mSourceComps;
    std::vector<CompData*> mSegments;
    CompData* mEntrance = nullptr;
    CompData* mExit = nullptr;
    std::map<std::string, Asset*> mPrecompAssets;
    std::map<std::string, Asset*> mAssets;
    std::vector<Asset*> mAssetList;  // owned
    std::vector<OrderedComp> mPlacements;
    std::map<std::string, std::vector<LayerData*>> mLayersBySource;
    std::map<std::string, std::pair<CompData*, std::vector<int64_t>>> mPlacementStarts;
    // Every composition parsed, also those whose name was already taken.
    std::vector<std::unique_ptr<CompData>> mOwnedComps;
};

}  // namespace Core
}  // namespace Quorvane
