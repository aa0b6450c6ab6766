// A frame whose scene shows the same as the frame before it is handed on as
// that frame's picture without drawing: the frames are those of a render that
// draws every frame, byte for byte, and only frames that cannot differ are
// repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "RenderTaskSupport.h"
#include "TemplateFixture.h"
#include "foundation/ProcessResources.h"
#include "renderer/RenderLayer.h"
#include "replace/RenderContext.h"
#include "tasks/RenderDelegate.h"
#include "tasks/RenderTask.h"

using Quorvane::Core::RenderTask;
using qvtest::TempFolder;

namespace {

constexpr int kW = 64;
constexpr int kH = 48;
constexpr int kFrames = 12;
constexpr size_t kFrameBytes = size_t(kW) * kH * 4;

const char* const kStillText = R"({"text_property": {"default": "Aq", "size": 20, "fill": "#FFFFFFFF",
    "font_file": "DejaVuSans.ttf"}})";
const char* const kAnimatedText = R"({"text_property": {"default": "Aq", "size": 20, "fill": "#FFFFFFFF",
    "font_file": "DejaVuSans.ttf"}, "animator": [{"opacity": {"value": [100, 90, 80, 70, 60, 50, 40, 30, 20, 10, 0, 0]}}]})";

// Rows of positions for a "transform" data file, one per frame.
std::string positionRows(const std::vector<int>& xs) {
    std::string rows;
    for (int x : xs) rows += std::string(rows.empty() ? "" : ", ") + R"({"a": [0, 0], "p": [)" + std::to_string(x) + ", 4]}";
    return "[" + rows + "]";
}

std::string layer(const std::string& id, const std::string& source, const std::string& extra = "",
                  const std::string& range = "[0, 0, 12]") {
    return R"({"uuid": ")" + id + R"(", "type": 1, "source": ")" + source + R"(", "range": )" + range +
           (extra.empty() ? "" : ", " + extra) + "}";
}

// A 64 x 48, 12-frame template: a full-frame picture, a solid and a title,
// then `more` layers; `comps` adds compositions and `assets` assets.
// Texts of templates before 2.0.0 carry their animators in their data file.
std::string sceneTemplate(const std::string& more = "", const std::string& comps = "", const std::string& assets = "",
                          const std::string& version = "2.0.0") {
    return R"({"type": 1, "version": ")" + version + R"(", "main": "main", "fps": 25, "comps": [{"name": "main",
        "size": [64, 48], "duration": 12, "fps": 25, "bg": "#000000", "layers": [)" +
           layer("picture", "picture") + ", " + layer("solid", "solid", R"("transform": {"a": [0, 0], "p": [40, 30]})") +
           ", " + layer("title", "title", R"("transform": {"a": [0, 0], "p": [4, 20]})") + more + "]}" + comps +
           R"(], "assets": [{"key": "picture", "type": 1, "name": "picture.png", "size": [64, 48]},
        {"key": "solid", "type": 4, "name": "#FF20C040", "size": [16, 12]},
        {"key": "title", "type": 6, "text_anim": "title.json"})" +
           assets + "]}";
}

struct Rendered {
    bool ok = false;
    std::vector<uint8_t> frames;
    long long repeated = -1;
    int pipelines = 0;
};

Rendered render(const qvtest::TemplateFolder& folder, bool repeat, const std::string& script = "",
                int pipelines = 1, int frames = kFrames) {
    Rendered r;
    r.frames.assign(kFrameBytes * frames, 0);
    TempFolder out;
    RenderTask task(folder.path().c_str(), out.file("unused.mp4").c_str(), nullptr);
    task.setEnableOutputFile(false);
    task.setEnableVideoBuffer(true);
    task.setVideoBuffer(r.frames.data());
    task.setFontDir(qvtest::dejaVuFolder());
    task.setRepeatUnchangedFrames(repeat);
    task.setDrawingPipelines(pipelines);
#ifdef __SANITIZE_ADDRESS__
    task.setPipelineMemoryBudget(8LL << 30);
#endif
    if (!script.empty()) task.setLuaMainFile(script);
    r.ok = task.start();
    r.pipelines = task.drawingPipelinesUsed();
    r.repeated = task.framesRepeated();
    return r;
}

int firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 0;
    for (int k = 0; size_t(k) * kFrameBytes < a.size(); ++k)
        if (memcmp(a.data() + k * kFrameBytes, b.data() + k * kFrameBytes, kFrameBytes) != 0) return k;
    return -1;
}

// Frame lines of ffmpeg's framemd5 output.
int framesListed(const std::string& md5) {
    int frames = 0;
    size_t at = 0;
    while (at < md5.size()) {
        const size_t end = md5.find('\n', at);
        if (md5[at] != '#' && md5[at] != '\n') ++frames;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return frames;
}

class RepeatedFrames : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        ASSERT_TRUE(folder.writeFile("datas/title.json", kStillText));
        ASSERT_TRUE(folder.writeFile("assets/.made", ""));
        ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1", "-frames:v", "1",
                                       folder.file("assets/picture.png")}));
    }
    qvtest::TemplateFolder folder{"repeat"};
};

// The still scene through each writer (the libx264 one and the default
// one): the decoded video is the one of a render that draws every frame, and
// all frames but the first are repeats.
TEST_F(RepeatedFrames, StillSceneEncodesTheSameVideoWithOneFrameDrawn) {
    ASSERT_TRUE(folder.writeConfig(sceneTemplate()));
    for (bool hardware : {false, true}) {
        SCOPED_TRACE(hardware ? "default writer" : "libx264 writer");
        std::vector<std::string> md5s;
        std::vector<long long> repeats;
        for (bool repeat : {true, false}) {
            TempFolder out;
            RenderTask task(folder.path().c_str(), out.file("still.mp4").c_str(), nullptr);
            task.setUseHardwareEncoder(hardware);
            task.setFontDir(qvtest::dejaVuFolder());
            task.setRepeatUnchangedFrames(repeat);
            ASSERT_TRUE(task.start());
            ASSERT_EQ(task.error(), 0);
            repeats.push_back(task.framesRepeated());
            std::string md5;
            ASSERT_TRUE(qvtest::runProgram({"ffmpeg", "-v", "error", "-i", out.file("still.mp4"), "-map", "0:v", "-f",
                                            "framemd5", "-"},
                                           &md5));
            md5s.push_back(md5);
        }
        EXPECT_EQ(repeats[0], kFrames - 1);
        EXPECT_EQ(repeats[1], 0);
        EXPECT_EQ(framesListed(md5s[0]), kFrames) << md5s[0];
        EXPECT_EQ(md5s[0], md5s[1]);
    }
}

// Each scene is rendered with repeats and with every frame drawn: the
// pictures agree byte for byte, and only the frames that cannot differ from
// the one before are repeated.
TEST_F(RepeatedFrames, OnlyFramesThatCannotChangeRepeat) {
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x24:rate=25", "-frames:v", "12", "-pix_fmt",
                                   "yuv420p", folder.file("assets/clip.mp4")}));
    ASSERT_TRUE(folder.writeFile("datas/moving.json", positionRows({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22})));
    ASSERT_TRUE(folder.writeFile("datas/settles.json", positionRows({0, 3, 6, 9})));
    ASSERT_TRUE(folder.writeFile("datas/fading.json", kAnimatedText));
    ASSERT_TRUE(folder.writeFile("datas/still2.json", kStillText));
    const std::string script = folder.file("main.lua");
    ASSERT_TRUE(folder.writeFile("main.lua", "function main(context, data) end\n"));
    // A shadow that grows over frames 0 to 3, then stays.
    ASSERT_TRUE(folder.writeFile("datas/growing.json",
                                 "[[0, 0,0,0,0.75, 135, 3, 1], [0, 0,0,0,0.75, 135, 3, 2], [0, 0,0,0,0.75, 135, 3, 3], "
                                 "[0, 0,0,0,0.75, 135, 3, 4]]"));
    const std::string styledAsset = R"(, {"key": "styled", "type": 6, "text_anim": "still2.json"})";
    const auto styled = [](const std::string& styles) {
        return ", " + layer("styled", "styled", R"("transform": {"a": [0, 0], "p": [6, 40]}, "layerStyles": )" + styles);
    };
    const std::string inner = R"(, {"name": "inner", "size": [32, 24], "duration": 12, "fps": 25, "layers": [)";
    const std::string innerAsset = R"(, {"key": "nest", "type": 3, "name": "inner", "size": [32, 24]})";
    struct Case {
        const char* name;
        std::string config;
        std::string script;
        long long repeated;
    };
    const std::vector<Case> cases = {
        {"still picture, solid and title", sceneTemplate(), "", kFrames - 1},
        {"a solid moved every frame", sceneTemplate(", " + layer("mover", "solid", R"("transform": "moving.json")")), "",
         0},
        // Frames 4 on keep the last row of the data file.
        {"a solid that settles after frame 3", sceneTemplate(", " + layer("settler", "solid", R"("transform": "settles.json")")),
         "", kFrames - 4},
        {"a title faded by an animator",
         sceneTemplate(", " + layer("fading", "fading"), "", R"(, {"key": "fading", "type": 6, "text_anim": "fading.json"})",
                       "1.9.0"),
         "", 0},
        {"the same title in a template without text animators",
         sceneTemplate(", " + layer("fading", "fading"), "", R"(, {"key": "fading", "type": 6, "text_anim": "fading.json"})"),
         "", kFrames - 1},
        {"a video", sceneTemplate(", " + layer("clip", "clip"), "", R"(, {"key": "clip", "type": 1, "name": "clip.mp4"})"),
         "", 0},
        {"a script", sceneTemplate(), script, 0},
        // Frame 5 is drawn again; the others repeat.
        {"a solid that starts at frame 5", sceneTemplate(", " + layer("late", "solid", "", "[0, 5, 7]")), "", kFrames - 2},
        {"a null parent that moves",
         sceneTemplate(R"(, {"uuid": "null", "type": 1024, "range": [0, 0, 12], "transform": "moving.json"}, )" +
                       layer("child", "solid", R"("parent": "null")")),
         "", 0},
        {"a still composition", sceneTemplate(", " + layer("nested", "nest"), inner + layer("n", "solid") + "]}", innerAsset),
         "", kFrames - 1},
        {"a title with a drop shadow",
         sceneTemplate(styled(R"([{"name": "dropShadow/enabled", "data": [0, 0,0,0,0.75, 135, 3, 4]}])"), "",
                       styledAsset),
         "", kFrames - 1},
        {"a title with a stroke and a colour overlay",
         sceneTemplate(styled(R"([{"name": "frameFX/enabled", "data": [0, 1,0,0,1, 2, 1]}, )"
                              R"({"name": "solidFill/enabled", "data": [0, 0,0.5,1,0.5]}])"),
                       "", styledAsset),
         "", kFrames - 1},
        // Frames 4 on keep the last row.
        {"a title whose shadow grows until frame 3",
         sceneTemplate(styled(R"([{"name": "dropShadow/enabled", "data": "growing.json"}])"), "", styledAsset), "",
         kFrames - 4},
        {"a composition with a moving layer",
         sceneTemplate(", " + layer("nested", "nest"), inner + layer("n", "solid", R"("transform": "moving.json")") + "]}",
                       innerAsset),
         "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(folder.writeConfig(c.config));
        const Rendered repeated = render(folder, true, c.script);
        const Rendered drawn = render(folder, false, c.script);
        ASSERT_TRUE(repeated.ok);
        ASSERT_TRUE(drawn.ok);
        EXPECT_EQ(repeated.repeated, c.repeated);
        EXPECT_EQ(drawn.repeated, 0);
        EXPECT_EQ(firstDifference(repeated.frames, drawn.frames), -1);
    }
}

// Drawing pipelines: the engine's own count draws alike frames on the first
// pipeline, which repeats them; a count of the caller interleaves the frames,
// and each pipeline repeats the one it drew from frames apart. The frames are
// those drawn one by one.
TEST_F(RepeatedFrames, PipelinesRepeatOnlyFramesTheyHandOnInARow) {
    const int frames = 100;
    std::string config = sceneTemplate();
    for (const char* span : {"\"duration\": 12", "[0, 0, 12]"}) {
        const std::string longer = std::string(span).replace(std::string(span).find("12"), 2, "100");
        for (size_t at = config.find(span); at != std::string::npos; at = config.find(span, at))
            config.replace(at, strlen(span), longer);
    }
    ASSERT_TRUE(folder.writeConfig(config));
    const Rendered drawn = render(folder, false, "", 1, frames);
    ASSERT_TRUE(drawn.ok);
    EXPECT_EQ(drawn.repeated, 0);
    struct Case {
        int pipelines;
        long long repeated;
    };
    // Interleaved over three pipelines, this process's draws one in three
    // frames; drawing processes (threads under a sanitizer) repeat theirs unseen.
    const bool processes = Quorvane::Core::ProcessResources::threadCount() == 1;
    for (const Case& c : {Case{0, frames - 1}, Case{3, processes ? (frames + 2) / 3 - 1 : frames - 3}}) {
        SCOPED_TRACE(c.pipelines);
        const Rendered r = render(folder, true, "", c.pipelines, frames);
        ASSERT_TRUE(r.ok);
        if (c.pipelines == 3) {
            EXPECT_EQ(r.pipelines, 3);
        }
        EXPECT_EQ(r.repeated, c.repeated);
        EXPECT_EQ(firstDifference(r.frames, drawn.frames), -1);
    }
}

}  // namespace

namespace {

// Switches the solid off in its renderUpdate after the given frame: a value
// set between frames, as an in-process caller may.
class SwitchingDelegate : public Quorvane::Core::RenderDelegate {
public:
    void renderUpdate(float progress) override {
        if (!task || progress < 5.0f / kFrames || progress >= 1.0f) return;
        for (Quorvane::Core::RenderLayer* layer : task->context()->layers())
            if (layer->layerID() == "solid") layer->setEnabled(false);
    }
    RenderTask* task = nullptr;
};

}  // namespace

// A caller's delegate may change the scene between frames, which the layers
// cannot tell: with one, every frame is drawn unless the owner says it
// leaves the scene alone.
TEST_F(RepeatedFrames, ACallersDelegateThatChangesTheSceneSeesItsChange) {
    ASSERT_TRUE(folder.writeConfig(sceneTemplate()));
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<long long> repeats;
    for (bool repeat : {true, false}) {
        std::vector<uint8_t> frames(kFrameBytes * kFrames, 0);
        TempFolder out;
        SwitchingDelegate delegate;
        RenderTask task(folder.path().c_str(), out.file("unused.mp4").c_str(), &delegate);
        delegate.task = &task;
        task.setEnableOutputFile(false);
        task.setEnableVideoBuffer(true);
        task.setVideoBuffer(frames.data());
        task.setFontDir(qvtest::dejaVuFolder());
        task.setRepeatUnchangedFrames(repeat);
        ASSERT_TRUE(task.start());
        repeats.push_back(task.framesRepeated());
        pictures.push_back(frames);
    }
    EXPECT_EQ(repeats[0], 0);
    EXPECT_EQ(firstDifference(pictures[0], pictures[1]), -1);
    // The switch shows: the last frame differs from the first.
    EXPECT_NE(memcmp(pictures[1].data(), pictures[1].data() + (kFrames - 1) * kFrameBytes, kFrameBytes), 0);
}
