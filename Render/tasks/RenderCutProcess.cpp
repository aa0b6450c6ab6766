#include "tasks/RenderCutProcess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "foundation/FileManager.h"
#include "foundation/FlatRecord.h"
#include "foundation/LeftoverFiles.h"
#include "foundation/LiveHandles.h"
#include "log/corelog.h"
#include "tasks/ChildConfinement.h"
#include "tasks/ChildExitSignals.h"
#include "tasks/ChildFork.h"
#include "tasks/ChildHost.h"
#include "tasks/ChildProgram.h"
#include "tasks/LeftoverRecords.h"
#include "tasks/RenderFiles.h"
#include "tasks/RenderProcessSeams.h"

using Quorvane::Core::FlatReader;
using Quorvane::Core::FlatWriter;
using Quorvane::Core::RenderCutTask;
using Quorvane::Core::RenderCutTaskType;
using Quorvane::Core::RenderFiles;
namespace LeftoverFiles = Quorvane::Core::LeftoverFiles;

namespace RenderCutProcess {

std::function<void(int)> shutdown_handler;

void signal_handler(int signal) {
    if (shutdown_handler) shutdown_handler(signal);
}

std::mutex& settingsLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

}  // namespace RenderCutProcess

namespace {

void installChildSignalHandlers() {
    ChildExitSignals::prepare("RenderCut");
    RenderCutProcess::shutdown_handler = ChildExitSignals::exitOnSignal;
    ChildExitSignals::install(RenderCutProcess::signal_handler, SIGTERM);
}

Quorvane::Core::LiveHandles<RenderCutTask>& liveTasks() {
    static auto* tasks = new Quorvane::Core::LiveHandles<RenderCutTask>("cut process task");
    return *tasks;
}

// The live task of the slot; null, logged when the slot holds a value that
// is no live task (released, a stale copy, garbage), otherwise silently.
std::shared_ptr<RenderCutTask> taskIn(const unsigned long* handle, const char* caller) {
    return liveTasks().named(handle, caller);
}

// The child's body, right after the fork or in the program it executed:
// `task` is its own copy, `madeFiles` the record of the files it makes.
[[noreturn]] void runChild(RenderCutTask* task, int madeFiles) {
    const std::string output = task->outputFile();
    VELogInfo("RenderCut Child process started whith pid %d, %s", static_cast<int>(getpid()), output.c_str());
    // A signal that ends the child removes what the cut made beside its output.
    LeftoverFiles::enable();
    const std::vector<std::string> files = RenderFiles::intermediateFiles(output, task->fileTag());
    LeftoverRecords::noteMadeFiles(madeFiles, files);
    for (const std::string& file : files) LeftoverFiles::add(file);
    installChildSignalHandlers();
    if (!Quorvane::Core::ChildConfinement::confineCutChild(*task)) {
        ChildExitSignals::flushOutput();
        ChildFork::exitChild(1);
    }
    RenderCutProcess::render_process_main(task);
}

// The record the child's program reads (see runExecutedChild), written in
// forkChild's copy; -1 when the system has no file for it.
int handOver(const RenderCutTask& task, int madeFiles, int exitNote) {
    FlatWriter handover = ChildProgram::beginForked("cut", madeFiles, exitNote);
    handover.put(task);
    return ChildProgram::seal(handover, "cut", task.outputFile());
}

}  // namespace

RenderCutProcessTask::~RenderCutProcessTask() {
    VELogDebug("RenderCutProcessTask release");
    delete mTask;
}

bool RenderCutProcessTask::startRender() { return mTask && mTask->start(); }

namespace RenderCutProcess {

void render_process_main(RenderCutTask* task) {
    VELogInfo("RenderCut Child process %d start", static_cast<int>(getpid()));
    const unsigned long delay = RenderProcessSeams::instance().startDelayMicros;
    if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
    auto* holder = new RenderCutProcessTask(task);
    if (!task) {
        delete holder;
        ChildExitSignals::flushOutput();
        _exit(-1);
    }
    const bool ok = holder->startRender();
    delete holder;
    ChildExitSignals::flushOutput();
    ChildFork::exitChild(ok ? 0 : 1);
}

void runExecutedChild(FlatReader& handover) {
    const ChildProgram::ForkedChild forked = ChildProgram::readForked(handover);
    auto* task = new RenderCutTask(std::string(), std::string(), Quorvane::Core::kRenderCutVideo);
    handover.get(*task);
    ChildProgram::adoptForked(forked, handover, {});
    runChild(task, forked.madeFiles);
}

}  // namespace RenderCutProcess

int ve_create_render_cut_process(unsigned long* handle, std::string source, std::string output,
                                 RenderCutTaskType type) {
    if (!handle) return -1;
    // Not make_shared: a forked child deletes the task on its own.
    liveTasks().publish(handle,
                        std::shared_ptr<RenderCutTask>(new RenderCutTask(std::move(source), std::move(output), type)));
    return 0;
}

int ve_create_render_cut_process_from_cut_task(unsigned long* handle, RenderCutTask* task) {
    if (!handle) return -1;
    if (!task) {
        *handle = 0;
        return 0;
    }
    liveTasks().adopt(handle, task);
    return 0;
}

int ve_render_cut_process_set_size(unsigned long* handle, int width, int height) {
    std::shared_ptr<RenderCutTask> task = taskIn(handle, "ve_render_cut_process_set_size");
    if (!task) return -1;
    std::lock_guard<std::mutex> lock(RenderCutProcess::settingsLock());
    task->setSize(width, height);
    return 0;
}

int ve_render_cut_process_set_transform(unsigned long* handle, int anchorX, int anchorY, int positionX, int positionY,
                                        float scale, float rotation) {
    std::shared_ptr<RenderCutTask> task = taskIn(handle, "ve_render_cut_process_set_transform");
    if (!task) return -1;
    std::lock_guard<std::mutex> lock(RenderCutProcess::settingsLock());
    task->setAnchor(static_cast<float>(anchorX), static_cast<float>(anchorY));
    task->setPosition(static_cast<float>(positionX), static_cast<float>(positionY));
    task->setScale(scale);
    task->setRotation(rotation);
    return 0;
}

int ve_render_cut_process_set_start_time(unsigned long* handle, float seconds) {
    std::shared_ptr<RenderCutTask> task = taskIn(handle, "ve_render_cut_process_set_start_time");
    if (!task) return -1;
    std::lock_guard<std::mutex> lock(RenderCutProcess::settingsLock());
    task->setStartTime(seconds);
    return 0;
}

int ve_render_cut_process_set_duration(unsigned long* handle, float seconds) {
    std::shared_ptr<RenderCutTask> task = taskIn(handle, "ve_render_cut_process_set_duration");
    if (!task) return -1;
    std::lock_guard<std::mutex> lock(RenderCutProcess::settingsLock());
    task->setDuration(seconds);
    return 0;
}

int ve_render_cut_process_start(unsigned long* handle) {
    std::shared_ptr<RenderCutTask> task = taskIn(handle, "ve_render_cut_process_start");
    if (!task) return -1;
    const std::string output = task->outputFile();
    LeftoverRecords::sweepOnce();
    LeftoverRecords::Record record;
    ChildFork::ExitNote exitNote;
    // The child runs the library's own program right after the fork, unless
    // code of the caller or a test would run in the child (the task's
    // delegate, a seam).
    const bool inProgram = !Quorvane::Core::FileManager::sBeforePlacingForTests && !ChildProgram::path().empty();
    int handover = -1;
    // The child works on its image of the task, taken with no setter under way.
    // The host forks it where it can: this process forks only its host.
    const bool hosted = inProgram && !task->renderDelegate() && ChildHost::ready();
    const pid_t pid = ChildFork::forkChild(
        &RenderCutProcess::settingsLock(),
        [&] {
            for (const std::string& file : RenderFiles::intermediateFiles(output, task->fileTag()))
                record.addFile(file);
            if (inProgram && !task->renderDelegate()) handover = handOver(*task, record.fd(), exitNote.childEnd());
        },
        [&] { return hosted ? ChildHost::start(handover, {record.fd(), exitNote.childEnd()}) : -1; });
    if (pid != 0 && handover >= 0) close(handover);
    if (pid < 0) {
        const int err = errno;
        VELogError("RenderCut Fork process failed with pid : %d, errno: %d %s", static_cast<int>(getpid()), err,
                   strerror(err));
        return 1;
    }
    if (pid == 0) {
        const int noteEnd = exitNote.childEnd();
        exitNote.inChild();
        ChildProgram::execForked(handover, noteEnd, {record.fd()}, "cut", output);
        runChild(task.get(), record.fd());
    }
    exitNote.inParent();
    record.addProcess(pid);
    VELogInfo("RenderCut Child process created with pid : %d, %s", static_cast<int>(pid), output.c_str());
    int status = 0;
    pid_t r;
    while ((r = ChildHost::wait(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid && errno != ECHILD) {
        const int err = errno;
        VELogError("RenderCut Child process %d cannot be waited for, errno: %d %s", static_cast<int>(pid), err,
                   strerror(err));
        return 1;
    }
    status = ChildProgram::judgeExit(exitNote, r == pid, status, "RenderCut", "cut", pid, output);
    VELogInfo("RenderCut Child process exited, pid : %d, exitcode : %d, exitstatus : %d", static_cast<int>(pid),
              WIFEXITED(status) ? 1 : 0, WEXITSTATUS(status));
    if (WIFSIGNALED(status)) VELogWarn("RenderCut Child pid %d killed by %d", static_cast<int>(pid), WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    // A child killed outright removed nothing itself.
    RenderFiles::removeIntermediateFiles(output, task->fileTag());
    VELogInfo("RenderCut Child process exited, pid %d", static_cast<int>(pid));
    return 1;
}

void ve_render_cut_process_release(unsigned long* handle) {
    if (!taskIn(handle, "ve_render_cut_process_release")) return;
    // A start that still runs on the task holds it until it returns.
    liveTasks().withdraw(handle);
}
