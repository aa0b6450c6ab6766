/*
 * Hands jobs to one worker thread through a single slot, mJob, guarded by mMutex. A filled slot
 * also means busy, so start(), wait() and the destructor wait for it to empty.
 */
#include "media/BackgroundJob.h"

#include <system_error>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

BackgroundJob::~BackgroundJob() {
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this]() { return !mJob; });
        // Set only once the slot is empty, so run() leaves without dropping a job.
        mStopping = true;
    }
    mChanged.notify_all();
    if (mThread.joinable()) mThread.join();
}

void BackgroundJob::start(std::function<void()> job) {
    if (!job) return;
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this]() { return !mJob; });
    if (!mThread.joinable()) {
        try {
            mThread = std::thread([this]() { run(); });
        } catch (const std::system_error& error) {
            VELogWarn("BackgroundJob: no thread (%s); the job runs here", error.what());
            lock.unlock();
            job();
            return;
        }
    }
    mJob = std::move(job);
    lock.unlock();
    mChanged.notify_all();
}

void BackgroundJob::wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [this]() { return !mJob; });
}

void BackgroundJob::run() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mChanged.wait(lock, [this]() { return mJob || mStopping; });
        if (!mJob) return;
        // Runs a copy outside the lock and leaves mJob set meanwhile, since waiters take an empty
        // slot for finished work.
        std::function<void()> job = mJob;
        lock.unlock();
        job();
        lock.lock();
        mJob = nullptr;
        mChanged.notify_all();
    }
}

}  // namespace Core
}  // namespace Quorvane
