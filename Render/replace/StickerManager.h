// Stickers: sticker templates shown as layers of the sticker group of the main
// composition, each running on its own frame counter. Removals are queued and
// applied between frames.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace Quorvane {
namespace Core {

class Config;
class RenderAVLayer;
class RenderComp;
class RenderContext;

// One loaded sticker.
struct StickerRenderData {
    RenderAVLayer* layer = nullptr;
    RenderComp* mainComp = nullptr;
    Config* config = nullptr;  // the caller's
    std::vector<RenderComp*> comps;
    std::vector<std::string> sourceKeys;
    std::map<int, std::vector<RenderAVLayer*>> replaceLayers;
    std::map<int, RenderAVLayer*> cropLayers;
    std::map<int, std::string> replacedPaths;
};

class StickerManager {
public:
    explicit StickerManager(RenderContext* context);
    ~StickerManager();
    StickerManager(const StickerManager&) = delete;
    StickerManager& operator=(const StickerManager&) = delete;

    // The sticker clock; false when comp is no sticker's main composition.
    bool setStickerCurrentTime(RenderComp* comp, long long time);
    // Disables the sticker's layer and queues it for removal.
    void remove(const std::string& id);
    // all false: removes the queued stickers; true: every sticker.
    void clearRemovedSticker(bool all);

private:
    void removeRecord(StickerRenderData* record);

    std::map<std::string, StickerRenderData*> mStickers;
    std::deque<std::string> mRemovedStickers;
    RenderContext* mContext = nullptr;  // not owned
    std::vector<std::string> mSourcesToUnload;
};

}  // namespace Core
}  // namespace Quorvane
