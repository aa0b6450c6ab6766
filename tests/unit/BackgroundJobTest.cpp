/*
 * Checks that BackgroundJob runs the jobs given to start one at a time, in order and off the
 * calling thread, and that its destructor blocks until a running job ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "media/BackgroundJob.h"

using namespace Quorvane::Core;

namespace {

TEST(BackgroundJob, JobsRunOneAfterAnotherOffTheCallersThread) {
    BackgroundJob worker;
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    std::thread::id where;
    for (int i = 0; i < 3; ++i) {
        worker.start([&, i]() {
            // fetch_add returns the count before the increment, so a nonzero result means another
            // job has not finished yet.
            if (running.fetch_add(1) != 0) overlapped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            order.push_back(i);
            where = std::this_thread::get_id();
            running.fetch_sub(1);
        });
    }
    // The results are plain variables written by the jobs, so they are read only after this.
    worker.wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(overlapped);
    EXPECT_NE(where, std::this_thread::get_id());
}

TEST(BackgroundJob, DestructionWaitsForTheRunningJob) {
    bool done = false;
    {
        BackgroundJob worker;
        worker.start([&done]() {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done = true;
        });
    }
    EXPECT_TRUE(done);
    BackgroundJob unused;  // never started: no thread to end
}

}  // namespace
