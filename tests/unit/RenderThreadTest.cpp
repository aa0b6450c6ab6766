/*
 * Drives a worker thread and its counting semaphore from several threads and checks task order,
 * clearing, shutdown and thread identity. Many tests first park the worker, either in a task that
 * waits on a gate semaphore or through a held synchronous call, so the queue can be filled while
 * nothing is taken from it. They then open the gate, drain the queue with one last task and
 * compare the recorded events. The gate must open before a test joins a thread that depends on the
 * worker, or the test hangs.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RenderThread.h"
#include "foundation/Semaphore.h"

using Quorvane::Core::RenderThread;
using Quorvane::Core::RenderThreadGetThreadID;
using Quorvane::Core::RenderThreadStart;
using Quorvane::Core::Semaphore;

namespace {

class ProbedSemaphore : public Semaphore {
public:
    using Semaphore::Semaphore;
    int value() {
        // Stays -1 if the count cannot be read, which matches no count the tests expect.
        int v = -1;
        sem_getvalue(mSem, &v);
        return v;
    }
};

// Exposes the worker's state so a test can wait for a given interleaving.
class ProbedRenderThread : public RenderThread {
public:
    bool syncPending() const { return mSyncPending.load(); }
    // Stays readable while the base destructor joins the worker.
    const std::atomic<bool>* stopFlag() const { return &mStop; }
};

// Event log shared by the worker and the test threads. Readers get a copy made under the mutex, so
// they can search it while tasks still append.
class Recorder {
public:
    void add(const std::string& s) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(s);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }
    std::vector<std::string> without(const std::string& s) {
        auto v = events();
        v.erase(std::remove(v.begin(), v.end(), s), v.end());
        return v;
    }
    size_t size() { return events().size(); }

private:
    std::mutex mMutex;
    std::vector<std::string> mEvents;
};

// Has no timeout: a condition that never comes true hangs the test instead of failing it.
template <class F>
void waitUntil(F condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Gives other threads a chance to reach their blocking call (not a check).
void letOthersRun() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// Waits until every task queued so far has been taken and run.
void drain(RenderThread& rt) {
    Semaphore finished(0);
    // Queued last and as non-discardable (false), so it runs after the earlier tasks and
    // clearAsyncQueue() would keep it. On the worker itself, the wait below would block the thread
    // that has to signal.
    rt.async([&finished] { finished.signal(1); }, false);
    finished.wait();
}

// Blocks the worker inside a synchronous task until release() is called.
class WorkerHold {
public:
    // sync() blocks its caller until the task ends, so a helper thread makes the call. The
    // constructor returns once the task is running; from then on the worker takes nothing from the
    // queue.
    explicit WorkerHold(RenderThread& rt) {
        mCaller = std::thread([this, &rt] {
            rt.sync([this] {
                mEntered.signal(1);
                mGate.wait();
            });
        });
        mEntered.wait();
    }
    // Must be called once before destruction, since destroying a std::thread that is still
    // joinable terminates the program.
    void release() {
        mGate.signal(1);
        mCaller.join();
    }

private:
    Semaphore mEntered{0};
    Semaphore mGate{0};
    std::thread mCaller;
};

TEST(Semaphore, SignalPostsExactlyN) {
    // Pairs of argument and resulting count: signal(-1) posts nothing and leaves 0, signal(3)
    // leaves 3.
    const std::pair<int, int> cases[] = {{0, 0}, {-1, 0}, {1, 1}, {3, 3}};
    for (const auto& c : cases) {
        ProbedSemaphore s(0);
        s.signal(c.first);
        EXPECT_EQ(s.value(), c.second) << "signal(" << c.first << ")";
        for (int i = 0; i < c.second; ++i) s.wait();
        EXPECT_EQ(s.value(), 0);
    }
    ProbedSemaphore lock(1);
    EXPECT_EQ(lock.value(), 1);
    lock.wait();
    EXPECT_EQ(lock.value(), 0);
}

TEST(Semaphore, WaitIsNotEndedByInterruptions) {
    struct sigaction action {};
    // An empty handler is needed: the default action of SIGUSR1 would end the process, and an
    // ignored signal would not interrupt the wait.
    action.sa_handler = +[](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: sem_wait returns EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);

    Semaphore s(0);
    std::atomic<bool> started{false}, passed{false};
    std::thread waiter([&] {
        started = true;
        s.wait();
        passed = true;
    });
    waitUntil([&] { return started.load(); });
    // The started flag is set just before the wait, so the first signals may come too early.
    // Twenty of them, 2 ms apart, make it likely that some hit the blocked call.
    for (int i = 0; i < 20; ++i) {
        pthread_kill(waiter.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(passed.load());
    s.signal(1);
    waiter.join();
    EXPECT_TRUE(passed.load());
}

TEST(Semaphore, UncreatableCountNeitherBlocksNorCrashes) {
    // ULONG_MAX is more than a POSIX semaphore can hold, so none is created; signal and wait must
    // then simply return.
    Semaphore s(ULONG_MAX);
    s.signal(2);
    s.wait();
}

TEST(RenderThread, AsyncTasksRunInOrderOnWorker) {
    RenderThread rt;
    Recorder rec;
    pthread_t ids[3];
    // Only the task with i = 1 is non-discardable. The flag must not change the order, so the
    // events still read a, b, c.
    for (int i = 0; i < 3; ++i) {
        rt.async(
            [&rec, &ids, i] {
                rec.add(std::string(1, char('a' + i)));
                ids[i] = RenderThreadGetThreadID();
            },
            i != 1);
    }
    // The worker writes ids without a lock; the semaphore in drain() orders those writes before
    // the reads below.
    drain(rt);
    EXPECT_EQ(rec.events(), (std::vector<std::string>{"a", "b", "c"}));
    for (pthread_t id : ids) {
        EXPECT_TRUE(pthread_equal(id, rt.getThreadID()));
        EXPECT_FALSE(pthread_equal(id, pthread_self()));
    }
    EXPECT_FALSE(rt.hasAsyncTasks());
    EXPECT_FALSE(rt.hasTask());
}

TEST(RenderThread, HasAsyncTasksWhileQueued) {
    RenderThread rt;
    WorkerHold hold(rt);
    // The held synchronous task is running but does not count as an async one.
    EXPECT_FALSE(rt.hasAsyncTasks());
    rt.async([] {}, true);
    EXPECT_TRUE(rt.hasAsyncTasks());
    EXPECT_TRUE(rt.hasTask());
    hold.release();
    drain(rt);
    EXPECT_FALSE(rt.hasAsyncTasks());
}

TEST(RenderThread, SyncRunsBeforeEarlierQueuedTasks) {
    ProbedRenderThread rt;
    Recorder rec;
    Semaphore entered(0), gate(0);
    rt.async(
        [&] {
            rec.add("A");
            entered.signal(1);
            gate.wait();
        },
        true);
    entered.wait();
    rt.async([&] { rec.add("B"); }, true);
    rt.async([&] { rec.add("C"); }, false);

    std::thread caller([&] {
        rt.sync([&] { rec.add("S"); });
        rec.add("returned");
    });
    // The gate opens only once S is pending; otherwise the worker could take B before S arrives.
    waitUntil([&] { return rt.syncPending(); });
    gate.signal(1);
    caller.join();
    drain(rt);

    // The running task is not interrupted; the synchronous one goes next.
    EXPECT_EQ(rec.without("returned"), (std::vector<std::string>{"A", "S", "B", "C"}));
    // The caller records "returned" on its own thread, possibly between B and C, so only its place
    // after S is certain.
    const auto events = rec.events();
    EXPECT_LT(std::find(events.begin(), events.end(), "S"),
              std::find(events.begin(), events.end(), "returned"));
}

TEST(RenderThread, SyncOnWorkerRunsInline) {
    RenderThread rt;
    Recorder rec;
    rt.async(
        [&] {
            rec.add("outer");
            // On the worker, sync() must run the task at once: waiting for a queued one would
            // block the only thread able to run it.
            rt.sync([&] { rec.add("inner"); });
            rec.add("outer-end");
        },
        false);
    // May run before or after the outer task, so only the number of "nested" events is checked.
    rt.sync([&] { rt.sync([&] { rec.add("nested"); }); });
    drain(rt);
    auto events = rec.events();
    EXPECT_EQ(rec.without("nested"), (std::vector<std::string>{"outer", "inner", "outer-end"}));
    EXPECT_EQ(std::count(events.begin(), events.end(), "nested"), 1);
}

TEST(RenderThread, ClearAsyncQueueKeepsOnlyNonDiscardable) {
    for (bool waitForRunning : {false, true}) {
        RenderThread rt;
        Recorder rec;
        // Each queued task holds a copy, so the count returns to 1 only when all three tasks, run
        // or dropped, are destroyed.
        auto token = std::make_shared<int>(0);
        WorkerHold hold(rt);
        rt.async([&rec, token] { rec.add("first"); }, true);
        rt.async([&rec, token] { rec.add("second"); }, false);
        rt.async([&rec, token] { rec.add("third"); }, true);
        // The worker is still held in a synchronous task that ends only with release() below, so
        // the call must return here even with true.
        rt.clearAsyncQueue(waitForRunning);
        EXPECT_TRUE(rt.hasAsyncTasks());
        hold.release();
        drain(rt);
        EXPECT_EQ(rec.events(), (std::vector<std::string>{"second"})) << waitForRunning;
        EXPECT_EQ(token.use_count(), 1) << "dropped tasks are destroyed";
    }
}

TEST(RenderThread, ClearAsyncQueueFromTaskOnWorker) {
    RenderThread rt;
    Recorder rec;
    WorkerHold hold(rt);
    rt.async(
        [&] {
            rt.clearAsyncQueue(true);  // must not wait for itself
            rec.add(rt.hasAsyncTasks() ? "cleared, more" : "cleared, none");
        },
        false);
    rt.async([&] { rec.add("d1"); }, true);
    rt.async([&] { rec.add("kept"); }, false);
    rt.async([&] { rec.add("d2"); }, true);
    hold.release();
    drain(rt);
    EXPECT_EQ(rec.events(), (std::vector<std::string>{"cleared, more", "kept"}));
}

TEST(RenderThread, TaskQueueingWhileAnotherThreadClearsDoesNotDeadlock) {
    RenderThread rt;
    Recorder rec;
    Semaphore entered(0), gate(0);
    rt.async(
        [&] {
            entered.signal(1);
            gate.wait();
            // Queues from the worker while the clearer may be waiting for this very task to end.
            // If the clear kept the queue locked during that wait, neither thread could go on.
            rt.async([&] { rec.add("requeued"); }, false);
            rec.add(rt.hasAsyncTasks() ? "queued" : "empty");
        },
        false);
    entered.wait();
    std::thread clearer([&] { rt.clearAsyncQueue(true); });
    letOthersRun();
    gate.signal(1);
    clearer.join();
    drain(rt);
    EXPECT_EQ(rec.events(), (std::vector<std::string>{"queued", "requeued"}));
}

TEST(RenderThread, ClearAllTaskLetsPendingSyncRunFirst) {
    ProbedRenderThread rt;
    Recorder rec;
    auto token = std::make_shared<int>(0);
    Semaphore entered(0), gate(0);
    rt.async(
        [&] {
            rec.add("A");
            entered.signal(1);
            gate.wait();
        },
        true);
    entered.wait();
    rt.async([&rec, token] { rec.add("B"); }, false);
    rt.async([&rec, token] { rec.add("C"); }, true);

    std::thread caller([&] { rt.sync([&] { rec.add("S"); }); });
    waitUntil([&] { return rt.syncPending(); });

    size_t ranBeforeClearReturned = 0;
    bool queueEmpty = false;
    std::thread clearer([&] {
        rt.clearAllTask();
        // Counts what ran before the clear returned. If A and S were recorded by then and B
        // follows, the difference is 3 - 2 = 1, the most allowed.
        ranBeforeClearReturned = rec.size();
        queueEmpty = !rt.hasAsyncTasks();
    });
    letOthersRun();
    gate.signal(1);
    caller.join();
    clearer.join();
    drain(rt);

    const auto events = rec.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "A");
    EXPECT_EQ(events[1], "S");
    // Queued tasks keep their order; at most the one the worker had already
    // taken runs after the clear.
    const std::vector<std::string> rest(events.begin() + 2, events.end());
    EXPECT_TRUE(rest.empty() || rest == std::vector<std::string>{"B"} ||
                rest == (std::vector<std::string>{"B", "C"}));
    EXPECT_LE(events.size() - ranBeforeClearReturned, 1u);
    EXPECT_TRUE(queueEmpty);
    EXPECT_EQ(token.use_count(), 1);
}

TEST(RenderThread, ClearAllTaskOnWorkerLetsPendingSyncCallerGo) {
    ProbedRenderThread rt;
    Recorder rec;
    Semaphore entered(0), gate(0);
    rt.async(
        [&] {
            entered.signal(1);
            gate.wait();
            // The worker cannot run S while it is inside this task, so the clear has to drop S and
            // release its caller.
            rt.clearAllTask();
            rec.add("cleared");
        },
        false);
    entered.wait();
    rt.async([&] { rec.add("B"); }, false);
    std::thread caller([&] {
        rt.sync([&] { rec.add("S"); });
        rec.add("returned");
    });
    waitUntil([&] { return rt.syncPending(); });
    gate.signal(1);
    caller.join();  // the dropped synchronous call returns
    drain(rt);
    auto events = rec.events();
    // The worker records "cleared" and the caller "returned" in either order, so the events are
    // sorted first. B and S must be missing.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"cleared", "returned"}));

    // The thread still serves synchronous calls afterwards.
    rt.sync([&] { rec.add("after"); });
    EXPECT_EQ(rec.events().back(), "after");
}

TEST(RenderThread, DestroyingWithQueuedTasksRunsAtMostOne) {
    auto* rt = new ProbedRenderThread;
    auto token = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    Semaphore entered(0), gate(0);
    rt->async(
        [&] {
            entered.signal(1);
            gate.wait();
        },
        false);
    entered.wait();
    for (int i = 0; i < 3; ++i) rt->async([&ran, token] { ++ran; }, i % 2 == 0);

    // Fetched before the deletion starts. Polling it is valid because the destructor cannot finish
    // while the worker is held at the gate.
    const std::atomic<bool>* stop = rt->stopFlag();
    std::thread destroyer([rt] { delete rt; });
    // Without this wait the worker could run all three tasks before the destruction begins.
    waitUntil([stop] { return stop->load(); });
    gate.signal(1);
    destroyer.join();
    EXPECT_LE(ran.load(), 1);
    EXPECT_EQ(token.use_count(), 1) << "tasks left behind are destroyed";
}

TEST(RenderThread, DestroyingIdleThread) {
    for (int i = 0; i < 50; ++i) {
        RenderThread rt;
        // Even rounds destroy the thread right after construction, perhaps before the worker has
        // begun.
        if (i % 2) rt.sync([] {});
    }
}

TEST(RenderThread, ThreadIdAndEmptyTasks) {
    RenderThread rt;
    pthread_t inside{};
    rt.sync([&] { inside = RenderThreadGetThreadID(); });
    EXPECT_TRUE(pthread_equal(inside, rt.getThreadID()));
    EXPECT_FALSE(pthread_equal(inside, pthread_self()));
    EXPECT_TRUE(pthread_equal(RenderThreadGetThreadID(), pthread_self()));

    // Empty tasks are refused rather than run.
    rt.async(std::function<void()>(), false);
    rt.sync(std::function<void()>());
    drain(rt);
}

TEST(RenderThreadStartRecord, SeveralEarlyWaitersAreAllReleased) {
    RenderThreadStart start;
    Semaphore arrived(0);
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            arrived.signal(1);
            start.waitForStart();
            ++passed;
        });
    }
    for (int i = 0; i < 3; ++i) arrived.wait();
    // The waiters signal their arrival before they call waitForStart(), so this pause gives them
    // time to block there.
    letOthersRun();
    pthread_t worker{};
    std::thread marker([&] {
        worker = pthread_self();
        start.markStarted();
    });
    marker.join();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(passed.load(), 3);
    EXPECT_TRUE(start.ready.load());
    EXPECT_TRUE(pthread_equal(start.thread, worker));
    start.waitForStart();  // a late waiter passes too
}

TEST(RenderThread, ConcurrentCallersRightAfterConstruction) {
    // The calls may come before the worker has stored its ID and must wait for it rather than
    // return an unset one. Many rounds give different interleavings a chance.
    for (int i = 0; i < 100; ++i) {
        RenderThread rt;
        pthread_t a{}, b{}, c{};
        std::thread t1([&] { a = rt.getThreadID(); });
        std::thread t2([&] { b = rt.getThreadID(); });
        std::thread t3([&] { rt.sync([&] { c = RenderThreadGetThreadID(); }); });
        t1.join();
        t2.join();
        t3.join();
        ASSERT_TRUE(pthread_equal(a, b));
        ASSERT_TRUE(pthread_equal(a, c));
    }
}

}  // namespace
