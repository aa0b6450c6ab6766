/*
 * Runs small tasks on a thread pool to check what clearing, stopping and restarting do to running
 * and queued work. Tasks report through atomics captured by reference, which the test thread polls
 * with a time limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

#include "media/ThreadPool.h"

using namespace Quorvane::Core;

namespace {

// Polls for up to 2000 waits of 5 ms, about 10 s, then evaluates the condition once more for the
// result.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return condition();
}

TEST(ThreadPoolTest, ClearingTheQueueLetsRunningTasksFinish) {
    ThreadPool pool;
    pool.start();
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<bool> release{false};
    std::atomic<int> queuedRuns{0};
    for (int i = 0; i < 3; ++i)
        pool.addTask([&] {
            ++started;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++finished;
        });
    // Once all three have started, clearing the queue can't drop them. They must also occupy the
    // whole pool, or the ten tasks below could run before removal.
    ASSERT_TRUE(eventually([&] { return started == 3; }));
    for (int i = 0; i < 10; ++i) pool.addTask([&] { ++queuedRuns; });
    pool.removeAllTask();
    release = true;
    ASSERT_TRUE(eventually([&] { return finished == 3; }));
    // Absence can't be polled for, so a fixed wait gives leftover tasks time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(queuedRuns.load(), 0);

    // The pool still serves new tasks.
    pool.addTask([&] { ++queuedRuns; });
    EXPECT_TRUE(eventually([&] { return queuedRuns == 1; }));
}

TEST(ThreadPoolTest, StopWithoutStartReturnsAtOnce) {
    ThreadPool pool;
    pool.stop();
    EXPECT_FALSE(pool.isRunning());
}

TEST(ThreadPoolTest, TaskAddedAfterStopRunsAfterTheNextStart) {
    ThreadPool pool;
    pool.start();
    std::atomic<int> runs{0};
    pool.addTask([&] { ++runs; });
    ASSERT_TRUE(eventually([&] { return runs == 1; }));
    pool.stop();
    // A task added while stopped stays queued until the next start.
    pool.addTask([&] { ++runs; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs.load(), 1);
    pool.start();
    EXPECT_TRUE(eventually([&] { return runs == 2; }));
}

}  // namespace
