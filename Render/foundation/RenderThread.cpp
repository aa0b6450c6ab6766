#include "foundation/RenderThread.h"

#include "common/CNumbers.h"
#include "log/corelog.h"

// Lock order: mSlotFree, then mRunLock, then mQueueLock. The worker holds
// mRunLock while it runs a queued task, so a task that queues, asks or clears
// takes only mQueueLock and keeps the order.

namespace Quorvane {
namespace Core {

void RenderThreadStart::markStarted() {
    thread = pthread_self();
    started.signal(1);
    ready.store(true);
}

void RenderThreadStart::waitForStart() {
    if (ready.load()) return;
    // Pass the single start post on, so every early waiter gets through.
    started.wait();
    started.signal(1);
}

RenderThread::RenderThread() {
    mStart = new RenderThreadStart;
    mStart->owner = this;
    mThread = new std::thread(threadFunctionS, mStart);
}

RenderThread::~RenderThread() {
    mStop.store(true);
    mWork.signal(1);
    threadJoin();
    delete mThread;
    mThread = nullptr;
    delete mStart;
    mStart = nullptr;
    // Tasks still queued or in the slot are destroyed unrun with the members.
}

void RenderThread::threadFunctionS(RenderThreadStart* start) {
    // The engine's own threads write and read numbers with a point.
    const CNumericScope cNumbers;
    start->markStarted();
    start->owner->run();
}

void RenderThread::run() {
    for (;;) {
        if (mStop.load()) return;
        mWork.wait();

        if (mSyncPending.load()) {
            Task task = std::move(mSyncTask);
            mSyncTask = nullptr;
            mSyncPending.store(false);
            task();
            task = nullptr;
            mDone.signal(1);
            mSlotFree.signal(1);
            continue;
        }

        Task task;
        mQueueLock.wait();
        if (!mQueue.empty()) {
            task = std::move(mQueue.front().first);
            mQueue.pop_front();
        }
        mQueueLock.signal(1);
        if (!task) continue;

        mRunLock.wait();
        task();
        mRunLock.signal(1);
    }
}

bool RenderThread::onWorker() const {
    return pthread_equal(pthread_self(), mStart->thread) != 0;
}

void RenderThread::async(const std::function<void()>& task, bool discardable) {
    if (!task) {
        VELogError("RenderThread::async: empty task ");
        return;
    }
    mQueueLock.wait();
    mQueue.emplace_back(task, discardable);
    mQueueLock.signal(1);
    mWork.signal(1);
}

void RenderThread::sync(const std::function<void()>& task) {
    if (!task) {
        VELogError("RenderThread::sync: empty task ");
        return;
    }
    mStart->waitForStart();
    if (onWorker()) {
        task();
        return;
    }
    mSyncLock.wait();
    mSlotFree.wait();
    mSyncTask = task;
    mSyncPending.store(true);
    mWork.signal(1);
    mDone.wait();
    mSyncLock.signal(1);
}

void RenderThread::clearAsyncQueue(bool waitForRunning) {
    mStart->waitForStart();
    // A task running on the worker must not wait for itself.
    const bool takeRunLock = waitForRunning && !onWorker();
    Queue kept;
    Queue dropped;
    if (takeRunLock) mRunLock.wait();
    mQueueLock.wait();
    for (auto& entry : mQueue) {
        (entry.second ? dropped : kept).push_back(std::move(entry));
    }
    mQueue.swap(kept);
    mQueueLock.signal(1);
    if (takeRunLock) mRunLock.signal(1);
}

void RenderThread::clearAllTask() {
    mStart->waitForStart();
    Queue dropped;
    if (onWorker()) {
        mQueueLock.wait();
        mQueue.swap(dropped);
        mQueueLock.signal(1);
        // A caller blocked in sync whose task is dropped here is let go.
        if (mSyncPending.load()) {
            mSyncTask = nullptr;
            mSyncPending.store(false);
            mDone.signal(1);
            mSlotFree.signal(1);
        }
        return;
    }
    mSlotFree.wait();
    mSyncTask = nullptr;
    mRunLock.wait();
    mQueueLock.wait();
    mQueue.swap(dropped);
    mQueueLock.signal(1);
    mRunLock.signal(1);
    mSlotFree.signal(1);
}

bool RenderThread::hasAsyncTasks() {
    mQueueLock.wait();
    const bool any = !mQueue.empty();
    mQueueLock.signal(1);
    return any;
}

bool RenderThread::hasTask() { return hasAsyncTasks(); }

pthread_t RenderThread::getThreadID() {
    mStart->waitForStart();
    return mStart->thread;
}

void RenderThread::threadJoin() {
    if (mThread && mThread->joinable() && mThread->get_id() != std::this_thread::get_id()) {
        mThread->join();
    }
}

pthread_t RenderThreadGetThreadID() { return pthread_self(); }

}  // namespace Core
}  // namespace Quorvane
