// Native API of the image process: a batch of still images rendered through
// filter templates and watermarks (RenderImageTask) in a forked child. The
// caller's handle slot (unsigned long) holds the address of a
// RenderImageProcessData record, 0 when empty. A slot whose value is no live
// record (released through another slot, a stale copy, garbage) is answered
// as an empty one, with an ERROR line naming the call. The start blocks
// until the child has ended; its exit status is the only answer: 0 success,
// 1 failure.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/QVCommon.h"
#include "tasks/RenderDelegate.h"
#include "tasks/Watermark.h"

namespace Quorvane {
namespace Core {
class FlatReader;
class FlatWriter;
class RenderImageTask;
}  // namespace Core
}  // namespace Quorvane

struct RenderImageProcessData {
    RenderImageProcessData(std::vector<std::string> images, std::string output)
        : mImagePaths(std::move(images)), mOutputPath(std::move(output)) {}

    // Parent: the child's pid after the start; child copy: its own pid.
    int mPid = 0;
    std::vector<std::string> mImagePaths;
    std::string mOutputPath;
    std::vector<std::string> mFilterPaths;
    std::vector<Quorvane::Core::Watermark> mWatermarks;
    // Names the files the child writes before it puts each image in place.
    std::string mFileTag;
    // Held by the setters and by the start while it copies the record for
    // the child.
    std::mutex mSettingsLock;
};

namespace Quorvane {
namespace Core {
// The settings of the record but the pid in the record of the program an
// image child executes; flatGet is false when it does not hold them whole.
void flatPut(FlatWriter& record, const RenderImageProcessData& data);
bool flatGet(FlatReader& record, RenderImageProcessData& data);
}  // namespace Core
}  // namespace Quorvane

// The child's task holder; it is not the image task's delegate.
class RenderImageProcessTask : public Quorvane::Core::RenderDelegate {
public:
    // Takes the record; the task is made from its images and output path.
    explicit RenderImageProcessTask(RenderImageProcessData* data);
    ~RenderImageProcessTask() override;
    RenderImageProcessTask(const RenderImageProcessTask&) = delete;
    RenderImageProcessTask& operator=(const RenderImageProcessTask&) = delete;

    void renderStarted() override {}
    void renderUpdate(float) override {}
    void renderEnd(bool) override {}
    void renderCancelled() override {}

    // Adds the filters and watermarks, commits and runs the task; false for a
    // batch without images, output path or filter.
    bool simple();

private:
    RenderImageProcessData* mData;
    Quorvane::Core::RenderImageTask* mTask;
};

namespace RenderImageProcess {

// Called by signal_handler; empty until an image child installs its handler.
extern std::function<void(int)> shutdown_handler;
void signal_handler(int signal);
// The child's body: runs the batch and ends the process with code 0 or 1.
[[noreturn]] void render_process_main(RenderImageProcessData* data);
// The body of the program an image child executes after the fork: takes
// over what the fork handed it (the rest of `handover`) and runs the batch
// as the forked child would; never returns.
[[noreturn]] void runExecutedChild(Quorvane::Core::FlatReader& handover);

}  // namespace RenderImageProcess

VE_EXPORT int ve_create_render_image_process(unsigned long* handle, std::vector<std::string> images,
                                             std::string output);
VE_EXPORT int ve_render_image_process_set_filters(unsigned long* handle, std::vector<std::string> filters);
VE_EXPORT int ve_render_image_process_set_watermarks(unsigned long* handle,
                                                     std::vector<Quorvane::Core::Watermark> watermarks);
VE_EXPORT int ve_render_image_process_add_filter(unsigned long* handle, std::string folder);
VE_EXPORT int ve_render_image_process_add_watermark(unsigned long* handle, std::vector<std::string> files, float x,
                                                    float y, float start, float duration, float scaleX,
                                                    float scaleY);
// 0 when the child rendered the batch; 1 otherwise, also for an empty slot.
VE_EXPORT int ve_render_image_process_start(unsigned long* handle);
VE_EXPORT void ve_render_image_process_release(unsigned long* handle);
