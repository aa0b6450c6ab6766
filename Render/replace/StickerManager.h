// Stickers: sticker templates shown as layers of the sticker group of the main
// composition, each running on its own frame counter. Removals are queued and
// applied between frames.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/QVCommon.h"
#include "foundation/Mat4.h"
#include "foundation/Vec2.h"
#include "foundation/Vec3.h"

namespace Quorvane {
namespace Core {

class AVSource;
class Config;
class RenderAVLayer;
class RenderComp;
class RenderContext;
class RenderLayer;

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

class VE_EXPORT StickerManager {
public:
    explicit StickerManager(RenderContext* context);
    ~StickerManager();
    StickerManager(const StickerManager&) = delete;
    StickerManager& operator=(const StickerManager&) = delete;

    // Loads a sticker template (type bit 0x80) and puts its layer, disabled,
    // into the sticker group: at the group's start (under the other stickers)
    // or end. startTime is a main-composition frame. The config is the
    // caller's and must outlive the sticker. The id is the template's main
    // composition name; "" when the sticker cannot be built.
    std::string add(Config* config, long long startTime, bool atGroupStart);
    std::string insertAt(Config* config, long long startTime, unsigned long index);
    // "" and nothing loaded when referenceId names no sticker.
    std::string insertBelow(Config* config, long long startTime, const std::string& referenceId);
    std::string insertAbove(Config* config, long long startTime, const std::string& referenceId);
    // Loads the template and places its layer (not yet listed); null on failure.
    RenderLayer* createStickerMainLayer(Config* config, long long startTime);
    // Compositions and assets, once per id; the sticker main composition or null.
    RenderComp* loadStickerTemplate(Config* config);
    // The point of the sticker that its position refers to, in sticker pixels.
    static Vec2 calculateDefaultAnchor(Config* config);

    // The render has ended (its GL context current): every sticker is freed
    // and every later call is refused, the first with a WARNING. Waits for a
    // call running on another thread.
    void close();

    // The sticker clock; false when comp is no sticker's main composition.
    bool setStickerCurrentTime(RenderComp* comp, long long time);
    // Disables the sticker's layer and queues it for removal.
    void remove(const std::string& id);
    void removeAll();
    // all false: removes the queued stickers; true: every sticker. Then
    // unloads the sources that replacements took off their layers.
    void clearRemovedSticker(bool all);
    // The next new time shows local frame 1.
    void restart(const std::string& id);
    void pause(const std::string& id);
    void resume(const std::string& id);
    bool paused(const std::string& id) const;
    void setEnable(const std::string& id, bool enabled);
    RenderLayer* layer(const std::string& id) const;

    // Transform of the sticker layer at frame 0 (position in main-composition
    // pixels, anchor in sticker pixels, rotation in degrees about z).
    void setTranslate(const std::string& id, float x, float y);
    void setAnchor(const std::string& id, float x, float y);
    void setScale(const std::string& id, float x, float y);
    void setRotation(const std::string& id, float degrees);
    Vec3 position(const std::string& id) const;
    Vec3 anchor(const std::string& id) const;
    Vec3 scale(const std::string& id) const;
    Vec3 rotation(const std::string& id) const;
    // Back to the transform given at creation.
    void resetTransform(const std::string& id);
    void moveToCenter(const std::string& id);
    // Exchanges the list places of two sticker layers.
    void swap(const std::string& id1, const std::string& id2);
    // The topmost sticker whose layer covers the main-composition point, or "".
    std::string getStickerAtPoint(float x, float y);

    // Replaceable assets: those with a "ui" object, counted from 0.
    int getReplaceableAssetCount(const std::string& id);
    // Shows the file, fitted to cover the asset through a crop composition,
    // on every layer of the asset; false and nothing changed on failure.
    bool replaceSource(const std::string& id, const std::string& path, int index);
    // Shows the file unfitted on every layer of the asset.
    bool replaceSourceWithNoCrop(const std::string& id, const std::string& path, int index);
    std::map<int, std::string> getReplacedSourcePaths(const std::string& id) const;
    RenderAVLayer* getCropLayer(const std::string& id, int index) const;
    // The crop layer's transform in its crop composition, and mapped to the
    // main composition.
    bool getCropLayerTransform(const std::string& id, int index, Mat4& cropTransform, Mat4& mainTransform);
    // Re-frames the media in its crop composition; transform is in crop
    // composition coordinates, only the rotation about z is kept.
    bool setCropLayerTransform(const std::string& id, int index, const Mat4& transform);

private:
    class Use;
    enum class Placement { kAtStart, kAtEnd, kAtIndex, kBelow, kAbove };
    std::string insert(Config* config, long long startTime, Placement placement, unsigned long index,
                       const std::string& referenceId);
    void removeRecord(StickerRenderData* record);
    // Disables the sticker's layer and queues it for removal.
    void queueRemoval(const std::string& id);
    StickerRenderData* record(const std::string& id) const;
    // The file source of a new replacement, or null (nothing left registered).
    AVSource* createReplacementFile(StickerRenderData* r, int index, const std::string& path,
                                    std::string& fileKey, AVSource*& old);
    void bindReplacement(StickerRenderData* r, int index, const std::string& key, AVSource* old,
                         const std::string& path);

    std::map<std::string, StickerRenderData*> mStickers;
    std::deque<std::string> mRemovedStickers;
    RenderContext* mContext = nullptr;  // not owned; null once closed
    // Held by each call of the caller's; close() takes it too.
    mutable std::recursive_mutex mUse;
    mutable std::atomic<bool> mRefusalLogged{false};
    std::vector<std::string> mSourcesToUnload;
};

}  // namespace Core
}  // namespace Quorvane
