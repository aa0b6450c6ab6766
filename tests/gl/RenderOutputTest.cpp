// What a render leaves at and beside its output when the environment fails:
// a write of the intermediate video that fails, a mux that fails, no ffmpeg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "MediaCheck.h"
#include "RenderTaskSupport.h"
#include "media/MediaUtils.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;
using qvtest::TempFolder;

namespace {

using Outcome = qvtest::RenderOutcome;

// A blank clip of `frames` frames at the size into `output`, the render's
// files tagged "t".
Outcome renderClip(const std::string& output, int width, int height, int frames, bool hardware) {
    return qvtest::renderLogged([&](RenderDelegate* delegate) {
        auto* task = new RenderTask(output.c_str(), width, height, 25, frames, delegate);
        task->setFileTag("t");
        task->setUseHardwareEncoder(hardware);
        return task;
    });
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The intermediate video is a device that refuses every byte: the first
// failed write is named once, the drawing stops, nothing is left beside the
// output and the render fails with 20007.
TEST(RenderOutput, AFailedWriteOfTheVideoEndsTheRenderByName) {
    const struct {
        const char* output;
        const char* intermediate;
        bool hardware;
        bool early;  // frames big enough that the failure comes before the last frame
    } cases[] = {
        {"o.mov", ".mov", false, true},
        {"o.mp4", ".mp4", false, false},
        {"o.mp4", ".h264", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intermediate);
        TempFolder dir;
        const std::string out = dir.file(c.output);
        const std::string video = MediaUtils::renderFile(out, "t", c.intermediate);
        ASSERT_EQ(symlink("/dev/full", video.c_str()), 0);
        const Outcome r = renderClip(out, 320, 240, 50, c.hardware);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, kTaskWriteFailed);
        EXPECT_EQ(count(r.log, "[ERROR]"), 1) << r.log;
        EXPECT_NE(r.log.find("Writing '" + video + "' failed: No space left on device"), std::string::npos)
            << r.log;
        EXPECT_EQ(r.log.find("ffmpeg command"), std::string::npos) << r.log;
        if (c.early) {
            EXPECT_LT(r.frameUpdates, 50) << r.log;
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
}

// A mux that fails half-way (a full disk) keeps the file at the output path
// and leaves nothing beside it.
TEST(RenderOutput, AFailedMuxKeepsTheOldOutput) {
    TempFolder dir;
    TempFolder tools;
    ASSERT_TRUE(qvtest::standInFfmpeg(tools, qvtest::kFailingMux));
    const std::string out = dir.file("o.mp4");
    {
        FILE* f = fopen(out.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("the old output", f);
        fclose(f);
    }
    const Outcome r = renderClip(out, 64, 48, 10, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kTaskMuxFailed);
    EXPECT_EQ(qvtest::readWholeFile(out), "the old output");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"o.mp4"});
    EXPECT_EQ(count(r.log, "[ERROR]"), 1) << r.log;
    EXPECT_NE(r.log.find("av_interleaved_write_frame(): No space left on device"), std::string::npos) << r.log;
}

// Without an ffmpeg to mux with, the render fails before its first frame.
TEST(RenderOutput, NoFfmpegOnThePathFailsBeforeTheFirstFrame) {
    TempFolder dir;
    TempFolder empty("nobin");
    ASSERT_EQ(setenv("PATH", empty.path().c_str(), 1), 0);
    const std::string out = dir.file("o.mp4");
    const Outcome r = renderClip(out, 64, 48, 10, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kTaskMuxProgramMissing);
    EXPECT_NE(r.log.find("ffmpeg program not found: No such file or directory"), std::string::npos) << r.log;
    EXPECT_EQ(r.frameUpdates, 0);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

}  // namespace
