#include "tasks/RenderImageProcess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "foundation/LeftoverFiles.h"
#include "log/corelog.h"
#include "media/MediaUtils.h"
#include "tasks/ChildConfinement.h"
#include "tasks/ChildExitSignals.h"
#include "tasks/ChildFork.h"
#include "tasks/LeftoverRecords.h"
#include "tasks/RenderImageTask.h"
#include "tasks/RenderProcessSeams.h"

using Quorvane::Core::RenderImageTask;
using Quorvane::Core::Watermark;
namespace LeftoverFiles = Quorvane::Core::LeftoverFiles;

namespace RenderImageProcess {

std::function<void(int)> shutdown_handler;

void signal_handler(int signal) {
    if (shutdown_handler) shutdown_handler(signal);
}

}  // namespace RenderImageProcess

namespace {

void installChildSignalHandlers() {
    ChildExitSignals::prepare("RenderImage");
    RenderImageProcess::shutdown_handler = ChildExitSignals::exitOnSignal;
    ChildExitSignals::install(RenderImageProcess::signal_handler, SIGHUP);
}

RenderImageProcessData* record(unsigned long* handle) {
    return handle ? reinterpret_cast<RenderImageProcessData*>(*handle) : nullptr;
}

// `data` is the child's own copy, made before the fork.
[[noreturn]] void runChild(RenderImageProcessData* data, pid_t parentPid) {
    data->mPid = static_cast<int>(getpid());
    VELogInfo("RenderImage Child process started with pid %d, %s", data->mPid, data->mOutputPath.c_str());
    // A signal that ends the child removes what it was writing beside its outputs.
    LeftoverFiles::enable();
    for (const std::string& file : RenderImageTask::partFiles(data->mImagePaths, data->mOutputPath, data->mFileTag))
        LeftoverFiles::add(file);
    installChildSignalHandlers();
    // The parent may have died before the death signal was asked for.
    if (getppid() != parentPid) {
        VELogWarn("RenderImage Child receive signo  pid  %d, signo = %d", data->mPid, SIGHUP);
        ChildExitSignals::flushOutput();
        _exit(1);
    }
    if (!Quorvane::Core::ChildConfinement::confineImageChild(*data)) {
        ChildExitSignals::flushOutput();
        ChildFork::exitChild(1);
    }
    RenderImageProcess::render_process_main(data);
}

}  // namespace

RenderImageProcessTask::RenderImageProcessTask(RenderImageProcessData* data)
    : mData(data), mTask(new RenderImageTask(data->mImagePaths, data->mOutputPath)) {}

RenderImageProcessTask::~RenderImageProcessTask() {
    delete mTask;
    delete mData;
}

bool RenderImageProcessTask::simple() {
    if (mData->mImagePaths.empty() || mData->mOutputPath.empty() || mData->mFilterPaths.empty()) {
        VELogError("Child RenderImagePocessTask invalid %d, %d, %d, %d", mData->mPid,
                   static_cast<int>(mData->mImagePaths.size()), static_cast<int>(mData->mOutputPath.size()),
                   static_cast<int>(mData->mFilterPaths.size()));
        return false;
    }
    mTask->setFileTag(mData->mFileTag);
    for (const std::string& folder : mData->mFilterPaths) mTask->addFilter(folder);
    for (const Watermark& w : mData->mWatermarks) mTask->addWatermark(w);
    mTask->commit();
    return mTask->start();
}

namespace RenderImageProcess {

void render_process_main(RenderImageProcessData* data) {
    VELogInfo("RenderImage Child process %d start", data->mPid);
    const unsigned long delay = RenderProcessSeams::instance().startDelayMicros;
    if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
    // Never destroyed: the process ends right after the batch.
    auto* task = new RenderImageProcessTask(data);
    VELogInfo("Child RenderImageProcessTask simple start %d", data->mPid);
    const bool ok = task->simple();
    ChildExitSignals::flushOutput();
    ChildFork::exitChild(ok ? 0 : 1);
}

}  // namespace RenderImageProcess

int ve_create_render_image_process(unsigned long* handle, std::vector<std::string> images, std::string output) {
    if (!handle) return -1;
    *handle = reinterpret_cast<unsigned long>(new RenderImageProcessData(std::move(images), std::move(output)));
    return 0;
}

int ve_render_image_process_set_filters(unsigned long* handle, std::vector<std::string> filters) {
    RenderImageProcessData* data = record(handle);
    if (!data) return -1;
    std::lock_guard<std::mutex> lock(data->mSettingsLock);
    data->mFilterPaths = std::move(filters);
    return 0;
}

int ve_render_image_process_set_watermarks(unsigned long* handle, std::vector<Watermark> watermarks) {
    RenderImageProcessData* data = record(handle);
    if (!data) return -1;
    std::lock_guard<std::mutex> lock(data->mSettingsLock);
    data->mWatermarks = std::move(watermarks);
    return 0;
}

int ve_render_image_process_add_filter(unsigned long* handle, std::string folder) {
    RenderImageProcessData* data = record(handle);
    if (!data) return -1;
    std::lock_guard<std::mutex> lock(data->mSettingsLock);
    data->mFilterPaths.push_back(std::move(folder));
    return 0;
}

int ve_render_image_process_add_watermark(unsigned long* handle, std::vector<std::string> files, float x, float y,
                                          float start, float duration, float scaleX, float scaleY) {
    RenderImageProcessData* data = record(handle);
    if (!data) return -1;
    std::lock_guard<std::mutex> lock(data->mSettingsLock);
    Watermark w;
    w.mFiles = std::move(files);
    w.mPosition.set(x, y);
    w.mTime.set(start, duration);
    w.mScale.set(scaleX, scaleY);
    data->mWatermarks.push_back(std::move(w));
    return 0;
}

int ve_render_image_process_start(unsigned long* handle) {
    RenderImageProcessData* data = record(handle);
    if (!data) {
        VELogError("ve_render_image_process_start: empty image process handle");
        return 1;
    }
    VELogInfo("Start render image process for output:%s", data->mOutputPath.c_str());
    LeftoverRecords::sweepOnce();
    LeftoverRecords::Record record;
    const pid_t parentPid = getpid();
    const std::string tag = Quorvane::Core::MediaUtils::uniqueFileTag();
    std::unique_ptr<RenderImageProcessData> child;
    std::vector<std::string> parts;
    ChildFork::ExitNote exitNote;
    const pid_t pid = ChildFork::forkChild(&data->mSettingsLock, [&] {
        child.reset(new RenderImageProcessData(data->mImagePaths, data->mOutputPath));
        child->mFilterPaths = data->mFilterPaths;
        child->mWatermarks = data->mWatermarks;
        child->mFileTag = tag;
        parts = RenderImageTask::partFiles(data->mImagePaths, data->mOutputPath, tag);
        for (const std::string& part : parts) record.addFile(part);
    });
    if (pid < 0) {
        const int err = errno;
        VELogError("RenderImage Fork process failed with pid : %d, errno: %d %s", static_cast<int>(getpid()), err,
                   strerror(err));
        return 1;
    }
    if (pid == 0) {
        exitNote.inChild();
        LeftoverRecords::noteMadeFiles(record.fd(), parts);
        runChild(child.release(), parentPid);
    }
    exitNote.inParent();
    record.addProcess(pid);
    child.reset();

    VELogInfo("RenderImage Child process created with pid : %d, %s", static_cast<int>(pid), data->mOutputPath.c_str());
    data->mPid = static_cast<int>(pid);
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid) {
        const int err = errno;
        if (err == ECHILD) {
            // Reaped by the system or another waiter: the code it noted.
            const int code = exitNote.code();
            VELogWarn("RenderImage Child process %d ended without this process waiting for it (SIGCHLD ignored or "
                      "it was reaped elsewhere), its exit code %d",
                      static_cast<int>(pid), code);
            status = code >= 0 ? W_EXITCODE(code, 0) : W_EXITCODE(0, SIGKILL);
        } else {
            VELogError("RenderImage Child process %d cannot be waited for, errno: %d %s", static_cast<int>(pid), err,
                       strerror(err));
            return 1;
        }
    }
    VELogInfo("RenderImage Child process exited, pid : %d, exitcode : %d, exitstatus : %d", static_cast<int>(pid),
              WIFEXITED(status) ? 1 : 0, WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        VELogWarn("CRenderImage hild pid %d killed by %d", static_cast<int>(pid), WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A child killed outright removed nothing itself.
        for (const std::string& part : parts)
            if (unlink(part.c_str()) == 0) VELogInfo("Removed intermediate file %s", part.c_str());
        VELogInfo("RenderImage Child process exited, pid %d", static_cast<int>(pid));
        return 1;
    }
    return 0;
}

void ve_render_image_process_release(unsigned long* handle) {
    RenderImageProcessData* data = record(handle);
    if (!data) return;
    delete data;
    *handle = 0;
}
