// One worker thread with a synchronous slot (the caller blocks until its task
// has run on the worker) and a first-in first-out queue of asynchronous tasks,
// each marked discardable or not.
#pragma once

#include <pthread.h>

#include <atomic>
#include <deque>
#include <functional>
#include <thread>
#include <utility>

#include "foundation/Semaphore.h"

namespace Quorvane {
namespace Core {

class RenderThread;

// Shared between the owner and the worker; the worker marks it once it runs.
struct RenderThreadStart {
    std::atomic<bool> ready{false};
    pthread_t thread{};
    Semaphore started{0};
    RenderThread* owner = nullptr;

    // Called once by the worker.
    void markStarted();
    // Returns once the worker has started; any number of threads may wait.
    void waitForStart();
};

class RenderThread {
public:
    RenderThread();
    virtual ~RenderThread();

    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

    // Queues a copy of the task and returns at once.
    void async(const std::function<void()>& task, bool discardable);
    // Runs the task on the worker and returns after it has run (inline when
    // called on the worker).
    void sync(const std::function<void()>& task);
    // Drops every queued task marked discardable; with waitForRunning, waits
    // until no queued task is running.
    void clearAsyncQueue(bool waitForRunning);
    // Drops every queued task and a pending synchronous task.
    void clearAllTask();
    bool hasAsyncTasks();
    bool hasTask();
    pthread_t getThreadID();
    void threadJoin();

protected:
    using Task = std::function<void()>;
    using Queue = std::deque<std::pair<Task, bool>>;

    static void threadFunctionS(RenderThreadStart* start);
    void run();
    bool onWorker() const;

    RenderThreadStart* mStart = nullptr;
    std::thread* mThread = nullptr;
    Semaphore mDone{0};
    Semaphore mSlotFree{1};
    Semaphore mSyncLock{1};
    Semaphore mQueueLock{1};
    Semaphore mRunLock{1};
    Semaphore mWork{0};
    // Filled while mSyncLock and mSlotFree are held; mSyncPending is set once
    // the slot is filled and cleared when the worker takes it.
    Task mSyncTask;
    std::atomic<bool> mSyncPending{false};
    Queue mQueue;
    std::atomic<bool> mStop{false};
};

pthread_t RenderThreadGetThreadID();

}  // namespace Core
}  // namespace Quorvane
