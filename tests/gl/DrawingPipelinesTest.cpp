// Frames drawn on several drawing pipelines are the frames of one pipeline,
// byte for byte, and reach the writer, the caller's buffer and the progress
// in frame order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <chrono>
#include <cstring>
#include <thread>
#include <iostream>
#include <string>
#include <vector>

#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "Picture.h"
#include "RenderTaskSupport.h"
#include "TemplateFixture.h"
#include "foundation/ProcessResources.h"
#include "gl/Driver.h"
#include "gl/GLContext.h"
#include "media/VideoSourceProvider.h"
#include "project/Config.h"
#include "tasks/PipelineWorkers.h"
#include "tasks/RenderTask.h"

using Quorvane::Core::RenderTask;
using qvtest::TempFolder;

namespace {

// A sanitizer's shadow memory alone takes this process past the default
// memory budget, which would leave room for fewer pipelines; these tests are
// about the frames (one below sets a budget of its own).
void allowSanitizerMemory(RenderTask& task) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    task.setPipelineMemoryBudget(8LL << 30);
#else
    (void)task;
#endif
}

struct Rendered {
    std::vector<uint8_t> frames;
    int pipelines = 0;
    std::string log;
    std::vector<float> updates;
};

// Renders every frame of the template into memory with `pipelines` drawing
// pipelines; `ratio` scales the output (percent), `script` is a Lua main file,
// `budget` the pipelines' memory budget in bytes (0: the default), `files`
// the replaceable files.
Rendered renderFrames(const std::string& folder, int pipelines, int frameBytes, int frames, int ratio = 100,
                      const std::string& script = "", long long budget = 0,
                      const std::vector<std::string>& files = {}) {
    Rendered r;
    r.frames.assign(size_t(frameBytes) * frames, 0);
    TempFolder dir;
    qvtest::RecordingDelegate delegate;
    RenderTask task(folder.c_str(), dir.file("unused.mp4").c_str(), &delegate);
    task.setEnableOutputFile(false);
    task.setEnableVideoBuffer(true);
    task.setVideoBuffer(r.frames.data());
    task.setOutputRatio(ratio);
    task.setDrawingPipelines(pipelines);
    allowSanitizerMemory(task);
    if (budget > 0) task.setPipelineMemoryBudget(budget);
    if (!script.empty()) task.setLuaMainFile(script);
    std::vector<std::string> paths = files;
    if (!paths.empty()) task.setReplaceablePaths(paths, false);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.start());
    std::cout.flush();
    r.log = testing::internal::GetCapturedStdout();
    r.pipelines = task.drawingPipelinesUsed();
    r.updates = delegate.updates();
    return r;
}

// The first frame that differs, or -1.
int firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int frameBytes) {
    if (a.size() != b.size()) return 0;
    for (size_t k = 0; k * frameBytes < a.size(); ++k)
        if (memcmp(a.data() + k * frameBytes, b.data() + k * frameBytes, frameBytes) != 0) return int(k);
    return -1;
}

// Drawing processes are forked only from a process of one thread.
bool forksDrawingProcesses() { return Quorvane::Core::ProcessResources::threadCount() == 1; }

void expectProgressInOrder(const std::vector<float>& updates, int frames) {
    ASSERT_GE(updates.size(), size_t(frames));
    for (int k = 0; k < frames; ++k) EXPECT_FLOAT_EQ(updates[k], float(k) / frames) << k;
}

// The showcase: moving pictures, a mask, an alpha matte, a precomposition;
// 100 frames of 1280x720 drawn at a quarter of the size.
TEST(DrawingPipelines, ShowcaseFramesAreThoseOfOnePipeline) {
    const std::string folder = std::string(QV_SOURCE_DIR) + "/examples/showcase";
    const int frameBytes = 320 * 180 * 4;
    const Rendered one = renderFrames(folder, 1, frameBytes, 100, 25);
    const Rendered three = renderFrames(folder, 3, frameBytes, 100, 25);
    EXPECT_EQ(one.pipelines, 1);
    // A count the caller chose interleaves the frames: every pipeline draws.
    EXPECT_EQ(three.pipelines, 3) << three.log;
    // This process has no GL context yet: the other two draw in processes
    // (a sanitizer's own thread keeps them on threads).
    if (forksDrawingProcesses())
        EXPECT_NE(three.log.find("Drawing with 3 pipelines, 2 in processes of their own"), std::string::npos)
            << three.log;
    else
        EXPECT_NE(three.log.find("Drawing with 3 pipelines"), std::string::npos) << three.log;
    EXPECT_EQ(firstDifference(one.frames, three.frames, frameBytes), -1);
    expectProgressInOrder(three.updates, 100);
    // The engine's own count: pipelines take whatever frame is next.
    const Rendered automatic = renderFrames(folder, 0, frameBytes, 100, 25);
    EXPECT_GE(automatic.pipelines, 1);
    EXPECT_EQ(firstDifference(one.frames, automatic.frames, frameBytes), -1);
    expectProgressInOrder(automatic.updates, 100);
}

// Pipelines beyond the memory budget are not made, and the log says why.
TEST(DrawingPipelines, PipelinesBeyondTheMemoryBudgetAreNotMade) {
    const std::string folder = std::string(QV_SOURCE_DIR) + "/examples/showcase";
    const int frameBytes = 320 * 180 * 4;
    const Rendered one = renderFrames(folder, 1, frameBytes, 100, 25);
    const Rendered tight = renderFrames(folder, 3, frameBytes, 100, 25, "", 1LL << 20);
    EXPECT_EQ(tight.pipelines, 1) << tight.log;
    EXPECT_NE(tight.log.find("Drawing pipelines: 1 of 3 fit the memory budget of 1 MiB"), std::string::npos)
        << tight.log;
    EXPECT_EQ(firstDifference(one.frames, tight.frames, frameBytes), -1);
    expectProgressInOrder(tight.updates, 100);
}

// The MiB figures of the budget's log line: resident, a pipeline, and of it
// for layer styles and pictures still to draw; -1 where there is none.
struct BudgetFigures {
    long long resident = -1;
    long long perPipeline = -1;
    long long later = -1;
};

BudgetFigures budgetFigures(const std::string& log) {
    BudgetFigures f;
    const size_t line = log.find("fit the memory budget of");
    const size_t open = line == std::string::npos ? line : log.find('(', line);
    if (open == std::string::npos ||
        sscanf(log.c_str() + open, "(%lld MiB resident, %lld MiB a pipeline, %lld MiB of it for layer styles and "
                                   "pictures still to draw", &f.resident, &f.perPipeline, &f.later) != 3)
        return BudgetFigures();
    return f;
}

long long styleMiB(const std::string& log) { return budgetFigures(log).later; }

// What a styled layer will keep once it draws counts against the budget
// before it draws, in every pipeline; once drawn, in its own targets or in
// place over the picture below, it is in the resident size.
TEST(DrawingPipelines, StylesOfLayersStillToDrawCountAgainstTheBudget) {
    const int frameBytes = 640 * 360 * 4;
    const struct {
        const char* name;
        const char* range;
        const char* box;   // solid's size
        const char* at;    // its position
        long long mib;     // counted for styles still to draw
    } cases[] = {
        // The layer's target, the shadow's blur and its intermediate, each
        // the composition's size here: 2.6 MiB.
        {"enters later", "[40, 20]", "[600, 320]", "[20, 20]", 2},
        {"drawn in its own targets", "[0, 60]", "[600, 320]", "[20, 20]", 0},
        // Would count its box grown by a step each way: 1.1 MiB.
        {"drawn in place", "[0, 60]", "[200, 120]", "[200, 120]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TemplateFolder folder("styled_later");
        ASSERT_TRUE(folder.writeConfig(std::string(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [640, 360], "duration": 60, "fps": 25, "bg": "#000000", "layers": [
    {"uuid": "below", "type": 1, "source": "below", "range": [0, 60], "transform": {"a": [0, 0], "p": [0, 0]}},
    {"uuid": "styled", "type": 1, "source": "box", "range": )") + c.range +
                                       R"(, "transform": {"a": [0, 0], "p": )" + c.at + R"(},
     "layerStyles": [{"name": "dropShadow/enabled", "data": [0, 0,0,0,0.75, 120, 10, 12]}]}]}],
  "assets": [{"key": "below", "type": 4, "name": "#3050A0", "size": [640, 360]},
             {"key": "box", "type": 4, "name": "#FF5A5F", "size": )" + c.box + "}]}"));
        const Rendered tight = renderFrames(folder.path(), 3, frameBytes, 60, 100, "", 1LL << 20);
        EXPECT_EQ(tight.pipelines, 1) << tight.log;
        EXPECT_EQ(styleMiB(tight.log), c.mib) << tight.log;
    }
}

// A picture that has not drawn yet counts against the budget, in every
// pipeline, at its decoded size; once drawn it is in the resident size. A
// first render under a tight budget, of a picture too small to count when
// it enters later, gives the figures of a pipeline without it; the second
// gets room for three such pipelines, the picture in each and a margin (half
// a picture where it enters later): short of three once the picture also
// counts in the room. A pipeline in a process of its own counts this whole
// process, so the margin takes three times what the resident size drifts.
TEST(DrawingPipelines, PicturesStillToDrawCountAgainstTheBudget) {
    const int frameBytes = 320 * 180 * 4;
    const int side = 4096;
    const long long pictureMiB = 64;  // decoded RGBA
    const struct {
        const char* name;
        const char* range;
        bool small;         // a picture too small to count in the first render
        long long mib;      // counted for pictures still to draw
        long long margin;   // MiB of the budget past three pipelines
        int pipelines;      // with the budget made from the first render's figures
    } cases[] = {
        {"enters later", "[40, 20]", true, pictureMiB, pictureMiB / 2, 2},
        {"drawn from the first frame", "[0, 60]", false, 0, pictureMiB, 3},
    };
    const std::string big = qvtest::Picture::solid(side, side, qvtest::kRed).png();
    const std::string small = qvtest::Picture::solid(16, 16, qvtest::kRed).png();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TemplateFolder folder("picture_later");
        ASSERT_TRUE(folder.writeConfig(std::string(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [320, 180], "duration": 60, "fps": 25, "bg": "#000000", "layers": [
    {"uuid": "pic", "type": 1, "source": "pic", "range": )") + c.range +
                                       R"(, "transform": {"a": [0, 0], "p": [0, 0]}}]}],
  "assets": [{"key": "pic", "type": 1, "name": "pic.png"}]})"));
        ASSERT_TRUE(folder.writeFile("assets/pic.png", c.small ? small : big));
        const Rendered tight = renderFrames(folder.path(), 3, frameBytes, 60, 100, "", 1LL << 20);
        EXPECT_EQ(tight.pipelines, 1) << tight.log;
        const BudgetFigures f = budgetFigures(tight.log);
        ASSERT_GT(f.resident, 0) << tight.log;
        EXPECT_EQ(f.later, 0) << tight.log;
        ASSERT_TRUE(folder.writeFile("assets/pic.png", big));
        const long long budget = f.resident + 2 * f.perPipeline + 2 * c.mib + c.margin;
        const Rendered fitted = renderFrames(folder.path(), 3, frameBytes, 60, 100, "", budget << 20);
        EXPECT_EQ(fitted.pipelines, c.pipelines) << "budget " << budget << " MiB\n" << tight.log << fitted.log;
        EXPECT_EQ(styleMiB(fitted.log), c.pipelines < 3 ? c.mib : -1) << fitted.log;
    }
}

// A dynamic template lays its files out as its scene is built: what a
// pipeline would hold is not known before, so one pipeline draws it.
TEST(DrawingPipelines, DynamicTemplateIsDrawnByOnePipeline) {
    qvtest::TemplateFolder folder("pipelines_dynamic");
    ASSERT_TRUE(folder.writeConfig(R"({"type": 2, "version": "2.1.0", "fps": 25, "size": [64, 48], "bg": "#000000",
      "sources": [{"name": "src", "duration": 50, "layers": [
        {"type": 1, "source": "user", "ui_key": "_dynamic_img_", "enabled": true, "range": [0, 0, 50]}]}],
      "segments": [{"name": "S", "duration": 50, "layers": [
        {"type": 1, "source": "slot", "enabled": true, "range": [0, 0, 50]}]}],
      "assets": [{"key": "slot", "type": 3, "name": "src"}]})"));
    std::vector<std::string> files;
    for (const qvtest::Rgba colour : {qvtest::kRed, qvtest::kGreen, qvtest::kBlue}) {
        const std::string name = "user/p" + std::to_string(files.size()) + ".png";
        ASSERT_TRUE(folder.writeFile(name, qvtest::Picture::solid(64, 48, colour).png()));
        files.push_back(folder.file(name));
    }
    const int frameBytes = 64 * 48 * 4;
    const Rendered r = renderFrames(folder.path(), 3, frameBytes, 150, 100, "", 0, files);
    EXPECT_EQ(r.pipelines, 1) << r.log;
    EXPECT_NE(r.log.find("Drawing with one pipeline: a dynamic template's files are laid out"), std::string::npos)
        << r.log;
    expectProgressInOrder(r.updates, 150);
}

// While this process holds a GL context or runs another thread, a forked
// child could inherit a driver without its threads or a lock held for ever:
// the pipelines draw on threads of this process.
TEST(DrawingPipelines, ThreadsDrawWhileThisProcessHoldsAContextOrAnotherThread) {
    const std::string folder = std::string(QV_SOURCE_DIR) + "/examples/showcase";
    const int frameBytes = 320 * 180 * 4;
    const Rendered one = renderFrames(folder, 1, frameBytes, 100, 25);
    for (const char* reason : {"context", "thread"}) {
        SCOPED_TRACE(reason);
        Quorvane::Core::GLContext* held = nullptr;
        std::atomic<bool> done{false};
        std::thread other;
        if (std::string(reason) == "context") {
            held = Quorvane::Core::GLContextGet(16, 16, nullptr);
            ASSERT_NE(held, nullptr);
        } else {
            other = std::thread([&done]() {
                while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
        }
        const Rendered three = renderFrames(folder, 3, frameBytes, 100, 25);
        if (held) Quorvane::Core::GLContextDoneUse(held);
        done = true;
        if (other.joinable()) other.join();
        EXPECT_EQ(three.pipelines, 3) << three.log;
        EXPECT_NE(three.log.find("Drawing with 3 pipelines"), std::string::npos) << three.log;
        EXPECT_EQ(three.log.find("in processes"), std::string::npos) << three.log;
        EXPECT_EQ(firstDifference(one.frames, three.frames, frameBytes), -1);
    }
}

// A drawing process that dies leaves its frames to the others: every frame
// still comes, in order, and is the one-pipeline frame. Near the end, the
// first pipeline may have run out of frames of its own and must wait for the
// one handed back.
TEST(DrawingPipelines, AProcessThatDiesLeavesItsFramesToTheOthers) {
    const std::string folder = std::string(QV_SOURCE_DIR) + "/examples/showcase";
    const int frameBytes = 320 * 180 * 4;
    const Rendered one = renderFrames(folder, 1, frameBytes, 100, 25);
    for (long long at : {7LL, 98LL}) {
        SCOPED_TRACE(at);
        Quorvane::Core::PipelineWorkers::sEndAtFrameForTests = at;
        const Rendered three = renderFrames(folder, 3, frameBytes, 100, 25);
        Quorvane::Core::PipelineWorkers::sEndAtFrameForTests = -1;
        if (forksDrawingProcesses()) {
            EXPECT_NE(three.log.find("ended at frame " + std::to_string(at)), std::string::npos) << three.log;
        }
        EXPECT_EQ(firstDifference(one.frames, three.frames, frameBytes), -1);
        expectProgressInOrder(three.updates, 100);
    }
}

// Video footage decodes on every pipeline, each drawing every third frame.
TEST(DrawingPipelines, VideoFramesAreThoseOfOnePipeline) {
    qvtest::TemplateFolder folder("pipelines_video");
    ASSERT_TRUE(folder.writeFile("assets/.keep", ""));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=6", "-c:v", "libx264", "-g", "12",
                                   folder.file("assets/clip.mp4")}));
    ASSERT_TRUE(folder.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [320, 180], "duration": 150, "fps": 25, "bg": "#000000",
                 "layers": [{"uuid": "v", "type": 1, "source": "clip", "range": [0, 5, 145],
                             "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "clip", "type": 1, "name": "clip.mp4", "size": [320, 180]}]})"));
    const int frameBytes = 320 * 180 * 4;
    const Rendered one = renderFrames(folder.path(), 1, frameBytes, 150);
    const Rendered three = renderFrames(folder.path(), 3, frameBytes, 150);
    EXPECT_EQ(three.pipelines, 3) << three.log;
    EXPECT_EQ(firstDifference(one.frames, three.frames, frameBytes), -1);
}

// The engine's choice keeps a full-frame video, whose frames go on without
// drawing, on one pipeline: more would only decode the same pictures again.
TEST(DrawingPipelines, EnginesChoiceKeepsStraightFootageOnOnePipeline) {
    qvtest::TemplateFolder folder("pipelines_straight");
    ASSERT_TRUE(folder.writeFile("assets/.keep", ""));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=6", "-c:v", "libx264",
                                   "-pix_fmt", "yuv420p", folder.file("assets/clip.mp4")}));
    ASSERT_TRUE(folder.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [320, 180], "duration": 150, "fps": 25, "bg": "#000000",
                 "layers": [{"uuid": "v", "type": 1, "source": "clip", "range": [0, 0, 150],
                             "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "clip", "type": 1, "name": "clip.mp4", "size": [320, 180]}]})"));
    const int frameBytes = 320 * 180 * 4;
    // First, while this process may still fork drawing processes.
    const bool forks = forksDrawingProcesses() && Quorvane::Core::ProcessResources::usableCpus() > 1;
    const Rendered automatic = renderFrames(folder.path(), 0, frameBytes, 150);
    const Rendered one = renderFrames(folder.path(), 1, frameBytes, 150);
    EXPECT_EQ(automatic.pipelines, 1) << automatic.log;
    if (forks) {
        EXPECT_NE(automatic.log.find(", as 3 of 3 frames needed no drawing"), std::string::npos) << automatic.log;
    }
    EXPECT_EQ(firstDifference(one.frames, automatic.frames, frameBytes), -1);
    expectProgressInOrder(automatic.updates, 150);
}

// With more pipelines than the video reads ahead (three frames), each drawing
// every n-th frame reads on through the pictures between instead of seeking
// back to a key picture for each frame, for each of two layers showing the
// video 2 s apart: seeks stay within one per key picture a layer passes in a
// pipeline, and the frames are those of one pipeline.
TEST(DrawingPipelines, ManyPipelinesReadTheirVideoOnWithoutSeekingEachFrame) {
    qvtest::TemplateFolder folder("pipelines_video_many");
    ASSERT_TRUE(folder.writeFile("assets/.keep", ""));
    // Key pictures every 30 pictures: 0, 30, 60, 90, 120.
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=6", "-c:v", "libx264", "-g",
                                   "30", "-keyint_min", "30", "-sc_threshold", "0", "-pix_fmt", "yuv420p",
                                   folder.file("assets/clip.mp4")}));
    ASSERT_TRUE(folder.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [320, 180], "duration": 150, "fps": 25, "bg": "#000000",
                 "layers": [{"uuid": "v", "type": 1, "source": "clip", "range": [0, 0, 150],
                             "transform": {"a": [0, 0], "p": [0, 0]}},
                            {"uuid": "later", "type": 1, "source": "clip", "range": [-50, 0, 150],
                             "transform": {"a": [0, 0], "p": [160, 90], "s": [0.5, 0.5]}}]}],
      "assets": [{"key": "clip", "type": 1, "name": "clip.mp4", "size": [320, 180]}]})"));
    using Quorvane::Core::VideoSourceProvider;
    // Seeks of the drawing processes count too.
    VideoSourceProvider::countSeeksOfForks();
    const int frameBytes = 320 * 180 * 4;
    const Rendered one = renderFrames(folder.path(), 1, frameBytes, 150);
    for (int pipelines : {4, 6}) {
        SCOPED_TRACE(pipelines);
        const long long before = VideoSourceProvider::seeksMade();
        const Rendered many = renderFrames(folder.path(), pipelines, frameBytes, 150, 100, "", 8LL << 30);
        const long long seeks = VideoSourceProvider::seeksMade() - before;
        EXPECT_EQ(many.pipelines, pipelines) << many.log;
        EXPECT_EQ(firstDifference(one.frames, many.frames, frameBytes), -1);
        EXPECT_LE(seeks, pipelines * 2 * 5LL);
    }
}

// A template with a script is drawn by one pipeline, and says so.
TEST(DrawingPipelines, ScriptedTemplateFallsBackToOnePipeline) {
    qvtest::TemplateFolder folder("pipelines_script");
    ASSERT_TRUE(folder.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [64, 48], "duration": 40, "fps": 25, "bg": "#000000",
                 "layers": [{"uuid": "red", "type": 1, "source": "red", "range": [0, 0, 40],
                             "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "red", "type": 4, "name": "#FF0000", "size": [32, 24]}]})"));
    ASSERT_TRUE(folder.writeFile("main.lua", R"lua(
function main(ctx, data)
  ctx:layer("red"):setPositionAtTime(Vec3.create(math.random(0, 30), 10, 0), 0)
end
)lua"));
    const int frameBytes = 64 * 48 * 4;
    const Rendered r = renderFrames(folder.path(), 3, frameBytes, 40, 100, folder.file("main.lua"));
    EXPECT_EQ(r.pipelines, 1);
    EXPECT_NE(r.log.find("Drawing with one pipeline: its script"), std::string::npos) << r.log;
    expectProgressInOrder(r.updates, 40);
}

// Through the default writer and through libx264 the files hold the frames
// of one pipeline.
class DrawingPipelinesWriters : public ::testing::TestWithParam<bool> {};

TEST_P(DrawingPipelinesWriters, FileIsTheOneOfOnePipeline) {
    const std::string folder = std::string(QV_SOURCE_DIR) + "/examples/showcase";
    TempFolder dir;
    std::vector<std::string> outputs;
    for (int pipelines : {1, 3}) {
        const std::string out = dir.file("showcase-" + std::to_string(pipelines) + ".mp4");
        RenderTask task(folder.c_str(), out.c_str(), nullptr);
        task.setUseHardwareEncoder(GetParam());
        task.setOutputRatio(25);
        task.setDrawingPipelines(pipelines);
        allowSanitizerMemory(task);
        ASSERT_TRUE(task.start());
        EXPECT_EQ(task.drawingPipelinesUsed(), pipelines);
        outputs.push_back(out);
    }
    // A hash of every decoded frame, one line per frame.
    std::vector<std::string> hashes;
    for (const std::string& out : outputs) {
        std::string lines;
        EXPECT_TRUE(qvtest::runProgram({"ffmpeg", "-v", "error", "-i", out, "-map", "0:v", "-f", "framemd5", "-"}, &lines));
        hashes.push_back(lines);
    }
    int frames = 0;
    for (size_t at = 0; at < hashes[1].size(); at = hashes[1].find('\n', at) + 1) {
        if (hashes[1][at] != '#') ++frames;
        if (hashes[1].find('\n', at) == std::string::npos) break;
    }
    EXPECT_EQ(frames, 100);
    EXPECT_EQ(hashes[0], hashes[1]);
}

INSTANTIATE_TEST_SUITE_P(Writers, DrawingPipelinesWriters, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "DefaultWriter" : "Libx264";
                         });

// Layers sharing one precomposition of 10 frames (a red bar stepping 10 px a
// frame), each in a band of its own, at starts and in-points of their own,
// with a blur, a drop shadow and a track matte on some: every layer shows
// frame (frame - start) of the composition, before its start the first one
// and past its end the last one,
// whatever the other layers show and whichever pipeline draws the frame.
TEST(DrawingPipelines, LayersSharingAPrecompositionEachShowTheirOwnTime) {
    const struct {
        int start, in, duration;
        std::string extra;
    } layers[] = {
        {0, 0, 20, ""},
        {5, 5, 20, ""},
        {0, 5, 20, ""},
        {0, 0, 150, ""},
        {30, 30, 120, ""},
        {-4, 0, 150, ""},
        {12, 20, 130, R"(, "effects": [{"name": "VE_Gaussian_Blur", "data": 2}])"},
        {40, 40, 110, R"(, "layerStyles": [{"name": "dropShadow/enabled", "data": [0, 0,0,0,0.8, 90, 3, 4]}])"},
        {20, 25, 100, R"(, "matte": 1)"},
        // Shown from frame 0, its content from frame 5: the first frame till then.
        {5, 0, 20, ""},
    };
    const int kLayers = int(sizeof(layers) / sizeof(layers[0]));
    const int kBand = 14, kWidth = 120, kHeight = kBand * kLayers, kFrames = 150;
    std::string rows = "[";
    for (int i = 0; i < 10; ++i)
        rows += (i ? "," : "") + std::string(R"({"a": [0, 0], "p": [)") + std::to_string(10 + 10 * i) + ", 0]}";
    std::string list;
    for (int k = 0; k < kLayers; ++k) {
        const auto& l = layers[k];
        const std::string at = R"({"a": [0, 0], "p": [0, )" + std::to_string(k * kBand + 2) + "]}";
        list += std::string(k ? "," : "") + R"({"uuid": "l)" + std::to_string(k) +
                R"(", "type": 1, "source": "barComp", "range": [)" + std::to_string(l.start) + ", " +
                std::to_string(l.in) + ", " + std::to_string(l.duration) + R"(], "transform": )" + at + l.extra +
                "}";
        if (l.extra.find("matte") != std::string::npos)
            list += R"(, {"uuid": "m", "type": 1, "source": "white", "range": [0, 0, 150], "enabled": false,
                          "transform": )" + at + "}";
    }
    qvtest::TemplateFolder folder("shared_precomp");
    ASSERT_TRUE(folder.writeFile("datas/bar.json", rows + "]"));
    ASSERT_TRUE(folder.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [)" + std::to_string(kWidth) + ", " + std::to_string(kHeight) +
                                   R"(], "duration": 150, "fps": 25, "bg": "#000000", "layers": [)" + list +
                                   R"(]},
                {"name": "bar", "size": [120, 10], "duration": 10, "fps": 25, "layers": [
                  {"uuid": "bar", "type": 1, "source": "red", "range": [0, 0, 10], "transform": "bar.json"}]}],
      "assets": [{"key": "barComp", "type": 3, "name": "bar", "size": [120, 10]},
                 {"key": "red", "type": 4, "name": "#FF0000", "size": [10, 10]},
                 {"key": "white", "type": 4, "name": "#FFFFFF", "size": [120, 10]}]})"));
    const int frameBytes = kWidth * kHeight * 4;
    const Rendered one = renderFrames(folder.path(), 1, frameBytes, kFrames);
    const Rendered three = renderFrames(folder.path(), 3, frameBytes, kFrames);
    EXPECT_EQ(three.pipelines, 3) << three.log;
    EXPECT_EQ(firstDifference(one.frames, three.frames, frameBytes), -1);
    int wrong = 0;
    for (int f = 0; f < kFrames; ++f)
        for (int k = 0; k < kLayers; ++k) {
            const auto& l = layers[k];
            const bool visible = f >= l.in && f < l.in + l.duration;
            // The bar's middle row: where its red lies (a blurred bar's centre).
            const uint8_t* row = one.frames.data() + size_t(f) * frameBytes + size_t(k * kBand + 7) * kWidth * 4;
            double sum = 0, weighted = 0;
            for (int x = 0; x < kWidth; ++x) {
                sum += row[x * 4];
                weighted += double(row[x * 4]) * (x + 0.5);
            }
            const int shown = sum > 0 ? int(std::lround((weighted / sum - 15.0) / 10.0)) : -1;
            const int expected = visible ? std::min(std::max(f - l.start, 0), 9) : -1;
            if (shown != expected && ++wrong <= 10)
                ADD_FAILURE() << "frame " << f << ", layer " << k << ": shows " << shown << ", not " << expected;
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
