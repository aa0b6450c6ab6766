// Native API of the cut process: one RenderCutTask run in a forked child. The
// caller's handle slot (unsigned long) holds the address of the task itself,
// 0 when empty. A slot whose value is no live task (released through another
// slot, a stale copy, garbage) is answered as an empty one, with an ERROR
// line naming the call. The start blocks until the child has ended: 0 when
// the cut succeeded, 1 when it failed, -1 for an empty slot.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "common/QVCommon.h"
#include "tasks/RenderCutTask.h"
#include "tasks/RenderDelegate.h"

// The child's holder of the task (owned); it is not the task's delegate.
class RenderCutProcessTask : public Quorvane::Core::RenderDelegate {
public:
    explicit RenderCutProcessTask(Quorvane::Core::RenderCutTask* task) : mTask(task) {}
    ~RenderCutProcessTask() override;
    RenderCutProcessTask(const RenderCutProcessTask&) = delete;
    RenderCutProcessTask& operator=(const RenderCutProcessTask&) = delete;

    void renderStarted() override {}
    void renderUpdate(float) override {}
    void renderEnd(bool) override {}
    void renderCancelled() override {}

    // False without a task, else the cut's result.
    bool startRender();
    Quorvane::Core::RenderCutTask* renderTask() const { return mTask; }

private:
    Quorvane::Core::RenderCutTask* mTask;
};

namespace RenderCutProcess {

extern std::function<void(int)> shutdown_handler;
void signal_handler(int signal);
[[noreturn]] void render_process_main(Quorvane::Core::RenderCutTask* task);
// The body of the program a cut child executes after the fork: takes over
// what the fork handed it (the rest of `handover`, the task's settings
// among it) and cuts as the forked child would; never returns.
[[noreturn]] void runExecutedChild(Quorvane::Core::FlatReader& handover);
// Held by every setter of a cut task and by the start until it has forked:
// the child's copy of the task holds no half-made setting.
std::mutex& settingsLock();

}  // namespace RenderCutProcess

VE_EXPORT int ve_create_render_cut_process(unsigned long* handle, std::string source, std::string output,
                                           Quorvane::Core::RenderCutTaskType type);
// The slot owns the task from now on (handing the same task over again
// keeps it as it is).
VE_EXPORT int ve_create_render_cut_process_from_cut_task(unsigned long* handle, Quorvane::Core::RenderCutTask* task);
VE_EXPORT int ve_render_cut_process_set_size(unsigned long* handle, int width, int height);
VE_EXPORT int ve_render_cut_process_set_transform(unsigned long* handle, int anchorX, int anchorY, int positionX,
                                                  int positionY, float scale, float rotation);
VE_EXPORT int ve_render_cut_process_set_start_time(unsigned long* handle, float seconds);
VE_EXPORT int ve_render_cut_process_set_duration(unsigned long* handle, float seconds);
VE_EXPORT int ve_render_cut_process_start(unsigned long* handle);
VE_EXPORT void ve_render_cut_process_release(unsigned long* handle);
