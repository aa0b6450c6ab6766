// Cuts through the native API: each runs in a forked child that re-encodes
// the source into a new MP4 with the source's audio; the exit status is the
// answer and the child's log tells why a cut was refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <array>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LoopbackListener.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "TextFixtures.h"
#include "tasks/RenderCutProcess.h"
#include "tasks/RenderProcessSeams.h"

using namespace Quorvane::Core;

namespace {

// key=value lines of ffprobe for one stream kind ("v:0" or "a:0").
std::string probe(const std::string& file, const std::string& stream, const std::string& entries) {
    std::string out;
    qvtest::runProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-count_frames", "-show_entries",
                        "stream=" + entries, "-of", "default=nw=1", file},
                       &out);
    return out;
}

std::string value(const std::string& lines, const std::string& key) {
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

class CutProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        mClip = mFolder.file("clip.mp4");
        // 320x240, 25 fps, 2 s: left half red, right half blue, with a 440 Hz tone.
        ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=160x240:d=2:r=25", "-f", "lavfi", "-i",
                                       "color=c=blue:s=160x240:d=2:r=25", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=44100:duration=2", "-filter_complex",
                                       "[0:v][1:v]hstack[v]", "-map", "[v]", "-map", "2:a", "-c:v", "libx264",
                                       "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", mClip}))
            << qvtest::lastProgramErrors();
    }
    void TearDown() override { ve_render_cut_process_release(&mHandle); }

    // Runs the cut in a child process whose output (the cut child's log) is kept.
    qvtest::ChildResult startLogged() {
        return qvtest::runInChild([this] { return ve_render_cut_process_start(&mHandle); }, 120);
    }

    qvtest::TempFolder mFolder;
    std::string mClip;
    unsigned long mHandle = 0;
};

TEST_F(CutProcessTest, CutWithFitBackgroundWindowAndAudio) {
    const std::string out = mFolder.file("out.mp4");
    auto* task = new RenderCutTask(mClip, out, kRenderCutVideo);
    task->setStartTime(-0.5f);
    task->setDuration(1.0f);
    task->setSize(160, 160);
    task->setFillType(kRenderCutFit);
    task->setBackgroundColor("#00FF00");
    ASSERT_EQ(ve_create_render_cut_process_from_cut_task(&mHandle, task), 0);
    ASSERT_EQ(ve_render_cut_process_start(&mHandle), 0);

    const std::string video = probe(out, "v:0", "codec_name,width,height,nb_read_frames");
    EXPECT_EQ(value(video, "codec_name"), "h264") << video;
    EXPECT_EQ(value(video, "width"), "160");
    EXPECT_EQ(value(video, "height"), "160");
    EXPECT_NEAR(std::atoi(value(video, "nb_read_frames").c_str()), 25, 1) << video;
    const std::string audio = probe(out, "a:0", "codec_name,duration");
    EXPECT_EQ(value(audio, "codec_name"), "aac") << audio;
    EXPECT_NEAR(std::atof(value(audio, "duration").c_str()), 1.0, 0.1) << audio;
    EXPECT_EQ(qvtest::filesBeside(out), std::vector<std::string>{});

    // The 320x240 picture fits as 160x120 in the middle, green bars above and below.
    const std::string frame = mFolder.file("frame.png");
    ASSERT_TRUE(qvtest::runFfmpeg({"-i", out, "-vf", "select=eq(n\\,5)", "-frames:v", "1", frame}));
    int w = 0, h = 0, n = 0;
    unsigned char* rgb = stbi_load(frame.c_str(), &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr);
    auto near = [&](int x, int y, std::array<int, 3> want) {
        const unsigned char* p = rgb + (static_cast<size_t>(y) * w + x) * 3;
        for (int i = 0; i < 3; ++i)
            if (std::abs(p[i] - want[i]) > 12)
                return ::testing::AssertionFailure()
                       << "(" << x << "," << y << ") is " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(near(40, 80, {255, 0, 0}));
    EXPECT_TRUE(near(120, 80, {0, 0, 255}));
    EXPECT_TRUE(near(80, 10, {0, 255, 0}));
    stbi_image_free(rgb);
}

TEST_F(CutProcessTest, RefusedCuts) {
    struct Case {
        std::string output;
        int type;
        float start;
        const char* message;
    };
    const std::vector<Case> cases = {
        {mFolder.file("x.mov"), kRenderCutVideo, 0, "Invalid outputFile extension, must with .mp4"},
        {mFolder.file("x.mp4"), 3, 0, "Invalid render cut task type"},
        {mFolder.file("x.mp4"), kRenderCutVideo, -2.0f, "Invalid startTime or duration, actual startTime"},
    };
    for (const Case& c : cases) {
        ve_render_cut_process_release(&mHandle);
        ASSERT_EQ(ve_create_render_cut_process(&mHandle, mClip, c.output, static_cast<RenderCutTaskType>(c.type)), 0);
        ve_render_cut_process_set_start_time(&mHandle, c.start);
        const qvtest::ChildResult result = startLogged();
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 1) << c.message;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_FALSE(exists(c.output));
    }
}

// The output is checked as a render's is, before the first frame: a file name
// longer than the file system allows is refused with 20003 and nothing is
// written; one of 250 bytes is cut, leaving only itself beside the source.
TEST_F(CutProcessTest, LongOutputNamesAreCutOrRefusedAtTheStart) {
    const long limit = pathconf(mFolder.path().c_str(), _PC_NAME_MAX);
    ASSERT_GE(limit, 250);
    const std::string tooLong = std::string(size_t(limit) + 1 - 4, 'n') + ".mp4";
    RenderCutTask task(mClip, mFolder.file(tooLong), kRenderCutVideo);
    const std::string log = qvtest::captureLog([&] { EXPECT_FALSE(task.start()); });
    EXPECT_EQ(task.error(), kTaskOutputInvalid);
    EXPECT_NE(log.find("file name of " + std::to_string(limit + 1) + " bytes is longer than the file system allows"),
              std::string::npos)
        << log;
    EXPECT_EQ(mFolder.entries(), std::vector<std::string>{"clip.mp4"});

    const std::string fits = std::string(250 - 4, 'n') + ".mp4";
    ASSERT_EQ(ve_create_render_cut_process(&mHandle, mClip, mFolder.file(fits), kRenderCutVideo), 0);
    ASSERT_EQ(ve_render_cut_process_start(&mHandle), 0);
    EXPECT_EQ(mFolder.entries(), (std::vector<std::string>{"clip.mp4", fits}));
}

// The cut reads its source as a local regular file only, as the render does:
// protocol names never reach FFmpeg's protocols (the loopback listener sees no
// connection) and a FIFO never blocks the child.
TEST_F(CutProcessTest, SourceMustBeALocalRegularFile) {
    const qvtest::LoopbackListener listener;
    ASSERT_TRUE(listener.ok());
    const std::string fifo = mFolder.file("pipe.mp4");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string source;
        RenderCutTaskType type;
    };
    const Case cases[] = {
        {listener.url("/x.mp4"), kRenderCutVideo},
        {listener.url("/x.gif"), kRenderCutGif},
        {"concat:" + mClip + "|" + mClip, kRenderCutVideo},
        {"file:" + mClip, kRenderCutVideo},
        {"subfile,,start,0,end,100000,,:" + mClip, kRenderCutVideo},
        {fifo, kRenderCutVideo},
        {fifo, kRenderCutGif},
    };
    for (const Case& c : cases) {
        const std::string out = mFolder.file("refused.mp4");
        ve_render_cut_process_release(&mHandle);
        ASSERT_EQ(ve_create_render_cut_process(&mHandle, c.source, out, c.type), 0);
        const qvtest::ChildResult result = startLogged();
        ASSERT_TRUE(result.exited) << c.source;
        EXPECT_EQ(result.exitCode, 1) << c.source;
        EXPECT_NE(result.output.find(c.source + " refused"), std::string::npos) << result.output;
        EXPECT_FALSE(exists(out)) << c.source;
    }
    EXPECT_FALSE(listener.connected());
    // The same file named plainly is cut.
    ve_render_cut_process_release(&mHandle);
    ASSERT_EQ(ve_create_render_cut_process(&mHandle, mClip, mFolder.file("plain.mp4"), kRenderCutVideo), 0);
    EXPECT_EQ(ve_render_cut_process_start(&mHandle), 0);
}

TEST_F(CutProcessTest, GifHasNoAudio) {
    const std::string gif = mFolder.file("anim.gif");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:d=1:r=10", gif}));
    const std::string out = mFolder.file("gif.mp4");
    ASSERT_EQ(ve_create_render_cut_process(&mHandle, gif, out, kRenderCutGif), 0);
    ASSERT_EQ(ve_render_cut_process_start(&mHandle), 0);
    EXPECT_EQ(value(probe(out, "v:0", "width"), "width"), "64");
    EXPECT_EQ(probe(out, "a:0", "codec_name"), "");
}

TEST_F(CutProcessTest, ChildEndsWhenItsParentDies) {
    qvtest::expectChildEndsWithParent([&] {
        RenderProcessSeams::instance().startDelayMicros = 20 * 1000 * 1000;
        unsigned long handle = 0;
        ve_create_render_cut_process(&handle, mClip, mFolder.file("orphan.mp4"), kRenderCutVideo);
        return ve_render_cut_process_start(&handle) == 0 ? 0 : 3;
    });
}

}  // namespace
