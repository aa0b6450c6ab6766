// Cuts through the native API: each runs in a forked child that re-encodes
// the source into a new MP4 with the source's audio; the exit status is the
// answer and the child's log tells why a cut was refused.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "GifFixtures.h"
#include "LoopbackListener.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "TextFixtures.h"
#include "gl/GLTexture.h"
#include "media/FFFilterLibrary.h"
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

// The video stream's average frame rate; 0 when ffprobe gives none.
double averageRate(const std::string& file) {
    int num = 0, den = 0;
    if (std::sscanf(value(probe(file, "v:0", "avg_frame_rate"), "avg_frame_rate").c_str(), "%d/%d", &num, &den) != 2 ||
        den <= 0)
        return 0.0;
    return static_cast<double>(num) / den;
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every picture of a video as ffmpeg decodes it (turned upright by its
// rotation tag), each w x h x 3 bytes of RGB.
struct Pictures {
    int w = 0, h = 0;
    std::vector<std::string> rgb;
    std::array<int, 3> at(size_t picture, int x, int y) const {
        const std::string& p = rgb[picture];
        const size_t o = (static_cast<size_t>(y) * w + x) * 3;
        return {static_cast<unsigned char>(p[o]), static_cast<unsigned char>(p[o + 1]),
                static_cast<unsigned char>(p[o + 2])};
    }
};

Pictures decode(const std::string& file) {
    Pictures pictures;
    std::string size;
    qvtest::runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                        "-of", "csv=p=0", file},
                       &size);
    std::string raw;
    qvtest::runProgram({"ffmpeg", "-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, &raw);
    std::string stored;
    if (std::sscanf(size.c_str(), "%d,%d", &pictures.w, &pictures.h) != 2) return pictures;
    // ffmpeg turns a rotated picture upright: its size is then the other way round.
    const size_t bytes = static_cast<size_t>(pictures.w) * pictures.h * 3;
    std::string rotation;
    qvtest::runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream_side_data=rotation", "-of", "csv=p=0", file},
                       &rotation);
    const int turn = std::abs(std::atoi(rotation.c_str()));
    if (turn == 90 || turn == 270) std::swap(pictures.w, pictures.h);
    for (size_t o = 0; bytes > 0 && o + bytes <= raw.size(); o += bytes) pictures.rgb.push_back(raw.substr(o, bytes));
    return pictures;
}

// The colour nearest to an RGB value among a few.
std::string colourName(std::array<int, 3> c) {
    const std::pair<const char*, std::array<int, 3>> named[] = {
        {"red", {255, 0, 0}},       {"green", {0, 255, 0}},    {"blue", {0, 0, 255}},
        {"white", {255, 255, 255}}, {"yellow", {255, 255, 0}}, {"magenta", {255, 0, 255}}};
    const char* best = "?";
    int bestDistance = 3 * 60 * 60;
    for (const auto& [name, v] : named) {
        int d = 0;
        for (int i = 0; i < 3; ++i) d += (c[i] - v[i]) * (c[i] - v[i]);
        if (d < bestDistance) {
            bestDistance = d;
            best = name;
        }
    }
    return best;
}

class CutProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        mClip = mFolder.file("clip.mp4");
        // 320x240, 25 fps, 2 s: left half red, right half blue, with a 440 Hz tone in stereo.
        ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=160x240:d=2:r=25", "-f", "lavfi", "-i",
                                       "color=c=blue:s=160x240:d=2:r=25", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=44100:duration=2", "-filter_complex",
                                       "[0:v][1:v]hstack[v]", "-map", "[v]", "-map", "2:a", "-c:v", "libx264",
                                       "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-shortest", mClip}))
            << qvtest::lastProgramErrors();
    }
    void TearDown() override { ve_render_cut_process_release(&mHandle); }

    // A fresh cut of `source` into `out`, run in a logged child.
    qvtest::ChildResult cutLogged(const std::string& source, const std::string& out, RenderCutTaskType type) {
        ve_render_cut_process_release(&mHandle);
        EXPECT_EQ(ve_create_render_cut_process(&mHandle, source, out, type), 0);
        return startLogged();
    }
    // The pictures of a cut that must succeed; none when it failed.
    Pictures cutPictures(const std::string& source, const std::string& out, RenderCutTaskType type) {
        const qvtest::ChildResult result = cutLogged(source, out, type);
        const bool made = result.exited && result.exitCode == 0;
        EXPECT_TRUE(made) << result.output;
        return made ? decode(out) : Pictures();
    }

    // Runs the cut in a child process whose output (the cut child's log) is kept.
    qvtest::ChildResult startLogged() {
        return qvtest::runInChild([this] { return ve_render_cut_process_start(&mHandle); }, 120);
    }

    qvtest::TempFolder mFolder;
    std::string mClip;
    unsigned long mHandle = 0;
};

// The sound the caller keeps or drops crosses into the cut's child.
TEST_F(CutProcessTest, TheKeptSoundIsTheCallers) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept);
        const std::string out = mFolder.file(kept ? "kept.mp4" : "dropped.mp4");
        auto* task = new RenderCutTask(mClip, out, kRenderCutVideo);
        task->setRetainAudioOfVideo(kept);
        ve_render_cut_process_release(&mHandle);
        ASSERT_EQ(ve_create_render_cut_process_from_cut_task(&mHandle, task), 0);
        ASSERT_EQ(ve_render_cut_process_start(&mHandle), 0);
        EXPECT_EQ(value(probe(out, "v:0", "codec_name"), "codec_name"), "h264");
        EXPECT_EQ(value(probe(out, "a:0", "codec_name"), "codec_name"), kept ? "aac" : "");
    }
}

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
    const std::string audio = probe(out, "a:0", "codec_name,duration,channels");
    EXPECT_EQ(value(audio, "codec_name"), "aac") << audio;
    EXPECT_EQ(value(audio, "channels"), "1") << audio;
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
        const qvtest::ChildResult result = cutLogged(c.source, out, c.type);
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

// FFmpeg's filter library is loaded only where a cut mixes its sound: a
// caller and the children's program start without it, a cut that keeps its
// sound loads it and one that drops it does not. Where it cannot be loaded,
// a cut that keeps its sound fails by name before drawing and leaves
// nothing; one that drops it is made.
TEST_F(CutProcessTest, FilterLibraryIsLoadedOnlyToMixTheSound) {
    const std::string soname = FFFilterLibrary::sFile;
    EXPECT_EQ(dlopen(soname.c_str(), RTLD_NOLOAD | RTLD_LAZY), nullptr) << "loaded with the engine";
    // The children's program loads the library it is handed: what the
    // library brings in is what the loader lists for it.
    const qvtest::ChildResult program = qvtest::runInChild([] {
        const std::string library = std::string(QV_BINARY_DIR) + "/libquorvane.so";
        execl("/lib64/ld-linux-x86-64.so.2", "ld.so", "--list", library.c_str(), static_cast<char*>(nullptr));
        return 91;
    });
    ASSERT_TRUE(program.exited && program.exitCode == 0) << program.output;
    EXPECT_NE(program.output.find("libavformat"), std::string::npos) << program.output;
    EXPECT_EQ(program.output.find("libavfilter"), std::string::npos) << program.output;

    struct Case {
        const char* name;
        bool keepSound;
        bool libraryThere;
        bool made;
        bool loaded;
    };
    for (const Case& c : {Case{"sound kept", true, true, true, true}, Case{"sound dropped", false, true, true, false},
                          Case{"sound kept, no filter library", true, false, false, false},
                          Case{"sound dropped, no filter library", false, false, true, false}}) {
        SCOPED_TRACE(c.name);
        const std::string out = mFolder.file(std::string(c.name) + ".mp4");
        const qvtest::ChildResult r = qvtest::runInChild([&] {
            if (!c.libraryThere) FFFilterLibrary::sFile = "libavfilter-of-no-one.so.8";
            RenderCutTask task(mClip, out, kRenderCutVideo);
            task.setRetainAudioOfVideo(c.keepSound);
            task.setDuration(0.5f);
            const bool made = task.start();
            const bool loaded = dlopen(soname.c_str(), RTLD_NOLOAD | RTLD_LAZY) != nullptr;
            std::printf("\nmade %d, error %d, loaded %d\n", made, task.error(), loaded);
            return 0;
        });
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.output;
        const std::string want = c.made ? "\nmade 1, error 0, loaded " : "\nmade 0, error -1, loaded ";
        EXPECT_NE(r.output.find(want + (c.loaded ? "1" : "0") + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(exists(out), c.made);
        EXPECT_EQ(qvtest::filesBeside(out), std::vector<std::string>{});
        if (c.made) {
            EXPECT_EQ(value(probe(out, "a:0", "codec_name"), "codec_name"), c.keepSound ? "aac" : "");
        }
        const bool named = r.output.find("its sound cannot be mixed without FFmpeg's filter library "
                                         "(libavfilter-of-no-one.so.8: cannot open shared object file") !=
                           std::string::npos;
        EXPECT_EQ(named, !c.made) << r.output;
    }
}

// A cut never writes over its own source, whatever name the output gives it:
// refused before anything is written, the source as it was.
TEST_F(CutProcessTest, CutOntoItsOwnSourceIsRefused) {
    const std::string before = readBytes(mClip);
    ASSERT_EQ(symlink(mClip.c_str(), mFolder.file("link.mp4").c_str()), 0);
    ASSERT_EQ(link(mClip.c_str(), mFolder.file("hard.mp4").c_str()), 0);
    ASSERT_EQ(mkdir(mFolder.file("sub").c_str(), 0755), 0);
    for (const std::string& output :
         {mClip, mFolder.file("link.mp4"), mFolder.file("hard.mp4"), mFolder.file("sub/../clip.mp4")}) {
        SCOPED_TRACE(output);
        RenderCutTask task(mClip, output, kRenderCutVideo);
        task.setDuration(0.5f);
        const std::string log = qvtest::captureLog([&] { EXPECT_FALSE(task.start()); });
        EXPECT_EQ(task.error(), kTaskOutputIsInput);
        EXPECT_NE(log.find("Cut output " + output + " is its own source " + mClip), std::string::npos) << log;
        EXPECT_EQ(readBytes(mClip), before);
    }
    EXPECT_EQ(mFolder.entries(), (std::vector<std::string>{"clip.mp4", "hard.mp4", "link.mp4", "sub"}));
}

// A portrait video stored 160x90 with a rotation tag of 90: without a size
// the output frame is portrait, and the picture is upright (as ffmpeg shows
// it) in every case. A video without sound is cut without an ERROR.
TEST_F(CutProcessTest, RotatedVideoIsCutUpright) {
    const std::string stored = mFolder.file("stored.mp4");
    const std::string turned = mFolder.file("turned.mp4");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=80x90:d=1:r=25", "-f", "lavfi", "-i",
                                   "color=c=blue:s=80x90:d=1:r=25", "-filter_complex", "hstack", "-c:v", "libx264",
                                   "-pix_fmt", "yuv420p", stored}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned}));
    const Pictures reference = decode(turned);
    ASSERT_EQ(reference.w, 90);
    ASSERT_EQ(reference.h, 160);
    const std::string top = colourName(reference.at(0, 45, 20));
    const std::string bottom = colourName(reference.at(0, 45, 140));
    ASSERT_NE(top, bottom);

    struct Case {
        int width, height;  // 0 x 0: the source's
        int fill;           // -1: none
        int w, h;           // the output frame
        int x, topY, bottomY;
    };
    for (const Case& c : {Case{0, 0, -1, 90, 160, 45, 20, 140}, Case{100, 100, kRenderCutFit, 100, 100, 50, 10, 90}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::string out = mFolder.file("upright.mp4");
        auto* task = new RenderCutTask(turned, out, kRenderCutVideo);
        task->setSize(c.width, c.height);
        if (c.fill >= 0) task->setFillType(static_cast<RenderCutFillType>(c.fill));
        ve_render_cut_process_release(&mHandle);
        ASSERT_EQ(ve_create_render_cut_process_from_cut_task(&mHandle, task), 0);
        const qvtest::ChildResult result = startLogged();
        ASSERT_TRUE(result.exited);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.output.find("[ERROR]"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("has no audio track"), std::string::npos) << result.output;
        const Pictures cut = decode(out);
        ASSERT_EQ(cut.w, c.w);
        ASSERT_EQ(cut.h, c.h);
        ASSERT_FALSE(cut.rgb.empty());
        EXPECT_EQ(colourName(cut.at(5, c.x, c.topY)), top);
        EXPECT_EQ(colourName(cut.at(5, c.x, c.bottomY)), bottom);
    }
}

// A video whose display matrix mirrors it (alone, or with a quarter turn as
// a front camera's does) is cut as ffmpeg shows it: each quadrant of its
// four colours where ffmpeg's picture has it.
TEST_F(CutProcessTest, MirroredVideoIsCutAsShown) {
    const std::string stored = mFolder.file("quadrants.mp4");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=80x46:d=1:r=25", "-f", "lavfi", "-i",
                                   "color=c=green:s=80x46:d=1:r=25", "-f", "lavfi", "-i",
                                   "color=c=blue:s=80x46:d=1:r=25", "-f", "lavfi", "-i",
                                   "color=c=white:s=80x46:d=1:r=25", "-filter_complex",
                                   "[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack", "-c:v", "libx264", "-pix_fmt",
                                   "yuv420p", stored}));
    const struct {
        const char* name;
        int a, b, c, d;
    } matrices[] = {{"mirrored", -1, 0, 0, 1}, {"front camera", 0, 1, 1, 0}};
    for (const auto& m : matrices) {
        SCOPED_TRACE(m.name);
        const std::string source = mFolder.file("source.mp4");
        std::ofstream(source, std::ios::binary) << qvtest::withDisplayMatrix(readBytes(stored), m.a, m.b, m.c, m.d);
        const Pictures reference = decode(source);
        ASSERT_FALSE(reference.rgb.empty());
        const std::string out = mFolder.file("cut.mp4");
        ve_render_cut_process_release(&mHandle);
        ASSERT_EQ(ve_create_render_cut_process(&mHandle, source, out, kRenderCutVideo), 0);
        ASSERT_EQ(ve_render_cut_process_start(&mHandle), 0);
        const Pictures cut = decode(out);
        ASSERT_EQ(cut.w, reference.w);
        ASSERT_EQ(cut.h, reference.h);
        ASSERT_FALSE(cut.rgb.empty());
        for (const int qy : {1, 3})
            for (const int qx : {1, 3}) {
                const int x = reference.w * qx / 4, y = reference.h * qy / 4;
                EXPECT_EQ(colourName(cut.at(5, x, y)), colourName(reference.at(5, x, y))) << x << "," << y;
            }
    }
}

// 30 pictures at 30 fps, then 30 at 10 fps, picture n grey level 4n: a cut
// from 0.5 s for 2.5 s lasts 2.5 s and shows, at each output time t, the
// source picture at 0.5 + t (within one picture).
TEST_F(CutProcessTest, VariableRateVideoIsCutByTime) {
    const std::string fast = mFolder.file("fast.mkv");
    const std::string slow = mFolder.file("slow.mkv");
    const std::string list = mFolder.file("list.txt");
    const std::string source = mFolder.file("vfr.mp4");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x48:r=30:d=1", "-vf",
                                   "format=gray,geq=lum='4*N'", "-c:v", "libx264", "-pix_fmt", "yuv420p", fast}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x48:r=10:d=3", "-vf",
                                   "format=gray,geq=lum='120+4*N'", "-c:v", "libx264", "-pix_fmt", "yuv420p", slow}));
    std::ofstream(list) << "file '" << fast << "'\nfile '" << slow << "'\n";
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "concat", "-safe", "0", "-i", list, "-c", "copy", source}));

    const std::string out = mFolder.file("vfr-cut.mp4");
    ASSERT_EQ(ve_create_render_cut_process(&mHandle, source, out, kRenderCutVideo), 0);
    ve_render_cut_process_set_start_time(&mHandle, -0.5f);
    ve_render_cut_process_set_duration(&mHandle, 2.5f);
    ASSERT_EQ(ve_render_cut_process_start(&mHandle), 0);

    const double rate = averageRate(out);
    ASSERT_GT(rate, 0.0);
    const Pictures cut = decode(out);
    ASSERT_FALSE(cut.rgb.empty());
    EXPECT_NEAR(cut.rgb.size() / rate, 2.5, 1.5 / rate) << rate;
    for (size_t j = 0; j < cut.rgb.size(); ++j) {
        const double t = 0.5 + j / rate;
        const int expected = t < 1.0 ? static_cast<int>(t * 30 + 1e-6) : 30 + static_cast<int>((t - 1.0) * 10 + 1e-6);
        const int level = cut.at(j, 32, 24)[0];
        const int shown = (level + 2) / 4;
        EXPECT_LE(std::abs(shown - expected), 1)
            << "output picture " << j << " at " << t << " s shows level " << level << ", picture " << expected
            << " is level " << 4 * expected;
    }
}

// Images of 100, 500, 200 and 1000 ms: each colour is shown for its own
// delay, also from a start offset into the GIF.
TEST_F(CutProcessTest, GifIsCutByItsDelays) {
    const std::string gif = mFolder.file("delays.gif");
    ASSERT_TRUE(qvtest::writeGif(gif, 32, 32, 0, 0,
                                 {qvtest::gifFill(32, 32, qvtest::kGifRed, 10), qvtest::gifFill(32, 32, qvtest::kGifGreen, 50),
                                  qvtest::gifFill(32, 32, qvtest::kGifBlue, 20),
                                  qvtest::gifFill(32, 32, qvtest::kGifWhite, 100)}));
    const auto colourAt = [](double t) {
        return t < 0.1 ? "red" : t < 0.6 ? "green" : t < 0.8 ? "blue" : "white";
    };
    struct Case {
        float start, duration;
        double length;
    };
    for (const Case& c : {Case{0, 0, 1.8}, Case{-0.3f, 0.6f, 0.6}, Case{-0.5f, 0, 1.3}}) {
        SCOPED_TRACE(std::to_string(c.start) + " for " + std::to_string(c.duration));
        const std::string out = mFolder.file("gif-cut.mp4");
        ve_render_cut_process_release(&mHandle);
        ASSERT_EQ(ve_create_render_cut_process(&mHandle, gif, out, kRenderCutGif), 0);
        ve_render_cut_process_set_start_time(&mHandle, c.start);
        ve_render_cut_process_set_duration(&mHandle, c.duration);
        ASSERT_EQ(ve_render_cut_process_start(&mHandle), 0);
        const double rate = averageRate(out);
        ASSERT_GT(rate, 0.0);
        const Pictures cut = decode(out);
        EXPECT_NEAR(cut.rgb.size() / rate, c.length, 0.5 / rate);
        for (size_t j = 0; j < cut.rgb.size(); ++j) {
            const double t = -c.start + (j + 0.5) / rate;
            EXPECT_EQ(colourName(cut.at(j, 16, 16)), colourAt(t)) << "output picture " << j << " at " << t << " s";
        }
    }
}

// A cut to the end of its source keeps every picture up to the last one,
// whatever the start: six 100 ms GIF images and a 1 s video of 30 numbered
// pictures (luma 16 + 7 x its number), cut from several starts.
TEST_F(CutProcessTest, CutToTheEndKeepsTheLastPicture) {
    const std::string gif = mFolder.file("six.gif");
    const qvtest::GifColor colours[] = {qvtest::kGifRed,   qvtest::kGifGreen,  qvtest::kGifBlue,
                                        qvtest::kGifWhite, qvtest::kGifYellow, qvtest::kGifMagenta};
    const char* names[] = {"red", "green", "blue", "white", "yellow", "magenta"};
    std::vector<qvtest::GifImageSpec> images;
    for (const qvtest::GifColor colour : colours) images.push_back(qvtest::gifFill(32, 32, colour, 10));
    ASSERT_TRUE(qvtest::writeGif(gif, 32, 32, 0, -1, images));
    const std::string video = mFolder.file("numbered.mp4");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=black:s=32x32:r=30:d=1,geq=lum='16+N*7':cb=128:cr=128",
                                   "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", video}));
    const struct {
        bool isGif;
        float start;
        int first, last;  // the source's pictures the cut must show
    } cases[] = {
        {true, 0.0f, 0, 5},    {true, -0.1f, 1, 5},  {true, -0.3f, 3, 5},   {true, -0.4f, 4, 5},
        {true, -0.5f, 5, 5},   {false, 0.0f, 0, 29}, {false, -0.1f, 3, 29}, {false, -0.6f, 18, 29},
        {false, -0.7f, 21, 29}, {false, -0.9f, 27, 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.isGif ? "GIF" : "video") + " from " + std::to_string(-c.start) + " s");
        const std::string out = mFolder.file("to-end.mp4");
        ve_render_cut_process_release(&mHandle);
        ASSERT_EQ(ve_create_render_cut_process(&mHandle, c.isGif ? gif : video, out,
                                               c.isGif ? kRenderCutGif : kRenderCutVideo),
                  0);
        ve_render_cut_process_set_start_time(&mHandle, c.start);
        ASSERT_EQ(ve_render_cut_process_start(&mHandle), 0);
        const Pictures cut = decode(out);
        std::vector<std::string> shown, expected;
        for (size_t j = 0; j < cut.rgb.size(); ++j) {
            const std::array<int, 3> rgb = cut.at(j, 16, 16);
            shown.push_back(c.isGif ? colourName(rgb) : std::to_string(std::lround(rgb[1] * 219.0 / 255 / 7)));
        }
        for (int k = c.first; k <= c.last; ++k) expected.push_back(c.isGif ? names[k] : std::to_string(k));
        EXPECT_EQ(shown, expected);
    }
}

// Pictures in the cut of `file` and its length in seconds by its rate.
struct CutLength {
    size_t pictures = 0;
    double seconds = 0.0;
};
CutLength lengthOf(const std::string& file) {
    CutLength length;
    length.pictures = std::strtoul(value(probe(file, "v:0", "nb_read_frames"), "nb_read_frames").c_str(), nullptr, 10);
    const double rate = averageRate(file);
    if (rate > 0.0) length.seconds = length.pictures / rate;
    return length;
}

// `mkv` with its Matroska Duration (an 8-byte float of milliseconds) set to `ms`.
bool claimDuration(const std::string& mkv, double ms) {
    std::string bytes = readBytes(mkv);
    const size_t at = bytes.find(std::string("\x44\x89\x88", 3));
    if (at == std::string::npos) return false;
    uint64_t bits = 0;
    std::memcpy(&bits, &ms, 8);
    for (int i = 0; i < 8; ++i) bytes[at + 3 + i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
    std::ofstream(mkv, std::ios::binary | std::ios::trunc) << bytes;
    return true;
}

// With no duration a cut runs to the last picture the source holds, however
// much longer its container says it is or however late its times start: 2 s
// of 25 fps pictures stated as 40000 s, or stamped from 1e8 s, cut to 2 s.
TEST_F(CutProcessTest, CutWithoutDurationEndsAtTheLastPicture) {
    const std::string plain = mFolder.file("plain.mkv");
    const std::string stated = mFolder.file("stated.mkv");
    const std::string late = mFolder.file("late.mkv");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=2", "-c:v", "libx264", "-pix_fmt",
                                   "yuv420p", plain}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-i", plain, "-c", "copy", stated}));
    ASSERT_TRUE(claimDuration(stated, 40000.0 * 1000.0));
    ASSERT_TRUE(qvtest::runFfmpeg({"-i", plain, "-c", "copy", "-output_ts_offset", "100000000", late}));
    const struct {
        std::string source;
        const char* warning;  // "": none
    } cases[] = {
        {plain, ""},
        {stated, "states 40000.000 s, but its pictures end at 2.000 s; it is cut by its pictures"},
        {late, "but its pictures end at 2.000 s; it is cut by its pictures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string out = mFolder.file("held.mp4");
        const qvtest::ChildResult result = cutLogged(c.source, out, kRenderCutVideo);
        ASSERT_TRUE(result.exited) << result.output;
        ASSERT_EQ(result.exitCode, 0) << result.output;
        if (*c.warning)
            EXPECT_NE(result.output.find(c.warning), std::string::npos) << result.output;
        else
            EXPECT_EQ(result.output.find("it is cut by its pictures"), std::string::npos) << result.output;
        const CutLength length = lengthOf(out);
        EXPECT_EQ(length.pictures, 50u);
        EXPECT_NEAR(length.seconds, 2.0, 0.04);
    }
}

// A GIF cut without a duration runs to the end of its own delays: six images
// of 1 s and 3 s alternating last 12 s, every colour in its place; images of
// 655.35 s (the longest delay) are cut too, at a rate the encoder takes.
TEST_F(CutProcessTest, GifWithoutDurationRunsToTheEndOfItsDelays) {
    const std::string gif = mFolder.file("slow.gif");
    const qvtest::GifColor colours[] = {qvtest::kGifRed,   qvtest::kGifGreen, qvtest::kGifBlue,
                                        qvtest::kGifWhite, qvtest::kGifRed,   qvtest::kGifGreen};
    std::vector<qvtest::GifImageSpec> images;
    for (int i = 0; i < 6; ++i) images.push_back(qvtest::gifFill(32, 32, colours[i], i % 2 == 0 ? 100 : 300));
    ASSERT_TRUE(qvtest::writeGif(gif, 32, 32, 0, -1, images));
    const std::string out = mFolder.file("slow.mp4");
    ASSERT_EQ(ve_create_render_cut_process(&mHandle, gif, out, kRenderCutGif), 0);
    ASSERT_EQ(ve_render_cut_process_start(&mHandle), 0);
    const double rate = averageRate(out);
    ASSERT_GT(rate, 0.0);
    const Pictures cut = decode(out);
    EXPECT_NEAR(cut.rgb.size() / rate, 12.0, 0.6);
    const char* names[] = {"red", "green", "blue", "white", "red", "green"};
    const double starts[] = {0, 1, 4, 5, 8, 9, 12};
    for (size_t j = 0; j < cut.rgb.size(); ++j) {
        const double t = (j + 0.5) / rate;
        const size_t image = std::upper_bound(std::begin(starts), std::end(starts), t) - std::begin(starts) - 1;
        ASSERT_LT(image, 6u);
        EXPECT_EQ(colourName(cut.at(j, 16, 16)), names[image]) << "output picture " << j << " at " << t << " s";
    }

    const std::string longest = mFolder.file("longest.gif");
    ASSERT_TRUE(qvtest::writeGif(longest, 32, 32, 0, -1,
                                 {qvtest::gifFill(32, 32, qvtest::kGifRed, 65535),
                                  qvtest::gifFill(32, 32, qvtest::kGifGreen, 65535),
                                  qvtest::gifFill(32, 32, qvtest::kGifBlue, 65535)}));
    const std::string longOut = mFolder.file("longest.mp4");
    const Pictures slow = cutPictures(longest, longOut, kRenderCutGif);
    const double longRate = averageRate(longOut);
    ASSERT_GE(longRate, 1.0);
    // The output's stated rate is rounded to the writer's millihertz.
    EXPECT_NEAR(slow.rgb.size() / longRate, 3 * 655.35, 3 * 655.35 * 0.002);
    const char* longNames[] = {"red", "green", "blue"};
    for (size_t j = 0; j < slow.rgb.size(); j += 97) {
        const size_t image = 3 * j / slow.rgb.size();
        EXPECT_EQ(colourName(slow.at(j, 16, 16)), longNames[image]) << "output picture " << j;
    }
}

// Small, slow and nearly equal-timed sources are cut: a 16 x 16 video and GIF
// at 10 fps, a 320 x 240 GIF and a video at 0.5 fps, videos whose pictures
// are stamped a microsecond apart.
TEST_F(CutProcessTest, SmallAndSlowSourcesAreCut) {
    const std::string smallVideo = mFolder.file("small.mp4");
    const std::string smallGif = mFolder.file("small.gif");
    const std::string slowGif = mFolder.file("slow.gif");
    const std::string slowVideo = mFolder.file("slow.mp4");
    const std::string close = mFolder.file("close.mkv");
    const std::string closeMp4 = mFolder.file("close.mp4");
    const std::string tinyGif = mFolder.file("tiny.gif");
    const std::string tinyVideo = mFolder.file("tiny.mp4");
    // Key frames of such sizes, with their headers, are larger than their pixels.
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=10x10:r=10:d=1", tinyGif}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=2x2:r=10:d=1", "-c:v", "libx264", "-pix_fmt",
                                   "yuv420p", tinyVideo}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16:r=10:d=1", "-c:v", "libx264", "-pix_fmt",
                                   "yuv420p", smallVideo}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16:r=10:d=1", smallGif}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=320x240:r=0.5:d=4", slowGif}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=0.5:d=4", "-c:v", "libx264", "-pix_fmt",
                                   "yuv420p", slowVideo}));
    // 25 pictures a microsecond apart: Matroska's millisecond times make them all 0.
    for (const std::string& file : {close, closeMp4})
        ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=1", "-vf",
                                       "setpts=N*0.000001/TB", "-fps_mode", "passthrough", "-video_track_timescale",
                                       "1000000", "-c:v", "libx264", "-pix_fmt", "yuv420p", file}));
    const struct {
        std::string source;
        RenderCutTaskType type;
        int width, height;
    } cases[] = {
        {smallVideo, kRenderCutVideo, 16, 16},
        {smallGif, kRenderCutGif, 16, 16},
        {slowGif, kRenderCutGif, 320, 240},
        {slowVideo, kRenderCutVideo, 64, 48},
        {close, kRenderCutVideo, 64, 48},
        {closeMp4, kRenderCutVideo, 64, 48},
        {tinyGif, kRenderCutGif, 10, 10},
        {tinyVideo, kRenderCutVideo, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string out = mFolder.file("small-cut.mp4");
        const Pictures cut = cutPictures(c.source, out, c.type);
        EXPECT_EQ(cut.w, c.width);
        EXPECT_EQ(cut.h, c.height);
        ASSERT_FALSE(cut.rgb.empty());
        EXPECT_EQ(colourName(cut.at(0, c.width / 2, c.height / 2)), "red");
    }
}

// A raw H.264 stream with B-frames is cut whole: every one of its ten
// pictures, also when it ends with an access unit that holds no picture
// (counted in its stated length, which the WARNING then names), and without
// a WARNING when its length and its pictures agree.
TEST_F(CutProcessTest, RawH264IsCutWhole) {
    const std::string clean = mFolder.file("clean.h264");
    const std::string empty = mFolder.file("empty-end.h264");
    // Picture n of luma 16 + 20 n.
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i",
                                   "color=c=black:s=64x48:r=25:d=0.4,geq=lum='16+N*20':cb=128:cr=128", "-c:v",
                                   "libx264", "-qp", "0", "-bf", "2", "-g", "10", "-pix_fmt", "yuv420p", clean}));
    std::ofstream(empty, std::ios::binary)
        << readBytes(clean) << std::string("\0\0\0\1\x09\xF0\0\0\0\1\x06\x05\x01\x00\x80", 15);
    for (const std::string& source : {clean, empty}) {
        SCOPED_TRACE(source);
        const std::string out = mFolder.file("raw-cut.mp4");
        const qvtest::ChildResult result = cutLogged(source, out, kRenderCutVideo);
        ASSERT_TRUE(result.exited) << result.output;
        ASSERT_EQ(result.exitCode, 0) << result.output;
        if (source == clean)
            EXPECT_EQ(result.output.find("it is cut by its pictures"), std::string::npos) << result.output;
        else
            EXPECT_NE(result.output.find("states 0.440 s, but its pictures end at 0.400 s"), std::string::npos)
                << result.output;
        EXPECT_EQ(lengthOf(out).pictures, 10u) << result.output;
        const Pictures cut = decode(out);
        std::vector<long> shown, expected;
        for (size_t j = 0; j < cut.rgb.size(); ++j)
            shown.push_back(std::lround(cut.at(j, 32, 24)[1] * 219.0 / 255 / 20));
        for (long k = 0; k < 10; ++k) expected.push_back(k);
        EXPECT_EQ(shown, expected);
    }
}

// A GIF whose screen claims 65535 x 65535 fails the cut by name, before its
// canvas is made: the cut child stays far below a gigabyte.
TEST_F(CutProcessTest, GifBeyondThePictureLimitsFailsByName) {
    const std::string gif = mFolder.file("huge.gif");
    ASSERT_TRUE(qvtest::writeGifClaiming(gif, 65535, 65535, {{1, 1}}));
    const std::string out = mFolder.file("huge.mp4");
    ASSERT_EQ(ve_create_render_cut_process(&mHandle, gif, out, kRenderCutGif), 0);
    const qvtest::ChildResult result = qvtest::runInChild(
        [this] {
            const int rc = ve_render_cut_process_start(&mHandle);
            struct rusage usage {};
            getrusage(RUSAGE_CHILDREN, &usage);
            std::printf("cut child peak: %ld KiB\n", usage.ru_maxrss);
            std::fflush(stdout);
            return rc;
        },
        120);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("GIF " + gif + ": logical screen of 65535 x 65535 refused"), std::string::npos)
        << result.output;
    long peak = -1;
    const size_t at = result.output.find("cut child peak: ");
    ASSERT_NE(at, std::string::npos) << result.output;
    peak = std::strtol(result.output.c_str() + at + 16, nullptr, 10);
    EXPECT_LT(peak, 1024L * 1024L) << peak << " KiB";
    EXPECT_FALSE(exists(out));
}

// A video whose pictures pass the picture limits, from its header or from a
// later picture on: the cut fails naming it and the size, and writes nothing.
// Videos that grow mid-way in the codecs whose decoders allocate their own
// pictures or change size at a new sequence header, held to their first size
// by the budget, fail the same way (raw streams when they are opened).
TEST_F(CutProcessTest, VideoBeyondThePictureLimitsFailsByName) {
    const std::string small = mFolder.file("small.mkv"), wide = mFolder.file("wide.mkv");
    const std::string grows = mFolder.file("grows.mkv");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x18:r=25:d=0.2", "-c:v", "png", small}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=20000x2:r=25:d=0.2", "-c:v", "png", wide}));
    const std::string parts = mFolder.file("parts.txt");
    std::ofstream(parts) << "file '" << small << "'\nfile '" << wide << "'\n";
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "concat", "-safe", "0", "-i", parts, "-c", "copy", grows}));
    std::map<std::string, std::string> grown;
    for (const char* kind : {"av1", "vp9 alpha", "h264", "hevc"}) {
        grown[kind] = qvtest::makeGrowingVideo(mFolder, kind, std::string("grows-") + kind);
        ASSERT_FALSE(grown[kind].empty()) << kind << qvtest::lastProgramErrors();
    }
    const auto heldAt = [](const std::string& path) {
        return "Cut source " + path + " refused: it holds a picture of 128 x 96, past the picture limits";
    };
    const long long smallOnly = 64LL * 48 * 4;
    const struct {
        std::string source;
        long long budget;  // 0: the default
        std::string line;
    } cases[] = {
        {wide, 0, "Video file " + wide + " refused: its pictures of 20000 x 2"},
        {grows, 0, "Cut source " + grows + " refused: it holds a picture of 20000 x 2, past the picture limits"},
        {grown["av1"], smallOnly, heldAt(grown["av1"])},
        {grown["vp9 alpha"], smallOnly, heldAt(grown["vp9 alpha"])},
        {grown["h264"], smallOnly, "Video file " + grown["h264"] + " refused: its pictures of 128 x 96"},
        {grown["hevc"], smallOnly, "Video file " + grown["hevc"] + " refused: its pictures of 128 x 96"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string out = mFolder.file("cut.mp4");
        ASSERT_EQ(ve_create_render_cut_process(&mHandle, c.source, out, kRenderCutVideo), 0);
        ve_render_cut_process_set_size(&mHandle, 32, 18);
        const qvtest::ChildResult result = qvtest::runInChild(
            [this, &c] {
                setPictureMemoryBudget(c.budget);
                return ve_render_cut_process_start(&mHandle);
            },
            120);
        ve_render_cut_process_release(&mHandle);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find(c.line), std::string::npos) << result.output;
        EXPECT_FALSE(exists(out));
    }
}

// Rotation tags turn the picture, and the frame, only by right angles: a tag
// that is no number, or 45 degrees, leaves the picture as stored; 1e9 degrees
// (280) turns it as 270 does, frame included.
TEST_F(CutProcessTest, RotationTagsTurnFrameAndPictureAlike) {
    const std::string stored = mFolder.file("landscape.mp4");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=80x90:d=1:r=25", "-f", "lavfi", "-i",
                                   "color=c=blue:s=80x90:d=1:r=25", "-filter_complex", "hstack", "-c:v", "libx264",
                                   "-pix_fmt", "yuv420p", stored}));
    // Colours at the two ends of the frame's long side.
    std::map<std::string, std::pair<std::string, std::string>> ends;
    const struct {
        const char* tag;
        int w, h;
    } cases[] = {{"nan", 160, 90}, {"inf", 160, 90}, {"45", 160, 90}, {"270", 90, 160}, {"1e9", 90, 160}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string tagged = mFolder.file(std::string("tagged-") + c.tag + ".mkv");
        ASSERT_TRUE(qvtest::runFfmpeg({"-i", stored, "-c", "copy", "-metadata:s:v:0", std::string("ROTATE=") + c.tag,
                                       tagged}));
        const std::string out = mFolder.file("turned.mp4");
        const Pictures cut = cutPictures(tagged, out, kRenderCutVideo);
        ASSERT_EQ(cut.w, c.w);
        ASSERT_EQ(cut.h, c.h);
        ASSERT_FALSE(cut.rgb.empty());
        const bool wide = c.w > c.h;
        ends[c.tag] = {colourName(cut.at(5, wide ? 40 : 45, wide ? 45 : 40)),
                       colourName(cut.at(5, wide ? 120 : 45, wide ? 45 : 120))};
    }
    const std::pair<std::string, std::string> asStored{"red", "blue"};
    EXPECT_EQ(ends["nan"], asStored);
    EXPECT_EQ(ends["inf"], asStored);
    EXPECT_EQ(ends["45"], asStored);
    // Turned whole, not cropped: both halves are seen.
    EXPECT_NE(ends["270"].first, ends["270"].second);
    EXPECT_EQ(ends["1e9"], ends["270"]);
}

// Also when the parent is gone before the child asked for its death signal.
TEST_F(CutProcessTest, ChildEndsWhenItsParentDies) {
    for (const unsigned long handlersDelay : {0ul, 1000ul * 1000}) {
        SCOPED_TRACE(handlersDelay);
        qvtest::expectChildEndsWithParent([&] {
            RenderProcessSeams::instance().startDelayMicros = 20 * 1000 * 1000;
            RenderProcessSeams::instance().handlersDelayMicros = handlersDelay;
            unsigned long handle = 0;
            ve_create_render_cut_process(&handle, mClip, mFolder.file("orphan.mp4"), kRenderCutVideo);
            return ve_render_cut_process_start(&handle) == 0 ? 0 : 3;
        });
        // Ended by its parent's death while it waited, not by a cut it finished first.
        EXPECT_EQ(mFolder.entries(), std::vector<std::string>{"clip.mp4"});
    }
}

// A cut child ended by a signal while it encodes or while it joins video and
// sound (its new output file beside the old) leaves nothing beside its
// output, and no process of it runs on: the cut runs in a stand-in caller
// that reaps orphans, which waits for every process left before it looks.
TEST_F(CutProcessTest, CutChildEndedBySignalLeavesNothingBesideItsOutput) {
    const std::string longClip = mFolder.file("long.mp4");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=320x240:d=20:r=25", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=20", "-c:v", "libx264", "-preset",
                                   "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", longClip}))
        << qvtest::lastProgramErrors();
    const struct {
        const char* stage;
        int signal;
    } cases[] = {{"encoding", SIGTERM}, {"encoding", SIGKILL}, {"mux", SIGTERM}, {"mux", SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + " " + strsignal(c.signal));
        const std::string out = mFolder.file(std::string("killed-") + c.stage + ".mp4");
        // A stage the cut passed before it was seen is tried again.
        qvtest::ChildResult r;
        for (int attempt = 0; attempt < 5 && (attempt == 0 || (r.exited && r.exitCode == 11)); ++attempt)
        r = qvtest::runInChild([&] {
            if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 10;
            unsigned long handle = 0;
            ve_create_render_cut_process(&handle, longClip, out, kRenderCutVideo);
            int result = -1;
            std::atomic<bool> done{false};
            std::thread cut([&] {
                result = ve_render_cut_process_start(&handle);
                done.store(true);
            });
            pid_t child = 0;
            bool reached = false;
            while (!reached && !done.load()) {
                const auto children = qvtest::childrenOf(getpid());
                if (children.size() == 1) child = children[0].first;
                if (child != 0 && std::string(c.stage) == "mux") {
                    for (const std::string& name : qvtest::filesBeside(out))
                        reached = reached || name.find(".part.") != std::string::npos;
                } else if (child != 0) {
                    for (const std::string& name : qvtest::filesBeside(out))
                        reached = reached || name.find(".h264") != std::string::npos;
                }
                if (!reached) usleep(1000);
            }
            if (reached) kill(child, c.signal);
            cut.join();
            ve_render_cut_process_release(&handle);
            // Whatever the cut left running ends before the folder is looked at.
            while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
            }
            if (!reached) return 11;
            if (result == 0) return 12;
            const std::vector<std::string> left = qvtest::filesBeside(out);
            for (const std::string& name : left) std::cout << "left: " << name << "\n";
            return left.empty() && !exists(out) ? 0 : 13;
        }, 180);
        ASSERT_TRUE(r.exited) << r.output;
        EXPECT_EQ(r.exitCode, 0) << "11: stage not reached, 12: the cut succeeded, 13: files left\n" << r.output;
    }
}

}  // namespace
