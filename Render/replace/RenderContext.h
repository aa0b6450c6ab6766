// The root scene object of one render: the render manager plus template
// loading, the overlay managers (filters, stickers, camera templates) that act
// before every frame, the time of overlay compositions, the caller's
// replacement JSON and the read-back of the finished frame.
#pragma once

#include <string>
#include <vector>

#include "Common/QVCommon.h"
#include "project/DynamicStyle.h"
#include "renderer/DynamicConstructResult.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

class CameraTemplateManager;
class DynamicComp;
class DynamicSegmentComp;
class DynamicSourceComp;
class FilterManager;
class StickerManager;

class VE_EXPORT RenderContext : public RenderManager {
public:
    // Loads the template; config is borrowed.
    RenderContext(Config* config, bool flip, unsigned int customOutputTexture,
                  int customOutputFramebuffer);
    // Also keeps the GL context and runs the source cache when the project asks for it.
    RenderContext(Config* config, GLContext* glContext, bool flip, unsigned int customOutputTexture,
                  int customOutputFramebuffer);
    ~RenderContext() override;

    using RenderManager::draw;
    const DynamicConstructResult* dynamicConstructResult(unsigned long index) override;
    // Lets the overlay managers apply queued changes, then draws the frame.
    void draw(GLTexture texture) override;
    // The same upkeep before a frame that may need no drawing.
    bool drawStraight() override;
    // Routes the time of filter, sticker and camera-template main compositions.
    bool setCompTime(RenderComp* comp, long long time) override;
    void handleConfigReplaceJson(TextPainter drawText) override;

    void loadTemplate();
    void loadNormalTemplate();

    // Dynamic templates: reads the building blocks, then lays them on the
    // timeline for the user's files (false when no segment was placed).
    void loadDynamicTemplate();
    bool constructDynamicCompWithFiles(const std::vector<VeReplaceableAssetInfo>& files);
    // Accounts for every file of the caller's list: a file that no slot shows,
    // or that cannot be used (checked by decoding, as a normal template's
    // replacement files), is named in an ERROR line and counted as a failed
    // replacement.
    void checkDynamicFiles();
    // Places a copy of the segment showing the files at position plus the
    // segment's offset and moves position past it; returns the new layer.
    RenderAVLayer* addNewSegmentLayer(TimeUnit& position, DynamicSegmentComp* segment,
                                      const std::vector<VeReplaceableAssetInfo>& files,
                                      std::vector<RenderAVLayer*>* usingLayers);
    // The first template segment with exactly `count` slots, or null.
    DynamicSegmentComp* getRandomSegmentSupportNumOfSource(int count);
    RenderComp* dynamicSourceComp(const std::string& name);
    // Lookups over the placed segments, in timeline order.
    DynamicSegmentComp* segmentThatUsesFile(const std::string& path);
    DynamicSourceComp* sourceCompThatUsesFile(const std::string& path);
    DynamicSegmentComp* segmentThatUsesFileAt(int index);
    void segmentsThatUsesFile(const std::string& path, std::vector<DynamicSegmentComp*>& out);

    // Binds the finished frame for reading (glReadPixels) until endReadContent.
    void beginReadContent();
    void endReadContent();

    DynamicSegmentComp* entranceComp() const { return mEntranceComp; }
    DynamicSegmentComp* exitComp() const { return mExitComp; }
    FilterManager* filterManager() const { return mFilterManager; }
    StickerManager* stickerManager() const { return mStickerManager; }
    // Closes the sticker manager (StickerManager::close) and hands it over;
    // the context has none from then on.
    StickerManager* releaseStickerManager();
    CameraTemplateManager* cameraTemplateManager() const { return mCameraTemplateManager; }
    // Closes the camera manager (CameraTemplateManager::close) and hands it
    // over; the context has none from then on.
    CameraTemplateManager* releaseCameraTemplateManager();

private:
    // The steps of constructDynamicCompWithFiles, in RenderContext.cpp.
    struct DynamicConstruction;
    friend struct DynamicConstruction;

    void construct(bool withSourceCache);
    // The project's config.json text as a JSON object; false when it is not one.
    bool parseConfigContent(rapidjson::Document& document) const;
    // Registers a new composition read from `element`; null when its name is
    // missing or taken.
    template <class T, class... Args>
    T* readComp(const rapidjson::Value& element, Args... args);
    // Spreads the video at files[pos] over single-slot segments from turn on;
    // false when no piece was placed.
    bool spreadVideo(TimeUnit& position, const std::vector<VeReplaceableAssetInfo>& files,
                     size_t pos, size_t turn);
    // Adds a block layer to the content group: under the earlier blocks for style 1.
    void addBlockLayer(RenderAVLayer* layer, DynamicStyle style);
    // Repeats a composition over the whole timeline.
    void tileOverTimeline(DynamicComp* comp, bool under);
    GLRenderDestination* outputDestination();
    // Queued overlay removals and a pending camera template, before a frame.
    void prepareOverlays();

    FilterManager* mFilterManager = nullptr;
    StickerManager* mStickerManager = nullptr;
    CameraTemplateManager* mCameraTemplateManager = nullptr;
    DynamicSegmentComp* mEntranceComp = nullptr;
    DynamicSegmentComp* mExitComp = nullptr;
    DynamicComp* mForegroundComp = nullptr;
    DynamicComp* mBackgroundComp = nullptr;
    std::vector<DynamicSourceComp*> mDynamicSourceComps;
    std::vector<DynamicSegmentComp*> mSegmentComps;
    std::vector<DynamicSegmentComp*> mUsedSegmentComps;
    std::vector<DynamicConstructResult> mConstructResults;
};

}  // namespace Core
}  // namespace Quorvane
