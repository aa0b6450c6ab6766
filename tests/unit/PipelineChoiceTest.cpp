#include <gtest/gtest.h>

#include "tasks/FramePipelines.h"

using namespace Quorvane::Core;

// The engine's choice adds a pipeline only while setting them all up costs
// at most the share of what one pipeline spends on the whole job.
TEST(PipelineChoice, AddedPipelinesStayWithinTheCpuShare) {
    const struct {
        double setUp, frameCpu;
        long long frames;
        int added;
    } cases[] = {
        // 0.5 s to set up, 13 ms a frame: 750 frames take 10.2 s on one,
        // 8 % of it is 0.82 s, room for one more.
        {0.5, 0.013, 750, 1},
        // A long job leaves room for several.
        {0.5, 0.013, 7500, 15},
        // 75 frames: one pipeline's own set-up is most of the job.
        {0.5, 0.013, 75, 0},
        // Nothing measured: none.
        {0.0, 0.013, 750, 0},
        {0.5, 0.0, 750, 0},
        {0.5, 0.013, 1, 0},
    };
    for (const auto& c : cases) {
        const int added = FramePipelines::addedWithinCpuShare(c.setUp, c.frameCpu, c.frames, 0.08);
        EXPECT_EQ(added, c.added) << c.setUp << " " << c.frameCpu << " " << c.frames;
        // What they add stays within the share.
        const double one = c.setUp + c.frameCpu * double(c.frames > 1 ? c.frames - 1 : 0);
        EXPECT_LE(added * c.setUp, 0.08 * one + 1e-12);
    }
}

// Each added pipeline decodes every picture of the videos again: that work,
// a frame at a time over the whole job, counts beside its set-up.
TEST(PipelineChoice, RepeatedDecodingCountsForEveryFrame) {
    const struct {
        double setUp, frameCpu, decodeCpu;
        long long frames;
        int added;
    } cases[] = {
        // A 1080p segment: 80 ms a frame, a quarter of it decoding; one more
        // pipeline would add a quarter of the job.
        {0.6, 0.080, 0.020, 120, 0},
        {0.6, 0.080, 0.020, 9000, 0},
        // A heavy scene over a small video: 1 ms of 200 decoding leaves room.
        {0.5, 0.200, 0.001, 7500, 15},
        // Without video it is the set-up alone.
        {0.5, 0.013, 0.0, 7500, 15},
    };
    for (const auto& c : cases) {
        const int added = FramePipelines::addedWithinCpuShare(c.setUp, c.frameCpu, c.frames, 0.08, c.decodeCpu);
        EXPECT_EQ(added, c.added) << c.setUp << " " << c.frameCpu << " " << c.decodeCpu << " " << c.frames;
        const double one = c.setUp + c.frameCpu * double(c.frames - 1);
        EXPECT_LE(added * (c.setUp + c.decodeCpu * double(c.frames)), 0.08 * one + 1e-12);
    }
}
