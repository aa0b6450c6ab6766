// Abstract task: the render, image and cut tasks share its observer, its GL
// context and render context slots and its lists of filters, watermarks and
// sticker projects.
#pragma once

#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/QVCommon.h"
#include "gl/GLBase.h"
#include "gl/GLContext.h"
#include "tasks/RenderDelegate.h"
#include "tasks/TaskResult.h"
#include "tasks/Watermark.h"

namespace Quorvane {
namespace Core {

class Config;
class RenderContext;
class CameraTemplateManager;
class Semaphore;
class StickerManager;

class VE_EXPORT RenderBaseTask : public GLBase {
public:
    RenderBaseTask() = default;
    // Frees the lists only: sticker projects and the context belong to the
    // concrete task.
    ~RenderBaseTask() override;

    RenderBaseTask(const RenderBaseTask&) = delete;
    RenderBaseTask& operator=(const RenderBaseTask&) = delete;

    // Creates the render context when the task has one to create.
    virtual void commit() = 0;
    // Runs the whole task on the calling thread; true when the output was produced.
    virtual bool start() = 0;
    // Whether the frame loop is running (any thread).
    virtual bool isRendering() = 0;
    // Asks the frame loop to stop after the current frame (any thread).
    virtual void cancel() = 0;

    // Not owned; may be null.
    void setRenderDelegate(RenderDelegate* delegate);
    RenderDelegate* renderDelegate() const { return mDelegate; }

    // Appends (folder, new id) and returns the id; nothing is loaded now.
    std::string addFilter(const std::string& folder);
    // Removes the first entry with that id; an unknown id changes nothing.
    void removeFilter(const std::string& id);
    void removeAllFilter();

    // Appends (watermark, new id) and returns the id.
    std::string addWatermark(Watermark watermark);
    // Removes the first entry with that id; an unknown id changes nothing.
    void removeWatermark(const std::string& id);
    void removeAllWatermark();

    // Stickers over the main composition of the render context, so after
    // commit (until the render's frame loop ends; later calls are refused): the template folder's project is kept for the task's life and
    // added disabled at the top of the sticker group. The sticker id, or ""
    // when no sticker could be built (the project is kept all the same).
    std::string addSticker(const std::string& folder);
    // Queued; the sticker leaves at the next frame boundary.
    void removeSticker(const std::string& id);
    void removeAllSticker();

    RenderContext* context() { return mContext; }

    const std::vector<std::pair<std::string, std::string>>& filters() const { return mFilters; }
    const std::vector<std::pair<Watermark, std::string>>& watermarks() const { return mWatermarks; }

protected:
    // The delegate's closing calls of a render or cut: progress 1.0, then
    // renderCancelled when cancelled, else renderInfo, renderError(error) and
    // renderEnd(result). The result, false when cancelled.
    bool reportFinish(bool result, bool cancelled, int error);
    // Calls the delegate, when there is one: what the call throws is caught
    // and logged (the first time) and ends the task as failed
    // (delegateThrew()).
    template <class Call>
    void tellDelegate(const char* name, const Call& call) noexcept {
        if (!mDelegate) return;
        try {
            call(*mDelegate);
        } catch (const std::exception& e) {
            delegateThrew(name, e.what());
        } catch (...) {
            delegateThrew(name, "not a std::exception");
        }
    }
    bool delegateThrew() const { return mDelegateThrew; }
    void clearDelegateThrew() { mDelegateThrew = false; }
    // Deletes the render context (its GL context current) while no sticker
    // call runs; its sticker and camera managers, closed, stay until the
    // task is destroyed, so that a pointer the caller kept refuses calls
    // instead of touching freed memory. A scene held by holdScene() is let
    // go first.
    void deleteContext();
    // Takes the render context's draw lock while this thread changes the
    // scene before its frame loop, so that sticker calls of other threads
    // wait; letSceneGo() lets it go.
    void holdScene();
    void letSceneGo();
    // Whether a sticker was added (other threads may add one at any time).
    bool hasStickers();

    GLContext* mGLContext = nullptr;
    RenderContext* mContext = nullptr;
    RenderDelegate* mDelegate = nullptr;
    // (folder, id) in call order.
    std::vector<std::pair<std::string, std::string>> mFilters;
    // (watermark, id) in call order.
    std::vector<std::pair<Watermark, std::string>> mWatermarks;
    // Projects of added stickers; deleted by the concrete task.
    std::vector<Config*> mStickerConfigs;

private:
    void delegateThrew(const char* name, const char* what);

    bool mDelegateThrew = false;
    // Held by the task's sticker calls and by deleteContext().
    std::mutex mContextLock;
    // The draw lock holdScene() took, or null.
    Semaphore* mHeldScene = nullptr;
    // Closed sticker managers of ended renders; deleted with the task.
    std::vector<StickerManager*> mClosedStickerManagers;
    // Closed camera managers of ended renders; deleted with the task.
    std::vector<CameraTemplateManager*> mClosedCameraManagers;
};

}  // namespace Core
}  // namespace Quorvane
