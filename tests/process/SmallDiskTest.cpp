// Renders onto a small disk (a tmpfs of a few megabytes): a full disk while
// the video is written, and a full disk while the mux writes the output.
// Skipped where no tmpfs can be mounted (not root, or no right to mount).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "MediaCheck.h"
#include "RenderTaskSupport.h"
#include "ScriptFixture.h"
#include "SmallDisk.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace {

using qvtest::SmallDisk;

using Outcome = qvtest::RenderOutcome;

// A blank ProRes clip of `frames` frames at 640x360 (about 4 kB a frame),
// drawn on `pipelines` drawing pipelines.
Outcome render(const std::string& output, int frames, int pipelines = 1) {
    return qvtest::renderLogged([&](RenderDelegate* delegate) {
        auto* task = new RenderTask(output.c_str(), 640, 360, 25, frames, delegate);
        task->setDrawingPipelines(pipelines);
        return task;
    });
}


bool writeBytes(const std::string& path, size_t size, char value) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const std::string block(size, value);
    const bool written = fwrite(block.data(), 1, size, f) == size;
    return fclose(f) == 0 && written;
}

long long fileSize(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return -1;
    fseek(f, 0, SEEK_END);
    const long long size = ftell(f);
    fclose(f);
    return size;
}

// On one pipeline and on several, the first failed write is the only ERROR
// and stops the drawing.
TEST(SmallDisk, AFullDiskWhileTheVideoIsWrittenEndsTheRenderByName) {
    for (int pipelines : {1, 3}) {
        SCOPED_TRACE(std::to_string(pipelines) + " pipelines");
        SmallDisk disk("1m");
        if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
        // About a third of the clip still fits.
        ASSERT_TRUE(writeBytes(disk.file("filler"), (1 << 20) - 128 * 1024, 'f'));
        const Outcome r = render(disk.file("o.mov"), 100, pipelines);
        if (pipelines > 1) {
            // As many as the memory budget lets draw, but more than one.
            const size_t at = r.log.find("Drawing with ");
            ASSERT_NE(at, std::string::npos) << r.log;
            EXPECT_GT(std::atoi(r.log.c_str() + at + 13), 1) << r.log;
        }
        EXPECT_EQ(r.error, kTaskWriteFailed) << r.log;
        EXPECT_NE(r.log.find("No space left on device"), std::string::npos) << r.log;
        EXPECT_EQ(qvtest::countOf(r.log, "[ERROR]"), 1) << r.log;
        EXPECT_LT(r.frameUpdates, 100) << r.log;
        EXPECT_EQ(disk.entries(), std::vector<std::string>{"filler"});
    }
}

TEST(SmallDisk, AFullDiskWhileTheMuxWritesKeepsTheOldOutput) {
    // The clip's size, then a disk with room for its intermediate file but
    // not also for the final one.
    qvtest::TempFolder measure;
    ASSERT_EQ(render(measure.file("o.mov"), 50).error, 0);
    const long long size = fileSize(measure.file("o.mov"));
    ASSERT_GT(size, 100000);
    SmallDisk disk("5m");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const long long disk5m = 5LL << 20;
    ASSERT_LT(size * 3 / 2, disk5m - 200000) << "the clip no longer fits the disk";
    const std::string out = disk.file("o.mov");
    ASSERT_TRUE(writeBytes(out, 100000, 'o'));
    ASSERT_TRUE(writeBytes(disk.file("filler"), size_t(disk5m - 100000 - size * 3 / 2), 'f'));
    const Outcome r = render(out, 50);
    EXPECT_EQ(r.error, kTaskMuxFailed) << r.log;
    EXPECT_NE(r.log.find("No space left on device"), std::string::npos) << r.log;
    EXPECT_EQ(qvtest::readWholeFile(out), std::string(100000, 'o'));
    EXPECT_EQ(disk.entries(), (std::vector<std::string>{"filler", "o.mov"}));
}

}  // namespace
