/*
 * Keeps what a render task is given, its stickers, filters, watermarks and delegate, and reports
 * the end of the render. Filters and watermarks are plain lists of entries with ids, while
 * stickers go straight into the live render context and so need one. mContextLock keeps sticker
 * calls and deleteContext() apart. The context's managers outlive it and are deleted with the
 * task.
 */
#include "tasks/RenderBaseTask.h"

#include <sys/stat.h>

#include "foundation/Semaphore.h"
#include "foundation/Unique.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "replace/RenderContext.h"
#include "replace/CameraTemplateManager.h"
#include "replace/StickerManager.h"

namespace Quorvane {
namespace Core {

RenderBaseTask::~RenderBaseTask() {
    for (StickerManager* stickers : mClosedStickerManagers) delete stickers;
    for (CameraTemplateManager* cameras : mClosedCameraManagers) delete cameras;
}

void RenderBaseTask::setRenderDelegate(RenderDelegate* delegate) {
    mDelegate = delegate;
}

std::string RenderBaseTask::addSticker(const std::string& folder) {
    auto* config = new Config(folder);
    std::lock_guard<std::mutex> lock(mContextLock);
    // Listed before the checks, so the config of a refused sticker is kept as well.
    mStickerConfigs.push_back(config);
    if (!mContext || !mContext->stickerManager()) {
        VELogError("Sticker %s: the task has no render context (before commit() or after its render)",
                   folder.c_str());
        return "";
    }
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        VELogError("Sticker folder %s not found", folder.c_str());
        return "";
    }
    if (!config->mValid) {
        VELogError("Sticker template %s is not valid", folder.c_str());
        return "";
    }
    // A bit test, not a comparison: a type with further bits set passes too.
    if (!(config->templateType() & kStickerTemplate)) {
        VELogError("Template %s is not a sticker template (template type %d has no bit 0x80)", folder.c_str(),
                   int(config->templateType()));
        return "";
    }
    const std::string id = mContext->stickerManager()->add(config, 0, false);
    if (id.empty()) VELogError("Sticker template %s: its main composition could not be built", folder.c_str());
    return id;
}

void RenderBaseTask::removeSticker(const std::string& id) {
    std::lock_guard<std::mutex> lock(mContextLock);
    if (mContext && mContext->stickerManager()) mContext->stickerManager()->remove(id);
}

void RenderBaseTask::removeAllSticker() {
    std::lock_guard<std::mutex> lock(mContextLock);
    if (mContext && mContext->stickerManager()) mContext->stickerManager()->removeAll();
}

// Goes by the configs listed in addSticker(), which the two remove calls leave in place.
bool RenderBaseTask::hasStickers() {
    std::lock_guard<std::mutex> lock(mContextLock);
    return !mStickerConfigs.empty();
}

// Takes the context's draw lock once; a second call returns early, as another wait() would block
// on the lock this task already holds.
void RenderBaseTask::holdScene() {
    if (mHeldScene || !mContext) return;
    mHeldScene = &mContext->drawLock();
    mHeldScene->wait();
}

void RenderBaseTask::letSceneGo() {
    if (!mHeldScene) return;
    mHeldScene->signal(1);
    mHeldScene = nullptr;
}

void RenderBaseTask::deleteContext() {
    // A sticker call waiting for the draw lock holds mContextLock.
    letSceneGo();
    std::lock_guard<std::mutex> lock(mContextLock);
    if (!mContext) return;
    // Taken out of the context first, so that deleting it leaves them alone.
    if (StickerManager* stickers = mContext->releaseStickerManager()) mClosedStickerManagers.push_back(stickers);
    if (CameraTemplateManager* cameras = mContext->releaseCameraTemplateManager())
        mClosedCameraManagers.push_back(cameras);
    delete mContext;
    // From here on sticker calls find no context: adding fails with a log line and removing does
    // nothing.
    mContext = nullptr;
}

// The same folder added twice makes two entries with an id each, so removeFilter() drops just one.
std::string RenderBaseTask::addFilter(const std::string& folder) {
    std::string id = Unique::GenerateID();
    mFilters.emplace_back(folder, id);
    return id;
}

void RenderBaseTask::removeFilter(const std::string& id) {
    for (auto it = mFilters.begin(); it != mFilters.end(); ++it) {
        if (it->second == id) {
            mFilters.erase(it);
            // Must leave the loop here, as the erase made the iterator invalid.
            return;
        }
    }
}

void RenderBaseTask::removeAllFilter() {
    mFilters.clear();
}

std::string RenderBaseTask::addWatermark(Watermark watermark) {
    std::string id = Unique::GenerateID();
    mWatermarks.emplace_back(std::move(watermark), id);
    return id;
}

void RenderBaseTask::removeWatermark(const std::string& id) {
    for (auto it = mWatermarks.begin(); it != mWatermarks.end(); ++it) {
        if (it->second == id) {
            mWatermarks.erase(it);
            return;
        }
    }
}

// With a delegate, progress 1.0 is told first, even after a cancel or a failure. A cancel then
// ends with renderCancelled alone; otherwise info, error and end follow, the error code being
// passed on success too.
bool RenderBaseTask::reportFinish(bool result, bool cancelled, int error) {
    // A cancel is never a success, with or without a delegate.
    if (!mDelegate) return result && !cancelled;
    tellDelegate("renderUpdate", [](RenderDelegate& d) { d.renderUpdate(1.0f); });
    if (cancelled) {
        tellDelegate("renderCancelled", [](RenderDelegate& d) { d.renderCancelled(); });
        return false;
    }
    tellDelegate("renderInfo", [](RenderDelegate& d) { d.renderInfo(); });
    tellDelegate("renderError", [error](RenderDelegate& d) { d.renderError(error); });
    tellDelegate("renderEnd", [result](RenderDelegate& d) { d.renderEnd(result); });
    return result;
}

void RenderBaseTask::delegateThrew(const char* name, const char* what) {
    // Only the first throw is logged; the flag stays set.
    if (mDelegateThrew) return;
    mDelegateThrew = true;
    VELogError("The render delegate's %s threw (%s): the render ends as failed with %d", name, what,
               int(kTaskDelegateThrew));
}

void RenderBaseTask::removeAllWatermark() {
    mWatermarks.clear();
}

}  // namespace Core
}  // namespace Quorvane
