#include "tasks/RenderImageProcess.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "foundation/FileManager.h"
#include "foundation/FlatRecord.h"
#include "foundation/LeftoverFiles.h"
#include "foundation/LiveHandles.h"
#include "log/corelog.h"
#include "media/MediaUtils.h"
#include "tasks/ChildConfinement.h"
#include "tasks/ChildExitSignals.h"
#include "tasks/ChildFork.h"
#include "tasks/ChildHost.h"
#include "tasks/ChildProgram.h"
#include "tasks/LeftoverRecords.h"
#include "tasks/RenderImageTask.h"
#include "tasks/RenderProcessSeams.h"

using Quorvane::Core::FlatReader;
using Quorvane::Core::FlatWriter;
using Quorvane::Core::RenderImageTask;
using Quorvane::Core::Watermark;
namespace LeftoverFiles = Quorvane::Core::LeftoverFiles;

namespace {

template <class Data, class Visit>
void visitSettings(Data& d, Visit&& visit) {
    visit(d.mImagePaths);
    visit(d.mOutputPath);
    visit(d.mFilterPaths);
    visit(d.mWatermarks);
    visit(d.mFileTag);
}

}  // namespace

void Quorvane::Core::flatPut(FlatWriter& record, const RenderImageProcessData& data) {
    visitSettings(data, [&](const auto& field) { record.put(field); });
}

bool Quorvane::Core::flatGet(FlatReader& record, RenderImageProcessData& data) {
    visitSettings(data, [&](auto& field) { record.get(field); });
    return record.ok();
}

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

// What an image child tells its parent through memory they share: the image
// it reads or draws, and the images it has written. A child that dies is
// then known to have died on an image, and the images not yet written go to
// a new child. The memory is an in-memory file's, so that the program the
// child executes maps it too (anonymous memory where the system has no such
// files: the program then keeps no ledger).
class BatchLedger {
public:
    explicit BatchLedger(std::vector<std::string> paths) : mPaths(std::move(paths)), mOwner(true) {
        mBytes = sizeof(int) + mPaths.size();
        mFd = memfd_create("qv-image-ledger", MFD_CLOEXEC);
        if (mFd >= 0 && ftruncate(mFd, static_cast<off_t>(mBytes)) != 0) {
            close(mFd);
            mFd = -1;
        }
        if (!map(mFd >= 0 ? MAP_SHARED : MAP_SHARED | MAP_ANONYMOUS)) return;
        __atomic_store_n(mCurrent, -1, __ATOMIC_RELEASE);
    }
    // In the program an image child executed: the ledger of `paths` in the
    // file `fd` its maker handed over (left open); unusable when it cannot
    // be mapped.
    BatchLedger(std::vector<std::string> paths, int fd) : mPaths(std::move(paths)), mFd(fd), mOwner(false) {
        mBytes = sizeof(int) + mPaths.size();
        struct stat info;
        if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size == static_cast<off_t>(mBytes)) map(MAP_SHARED);
    }
    ~BatchLedger() {
        if (mCurrent) munmap(mCurrent, mBytes);
        if (mOwner && mFd >= 0) close(mFd);
    }
    BatchLedger(const BatchLedger&) = delete;
    BatchLedger& operator=(const BatchLedger&) = delete;

    // Child side.
    void workingOn(const std::string& path) {
        if (mCurrent) __atomic_store_n(mCurrent, path.empty() ? -1 : indexOf(path), __ATOMIC_RELEASE);
    }
    void written(const std::string& path) {
        const int i = indexOf(path);
        if (i >= 0) __atomic_store_n(&mWritten[i], 1, __ATOMIC_RELEASE);
    }
    // Parent side, once the child has ended.
    int current() const { return mCurrent ? __atomic_load_n(mCurrent, __ATOMIC_ACQUIRE) : -1; }
    const std::string& path(int i) const { return mPaths[(size_t)i]; }
    // The images neither written nor `skipped`, in batch order.
    std::vector<std::string> rest(const std::vector<int>& skipped) const {
        std::vector<std::string> out;
        for (size_t i = 0; i < mPaths.size(); ++i)
            if (!__atomic_load_n(&mWritten[i], __ATOMIC_ACQUIRE) &&
                std::find(skipped.begin(), skipped.end(), (int)i) == skipped.end())
                out.push_back(mPaths[i]);
        return out;
    }
    bool usable() const { return mCurrent != nullptr; }
    // The file of the memory, -1 when it is anonymous.
    int fd() const { return mFd; }
    const std::vector<std::string>& paths() const { return mPaths; }

private:
    bool map(int flags) {
        void* page = mmap(nullptr, mBytes, PROT_READ | PROT_WRITE, flags, flags & MAP_ANONYMOUS ? -1 : mFd, 0);
        if (page == MAP_FAILED) return false;
        mCurrent = static_cast<int*>(page);
        mWritten = static_cast<unsigned char*>(page) + sizeof(int);
        return true;
    }

    // The first image of that path not yet written.
    int indexOf(const std::string& path) const {
        if (!mCurrent) return -1;
        for (size_t i = 0; i < mPaths.size(); ++i)
            if (mPaths[i] == path && !__atomic_load_n(&mWritten[i], __ATOMIC_ACQUIRE)) return (int)i;
        return -1;
    }

    std::vector<std::string> mPaths;
    size_t mBytes = 0;
    int mFd = -1;
    bool mOwner;
    int* mCurrent = nullptr;
    unsigned char* mWritten = nullptr;
};

// In an image child: the ledger of its batch, set right after the fork (or
// by the program it executes).
BatchLedger* gLedger = nullptr;

// Signals of a child that crashed (rather than one that was ended).
bool crashSignal(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
}

Quorvane::Core::LiveHandles<RenderImageProcessData>& liveRecords() {
    static auto* records = new Quorvane::Core::LiveHandles<RenderImageProcessData>("image process record");
    return *records;
}

// The live record of the slot; null, logged when the slot holds a value that
// is no live record (released, a stale copy, garbage), otherwise silently.
std::shared_ptr<RenderImageProcessData> record(const unsigned long* handle, const char* caller) {
    return liveRecords().named(handle, caller);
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
    if (gLedger && gLedger->usable()) {
        const auto workingOn = [](const std::string& path) {
            gLedger->workingOn(path);
            const std::string& crashesOn = RenderProcessSeams::instance().imageCrashesOn;
            if (!crashesOn.empty() && path == crashesOn) {
                signal(SIGSEGV, SIG_DFL);
                raise(SIGSEGV);
            }
        };
        mTask->setPictureNotes(workingOn, [](const std::string& path) { gLedger->written(path); });
    }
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

void runExecutedChild(FlatReader& handover) {
    const ChildProgram::ForkedChild forked = ChildProgram::readForked(handover);
    int ledgerFd = -1;
    std::vector<std::string> ledgerPaths;
    handover.get(ledgerFd);
    handover.get(ledgerPaths);
    handover.get(RenderProcessSeams::instance().imageCrashesOn);
    auto data = std::make_unique<RenderImageProcessData>(std::vector<std::string>(), std::string());
    handover.get(*data);
    ChildProgram::adoptForked(forked, handover, {ledgerFd});
    gLedger = new BatchLedger(std::move(ledgerPaths), ledgerFd);
    LeftoverRecords::noteMadeFiles(forked.madeFiles,
                                   RenderImageTask::partFiles(data->mImagePaths, data->mOutputPath, data->mFileTag));
    runChild(data.release(), forked.parent);
}

}  // namespace RenderImageProcess

int ve_create_render_image_process(unsigned long* handle, std::vector<std::string> images, std::string output) {
    if (!handle) return -1;
    liveRecords().publish(handle, std::make_shared<RenderImageProcessData>(std::move(images), std::move(output)));
    return 0;
}

int ve_render_image_process_set_filters(unsigned long* handle, std::vector<std::string> filters) {
    std::shared_ptr<RenderImageProcessData> data = record(handle, "ve_render_image_process_set_filters");
    if (!data) return -1;
    std::lock_guard<std::mutex> lock(data->mSettingsLock);
    data->mFilterPaths = std::move(filters);
    return 0;
}

int ve_render_image_process_set_watermarks(unsigned long* handle, std::vector<Watermark> watermarks) {
    std::shared_ptr<RenderImageProcessData> data = record(handle, "ve_render_image_process_set_watermarks");
    if (!data) return -1;
    std::lock_guard<std::mutex> lock(data->mSettingsLock);
    data->mWatermarks = std::move(watermarks);
    return 0;
}

int ve_render_image_process_add_filter(unsigned long* handle, std::string folder) {
    std::shared_ptr<RenderImageProcessData> data = record(handle, "ve_render_image_process_add_filter");
    if (!data) return -1;
    std::lock_guard<std::mutex> lock(data->mSettingsLock);
    data->mFilterPaths.push_back(std::move(folder));
    return 0;
}

int ve_render_image_process_add_watermark(unsigned long* handle, std::vector<std::string> files, float x, float y,
                                          float start, float duration, float scaleX, float scaleY) {
    std::shared_ptr<RenderImageProcessData> data = record(handle, "ve_render_image_process_add_watermark");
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

namespace {

// The record the child's program reads (see runExecutedChild), written in
// forkChild's copy; -1 when the system has no file for it.
int handOver(const RenderImageProcessData& child, const BatchLedger& ledger, int madeFiles, int exitNote) {
    FlatWriter handover = ChildProgram::beginForked("image", madeFiles, exitNote);
    handover.put(ledger.fd());
    handover.put(ledger.paths());
    handover.put(RenderProcessSeams::instance().imageCrashesOn);
    handover.put(child);
    return ChildProgram::seal(handover, "image batch", child.mOutputPath);
}

// One child for `images`; its wait status, or -1 when it could not be forked
// or waited for (logged).
int runBatchChild(RenderImageProcessData* data, const std::vector<std::string>& images, BatchLedger* ledger,
                  pid_t& pid) {
    LeftoverRecords::Record record;
    const pid_t parentPid = getpid();
    const std::string tag = Quorvane::Core::MediaUtils::uniqueFileTag();
    std::unique_ptr<RenderImageProcessData> child;
    std::vector<std::string> parts;
    ChildFork::ExitNote exitNote;
    // The child runs the library's own program right after the fork, unless
    // a test runs code of its own in the child.
    const bool inProgram = !Quorvane::Core::FileManager::sBeforePlacingForTests && !ChildProgram::path().empty();
    int handover = -1;
    // The host forks it where it can: this process forks only its host.
    const bool hosted = inProgram && ChildHost::ready();
    pid = ChildFork::forkChild(&data->mSettingsLock, [&] {
        child.reset(new RenderImageProcessData(images, data->mOutputPath));
        child->mFilterPaths = data->mFilterPaths;
        child->mWatermarks = data->mWatermarks;
        child->mFileTag = tag;
        parts = RenderImageTask::partFiles(images, data->mOutputPath, tag);
        for (const std::string& part : parts) record.addFile(part);
        if (inProgram) handover = handOver(*child, *ledger, record.fd(), exitNote.childEnd());
    }, [&] { return hosted ? ChildHost::start(handover, {record.fd(), ledger->fd(), exitNote.childEnd()}) : -1; });
    if (pid != 0 && handover >= 0) close(handover);
    if (pid < 0) {
        const int err = errno;
        VELogError("RenderImage Fork process failed with pid : %d, errno: %d %s", static_cast<int>(getpid()), err,
                   strerror(err));
        return -1;
    }
    if (pid == 0) {
        const int noteEnd = exitNote.childEnd();
        exitNote.inChild();
        ChildProgram::execForked(handover, noteEnd, {record.fd(), ledger->fd()}, "image batch", child->mOutputPath);
        gLedger = ledger;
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
    while ((r = ChildHost::wait(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid && errno != ECHILD) {
        const int err = errno;
        VELogError("RenderImage Child process %d cannot be waited for, errno: %d %s", static_cast<int>(pid), err,
                   strerror(err));
        return -1;
    }
    status = ChildProgram::judgeExit(exitNote, r == pid, status, "RenderImage", "image batch", pid, data->mOutputPath);
    VELogInfo("RenderImage Child process exited, pid : %d, exitcode : %d, exitstatus : %d", static_cast<int>(pid),
              WIFEXITED(status) ? 1 : 0, WEXITSTATUS(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A child killed outright removed nothing itself.
        for (const std::string& part : parts)
            if (unlink(part.c_str()) == 0) VELogInfo("Removed intermediate file %s", part.c_str());
    }
    return status;
}

}  // namespace

int ve_render_image_process_start(unsigned long* handle) {
    std::shared_ptr<RenderImageProcessData> data = record(handle, "ve_render_image_process_start");
    if (!data) {
        if (!handle || *handle == 0) VELogError("ve_render_image_process_start: empty image process handle");
        return 1;
    }
    VELogInfo("Start render image process for output:%s", data->mOutputPath.c_str());
    LeftoverRecords::sweepOnce();
    std::vector<std::string> images;
    {
        std::lock_guard<std::mutex> lock(data->mSettingsLock);
        images = data->mImagePaths;
    }
    BatchLedger ledger(images);
    // Images a crashed child died on: left out of the next child's batch.
    std::vector<int> lost;
    int result = 0;
    while (true) {
        pid_t pid = 0;
        ledger.workingOn(std::string());
        const int status = runBatchChild(data.get(), images, &ledger, pid);
        if (status < 0) {
            result = 1;
            break;
        }
        const int current = ledger.current();
        if (WIFSIGNALED(status)) {
            if (current >= 0)
                VELogWarn("RenderImage child pid %d killed by %d while working on %s", static_cast<int>(pid),
                          WTERMSIG(status), ledger.path(current).c_str());
            else
                VELogWarn("RenderImage child pid %d killed by %d", static_cast<int>(pid), WTERMSIG(status));
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
        VELogInfo("RenderImage Child process exited, pid %d", static_cast<int>(pid));
        result = 1;
        // A child that crashed on an image: the images not yet written go on
        // in a new child, without that one.
        if (!WIFSIGNALED(status) || !crashSignal(WTERMSIG(status)) || current < 0 ||
            std::find(lost.begin(), lost.end(), current) != lost.end())
            break;
        VELogError("Image %s cannot be read as a picture: the image child died on it; nothing is written for it",
                   ledger.path(current).c_str());
        lost.push_back(current);
        images = ledger.rest(lost);
        if (images.empty()) break;
    }
    return result;
}

void ve_render_image_process_release(unsigned long* handle) {
    if (!record(handle, "ve_render_image_process_release")) return;
    // A start that still runs on the record holds it until it returns.
    liveRecords().withdraw(handle);
}
