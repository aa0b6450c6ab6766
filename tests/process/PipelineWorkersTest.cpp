// Worker processes of the drawing pipelines: frames come back through their
// slots, and a worker that dies, stalls past a cancel or ends is seen and
// reaped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "tasks/PipelineWorkers.h"

using Quorvane::Core::PipelineWorkers;

namespace {

constexpr size_t kFrameBytes = 64 * 48 * 4;
constexpr long long kFrames = 30;

// Builds a "scene" of kFrames frames, then fills each frame's slot with its
// number; frame `stall` is never answered.
PipelineWorkers::Main filler(long long stall = -1) {
    return [stall](PipelineWorkers::Worker& worker) {
        if (worker.next() != PipelineWorkers::kBuild || worker.next() != 2) return;
        worker.reply(kFrames);
        for (long long frame = worker.next(); frame >= 0; frame = worker.next()) {
            if (frame == stall) pause();
            std::fill(worker.slot(), worker.slot() + kFrameBytes, static_cast<unsigned char>(frame));
            worker.reply(frame);
        }
    };
}

bool filledWith(const unsigned char* rows, long long frame) {
    for (size_t i = 0; i < kFrameBytes; ++i)
        if (rows[i] != static_cast<unsigned char>(frame)) return false;
    return true;
}

}  // namespace

TEST(PipelineWorkers, FramesComeBackThroughEachWorkersSlot) {
    std::atomic<bool> cancelled{false};
    PipelineWorkers workers(3, kFrameBytes, filler());
    ASSERT_EQ(workers.count(), 3);
    for (int k = 0; k < workers.count(); ++k) workers.build(k, 2);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(workers.built(k, kFrames, cancelled)) << k;
    for (long long frame = 0; frame < kFrames; ++frame) {
        const unsigned char* rows = workers.draw(int(frame % 3), frame, cancelled);
        ASSERT_NE(rows, nullptr) << frame;
        EXPECT_TRUE(filledWith(rows, frame)) << frame;
    }
    workers.endAll();
    // Each worker said how much memory it took before it ended.
    EXPECT_GT(workers.peakResidentBytes(), 0);
}

TEST(PipelineWorkers, ASceneOfAnotherLengthIsNotReady) {
    std::atomic<bool> cancelled{false};
    PipelineWorkers workers(1, kFrameBytes, filler());
    for (int k = 0; k < workers.count(); ++k) workers.build(k, 2);
    EXPECT_FALSE(workers.built(0, kFrames + 1, cancelled));
}

TEST(PipelineWorkers, AWorkerThatDiesIsSeenAndReaped) {
    std::atomic<bool> cancelled{false};
    PipelineWorkers::sEndAtFrameForTests = 5;
    PipelineWorkers workers(2, kFrameBytes, filler());
    PipelineWorkers::sEndAtFrameForTests = -1;
    for (int k = 0; k < workers.count(); ++k) workers.build(k, 2);
    ASSERT_TRUE(workers.built(0, kFrames, cancelled));
    ASSERT_TRUE(workers.built(1, kFrames, cancelled));
    EXPECT_NE(workers.draw(0, 4, cancelled), nullptr);
    EXPECT_EQ(workers.draw(0, 5, cancelled), nullptr);
    // Once failed, it stays out; the other still draws.
    EXPECT_EQ(workers.draw(0, 6, cancelled), nullptr);
    const unsigned char* rows = workers.draw(1, 6, cancelled);
    ASSERT_NE(rows, nullptr);
    EXPECT_TRUE(filledWith(rows, 6));
    workers.endAll();
}

TEST(PipelineWorkers, ACancelStopsTheWaitAndAStalledWorkerIsKilled) {
    std::atomic<bool> cancelled{false};
    PipelineWorkers workers(1, kFrameBytes, filler(3));
    for (int k = 0; k < workers.count(); ++k) workers.build(k, 2);
    ASSERT_TRUE(workers.built(0, kFrames, cancelled));
    std::thread canceller([&]() {
        usleep(300 * 1000);
        cancelled = true;
    });
    EXPECT_EQ(workers.draw(0, 3, cancelled), nullptr);
    canceller.join();
    // The stalled worker never says goodbye: it is killed and reaped.
    workers.endAll();
    EXPECT_EQ(workers.peakResidentBytes(), 0);
}
