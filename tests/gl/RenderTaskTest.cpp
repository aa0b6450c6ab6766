// The render task end to end: blank clips and small templates rendered to
// files that are read back with ffprobe/ffmpeg; delegate calls, snapshots,
// audio placement and levels, failures, transparent outputs, frame buffers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FontFixtures.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "RenderTaskSupport.h"
#include "TemplateFixture.h"
#include "TextFixtures.h"
#include "media/MediaUtils.h"
#include "project/Config.h"
#include "scripting/ScriptManager.h"
#include "tasks/RenderTask.h"
#include "tasks/TaskResult.h"

using namespace Quorvane::Core;
using qvtest::RecordingDelegate;
using qvtest::TempFolder;
using qvtest::workFolderPrefix;

namespace {

// Pixels are tightly packed RGBA, four bytes each, w to a row, top row first, and c = 3 is alpha.
// For w = 64, pixel (32, 24) has its alpha at (24 * 64 + 32) * 4 + 3 = 6275. The index is not
// checked against the buffer, so callers assert the buffer's size, or cut it to one frame, before
// they read.
uint8_t channel(const std::vector<uint8_t>& rgba, int w, int x, int y, int c) {
    return rgba[(size_t(y) * w + x) * 4 + c];
}

// Every pixel of the block [x0, x1) x [y0, y1) is `want` within `tolerance` on RGB.
::testing::AssertionResult blockIs(const std::vector<uint8_t>& rgba, int w, int x0, int y0, int x1,
                                   int y1, std::array<int, 3> want, int tolerance) {
    // The scan stops at the first pixel out of tolerance, so a failure names one coordinate and
    // channel. Alpha is left out; tests that care about it read channel 3 themselves. An empty
    // block passes, so keep x0 < x1 and y0 < y1.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(channel(rgba, w, x, y, c)) - want[c]) > tolerance)
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") channel " << c << " is "
                           << int(channel(rgba, w, x, y, c)) << ", want " << want[c];
    return ::testing::AssertionSuccess();
}

// 64x48 at 25 fps, 20 frames over black: a full-frame red solid and a green
// 16x16 solid at the top-left corner.
const std::string kRedGreen =
    qvtest::solidTemplate(64, 48, 20, {{"red", "#FF0000", 64, 48}, {"green", "#00FF00", 16, 16}});

// 64x48, 10 frames over transparent black: one full-frame red solid at alpha 0x80.
const std::string kHalfAlpha =
    qvtest::solidTemplate(64, 48, 10, {{"half", "#80FF0000", 64, 48}}, "#00000000");

// The exact order of delegate calls for a successful blank clip up to the return of start(): the
// start, one progress value k / frames per frame, then the closing update, the information, the
// error code and the result. The task's destructor sends one more update, which the caller appends
// because it comes after this list.
std::vector<std::string> expectedBlankClipEvents(int frames) {
    std::vector<std::string> events{"started"};
    for (int k = 0; k < frames; ++k) {
        char text[32];
        // The quotient is taken in float, like the progress values the delegate records, and
        // widened only for printf; a double quotient could round to other decimals. With 50
        // frames, k = 7 gives "update 0.14".
        snprintf(text, sizeof(text), "update %.2f", double(float(k) / float(frames)));
        events.push_back(text);
    }
    events.insert(events.end(), {"update 1.00", "info", "error 0", "end 1"});
    return events;
}

// The parameter is passed to setUseHardwareEncoder(): true for the hardware writer, false for
// libx264. Put a test here when it must hold for both writers; the plain TESTs pick one or take
// the task's default.
class RenderTaskTest : public ::testing::TestWithParam<bool> {};

}  // namespace

// Blank clip through the libx264 writer and through the hardware stand-in.
TEST_P(RenderTaskTest, BlankClipBecomesAnMp4) {
    const bool hardware = GetParam();
    TempFolder dir;
    const std::string out = dir.file("o.mp4");
    RecordingDelegate delegate;
    {
        // 50 frames at 25 fps make a clip of 2 s. The task has a block of its own so that its
        // destructor has run before the folder listing and the event list are checked: the
        // destructor still sends an update.
        RenderTask task(out.c_str(), 64, 48, 25, 50, &delegate);
        task.setUseHardwareEncoder(hardware);
        ASSERT_TRUE(task.start());
        EXPECT_EQ(task.error(), 0);
        // The intermediate's name comes from the output path, the task's own tag and an extension
        // that depends on the writer, so the two writers leave different names to look for.
        EXPECT_EQ(task.videoFilePath(), MediaUtils::renderFile(out, task.fileTag(), hardware ? ".h264" : ".mp4"));
        EXPECT_FALSE(task.isRendering());
        // The context does not outlive start(). Results that are wanted afterwards come from
        // renderTaskInfo() and renderConfig(), which stay valid as long as the task.
        EXPECT_EQ(task.context(), nullptr);
        EXPECT_NEAR(task.renderTaskInfo()->duration, 2.0f, 1e-6);
        // The total covers more than the render loop, so it can equal the render time but not be
        // smaller.
        EXPECT_GE(task.renderTaskInfo()->totalTime, task.renderTaskInfo()->renderTime);
    }
    // ffprobe fills nb_read_frames only when it is told to count frames, which the last argument
    // asks for. Calls that do not read that field leave the argument out.
    auto v = qvtest::probeStream(out, "v:0", "stream=codec_name,width,height,nb_read_frames,r_frame_rate",
                                 true);
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], "64");
    EXPECT_EQ(v["height"], "48");
    EXPECT_EQ(v["nb_read_frames"], "50");
    EXPECT_EQ(v["r_frame_rate"], "25/1");
    // The tolerance of 0.05 s is a little more than one frame at 25 fps (0.04 s), so the container
    // may round by a frame but not by two.
    EXPECT_NEAR(qvtest::probeDuration(out), 2.0, 0.05);
    // Intermediates are gone.
    std::string listing;
    // The -A makes ls show names that begin with a dot as well, so a hidden leftover would also
    // break the exact comparison.
    qvtest::runProgram({"ls", "-A", dir.path()}, &listing);
    EXPECT_EQ(listing, "o.mp4\n");

    std::vector<std::string> want = expectedBlankClipEvents(50);
    want.push_back("update 1.00");  // the task's destructor
    EXPECT_EQ(delegate.events(), want);
    std::vector<float> updates = delegate.updates();
    // 52 is one update for each of the 50 frames, the closing 1.00 from start() and the 1.00 from
    // the destructor. Frame updates carry the index before the frame counts as done: they begin at
    // 0 and end at 49/50.
    ASSERT_EQ(updates.size(), 52u);
    EXPECT_EQ(updates[0], 0.0f);
    EXPECT_FLOAT_EQ(updates[49], 49.0f / 50.0f);
}

// The lambda turns the parameter into the last part of the test name, as in
// Writers/RenderTaskTest.BlankClipBecomesAnMp4/Hardware. GoogleTest accepts only letters, digits
// and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(Writers, RenderTaskTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Hardware") : std::string("Libx264");
                         });

// An MP4 has no alpha: a transparent composition is encoded as laid over
// black, by either writer; the snapshot keeps the alpha.
TEST_P(RenderTaskTest, TransparentCompositionIsLaidOverBlackInTheMp4) {
    qvtest::TemplateFolder folder("task_over_black");
    // White at alpha 0x80 over a transparent background separates the two results: laid over black
    // it becomes 255 * 128 / 255 = 128 in each channel, while the straight colour stays 255 with
    // alpha 128.
    ASSERT_TRUE(folder.writeConfig(qvtest::solidTemplate(64, 48, 10, {{"half", "#80FFFFFF", 64, 48}}, "#00000000")));
    TempFolder dir;
    const std::string out = dir.file("over_black.mp4");
    const std::string prefix = dir.file("shot_");
    {
        RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
        task.setUseHardwareEncoder(GetParam());
        // The value is a prefix for file names, not a folder: frame 3 is written to the prefix
        // followed by "3.png". A folder has to end in a slash to be used as one.
        task.setSnapShotDir(prefix);
        task.setSnapFrames({3});
        ASSERT_TRUE(task.start());
        EXPECT_EQ(task.error(), 0);
    }
    std::vector<uint8_t> frame = qvtest::decodeVideoFrame(out, 3);
    ASSERT_EQ(frame.size(), 64u * 48 * 4);
    // The block stays 8 pixels away from the borders, and the tolerance of 3 takes up the rounding
    // of the colour conversion and the loss of the codec.
    EXPECT_TRUE(blockIs(frame, 64, 8, 8, 56, 40, {128, 128, 128}, 3));
    std::vector<uint8_t> png = qvtest::decodeVideoFrame(prefix + "3.png", 0);
    ASSERT_EQ(png.size(), 64u * 48 * 4);
    // PNG is lossless, so the colour is compared exactly. A premultiplied snapshot would show 128
    // here instead of 255.
    EXPECT_TRUE(blockIs(png, 64, 8, 8, 56, 40, {255, 255, 255}, 0));
    EXPECT_EQ(channel(png, 64, 32, 24, 3), 128);
}

TEST(RenderTaskFrames, SnapshotsAreTopRowFirstAndWrittenOnce) {
    qvtest::TemplateFolder folder("task_snap");
    ASSERT_TRUE(folder.writeConfig(kRedGreen));
    TempFolder dir;
    const std::string out = dir.file("snap.mp4");
    const std::string prefix = dir.file("shot_");
    {
        RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
        task.setUseHardwareEncoder(false);
        task.setSnapShotDir(prefix);
        // The list has a duplicate and a frame past the end on purpose: the template has frames 0
        // to 19, so 10 must give one file and 99 none, without the render failing.
        task.setSnapFrames({0, 10, 10, 99});
        ASSERT_TRUE(task.start());
        EXPECT_EQ(task.error(), 0);
    }
    EXPECT_TRUE(qvtest::fileExists(prefix + "0.png"));
    EXPECT_TRUE(qvtest::fileExists(prefix + "10.png"));
    EXPECT_FALSE(qvtest::fileExists(prefix + "99.png"));
    std::string listing;
    qvtest::runProgram({"ls", dir.path()}, &listing);
    // Comparing the whole listing also proves that no intermediate and no second copy of frame 10
    // is left beside the output.
    EXPECT_EQ(listing, "shot_0.png\nshot_10.png\nsnap.mp4\n");

    for (const char* name : {"0.png", "10.png"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> png = qvtest::decodeVideoFrame(prefix + name, 0);
        ASSERT_EQ(png.size(), 64u * 48 * 4);
        // The green square is at the top of the picture.
        EXPECT_TRUE(blockIs(png, 64, 2, 2, 14, 14, {0, 255, 0}, 0));
        // This block is the mirror image of the green one: rows 34 to 45 are rows 2 to 13 counted
        // from the bottom of 48. Written bottom row first, the picture would show green here.
        EXPECT_TRUE(blockIs(png, 64, 2, 34, 14, 46, {255, 0, 0}, 0));
        EXPECT_TRUE(blockIs(png, 64, 20, 2, 62, 46, {255, 0, 0}, 0));
        EXPECT_EQ(channel(png, 64, 40, 40, 3), 255);
    }
    std::vector<uint8_t> frame10 = qvtest::decodeVideoFrame(out, 10);
    // The decoded video is lossy, so from here on the tolerance is 10 and the blocks keep clear of
    // the green square's edge at 16, where coding mixes the two colours.
    ASSERT_EQ(frame10.size(), 64u * 48 * 4);
    EXPECT_TRUE(blockIs(frame10, 64, 32, 24, 56, 40, {255, 0, 0}, 10));
    EXPECT_TRUE(blockIs(frame10, 64, 4, 4, 10, 10, {0, 255, 0}, 10));
}

// A snapshot that cannot be written (its folder is missing) is a WARNING
// naming the file and the cause, and is counted; the render still ends well.
// Drawn on one pipeline and on two.
TEST(RenderTaskFrames, SnapshotsThatCannotBeWrittenAreCounted) {
    qvtest::TemplateFolder folder("task_snap_lost");
    ASSERT_TRUE(folder.writeConfig(kRedGreen));
    // folderExists picks the prefix: a folder that exists, or a path below one that was never
    // made, which makes opening the file fail with ENOENT.
    struct Case {
        int pipelines;
        bool folderExists;
    };
    // The third case is the control: with a folder that exists nothing may be counted or logged,
    // so the checks below cannot pass just because the warning is always there.
    for (const Case c : {Case{1, false}, Case{2, false}, Case{1, true}}) {
        SCOPED_TRACE(std::to_string(c.pipelines) + (c.folderExists ? " pipeline(s), folder" : " pipeline(s)"));
        TempFolder dir;
        const std::string out = dir.file("o.mp4");
        const std::string prefix = dir.file(c.folderExists ? "s-" : "nosuchdir/s-");
        bool ok = false;
        // -2 marks "not set". The task reports -1 itself in other tests, so that value would not
        // show whether the callback had run.
        int error = -2, failed = -2;
        // The task lives and dies inside the callback, so the results are copied to the locals
        // above before it ends. The log then also holds what the destructor prints.
        const std::string log = qvtest::captureLog([&] {
            RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
            task.setUseHardwareEncoder(false);
            task.setDrawingPipelines(c.pipelines);
            task.setSnapShotDir(prefix);
            task.setSnapFrames({1, 12});
            ok = task.start();
            error = task.error();
            failed = task.renderTaskInfo()->failedSnapshots;
        });
        EXPECT_TRUE(ok) << log;
        EXPECT_EQ(error, 0);
        // Both requested frames, 1 and 12, lie within the 20 frames of the template and both fail,
        // hence 2. Each lost file counts, not just the first.
        EXPECT_EQ(failed, c.folderExists ? 0 : 2) << log;
        for (const char* frame : {"1", "12"}) {
            const std::string name = prefix + frame + ".png";
            EXPECT_EQ(qvtest::fileExists(name), c.folderExists) << name;
            // The text ends in the system's message for ENOENT, so the cause is tested along with
            // the name. The warning has to appear exactly when the folder is missing.
            const size_t at = log.find("Write snapshot fail, " + name + ": No such file or directory");
            EXPECT_EQ(at != std::string::npos, !c.folderExists) << log;
            if (at == std::string::npos) continue;
            // Steps back to the start of the log line that holds the message. When there is no
            // newline before it, rfind gives npos and adding 1 wraps to 0, the start of the log.
            const size_t lineStart = log.rfind('\n', at) + 1;
            EXPECT_NE(log.substr(lineStart, at - lineStart).find("[WARNING]"), std::string::npos) << log;
        }
    }
}

TEST(RenderTaskFrames, HardwareWriterGetsTheTextureTopRowFirst) {
    qvtest::TemplateFolder folder("task_hw");
    ASSERT_TRUE(folder.writeConfig(kRedGreen));
    TempFolder dir;
    const std::string out = dir.file("hw.mp4");
    {
        // The writer is not chosen here, so this covers the task's default; the .h264 name checked
        // below shows that it is the hardware one.
        RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
        ASSERT_TRUE(task.start());
        EXPECT_EQ(task.videoFilePath(), MediaUtils::renderFile(out, task.fileTag(), ".h264"));
    }
    std::vector<uint8_t> frame10 = qvtest::decodeVideoFrame(out, 10);
    ASSERT_EQ(frame10.size(), 64u * 48 * 4);
    EXPECT_TRUE(blockIs(frame10, 64, 4, 4, 10, 10, {0, 255, 0}, 10));
    // Rows 38 to 43 mirror rows 4 to 9 in a picture of 48 rows. A texture handed over upside down
    // would put the green square here.
    EXPECT_TRUE(blockIs(frame10, 64, 4, 38, 10, 44, {255, 0, 0}, 10));
    EXPECT_TRUE(blockIs(frame10, 64, 32, 24, 56, 40, {255, 0, 0}, 10));
}

TEST(RenderTaskFrames, OutputRatioScalesEverySize) {
    qvtest::TemplateFolder folder("task_ratio");
    ASSERT_TRUE(folder.writeConfig(kRedGreen));
    TempFolder dir;
    const std::string out = dir.file("half.mp4");
    const std::string prefix = dir.file("");
    {
        RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
        // The ratio is a percentage: 64x48 becomes 32x24, and the content shrinks with it, so the
        // 16 pixel green square covers 8 pixels. The blocks below stay inside 8 for green and
        // start at 10 for red.
        task.setOutputRatio(50);
        task.setSnapShotDir(prefix);
        task.setSnapFrames({3});
        ASSERT_TRUE(task.start());
    }
    auto v = qvtest::probeStream(out, "v:0", "stream=width,height");
    EXPECT_EQ(v["width"], "32");
    EXPECT_EQ(v["height"], "24");
    auto snap = qvtest::probeStream(prefix + "3.png", "v:0", "stream=width,height");
    EXPECT_EQ(snap["width"], "32");
    EXPECT_EQ(snap["height"], "24");
    std::vector<uint8_t> png = qvtest::decodeVideoFrame(prefix + "3.png", 0);
    ASSERT_EQ(png.size(), 32u * 24 * 4);
    EXPECT_TRUE(blockIs(png, 32, 1, 1, 7, 7, {0, 255, 0}, 0));
    EXPECT_TRUE(blockIs(png, 32, 10, 10, 31, 23, {255, 0, 0}, 0));
}

// A template of the given size, 3 frames: red over the frame, green at the
// top-left quarter, blue at the bottom-right corner (cut by odd sizes).
std::string cornersTemplate(int w, int h) {
    // snprintf cuts what does not fit without failing, and a cut text would be broken JSON.
    // Enlarge the buffer when the template grows.
    char text[1400];
    // A quarter plus one pixel, placed so that the square ends exactly at the picture's corner.
    // For 65x49 it is 17x13 at (48, 36), reaching column 64 and row 48, the ones the encoder
    // drops.
    const int bw = w / 4 + 1, bh = h / 4 + 1;
    // The ten numbers fill the placeholders in order: the composition's size, the position of
    // blue, then the sizes of the red, green and blue solids. The layers are listed from back to
    // front, so blue and green are drawn over red.
    snprintf(text, sizeof(text), R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [%d, %d], "duration": 3, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "red", "type": 1, "source": "red", "range": [0, 0, 3],
        "transform": {"a": [0, 0], "p": [0, 0]}},
       {"uuid": "green", "type": 1, "source": "green", "range": [0, 0, 3],
        "transform": {"a": [0, 0], "p": [0, 0]}},
       {"uuid": "blue", "type": 1, "source": "blue", "range": [0, 0, 3],
        "transform": {"a": [0, 0], "p": [%d, %d]}}
     ]}
  ],
  "assets": [
    {"key": "red", "type": 4, "name": "#FF0000", "size": [%d, %d]},
    {"key": "green", "type": 4, "name": "#00FF00", "size": [%d, %d]},
    {"key": "blue", "type": 4, "name": "#0000FF", "size": [%d, %d]}
  ]
})",
             w, h, w - bw, h - bh, w, h, w / 2, h / 2, bw, bh);
    return text;
}

// Every pixel of the encoded area whose 3x3 neighbourhood in the snapshot is
// one colour has that colour in the frame (within the codec's error).
::testing::AssertionResult matchesSnapshot(const std::vector<uint8_t>& frame, int w, int h,
                                           const std::vector<uint8_t>& snapshot, int snapshotW) {
    // The row length is an argument because the two pictures can differ in width: for a 65 pixel
    // snapshot the frame has 64 pixels a row, and one shared stride would read the wrong pixels
    // from the second row on.
    auto at = [](const std::vector<uint8_t>& px, int stride, int x, int y, int c) {
        return int(px[(size_t(y) * stride + x) * 4 + c]);
    };
    int checked = 0;
    // The outermost pixels are skipped so that x - 1, x + 1, y - 1 and y + 1 stay inside. w and h
    // are the encoded size, which is never larger than the snapshot here.
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            // A pixel counts only if its eight neighbours in the snapshot have its exact colour.
            // Near an edge the codec blends colours, and a comparison there would fail for a
            // correct picture.
            bool uniform = true;
            for (int dy = -1; dy <= 1 && uniform; ++dy)
                for (int dx = -1; dx <= 1 && uniform; ++dx)
                    for (int c = 0; c < 3; ++c)
                        if (at(snapshot, snapshotW, x + dx, y + dy, c) != at(snapshot, snapshotW, x, y, c))
                            uniform = false;
            if (!uniform) continue;
            ++checked;
            // 40 leaves room for coding loss, yet two different solids of the corners template
            // differ by 255 in two channels, so a wrong colour cannot slip through.
            for (int c = 0; c < 3; ++c)
                if (std::abs(at(frame, w, x, y, c) - at(snapshot, snapshotW, x, y, c)) > 40)
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") channel " << c << " is "
                           << at(frame, w, x, y, c) << ", snapshot "
                           << at(snapshot, snapshotW, x, y, c);
        }
    // Guards against passing on nothing: if the snapshot were noisy, few pixels would be uniform
    // and the loop would compare next to none. For 64x48 at least 1536 of the 3072 pixels have to
    // be compared.
    if (checked < w * h / 2) return ::testing::AssertionFailure() << "only " << checked << " checked";
    return ::testing::AssertionSuccess();
}

// Odd output sizes are encoded without their last column or row, with both
// writers; the snapshot keeps the full size.
TEST_P(RenderTaskTest, OddSizesAreEncodedWithoutTheLastColumnOrRow) {
    const bool hardware = GetParam();
    // The first case is odd both ways and loses a column and a row. In the second, 33% of
    // 1920x1080 is 633.6 by 356.4, which is cut to 633x356; only the width is odd, so the file is
    // 632x356 and the height stays.
    const struct {
        int w, h, ratio;
        int outW, outH;      // the rendered size (snapshot)
        int codedW, codedH;  // the encoded size
    } cases[] = {
        {65, 49, 100, 65, 49, 64, 48},
        {1920, 1080, 33, 633, 356, 632, 356},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " +
                     std::to_string(c.ratio) + "%");
        qvtest::TemplateFolder folder("task_odd");
        ASSERT_TRUE(folder.writeConfig(cornersTemplate(c.w, c.h)));
        TempFolder dir;
        const std::string out = dir.file("odd.mp4");
        const std::string prefix = dir.file("snap_");
        {
            RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
            task.setUseHardwareEncoder(hardware);
            task.setOutputRatio(c.ratio);
            task.setBitrateControl(4.0f);
            task.setSnapShotDir(prefix);
            task.setSnapFrames({1});
            ASSERT_TRUE(task.start());
            EXPECT_EQ(task.error(), 0);
        }
        auto v = qvtest::probeStream(out, "v:0", "stream=width,height");
        EXPECT_EQ(v["width"], std::to_string(c.codedW));
        EXPECT_EQ(v["height"], std::to_string(c.codedH));
        auto snap = qvtest::probeStream(prefix + "1.png", "v:0", "stream=width,height");
        EXPECT_EQ(snap["width"], std::to_string(c.outW));
        EXPECT_EQ(snap["height"], std::to_string(c.outH));
        const std::vector<uint8_t> png = qvtest::decodeVideoFrame(prefix + "1.png", 0);
        // Frame 1 of the video is compared with the snapshot of frame 1, so both show the same
        // moment of the same render.
        const std::vector<uint8_t> frame = qvtest::decodeVideoFrame(out, 1);
        // These sizes must be asserted before matchesSnapshot(), which indexes both buffers
        // without checking.
        ASSERT_EQ(png.size(), size_t(c.outW) * c.outH * 4);
        ASSERT_EQ(frame.size(), size_t(c.codedW) * c.codedH * 4);
        EXPECT_TRUE(matchesSnapshot(frame, c.codedW, c.codedH, png, c.outW));
    }
}

TEST(RenderTaskFrames, VideoBufferOnlyCopiesEveryFrame) {
    qvtest::TemplateFolder folder("task_buffer");
    ASSERT_TRUE(folder.writeConfig(kRedGreen));
    TempFolder dir;
    const std::string out = dir.file("never.mp4");
    // One block for the whole clip: 20 frames of 64 * 48 * 4 = 12288 bytes, 245760 in all. The
    // caller owns it and the task gets only the pointer, so it is declared before the task and
    // outlives it. It is filled with 7, a value no expected colour has, so a frame that was not
    // copied fails.
    std::vector<uint8_t> buffer(size_t(20) * 64 * 48 * 4, 7);
    RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
    task.setEnableOutputFile(false);
    task.setEnableVideoBuffer(true);
    task.setVideoBuffer(buffer.data());
    EXPECT_TRUE(task.start());
    // Without an output file start() returns true, but error() stays at -1. A caller in this mode
    // has to go by the return value.
    EXPECT_EQ(task.error(), -1);
    EXPECT_FALSE(qvtest::fileExists(out));
    const size_t frameBytes = size_t(64) * 48 * 4;
    // The first and the last frame prove the layout: frame k begins at k * 12288, so frame 19
    // begins at 233472 and ends exactly at the end of the buffer.
    for (int k : {0, 19}) {
        SCOPED_TRACE(k);
        std::vector<uint8_t> frame(buffer.begin() + k * frameBytes, buffer.begin() + (k + 1) * frameBytes);
        EXPECT_TRUE(blockIs(frame, 64, 2, 2, 14, 14, {0, 255, 0}, 0));
        EXPECT_TRUE(blockIs(frame, 64, 20, 20, 60, 44, {255, 0, 0}, 0));
    }
}

TEST(RenderTaskFailure, InvalidTemplateReports20001) {
    qvtest::TemplateFolder folder("task_invalid");
    // The text is valid JSON but has no compositions, so the file can be read and parsed and the
    // failure comes from the template's content.
    ASSERT_TRUE(folder.writeConfig(R"({"version": "2.0.0"})"));
    TempFolder dir;
    RecordingDelegate delegate;
    {
        RenderTask task(folder.path().c_str(), dir.file("x.mp4").c_str(), &delegate);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(task.start());
        // GoogleTest captures the file descriptor, so text still held in the buffer of std::cout
        // has to be flushed before the capture is taken, or it would be missing from the log.
        std::cout.flush();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("Invalid template, please check template path or template config.json"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("prepare task failed. "), std::string::npos) << log;
        EXPECT_EQ(task.error(), 20001);
        EXPECT_FALSE(task.isRendering());
        // When preparation fails the delegate hears of the start and nothing else: no error or end
        // call. The caller learns of the failure from start() and error().
        EXPECT_EQ(delegate.events(), std::vector<std::string>{"started"});
    }
    // The update comes from the destructor, which sends it for a failed task too. That is why the
    // task sits in a block that ends before this check.
    EXPECT_EQ(delegate.events(), (std::vector<std::string>{"started", "update 1.00"}));
    EXPECT_FALSE(qvtest::fileExists(dir.file("x.mp4")));
}

// The fuzzed template whose composition asset lost its key (its layers name
// sources and parents that do not exist), made small: it loads, renders and
// is torn down in the process, the layers without their sources showing
// nothing.
TEST(RenderTaskScene, ATemplateWithAKeylessCompositionRendersAndIsTornDown) {
    std::string json =
        qvtest::readBinaryFile(std::string(QV_SOURCE_DIR) + "/fuzz/corpus/scene/keyless-composition-asset.json");
    const std::string large = R"("size": [1920, 1080], "duration": 250)";
    // Asserted first because replace() with npos as its position throws. It also tells plainly
    // when the corpus file has been reformatted and the text no longer matches.
    ASSERT_NE(json.find(large), std::string::npos);
    // Shrinks the first match from 250 frames at 1920x1080 to 5 frames at 64x36, the same 16:9
    // shape. The rest of the file, with its dangling names, stays as it is.
    json.replace(json.find(large), large.size(), R"("size": [64, 36], "duration": 5)");
    qvtest::TemplateFolder folder("task_keyless");
    ASSERT_TRUE(folder.writeConfig(json));
    TempFolder dir;
    RecordingDelegate delegate;
    {
        RenderTask task(folder.path().c_str(), dir.file("keyless.mp4").c_str(), &delegate);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(task.start());
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(task.error(), 0) << log;
    }
    const std::vector<std::string> events = delegate.events();
    // The event is searched for instead of being compared with the last one, because the
    // destructor's update follows it.
    EXPECT_NE(std::find(events.begin(), events.end(), "end 1"), events.end());
    EXPECT_TRUE(qvtest::fileExists(dir.file("keyless.mp4")));
}

// A cancel is never a success, with or without a delegate, made before the
// first frame (as soon as the task renders: the writer is still opening) or
// mid-way (once the writer's file holds a frame): start() is false with the
// cancel's own code, and the output path is as it was, an earlier file kept,
// nothing beside it.
TEST(RenderTaskFailure, ACancelLeavesTheOutputAsItWas) {
    TempFolder dir;
    int run = 0;
    for (const bool withDelegate : {true, false}) {
        for (const bool midway : {false, true}) {
            for (const bool earlier : {true, false}) {
                SCOPED_TRACE(std::string(withDelegate ? "delegate" : "no delegate") +
                             (midway ? ", mid-way" : ", before the first frame") +
                             (earlier ? ", earlier output" : ", no earlier output"));
                // Each of the eight combinations gets its own output name, so a file left by one
                // run cannot be taken for the earlier output or the leftover of another.
                const std::string out = dir.file("cancel" + std::to_string(run++) + ".mp4");
                if (earlier) {
                    std::ofstream(out) << "the caller's earlier output";
                }
                RecordingDelegate delegate;
                // 5000 frames at 25 fps are 200 s of video, so that the render is still going when
                // the cancel arrives, even mid-way.
                RenderTask task(out.c_str(), 64, 48, 25, 5000, withDelegate ? &delegate : nullptr);
                // The tag is already fixed before start(), so the name of the writer's file can be
                // worked out here and watched from the other thread. The extension is that of the
                // default, hardware writer.
                const std::string video = MediaUtils::renderFile(out, task.fileTag(), ".h264");
                // start() blocks until the render ends, so the cancel has to come from a second
                // thread. It uses the task and the path by reference; both outlive it because the
                // thread is joined below in the same scope.
                std::thread canceller([&task, &video, midway]() {
                    while (!task.isRendering()) std::this_thread::yield();
                    struct stat written {};
                    // In the mid-way case, waits until the writer's file exists and is not empty,
                    // the sign that a frame has reached it. In the other case the loop is skipped
                    // and the cancel follows as soon as isRendering() turns true.
                    while (midway && (stat(video.c_str(), &written) != 0 || written.st_size == 0))
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    task.cancel();
                });
                const bool ok = task.start();
                // Joined before the checks, since a failing ASSERT leaves the function, and
                // destroying a thread that is still joinable ends the process.
                canceller.join();
                EXPECT_FALSE(ok);
                EXPECT_EQ(task.error(), kTaskCancelled);
                if (earlier) {
                    EXPECT_EQ(qvtest::readWholeFile(out), "the caller's earlier output");
                } else {
                    EXPECT_FALSE(qvtest::fileExists(out));
                }
                EXPECT_TRUE(qvtest::filesBeside(out).empty());
                if (withDelegate) {
                    const std::vector<std::string> events = delegate.events();
                    // The shortest list is started, update 1.00, cancelled. The assertion also
                    // keeps events.size() - 2 below from wrapping. The task is still alive here,
                    // so the update of its destructor is not in the list yet.
                    ASSERT_GE(events.size(), 3u);
                    EXPECT_EQ(events.front(), "started");
                    EXPECT_EQ(events[events.size() - 2], "update 1.00");
                    EXPECT_EQ(events.back(), "cancelled");
                    // Frame updates only when the cancel came after a frame.
                    EXPECT_EQ(events.size() > 3u, midway);
                }
            }
        }
    }
}

TEST(RenderTaskOutput, TransparentMovAndWebm) {
    qvtest::TemplateFolder folder("task_alpha");
    ASSERT_TRUE(folder.writeConfig(kHalfAlpha));
    TempFolder dir;
    {
        // The upper-case extension is deliberate: the format is chosen without regard to case, and
        // the intermediate below is named with .mov in lower case.
        const std::string out = dir.file("out.MOV");
        RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
        ASSERT_TRUE(task.start());
        EXPECT_EQ(task.videoFilePath(), MediaUtils::renderFile(out, task.fileTag(), ".mov"));
        // The file is complete as soon as start() returns, so it can be probed while the task
        // still exists.
        auto v = qvtest::probeStream(out, "v:0", "stream=codec_name,profile,pix_fmt,nb_read_frames", true);
        EXPECT_EQ(v["codec_name"], "prores");
        EXPECT_EQ(v["profile"], "4444");
        // Encoded as yuva444p10le; FFmpeg 5.1's decoder reports 4444 as 12-bit.
        EXPECT_TRUE(v["pix_fmt"] == "yuva444p10le" || v["pix_fmt"] == "yuva444p12le") << v["pix_fmt"];
        EXPECT_EQ(v["nb_read_frames"], "10");
        std::vector<uint8_t> frame = qvtest::decodeVideoFrame(out, 3);
        ASSERT_EQ(frame.size(), 64u * 48 * 4);
        // The layer's alpha is 0x80 = 128; a range of 3 around 127 takes up the change to the
        // codec's bit depth and back.
        EXPECT_NEAR(channel(frame, 64, 32, 24, 3), 127, 3);
        // Straight colour: the red is not laid over anything.
        EXPECT_TRUE(blockIs(frame, 64, 8, 8, 56, 40, {255, 0, 0}, 3));
    }
    {
        const std::string out = dir.file("out.webm");
        RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
        ASSERT_TRUE(task.start());
        EXPECT_EQ(task.videoFilePath(), MediaUtils::renderFile(out, task.fileTag(), ".webm"));
        auto v = qvtest::probeStream(out, "v:0", "stream=codec_name:stream_tags=alpha_mode");
        EXPECT_EQ(v["codec_name"], "vp8");
        // The remux writes the tag name upper-cased.
        EXPECT_TRUE(v["TAG:alpha_mode"] == "1" || v["TAG:ALPHA_MODE"] == "1");
        // The decoder is named because FFmpeg's own VP8 decoder ignores the alpha plane that WebM
        // keeps apart from the picture; with it the alpha would read as opaque.
        std::vector<uint8_t> frame = qvtest::decodeVideoFrame(out, 3, "rgba", "libvpx");
        ASSERT_EQ(frame.size(), 64u * 48 * 4);
        EXPECT_NEAR(channel(frame, 64, 32, 24, 3), 127, 3);
        EXPECT_TRUE(blockIs(frame, 64, 8, 8, 56, 40, {255, 0, 0}, 6));
    }
}

// Audio: placement of a caller track, repeat-to-fill, music volume and fade.
class RenderTaskAudio : public ::testing::Test {
protected:
    // The tones are made at this rate and the output is decoded at it, so the times given to
    // rmsOf() and toneAmplitude() map straight to sample positions.
    static constexpr int kRate = 44100;

    void SetUp() override {
        // FFmpeg's sine source has an amplitude of 1/8, which is where the 0.125 in the checks on
        // a track's level comes from. The file lasts 5 s, longer than the 4 s clip, so it never
        // runs out within the output.
        ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=5:sample_rate=44100",
                                       "-c:a", "aac", mDir.file("tone440.m4a")}));
    }

    // A 4 s blank clip with the given set-up; returns the mono audio of the output.
    std::vector<float> render(const std::function<void(RenderTask&)>& setUp, std::string* log = nullptr) {
        const std::string out = mDir.file("audio.mp4");
        RenderTask task(out.c_str(), 64, 48, 25, 100, nullptr);
        task.setUseHardwareEncoder(false);
        // Runs before start(), while the task can still be given tracks and settings. A failing
        // ASSERT inside the callback leaves only the callback; the render goes on and the test is
        // marked as failed.
        setUp(task);
        // Capturing begins after the set-up, so the log holds what start() prints and not what
        // adding a track prints. Without a log pointer the output goes to the console as usual.
        if (log) testing::internal::CaptureStdout();
        const bool ok = task.start();
        if (log) {
            std::cout.flush();
            *log = testing::internal::GetCapturedStdout();
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(task.error(), 0);
        // The mixed sound is written to an .aac file of its own first; once it is part of the
        // output that file has to be gone.
        EXPECT_FALSE(qvtest::fileExists(MediaUtils::renderFile(out, task.fileTag(), ".aac")));
        auto a = qvtest::probeStream(out, "a:0", "stream=codec_name,sample_rate");
        EXPECT_EQ(a["codec_name"], "aac");
        return qvtest::decodeAudio(out, kRate);
    }

    TempFolder mDir;
};

// A PCM WAV given as the music is mixed in at its level, like an .aac music.
TEST_F(RenderTaskAudio, WavMusicIsHeardAtItsLevel) {
    const std::string music = mDir.file("music.wav");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=5:sample_rate=44100",
                                   "-c:a", "pcm_s16le", music}));
    // The expected level is measured in the source file and not assumed, so the check compares the
    // mix with what went in.
    const double level = qvtest::toneAmplitude(qvtest::decodeAudio(music, kRate), kRate, 300, 0.2, 0.8);
    // A level near zero would make the range of 10% below meaningless, as silence would then match
    // silence.
    ASSERT_GT(level, 0.1);
    const std::vector<float> audio =
        render([&](RenderTask& task) { task.renderConfig()->setMusicPath(music); });
    EXPECT_NEAR(qvtest::toneAmplitude(audio, kRate, 300, 0.2, 0.8), level, 0.1 * level);
    // The late window shows that the music still has its full level close to the end of the 4 s
    // clip when no fade was asked for.
    EXPECT_NEAR(qvtest::toneAmplitude(audio, kRate, 300, 3.4, 3.9), level, 0.1 * level);
}

TEST_F(RenderTaskAudio, TrackPlaysOnlyInItsWindow) {
    std::vector<float> audio = render([this](RenderTask& task) {
        // The track is placed at 1 s and lasts 2 s, so it has to sound from 1 s to 3 s. The
        // windows measured below stay about 0.1 s away from those points, where the encoder
        // spreads the edge of the tone.
        ASSERT_TRUE(task.addAudioTrack(mDir.file("tone440.m4a"), 1, 2, 0, 0, false, 1.0f, false));
    });
    EXPECT_LT(qvtest::rmsOf(audio, kRate, 0.0, 0.9), 0.003);
    // A sine of amplitude 0.125 has an RMS of 0.125 / 1.414 = 0.088, so 0.06 is well below the
    // tone and far above the 0.003 allowed for silence.
    EXPECT_GT(qvtest::rmsOf(audio, kRate, 1.1, 2.9), 0.06);
    EXPECT_LT(qvtest::rmsOf(audio, kRate, 3.1, 4.0), 0.003);
    EXPECT_NEAR(qvtest::toneAmplitude(audio, kRate, 440, 1.2, 2.8), 0.125, 0.015);
}

TEST_F(RenderTaskAudio, AnAudioWriterThatCannotBeSetUpFailsTheRender) {
    // The mix cannot be written where a folder stands in its way.
    const std::string out = mDir.file("nosound.mp4");
    // The path has to be known before the task exists, which is why the task is given the fixed
    // tag "t" below instead of keeping its own.
    const std::string mix = MediaUtils::renderFile(out, "t", ".aac");
    // A folder with the name of the mix file makes opening that file for writing fail, for root
    // too, which taking away permissions would not do.
    ASSERT_EQ(mkdir(mix.c_str(), 0700), 0);
    RecordingDelegate delegate;
    RenderTask task(out.c_str(), 64, 48, 25, 10, &delegate);
    task.setFileTag("t");
    task.setUseHardwareEncoder(false);
    ASSERT_TRUE(task.addAudioTrack(mDir.file("tone440.m4a"), 0, 1, 0, 0, false, 1.0f, false));
    testing::internal::CaptureStdout();
    const bool ok = task.start();
    std::cout.flush();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(task.error(), -1);
    EXPECT_NE(log.find("Audio writer could not be set up for " + mix), std::string::npos) << log;
    const std::vector<std::string> events = delegate.events();
    ASSERT_GE(events.size(), 2u);
    // The delegate is told of the failed end, unlike in a failure of preparation, where "started"
    // is the only event of start().
    EXPECT_EQ(events.back(), "end 0");
    EXPECT_FALSE(qvtest::fileExists(out));
    // The video's intermediate must not stay behind either when the failure is on the audio side.
    EXPECT_FALSE(qvtest::fileExists(MediaUtils::renderFile(out, "t", ".mp4")));
    rmdir(mix.c_str());
}

// A track's file is checked again when it was replaced since the last render
// of this process: a file that turned unusable is refused, one that turned
// usable again is heard.
TEST_F(RenderTaskAudio, ATrackReplacedBetweenRendersIsCheckedAgain) {
    const std::string track = mDir.file("track.m4a");
    std::string tone = qvtest::readWholeFile(mDir.file("tone440.m4a"));
    ASSERT_FALSE(tone.empty());
    // All steps write to the same path. A verdict remembered by name alone would accept the text
    // in the second step or refuse the tone in the third, whose bytes are the same as in the
    // first.
    const struct {
        const char* step;
        std::string bytes;
        bool usable;
    } steps[] = {{"a tone", tone, true}, {"text in its place", "not a sound at all\n", false}, {"the tone again", tone, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        {
            // The stream is closed at the end of its block, so the new bytes are on disk before
            // the task looks at the file.
            std::ofstream out(track, std::ios::binary | std::ios::trunc);
            out << step.bytes;
        }
        const std::string out = mDir.file("replaced.mp4");
        RenderTask task(out.c_str(), 64, 48, 25, 25, nullptr);
        task.setUseHardwareEncoder(false);
        ASSERT_TRUE(task.addAudioTrack(track, 0, 1, 0, 0, false, 1.0f, false));
        testing::internal::CaptureStdout();
        const bool ok = task.start();
        std::cout.flush();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, step.usable) << log;
        if (step.usable) {
            // The tone's amplitude is about 0.125, so 0.1 tells it from silence without testing
            // the exact level.
            EXPECT_GT(qvtest::toneAmplitude(qvtest::decodeAudio(out, kRate), kRate, 440, 0.2, 0.8), 0.1);
        } else {
            // The setter takes a bad track without complaint, as asserted above; the file is
            // judged in start(), which fails with this code and names the track.
            EXPECT_EQ(task.error(), 20006);
            EXPECT_NE(log.find("Audio track '" + track + "' cannot be used"), std::string::npos) << log;
        }
        // Removes the output so that the next step cannot be judged by the file this one left.
        unlink(out.c_str());
    }
}

TEST_F(RenderTaskAudio, RepeatToFillPlacesCopiesBackToBack) {
    // One second of file: 0.3 s of tone, then silence.
    const std::string burst = mDir.file("burst.m4a");
    // lt(t,0.3) is 1 for the first 0.3 s and 0 after, which switches the tone off. The comma is
    // escaped because FFmpeg would otherwise take it as the separator between two filters.
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i",
                                   "aevalsrc=exprs='0.25*sin(2*PI*1000*t)*lt(t\\,0.3)':s=44100:d=1",
                                   "-c:a", "aac", burst}));
    std::string log;
    std::vector<float> audio = render(
        [&](RenderTask& task) {
            // The last argument asks for the repeat. The track lasts 1 s and the clip 4 s, so
            // copies belong at 0, 1, 2 and 3 s, and the pause in the file makes each one visible
            // on its own.
            ASSERT_TRUE(task.addAudioTrack(burst, 0, 1, 0, 0, false, 1.0f, true));
        },
        &log);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        // The tone's amplitude of 0.25 gives an RMS of about 0.177 during the burst. The windows
        // leave 0.05 to 0.1 s around its edges for the spread of the codec.
        EXPECT_GT(qvtest::rmsOf(audio, kRate, k + 0.05, k + 0.25), 0.1);
        EXPECT_LT(qvtest::rmsOf(audio, kRate, k + 0.4, k + 0.9), 0.01);
        char line[256];
        // %f prints six decimals, so the copy for k = 2 is expected as "inPoint: 2.000000,
        // outPoint: 3.000000, start: 2.000000, volume: 1.000000". The spacing has to match the
        // logged line exactly.
        snprintf(line, sizeof(line),
                 "Add audio track :  %s, inPoint: %f, outPoint: %f, start: %f, volume: %f",
                 burst.c_str(), double(k), double(k + 1), double(k), 1.0);
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

TEST_F(RenderTaskAudio, MusicVolumeAndFadeReachOnlyTheMusic) {
    const std::string music = mDir.file("music.aac");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=5:sample_rate=44100",
                                   "-c:a", "aac", music}));
    // The track has another frequency than the music, 1000 against 300 Hz, so the level of each
    // can be measured by itself in the finished mix.
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:duration=5:sample_rate=44100",
                                   "-c:a", "aac", mDir.file("tone1000.m4a")}));
    const std::vector<float> musicSource = qvtest::decodeAudio(music, kRate);
    const double musicLevel = qvtest::toneAmplitude(musicSource, kRate, 300, 0.2, 0.8);
    ASSERT_GT(musicLevel, 0.1);

    // The run without a fade is the control: it shows that the music still has half its level at
    // the end when nothing fades it, so the drop in the second run comes from the fade.
    for (int fade : {0, 2}) {
        SCOPED_TRACE(fade);
        std::vector<float> audio = render([&](RenderTask& task) {
            task.renderConfig()->setMusicPath(music);
            task.renderConfig()->setMusicVolume(0.5f);
            task.renderConfig()->setMusicFadeoutDuration(fade);
            ASSERT_TRUE(task.addAudioTrack(mDir.file("tone1000.m4a"), 1, 2, 0, 0, false, 1.0f, false));
        });
        // The music at half its level, the track at its own.
        EXPECT_NEAR(qvtest::toneAmplitude(audio, kRate, 300, 0.2, 0.8), 0.5 * musicLevel, 0.1 * musicLevel);
        // Two windows of the track are measured, one in each half of the clip. With the 2 s fade
        // the second lies where the music is already falling.
        EXPECT_NEAR(qvtest::toneAmplitude(audio, kRate, 1000, 1.2, 1.8), 0.125, 0.015);
        // The track is not faded, whatever the music does.
        EXPECT_NEAR(qvtest::toneAmplitude(audio, kRate, 1000, 2.3, 2.9), 0.125, 0.015);
        // This window lies in the last 0.6 s of the clip, near the end of the fade. The music has
        // to be below 0.2 of its own level there, against 0.5 when it is not faded.
        const double musicEnd = qvtest::toneAmplitude(audio, kRate, 300, 3.4, 3.9);
        if (fade == 0)
            EXPECT_NEAR(musicEnd, 0.5 * musicLevel, 0.1 * musicLevel);
        else
            EXPECT_LT(musicEnd, 0.2 * musicLevel);
    }
}

// Preparation runs its steps in order; material for steps that are not built
// yet is named in a warning and the render still completes.
TEST(RenderTaskPreparation, StepsInOrderAndUnappliedMaterialIsNamed) {
    qvtest::TemplateFolder folder("task_steps");
    ASSERT_TRUE(folder.writeConfig(kRedGreen));
    ASSERT_TRUE(folder.writeFile("main.lua", "function main(context, data) end\n"));
    TempFolder dir;
    const std::string out = dir.file("steps.mp4");
    RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
    task.setUseHardwareEncoder(false);
    task.setLuaMainFile(folder.file("main.lua"));
    // No script folder is set, so the line that logs the script's start shows an empty field
    // between two commas. The JSON below is an empty array: present, but with nothing to apply.
    task.setLuaData("{\"ve_sub_texts\": []}");
    task.setAdvanceReplaceableJson("[]");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.start());
    std::cout.flush();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(task.error(), 0);

    // Pieces of log lines in the order in which preparation must print them. Paths that change
    // with each run are given only by their prefix. A step that is moved or reworded in the task
    // has to be changed here too.
    const std::vector<std::string> steps = {
        "Child RenderTask start()",
        "OpenGL Render Mode : DEFAULT | GPU",
        "Loaded font length: ",
        "Loaded default font: ",
        "Child RenderTask start() before commit()",
        "Child RenderTask start() after commit()",
        // Without an asset folder the render's own folder stands in.
        "Files of this render in " + workFolderPrefix(),
        "ScriptData : Invalid asset dir " + workFolderPrefix(),
        "/, or invalid vuzovorudiv dir , check path exist!",
        "Use core painter to draw text, default font is set: ",
        "Run lua scripts : " + folder.file("main.lua") + ", , {\"ve_sub_texts\": []}",
        "Audio track size 0",
        "Child RenderTask start() render loop begin rendering, wait rendering done ......",
        "Render loop finish, renderTime : ",
    };
    size_t at = 0;
    for (const std::string& step : steps) {
        // Each search begins behind the previous match, so a line that exists but comes too early
        // counts as missing. Other output between two steps is allowed.
        const size_t found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << log;
        at = found + step.size();
    }
}

// A script that never ends is stopped at the time limit; the render goes on.
TEST(RenderTaskPreparation, EndlessLuaScriptStopsAndTheRenderEnds) {
    // The limit is static and so holds for every script in the process. It is lowered to 1 s to
    // keep the test short and set back to the default in the last line.
    ScriptManager::setTimeLimit(1.0);
    qvtest::TemplateFolder folder("task_lua");
    ASSERT_TRUE(folder.writeConfig(kRedGreen));
    ASSERT_TRUE(folder.writeFile("scripts/main.lua",
                                 "function main(context, data)\n"
                                 "  print('context is ' .. type(context) .. ', data ' .. data)\n"
                                 "  while true do end\n"
                                 "end\n"));
    TempFolder dir;
    RecordingDelegate delegate;
    {
        RenderTask task(folder.path().c_str(), dir.file("lua.mp4").c_str(), &delegate);
        task.setUseHardwareEncoder(false);
        task.setLuaMainFile(folder.file("scripts/main.lua"));
        task.setLuaDir(folder.file("scripts"));
        task.setLuaData("d");
        testing::internal::CaptureStdout();
        EXPECT_TRUE(task.start());
        std::cout.flush();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(task.error(), 0);
        size_t at = 0;
        // The output of print() before the endless loop proves that the script really ran and got
        // its arguments. The audio step after the time limit message proves that preparation went
        // on.
        for (const std::string& step :
             {"Run lua scripts : " + folder.file("scripts/main.lua") + ", " + folder.file("scripts") + ", d",
              std::string("context is userdata, data d"), std::string("script time limit exceeded"),
              std::string("Audio track size 0")}) {
            const size_t found = log.find(step, at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << log;
            at = found + step.size();
        }
    }
    const std::vector<std::string> events = delegate.events();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(std::find(events.begin(), events.end(), "end 1"), events.end());
    ScriptManager::setTimeLimit(ScriptManager::kDefaultTimeLimitSeconds);
}

// The script reaches layers through the context and changes the picture.
TEST(RenderTaskPreparation, LuaScriptChangesLayers) {
    qvtest::TemplateFolder folder("task_lua_layers");
    ASSERT_TRUE(folder.writeConfig(kRedGreen));
    // In Lua, unlike C, & binds tighter than ~=, so the layer type is masked before it is compared
    // with 0. The script switches red off, moves green and prints what it reads back, so the calls
    // can be checked in the log as well as in the picture.
    ASSERT_TRUE(folder.writeFile("main.lua", R"lua(
function main(ctx, data)
  local list = ctx:layers()
  local green = ctx:layer("green")
  print(string.format("layers %d %s %s %s %s", #list, green:layerID(), tostring(green == ctx:layer("green")),
    tostring(green:layerType() & LayerTypes.kAVLayer ~= 0), tostring(ctx:layer("none"))))
  print(string.format("timing %d %d %s %d", green:layerDuration():frameCount(), ctx:frameRate(),
    tostring(green:parentComp():layerID() == ctx:layerID()), ctx:width()))
  local red = ctx:getLayerByUIKey("nothing") or list[1]
  red:setEnabled(false)
  red:setBlendMode(BlendMode.Blend_Multiply)
  green:setPositionAtTime(Vec3.create(40, 20, 0), 0)
  local p = green:getPosition(0)
  print(string.format("moved %g %g %d", p:getX(), p:getY(), red:blendMode()))
  print("enabled " .. tostring(red:enabled()) .. " " .. select("#", red:setEnabled(1)) .. " " .. tostring(red:enabled()))
end
)lua"));
    TempFolder dir;
    const std::string out = dir.file("layers.mp4");
    RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
    task.setUseHardwareEncoder(false);
    task.setLuaMainFile(folder.file("main.lua"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.start());
    std::cout.flush();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(task.error(), 0);
    // Two lookups of one layer do not compare equal, hence the "false" in the first line, and an
    // unknown name gives nil. The last line shows that setEnabled(1) returns nothing and leaves
    // the layer off, because 1 is not a boolean.
    for (const char* line : {"layers 2 green false true nil", "timing 20 25 true 64", "moved 40 20 3",
                             "enabled false 0 false"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("VEScriptError"), std::string::npos) << log;
    std::vector<uint8_t> frame = qvtest::decodeVideoFrame(out, 0);
    ASSERT_EQ(frame.size(), 64u * 48 * 4);
    // The red background is off and the green square has moved.
    EXPECT_TRUE(blockIs(frame, 64, 4, 4, 10, 10, {0, 0, 0}, 10));
    // The 16 pixel square now covers columns 40 to 55 and rows 20 to 35; the block keeps 3 pixels
    // of distance to its edges.
    EXPECT_TRUE(blockIs(frame, 64, 43, 23, 53, 33, {0, 255, 0}, 10));
}

// A track added by the script is mixed into the output.
TEST(RenderTaskPreparation, LuaScriptAddsAnAudioTrack) {
    TempFolder dir;
    const std::string tone = dir.file("tone.m4a");
    ASSERT_TRUE(qvtest::runFfmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=44100", "-c:a", "aac", tone}));
    qvtest::TemplateFolder folder("task_lua_audio");
    ASSERT_TRUE(folder.writeConfig(kRedGreen));
    // The path of the tone reaches the script as its data, so the script needs no fixed path. It
    // prints the number of tracks and the type of the returned id.
    ASSERT_TRUE(folder.writeFile("main.lua", "function main(ctx, data)\n"
                                             "  local id = AudioManager.addTrack(ctx, data)\n"
                                             "  print('tracks ' .. AudioManager.numTracks(ctx) .. ' ' .. type(id))\n"
                                             "end\n"));
    const std::string out = dir.file("audio.mp4");
    RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
    task.setUseHardwareEncoder(false);
    task.setLuaMainFile(folder.file("main.lua"));
    task.setLuaData(tone);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.start());
    std::cout.flush();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(task.error(), 0);
    // The count arrives in Lua as a floating-point number, which prints as 1.0, and the id is a
    // string.
    const size_t tracks = log.find("tracks 1.0 string");
    ASSERT_NE(tracks, std::string::npos) << log;
    // The search starts at the script's own line: the tracks have to be counted after the script
    // has run, or its track would be missing from the mix.
    EXPECT_NE(log.find("Audio track size 1", tracks), std::string::npos) << log;
    EXPECT_EQ(qvtest::probeStream(out, "a:0", "stream=codec_name")["codec_name"], "aac");
}

// PCM WAV has no fixed codec frame size: it is read frame by frame, as the
// caller's track and as a script's track.
TEST(RenderTaskPreparation, WavCallerTrackAndWavScriptTrackAreHeard) {
    TempFolder dir;
    const std::string music = dir.file("music.wav");
    const std::string track = dir.file("track.wav");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=2:sample_rate=44100",
                                   "-c:a", "pcm_s16le", music}));
    // The script's track is mono at 22050 Hz, half the rate of the other file, so it has to be
    // converted before the two can be mixed.
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:duration=2:sample_rate=22050",
                                   "-ac", "1", "-c:a", "pcm_s16le", track}));
    qvtest::TemplateFolder folder("task_wav");
    ASSERT_TRUE(folder.writeConfig(kRedGreen));
    ASSERT_TRUE(folder.writeFile("main.lua", "function main(ctx, data)\n"
                                             "  AudioManager.addTrack(ctx, data)\n"
                                             "end\n"));
    const std::string out = dir.file("wav.mp4");
    RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
    task.setUseHardwareEncoder(false);
    task.setLuaMainFile(folder.file("main.lua"));
    task.setLuaData(track);
    // Capturing starts before the track is added, so that a complaint made at that point is in the
    // log too.
    testing::internal::CaptureStdout();
    // The length is given as 0, and the check below expects the tone to be heard: 0 stands for no
    // limit of its own, not for silence.
    ASSERT_TRUE(task.addAudioTrack(music, 0, 0, 0, 0, false, 1.0f, false));
    EXPECT_TRUE(task.start());
    std::cout.flush();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(task.error(), 0);
    EXPECT_EQ(log.find("invalid audio stream"), std::string::npos) << log;
    const std::vector<float> audio = qvtest::decodeAudio(out, 44100);
    // The template has 20 frames at 25 fps, so the output lasts 0.8 s and the window ends at 0.7
    // s. Different frequencies show that both files are in the mix.
    EXPECT_GT(qvtest::toneAmplitude(audio, 44100, 300, 0.1, 0.7), 0.1);
    EXPECT_GT(qvtest::toneAmplitude(audio, 44100, 1000, 0.1, 0.7), 0.1);
}

// A music that the template's script names without audio that decodes is
// not taken: the render keeps the music it had and ends, with a warning.
TEST(RenderTaskPreparation, ScriptMusicWithoutAudioLeavesTheMusicAsItWas) {
    TempFolder dir;
    qvtest::TemplateFolder folder("task_script_music");
    ASSERT_TRUE(folder.writeConfig(kRedGreen));
    ASSERT_TRUE(folder.writeFile("bad.wav", "no audio here"));
    ASSERT_TRUE(folder.writeFile("main.lua", "function main(ctx, data)\n"
                                             "  ctx:config():setMusicPath(data)\n"
                                             "end\n"));
    const std::string music = dir.file("tone.aac");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=1:sample_rate=44100",
                                   "-c:a", "aac", music}));
    const std::string out = dir.file("script-music.mp4");
    RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
    task.setUseHardwareEncoder(false);
    // The caller's music is in place before the script runs, so the script's call tries to replace
    // a music that works.
    task.renderConfig()->setMusicPath(music);
    task.setLuaMainFile(folder.file("main.lua"));
    task.setLuaData(folder.file("bad.wav"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.start());
    std::cout.flush();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(task.error(), 0);
    EXPECT_NE(log.find("Script music '" + folder.file("bad.wav") + "' not taken (no audio that can be decoded)"),
              std::string::npos)
        << log;
    // This is the wording for a sound file that makes the render fail. It must not appear, since a
    // bad music from a script is only warned about.
    EXPECT_EQ(log.find("cannot be used"), std::string::npos) << log;
    // The caller's music is heard.
    EXPECT_GT(qvtest::toneAmplitude(qvtest::decodeAudio(out, 44100), 44100, 300, 0.05, 0.35), 0.1);
}

TEST(RenderTaskPreparation, BlankClipSkipsTheReplaceableJsonAndTakesTheContextDuration) {
    TempFolder dir;
    RenderTask task(dir.file("blank.mp4").c_str(), 32, 32, 25, 10, nullptr);
    task.setUseHardwareEncoder(false);
    // The setter accepts the JSON. A blank clip has no template whose parts could be replaced, so
    // start() passes over it, and the file it names does not need to exist.
    ASSERT_TRUE(task.setReplaceableConfigJson("[{\"main_file\": \"x.png\"}]", false));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.start());
    std::cout.flush();
    const std::string log = testing::internal::GetCapturedStdout();
    // Both ways of drawing text announce themselves in the log; neither line may appear, as the
    // step that replaces content is skipped.
    EXPECT_EQ(log.find("Use core painter"), std::string::npos) << log;
    EXPECT_EQ(log.find("Use vuzovorudiv"), std::string::npos) << log;
    // The configuration counts the duration in frames, the task's information in seconds: 10
    // frames at 25 fps are 0.4 s.
    EXPECT_EQ(task.renderConfig()->duration(), 10u);
    EXPECT_NEAR(task.renderTaskInfo()->duration, 0.4f, 1e-6);
}

// The audio of user videos shown by the composition becomes audio tracks.
class RenderTaskVideoAudio : public ::testing::Test {
protected:
    void SetUp() override {
        // Writing an empty file creates the assets folder, which has to exist before ffmpeg can
        // put the clip there.
        ASSERT_TRUE(mFolder.writeFile("assets/.keep", ""));
        ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=2", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=2:sample_rate=44100", "-c:v", "libx264",
                                       "-c:a", "aac", "-shortest", mFolder.file("assets/clip.mp4")}));
    }

    // A 4 s composition showing the clip in the given layer ranges [start, in, duration].
    std::string config(const std::vector<std::array<int, 3>>& ranges) {
        // The layers are named v0, v1 and so on and share the source "clip", so they differ only
        // in their ranges, which is what the tests vary. The JSON separators are added by hand,
        // without a trailing comma.
        std::string layers;
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (i) layers += ",";
            layers += "{\"uuid\": \"v" + std::to_string(i) + "\", \"type\": 1, \"source\": \"clip\", \"range\": [" +
                      std::to_string(ranges[i][0]) + ", " + std::to_string(ranges[i][1]) + ", " +
                      std::to_string(ranges[i][2]) + "], \"transform\": {\"a\": [0, 0], \"p\": [0, 0]}}";
        }
        return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
          "comps": [{"name": "main", "size": [64, 48], "duration": 100, "fps": 25, "bg": "#000000",
                     "layers": [)" + layers + R"(]}],
          "assets": [{"key": "clip", "type": 1, "name": "clip.mp4", "size": [64, 48]}]})";
    }

    std::vector<Quorvane::Public::AudioTrackInfo> render(const std::string& json) {
        EXPECT_TRUE(mFolder.writeConfig(json));
        const std::string out = mDir.file("video-audio.mp4");
        RenderTask task(mFolder.path().c_str(), out.c_str(), nullptr);
        task.setUseHardwareEncoder(false);
        // The sound of shown videos is taken over only on request; the tests of this class depend
        // on this switch.
        task.setRetainAudioOfVideo(true);
        EXPECT_TRUE(task.start());
        auto a = qvtest::probeStream(out, "a:0", "stream=codec_name");
        EXPECT_EQ(a["codec_name"], "aac");
        // Returns a copy, because the task and its configuration are destroyed on return. The list
        // is read after start(), which adds the tracks found in the composition.
        return *task.renderConfig()->audioTracks();
    }

    qvtest::TemplateFolder mFolder{"task_video_audio"};
    TempFolder mDir;
};

TEST_F(RenderTaskVideoAudio, RepeatedTimingAddsTheAudioOnce) {
    // Two layers with the same timing, a third from 2.4 s for 1 s.
    auto tracks = render(config({{0, 0, 50}, {0, 0, 50}, {60, 60, 25}}));
    // Three layers give two tracks: the first two have the same source and timing, and adding both
    // would play the sound at double level.
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_NEAR(tracks[0].inPoint, 0.0f, 1e-4);
    EXPECT_NEAR(tracks[0].duration, 2.0f, 0.05);
    EXPECT_NEAR(tracks[0].startTime, 0.0f, 1e-4);
    // Frame 60 at 25 fps is 2.4 s, and 25 frames are 1 s. The track still reads the file from its
    // start.
    EXPECT_NEAR(tracks[1].inPoint, 2.4f, 1e-4);
    EXPECT_NEAR(tracks[1].duration, 1.0f, 1e-4);
    EXPECT_NEAR(tracks[1].startTime, 0.0f, 1e-4);
    for (const auto& t : tracks) {
        EXPECT_EQ(t.filePath, mFolder.file("assets/clip.mp4"));
        EXPECT_FLOAT_EQ(t.volume, 1.0f);
        EXPECT_FALSE(t.repeatToFill);
    }
}

TEST_F(RenderTaskVideoAudio, LoopingVideoLongerThanItsFilePlaysAgainFromTheStart) {
    // A 2 s clip shown for 3 s: 2 s from its start, then 1 s from its start again.
    auto tracks = render(config({{0, 0, 75}}));
    // 75 frames are 3 s, but the file has only 2 s of sound, so the layer is split. The first
    // boundary depends on the real length of the encoded file, which is why durations and the
    // second inPoint get a tolerance of 0.05 s.
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_NEAR(tracks[0].inPoint, 0.0f, 1e-4);
    EXPECT_NEAR(tracks[0].duration, 2.0f, 0.05);
    // The piece that is followed by another is marked as looping, the last one is not.
    EXPECT_TRUE(tracks[0].loop);
    EXPECT_NEAR(tracks[1].inPoint, 2.0f, 0.05);
    EXPECT_NEAR(tracks[1].duration, 1.0f, 0.05);
    EXPECT_NEAR(tracks[1].startTime, 0.0f, 1e-4);
    EXPECT_FALSE(tracks[1].loop);
}

namespace {

// What is left of a render once its task and folders are gone. With the defaults, an error of -1
// and an empty frame, a failed set-up of the files fails the callers' checks too.
struct ScriptRender {
    int error = -1;
    std::string log;
    std::vector<uint8_t> frame;
    std::vector<std::string> scriptErrors;
    size_t scriptErrorCount = 0;
};

// Renders the template with the script as its main file and decodes frame 0.
// Files are written into the template folder; "{folder}" in the data is
// replaced by the template folder's path.
ScriptRender renderWithScript(const std::string& name, const std::string& config, const std::string& script,
                              std::string data = "",
                              const std::vector<std::pair<std::string, std::string>>& files = {}) {
    ScriptRender result;
    qvtest::TemplateFolder folder(name);
    // Gives up with the untouched defaults when a file cannot be written. The helper makes no
    // assertions itself, so callers have to check error and the size of the frame.
    if (!folder.writeConfig(config) || !folder.writeFile("main.lua", script)) return result;
    for (const auto& file : files)
        if (!folder.writeFile(file.first, file.second)) return result;
    // The marker is recognised only at the very beginning of the data; 8 is its length.
    // "{folder}/filter" becomes the template folder's path followed by "/filter". It is needed
    // because the folder is created in here and its path is unknown to the caller.
    if (data.rfind("{folder}", 0) == 0) data = folder.path() + data.substr(8);
    TempFolder dir;
    const std::string out = dir.file("out.mp4");
    RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
    task.setUseHardwareEncoder(false);
    task.setLuaMainFile(folder.file("main.lua"));
    task.setLuaData(data);
    testing::internal::CaptureStdout();
    // The return value is dropped on purpose: the error code, the log and the script errors say
    // more, and each test decides what it expects of them.
    task.start();
    std::cout.flush();
    result.log = testing::internal::GetCapturedStdout();
    result.error = task.error();
    result.scriptErrors = task.renderTaskInfo()->scriptErrors;
    result.scriptErrorCount = task.renderTaskInfo()->scriptErrorCount;
    // Has to happen before the function returns, while the temporary folder with the video still
    // exists.
    result.frame = qvtest::decodeVideoFrame(out, 0);
    return result;
}

}  // namespace

// A script hides the template's solid and shows a new solid source through a
// new layer.
TEST(RenderTaskScriptScene, NewSourceAndLayerInTheSnapshot) {
    const ScriptRender r = renderWithScript("lua_new_layer", qvtest::solidTemplate(320, 240, 10, {{"bg", "#FF0000", 320, 240}}),
                                            R"lua(
function main(ctx, data)
  ctx:layer("bg"):setEnabled(false)
  local key = ctx:createSolidSource(Color.create(0, 0, 1, 1), 100, 100)
  local l = RenderAVLayer.create(ctx)
  l:setSourceID(key)
  l:setLayerInPoint(TimeUnit.create(0, 25))
  l:setLayerDuration(TimeUnit.create(250, 25))
  l:setTransformAtTime(Vec3.create(0, 0, 0), Vec3.create(200, 100, 0), Vec3.create(0, 0, 0), Vec3.create(100, 100, 100), 0)
  ctx:addLayer(l)
end
)lua");
    EXPECT_EQ(r.error, 0) << r.log;
    ASSERT_EQ(r.frame.size(), 320u * 240 * 4) << r.log;
    // The new solid is 100x100 and placed at (200, 100), so it covers columns 200 to 299 and rows
    // 100 to 199; the block is its centre. The corner checked next is black because the red layer
    // is off.
    EXPECT_TRUE(blockIs(r.frame, 320, 240, 140, 260, 160, {0, 0, 255}, 10));
    EXPECT_TRUE(blockIs(r.frame, 320, 5, 5, 15, 15, {0, 0, 0}, 10));
}

// Misused lifetimes: each script runs in a full render (also under the
// sanitizers); refused calls leave the picture as without them, and a moved
// layer is drawn once.
TEST(RenderTaskScriptScene, MisusedLifetimesLeaveTheRenderWhole) {
    TempFolder files;
    // A white 8x8 picture, whose path is passed to each script as its data; the watermark case
    // uses it. White differs from every other colour in the template, so a leftover would stand
    // out.
    const std::string mark = files.file("mark.png");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=white:s=8x8", "-frames:v", "1", mark}));
    struct Case {
        const char* name;
        const char* body;
        // Tells which of the two pictures to expect: green at the top-left corner as in the
        // template, or moved 32 pixels to the right.
        bool greenMoved;
    };
    // In the case that moves green, the layer is taken out of the main composition into a new one,
    // which is shown through a layer at x = 32. The green square then covers columns 32 to 47.
    const Case cases[] = {
        {"delete the render's config", "Config.deleteConfig(ctx:config())", false},
        {"context into its own list", "ctx:addLayer(ctx) ctx:insertLayerAt(ctx, 0)", false},
        {"composition into its own list",
         "local p = ctx:comp(ctx:createPreComp(64, 48, 20, 25, 'p')) p:addLayer(p) ctx:addLayer(p)", false},
        {"layer inserted from another composition", R"lua(
  local p = ctx:comp(ctx:createPreComp(64, 48, 20, 25, 'p'))
  p:insertLayerAt(ctx:layer("green"), 0)
  local l = RenderAVLayer.create(ctx)
  l:setSourceID(ctx:createCompSource(p))
  l:setLayerInPoint(TimeUnit.create(0, 25))
  l:setLayerDuration(TimeUnit.create(20, 25))
  l:setPositionAtTime(Vec3.create(32, 0, 0), 0)
  ctx:addLayer(l))lua",
         true},
        {"removed watermark's layer used again", R"lua(
  local key = ctx:addWatermark(data, 30, 30)
  local mark
  for _, l in ipairs(ctx:layers()) do if l:sourceID() == key then mark = l end end
  ctx:removeWatermark(key)
  mark:setEnabled(true)
  ctx:addLayer(mark)
  ctx:insertLayerAt(mark, 0))lua",
         false},
        {"composition shown inside itself", R"lua(
  local p = ctx:comp(ctx:createPreComp(64, 48, 20, 25, 'p'))
  local key = ctx:createCompSource(p)
  for _, comp in ipairs({p, ctx}) do
    local l = RenderAVLayer.create(comp)
    l:setSourceID(key)
    l:setLayerInPoint(TimeUnit.create(0, 25))
    l:setLayerDuration(TimeUnit.create(20, 25))
    comp:addLayer(l, true)
  end)lua",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptRender r = renderWithScript("lua_lifetimes", kRedGreen,
                                                std::string("function main(ctx, data)\n") + c.body + "\nend\n", mark);
        EXPECT_EQ(r.error, 0) << r.log;
        // The refused calls do not raise a script error either; the script runs on to its end.
        EXPECT_EQ(r.log.find("VEScriptError"), std::string::npos) << r.log;
        ASSERT_EQ(r.frame.size(), 64u * 48 * 4) << r.log;
        // In the moved case red is expected here: were the layer still in its old composition as
        // well, green would be drawn twice and show at the old place.
        EXPECT_TRUE(blockIs(r.frame, 64, 4, 4, 10, 10, c.greenMoved ? std::array<int, 3>{255, 0, 0}
                                                                     : std::array<int, 3>{0, 255, 0}, 12));
        EXPECT_TRUE(blockIs(r.frame, 64, 36, 4, 42, 10, c.greenMoved ? std::array<int, 3>{0, 255, 0}
                                                                      : std::array<int, 3>{255, 0, 0}, 12));
        // The removed watermark was placed at (30, 30), so this block would turn white if using
        // its layer again brought it back.
        EXPECT_TRUE(blockIs(r.frame, 64, 30, 30, 40, 40, {255, 0, 0}, 12));
    }
}

// A template folder loaded by the script becomes a filter over the frame;
// its config then belongs to the filter.
TEST(RenderTaskScriptScene, ScriptAddsAFilter) {
    // A filter is a template folder of its own. Its transparent background matters: the blue solid
    // is all it draws, so where the shifted solid does not reach, the frame below stays visible.
    const std::string filterConfig = (R"({"type": 4, "version": "2.0.0", "main": "tint", "fps": 25,
      "comps": [{"name": "tint", "size": [64, 48], "duration": 10, "fps": 25, "bg": "#00000000",
        "layers": [{"uuid": "t", "type": 1, "source": "t", "range": [0, 0, 10], "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "t", "type": 4, "name": "#0000FF", "size": [64, 48]}]})");
    // Once the filter is added, its manager holds the config, so the later deleteConfig() has to
    // be refused; the script goes on using cfg afterwards to show that it is still alive. The
    // folder "assets" has no config.json and stands for a template that cannot be used.
    const ScriptRender r = renderWithScript("lua_filter_main", kRedGreen, R"lua(
function main(ctx, data)
  local cfg = Config.create(data)
  local filters = ctx:filterManager()
  local id = filters:addFilter(cfg, 32, 0)
  print("filter id " .. tostring(id:sub(-4) == "tint") .. " " .. tostring(filters:hasVisibleFilter()))
  Config.deleteConfig(cfg)
  print("other config " .. "[" .. filters:addFilter(Config.create(data .. "/assets")) .. "] " ..
    tostring(Config.create("/nonexistent")) .. " [" .. cfg:loadDataFile("missing.json") .. "]")
end
)lua",
                                            "{folder}/filter", {{"filter/config.json", filterConfig}, {"filter/assets/x", ""}});
    EXPECT_EQ(r.error, 0) << r.log;
    EXPECT_NE(r.log.find("filter id true true"), std::string::npos) << r.log;
    // The three ways to fail, in order: adding a filter without a usable config gives an empty id,
    // creating a config from a missing folder gives nil, and loading a missing data file gives an
    // empty string.
    EXPECT_NE(r.log.find("other config [] nil []"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Config.deleteConfig refused"), std::string::npos) << r.log;
    ASSERT_EQ(r.frame.size(), 64u * 48 * 4) << r.log;
    // The blue filter covers the right half only: moved by 32 pixels.
    EXPECT_TRUE(blockIs(r.frame, 64, 4, 4, 10, 10, {0, 255, 0}, 12));
    // Stops at column 27, short of the filter's left edge at 32, and the next block starts at 36,
    // so coding blur at the border touches neither.
    EXPECT_TRUE(blockIs(r.frame, 64, 14, 30, 28, 40, {255, 0, 0}, 12));
    EXPECT_TRUE(blockIs(r.frame, 64, 36, 4, 60, 40, {0, 0, 255}, 12));
}

// A main file that cannot run fails the start before the first frame with
// one ERROR naming it; nothing is written at the output path.
TEST(RenderTaskPreparation, UnusableMainScriptFailsTheStart) {
    qvtest::TemplateFolder folder("task_lua_main");
    ASSERT_TRUE(folder.writeConfig(kRedGreen));
    ASSERT_TRUE(folder.writeFile("scripts/locked.lua", "function main() end"));
    // Opening a FIFO for reading blocks until someone writes to it. The kind of file has to be
    // checked before it is opened, or start() would hang in this case.
    ASSERT_EQ(mkfifo(folder.file("scripts/pipe.lua").c_str(), 0600), 0);
    ASSERT_EQ(chmod(folder.file("scripts/locked.lua").c_str(), 0), 0);
    // main and folder go to setLuaMainFile() and setLuaDir(); line is the part of the error that
    // must be logged. A relative name is joined to the script folder, as in the fifth case, and is
    // refused when there is none.
    const struct {
        std::string main;
        std::string folder;
        std::string line;
    } cases[] = {
        {folder.file("scripts/none.lua"), "", "'" + folder.file("scripts/none.lua") + "' cannot be used (missing)"},
        {folder.file("scripts/pipe.lua"), "", "cannot be used (a FIFO, not a regular file)"},
        {folder.file("scripts"), "", "cannot be used (a folder, not a regular file)"},
        {"/dev/null", "", "'/dev/null' cannot be used (a device or special file, not a regular file)"},
        {"none.lua", folder.file("scripts"), "'" + folder.file("scripts/none.lua") + "' cannot be used (missing)"},
        {"main.lua", "", "'main.lua' cannot be used (a relative name and no script folder)"},
        {folder.file("scripts/locked.lua"), "", "cannot be used (cannot be read: Permission denied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.main);
        // Root reads any file.
        if (c.main.find("locked") != std::string::npos && geteuid() == 0) continue;
        TempFolder dir;
        const std::string out = dir.file("out.mp4");
        RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
        task.setUseHardwareEncoder(false);
        task.setLuaMainFile(c.main);
        task.setLuaDir(c.folder);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(task.start());
        std::cout.flush();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(task.error(), kTaskScriptMainInvalid);
        const size_t at = log.find("Script main file ");
        ASSERT_NE(at, std::string::npos) << log;
        // Cuts out the one log line that holds the message, so that the level and the reason are
        // tested on the same line. For the first line of the log rfind gives npos, and the
        // unsigned arithmetic wraps so that the cut still begins at 0.
        const std::string line = log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at) - 1);
        EXPECT_NE(line.find("[ERROR]"), std::string::npos) << line;
        EXPECT_NE(line.find(c.line), std::string::npos) << line;
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
}

// A main file named relative to the script folder runs from there.
TEST(RenderTaskPreparation, RelativeMainScriptIsTakenFromTheScriptFolder) {
    qvtest::TemplateFolder folder("task_lua_relative");
    ASSERT_TRUE(folder.writeConfig(kRedGreen));
    ASSERT_TRUE(folder.writeFile("scripts/main.lua", "function main() print('relative main ran') end"));
    TempFolder dir;
    RenderTask task(folder.path().c_str(), dir.file("out.mp4").c_str(), nullptr);
    task.setUseHardwareEncoder(false);
    task.setLuaMainFile("main.lua");
    // Without this folder the same relative name is refused, as the test above checks.
    task.setLuaDir(folder.file("scripts"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.start());
    std::cout.flush();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(task.error(), 0);
    EXPECT_NE(log.find("relative main ran"), std::string::npos) << log;
}

// A script that fails is counted and named in the rendered information; the
// render ends with what the script did before the error.
TEST(RenderTaskPreparation, FailedScriptIsReportedAndItsChangesStay) {
    const struct {
        const char* label;
        const char* script;
        const char* error;
        bool redOff;
    } cases[] = {
        {"syntax", "function main(ctx)\n  ctx:layer('red'):setEnabled(false)\n  local x = = 1\nend\n",
         "[string \"main.lua\"]:3: unexpected symbol near '='", false},
        {"runtime", "function main(ctx)\n  ctx:layer('red'):setEnabled(false)\n  local box\n  box.x = 1\nend\n",
         "[string \"main.lua\"]:4: attempt to index a nil value (local 'box')", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ScriptRender r = renderWithScript("task_lua_fails", kRedGreen, c.script);
        // A failing script is no failure of the render: the error code stays 0, and the only sign
        // for the caller is the list in the task's information.
        EXPECT_EQ(r.error, 0);
        ASSERT_EQ(r.scriptErrors.size(), 1u) << r.log;
        EXPECT_EQ(r.scriptErrorCount, 1u);
        EXPECT_EQ(r.scriptErrors[0], c.error);
        // The logged text is the stored one behind a fixed prefix, so both places have to carry
        // the same message, with the script's file name and line number.
        const size_t at = r.log.find("VEScriptError: " + r.scriptErrors[0]);
        ASSERT_NE(at, std::string::npos) << r.log;
        EXPECT_NE(r.log.substr(r.log.rfind('\n', at) + 1, at - r.log.rfind('\n', at)).find("[ERROR]"),
                  std::string::npos)
            << r.log;
        const std::vector<uint8_t>& frame = r.frame;
        ASSERT_EQ(frame.size(), 64u * 48 * 4);
        // Red switched off before the runtime error stays off.
        EXPECT_TRUE(blockIs(frame, 64, 30, 30, 40, 40, c.redOff ? std::array<int, 3>{0, 0, 0}
                                                                 : std::array<int, 3>{255, 0, 0}, 10));
    }
}

// The examples of docs/lua.md, read out of the document, rendered over the
// red and green template, frame 0 checked as the document says.
TEST(LuaDocExamples, ExamplesRenderAsDescribed) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/docs/lua.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string doc = text.str();
    std::vector<std::string> examples;
    // Collects the text between each Lua code fence and the next closing fence. If the document
    // cannot be read, the text is empty, the loop does not run and the count below fails.
    for (size_t at = doc.find("```lua\n"); at != std::string::npos; at = doc.find("```lua\n", at + 1)) {
        // 7 is the length of the opening fence with its newline.
        const size_t begin = at + 7;
        examples.push_back(doc.substr(begin, doc.find("```", begin) - begin));
    }
    // An example added to the document makes this fail until it gets a render and a check here;
    // the examples are also used by their order.
    ASSERT_EQ(examples.size(), 2u);
    // Black with green moved to (40, 20).
    ScriptRender r = renderWithScript("lua_doc_move", kRedGreen, examples[0]);
    EXPECT_EQ(r.error, 0) << r.log;
    EXPECT_EQ(r.log.find("VEScriptError"), std::string::npos) << r.log;
    ASSERT_EQ(r.frame.size(), 64u * 48 * 4) << r.log;
    EXPECT_TRUE(blockIs(r.frame, 64, 2, 2, 12, 12, {0, 0, 0}, 10));
    // The moved square covers columns 40 to 55 and rows 20 to 35; the block stays 2 pixels inside.
    EXPECT_TRUE(blockIs(r.frame, 64, 42, 22, 54, 34, {0, 255, 0}, 10));
    // Blue background; green not shown before frame 10.
    r = renderWithScript("lua_doc_background", kRedGreen, examples[1]);
    EXPECT_EQ(r.error, 0) << r.log;
    EXPECT_EQ(r.log.find("VEScriptError"), std::string::npos) << r.log;
    ASSERT_EQ(r.frame.size(), 64u * 48 * 4) << r.log;
    // The whole frame is compared, borders included, so any trace of the green square at the
    // top-left corner of frame 0 would fail.
    EXPECT_TRUE(blockIs(r.frame, 64, 0, 0, 64, 48, {0, 0, 255}, 10));
}
