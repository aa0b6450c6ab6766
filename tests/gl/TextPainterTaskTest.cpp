// Texts drawn by the external painter in a whole render: the placeholders of
// the Lua data that the script receives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <string>

#include "FontFixtures.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "SceneFixture.h"
#include "ScriptFixture.h"
#include "TempFolder.h"
#include "TemplateFixture.h"
#include "TextFixtures.h"
#include "tasks/RenderTask.h"
#include "tasks/RenderTaskInfo.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

// 64x48, 2 frames: a text picture keyed "title" in DejaVu, red, and a plain
// picture keyed "pic" listed before a second "title" layer that is a null.
const char kTitleTemplate[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [64, 48], "duration": 2, "fps": 25, "bg": "#000000",
    "layers": [
      {"uuid": "n", "ui_key": "title", "type": 1024, "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [0, 0]}},
      {"uuid": "t", "ui_key": "title", "type": 1, "source": "t", "range": [0, 0, 2],
       "transform": {"a": [0, 0], "p": [0, 0]}}
    ]}],
  "assets": [
    {"key": "t", "type": 1, "name": "title.png", "size": [60, 20], "ui_key": "title",
     "ui": {"type": 2, "font": "DejaVuSans", "editSize": [60, 20], "default": "X", "fill": "#FF0000"}}
  ]})";

struct Pictures : SceneTest {
    using SceneTest::solidPng;
};

void writePainter(const std::string& folder, const std::string& tail) {
    std::filesystem::create_directories(folder);
    const std::string program = folder + "VuzoVorudiv";
    std::ofstream(program) << "#!/bin/sh\ncat \"$2\" > \"$(dirname \"$0\")/list\"\n" << tail << "\n";
    chmod(program.c_str(), 0755);
}

// The stand-in painter copied into the folder `p` as `name`, with its font list beside it.
void copyStandInPainter(const std::string& p, const std::string& name = "VuzoVorudiv") {
    std::filesystem::copy_file(QV_BINARY_DIR "/VuzoVorudiv", p + name);
    std::ofstream(p + "font_list.json") << R"({"default": ")" << dejaVuSans() << R"("})";
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(TextPainterTask, LuaDataPlaceholders) {
    const std::string data3 = R"({"ve_sub_texts":[{"replace_key":"t","d_key_prefix":"title","d_texts":["Hi","x"]}],"p":"<%t%>","q":"<%t%>"})";
    const std::string noTexts = R"({"ve_sub_texts":[{"replace_key":"t","d_key_prefix":"title"},{"replace_key":"u","d_key_prefix":"title","d_texts":["Hi"]}],"p":"<%t%>"})";
    const struct {
        const char* label;
        std::string data;
        const char* painter;
        std::string want;  // the data the script receives; "@" stands for the drawn image's path
    } cases[] = {
        {"drawn: first placeholder only", data3, "exit 0",
         R"({"ve_sub_texts":[{"replace_key":"t","d_key_prefix":"title","d_texts":["Hi","x"]}],"p":"@","q":"<%t%>"})"},
        {"painter fails: data unchanged", data3, "exit 1", data3},
        {"entry without texts: its placeholder goes", noTexts, "exit 0",
         std::regex_replace(noTexts, std::regex("<%t%>"), "")},
    };
    for (const auto& c : cases) {
        TemplateFolder folder("painter_lua");
        ASSERT_TRUE(folder.writeConfig(kTitleTemplate));
        ASSERT_TRUE(folder.writeFile("assets/title.png", Pictures::solidPng(60, 20, {0, 0, 255, 255})));
        ASSERT_TRUE(folder.writeFile("main.lua", "function main(context, data) print('DATA ' .. data) end\n"));
        TempFolder painter("painter"), assets("assets");
        const std::string p = painter.path() + "/";
        const std::string a = assets.path() + "/";
        writePainter(p, c.painter);
        RenderTask task(folder.path().c_str(), assets.file("o.mp4").c_str(), nullptr);
        task.setUseHardwareEncoder(false);
        task.setAssetDir(a);
        task.setVuzoVorudivDir(p);
        task.setLuaMainFile(folder.file("main.lua"));
        task.setLuaData(c.data);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(task.start()) << c.label;
        std::cout.flush();
        const std::string log = testing::internal::GetCapturedStdout();

        const size_t at = log.find("DATA ");
        ASSERT_NE(at, std::string::npos) << c.label << "\n" << log;
        const std::string got = log.substr(at + 5, log.find('\n', at) - at - 5);
        std::string want = c.want;
        const size_t mark = want.find('@');
        if (mark == std::string::npos) {
            EXPECT_EQ(got, want) << c.label;
            continue;
        }
        // The path is the asset folder, a fresh id and the key prefix.
        const std::regex path(std::regex_replace(a, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                              R"([0-9A-Za-z]{15}-[0-9]+-[0-9]+-title\.png)");
        const std::string head = want.substr(0, mark), tail = want.substr(mark + 1);
        ASSERT_EQ(got.compare(0, head.size(), head), 0) << got;
        ASSERT_GT(got.size(), head.size() + tail.size());
        const std::string drawn = got.substr(head.size(), got.size() - head.size() - tail.size());
        EXPECT_TRUE(std::regex_match(drawn, path)) << drawn;
        EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
        // The text list drew "Hi" only, in the AV layer's style, into that path.
        const std::string list = readText(p + "list");
        EXPECT_NE(list.find(R"("default":"Hi")"), std::string::npos) << list;
        EXPECT_NE(list.find(R"("output":")" + drawn + "\""), std::string::npos) << list;
        EXPECT_EQ(list.find(R"("default":"x")"), std::string::npos) << list;
    }
}

// A text of "ve_sub_texts" that is not drawn (no painter folder, no layer of
// its key, a layer whose configuration names no font, no text) is named by
// its placeholder in one ERROR and counted; the render still ends.
TEST(TextPainterTask, LuaDataTextsThatAreNotDrawnAreNamedAndCounted) {
    // The title template with a text layer (type 6) keyed "caption".
    const std::string withCaption = std::regex_replace(
        std::regex_replace(kTitleTemplate, std::regex(R"(\n    \]\}\],)"),
                           R"(,
      {"uuid": "c", "ui_key": "caption", "type": 1, "source": "c", "range": [0, 0, 2],
       "transform": {"a": [0, 0], "p": [0, 24]}}
    ]}],)"),
        std::regex(R"(\n  \]\})"), R"(,
    {"key": "c", "type": 6, "text_anim": "caption.json", "ui": {}, "ui_key": "caption"}
  ]})");
    const auto entry = [](const std::string& key, const std::string& prefix) {
        return R"({"replace_key": ")" + key + R"(", "d_key_prefix": ")" + prefix + R"(", "d_texts": ["Hi"]})";
    };
    const std::string named = "Lua data text 't' (\"ve_sub_texts\" entry 0)";
    const struct {
        const char* label;
        std::string entries;
        bool painter;
        std::string why;  // empty: drawn
    } cases[] = {
        {"drawn", entry("t", "title"), true, ""},
        {"no painter folder", entry("t", "title"), false, "no text painter folder is set"},
        {"no layer of the key", entry("t", "nosuch"), true, "no layer with a source is keyed \"nosuch\""},
        {"a text layer", entry("t", "caption"), true,
         "the layer keyed \"caption\" cannot take a painter text: its configuration's \"ui\" names no \"font\""},
        {"no text", R"({"replace_key": "t", "d_key_prefix": "title"})", true,
         "it has no \"d_key_prefix\" or no text in \"d_texts\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TemplateFolder folder("painter_lua_missed");
        ASSERT_TRUE(folder.writeConfig(withCaption));
        ASSERT_TRUE(folder.writeFile("assets/title.png", Pictures::solidPng(60, 20, {0, 0, 255, 255})));
        ASSERT_TRUE(folder.writeFile("datas/caption.json", R"({"text_property": {"default": "C", "size": 12,
          "fill": "#FFFFFFFF", "font_file": "DejaVuSans.ttf"}})"));
        TempFolder painter("painter"), assets("assets");
        const std::string p = painter.path() + "/";
        writePainter(p, "exit 0");
        RenderTask task(folder.path().c_str(), assets.file("o.mp4").c_str(), nullptr);
        task.setUseHardwareEncoder(false);
        task.setFontDir(dejaVuFolder());
        task.setAssetDir(assets.path() + "/");
        if (c.painter) task.setVuzoVorudivDir(p);
        task.setLuaData(R"({"ve_sub_texts": [)" + c.entries + R"(], "p": "<%t%>"})");
        const std::string log = captureLog([&] { EXPECT_TRUE(task.start()); });
        EXPECT_EQ(task.error(), 0) << log;
        const RenderTaskInfo& info = *task.renderTaskInfo();
        if (c.why.empty()) {
            EXPECT_EQ(info.failedReplacements, 0) << log;
            EXPECT_EQ(log.find("Lua data text"), std::string::npos) << log;
            continue;
        }
        const std::string line = lineWith(log, named);
        ASSERT_NE(line.find("[ERROR]"), std::string::npos) << log;
        // The logger ends each line with a blank.
        EXPECT_EQ(line.substr(line.find(named)), named + " is not drawn: " + c.why + " ") << log;
        EXPECT_EQ(countOf(log, "Lua data text"), 1) << log;
        ASSERT_EQ(info.failedReplacements, 1) << log;
        ASSERT_EQ(info.failedReplacementFiles.size(), 1u);
        EXPECT_EQ(info.failedReplacementFiles[0], named + ": " + c.why);
    }
}

// The drawn image whose path replaced "<%t%>" in the data is put on a layer
// by the script and shows in the snapshot in place of the blue picture.
TEST(TextPainterTask, LuaScriptPutsTheDrawnImageOnALayer) {
    TemplateFolder folder("painter_lua_layer");
    ASSERT_TRUE(folder.writeConfig(kTitleTemplate));
    ASSERT_TRUE(folder.writeFile("assets/title.png", Pictures::solidPng(60, 20, {0, 0, 255, 255})));
    ASSERT_TRUE(folder.writeFile("main.lua", R"lua(
function main(ctx, data)
  local path = string.match(data, '"p":"([^"]*)"')
  local key = ctx:createAVFileSource(path)
  ctx:layer("t"):setSourceID(key)
  print("PUT " .. tostring(path) .. " " .. tostring(key))
end
)lua"));
    TempFolder painter("painter"), assets("assets");
    const std::string p = painter.path() + "/";
    copyStandInPainter(p);
    RenderTask task(folder.path().c_str(), assets.file("o.mp4").c_str(), nullptr);
    task.setUseHardwareEncoder(false);
    task.setAssetDir(assets.path() + "/");
    task.setVuzoVorudivDir(p);
    task.setLuaMainFile(folder.file("main.lua"));
    task.setLuaData(R"({"ve_sub_texts":[{"replace_key":"t","d_key_prefix":"title","d_texts":["Hi"]}],"p":"<%t%>"})");
    task.setSnapShotDir(assets.file("snap_"));
    task.setSnapFrames({0});
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.start());
    std::cout.flush();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(PUT /\S+-title\.png \S+)"))) << log;

    const std::vector<uint8_t> png = decodeVideoFrame(assets.file("snap_0.png"), 0);
    ASSERT_EQ(png.size(), 64u * 48u * 4u);
    int red = 0, blue = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) {
            const uint8_t* c = &png[(size_t(y) * 64 + x) * 4];
            red += c[0] > 160 && c[1] < 90 && c[2] < 90;
            blue += c[2] > 160 && c[0] < 90;
        }
    EXPECT_GT(red, 10) << "the red text drawn by the painter";
    EXPECT_EQ(blue, 0) << "the template picture is no longer shown";
}

// Caller text in a file name: a layer key "../../x" names an image directly
// in the asset folder.
TEST(TextPainterTask, KeyPrefixCannotLeaveTheAssetFolder) {
    TemplateFolder folder("painter_key");
    ASSERT_TRUE(folder.writeConfig(std::regex_replace(kTitleTemplate, std::regex("\"title\""), "\"../../x\"")));
    ASSERT_TRUE(folder.writeFile("assets/title.png", Pictures::solidPng(60, 20, {0, 0, 255, 255})));
    TempFolder painter("painter"), assets("assets");
    const std::string p = painter.path() + "/";
    writePainter(p, "exit 0");
    RenderTask task(folder.path().c_str(), assets.file("o.mp4").c_str(), nullptr);
    task.setUseHardwareEncoder(false);
    task.setAssetDir(assets.path() + "/");
    task.setVuzoVorudivDir(p);
    task.setLuaData(R"({"ve_sub_texts":[{"replace_key":"t","d_key_prefix":"../../x","d_texts":["Hi"]}],"p":"<%t%>"})");
    ASSERT_TRUE(task.start());
    const std::regex inFolder(R"re("output":"[^"]*/([0-9A-Za-z]{15}-[0-9]+-[0-9]+-\.\._\.\._x\.png)")re");
    std::smatch m;
    const std::string list = readText(p + "list");
    ASSERT_TRUE(std::regex_search(list, m, inFolder)) << list;
    EXPECT_NE(list.find(R"("output":")" + assets.path() + "/" + m[1].str() + "\""), std::string::npos) << list;
    EXPECT_NE(task.luaData().find(assets.path() + "/" + m[1].str()), std::string::npos) << task.luaData();
}

// A dynamic template of one 120x60 segment: image slots dimg1 and dimg2 side
// by side on the top half, text pictures dtext1.1, dtext1.2 and dtext2.1 (red,
// yellow and magenta texts on grey) on the bottom half.
std::string segmentTemplate(const std::string& secondTextKey = "dtext1.2") {
    auto slot = [](const std::string& name) {
        return R"({"name": ")" + name + R"(", "size": [60, 30], "duration": 2, "fps": 25, "layers": [
          {"uuid": "p", "type": 1, "enabled": true, "ui_key": "_dynamic_img_", "source": "ph",
           "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [0, 0]}}]})";
    };
    auto layer = [](const std::string& key, const std::string& source, int x, int y) {
        return R"({"uuid": ")" + key + R"(", "ui_key": ")" + key + R"(", "type": 1, "enabled": true, "source": ")" +
               source + R"(", "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [)" + std::to_string(x) + ", " +
               std::to_string(y) + "]}}";
    };
    auto text = [](const std::string& key, const std::string& fill) {
        return R"({"key": ")" + key + R"(", "type": 1, "name": "grey.png", "size": [40, 30],
          "ui": {"type": 2, "font": "DejaVuSans", "editSize": [40, 30], "default": "X", "size": 26, "fill": ")" +
               fill + R"("}})";
    };
    return R"({"type": 2, "version": "2.0.0", "fps": 25, "size": [120, 60],
      "sources": [)" + slot("s0") + "," + slot("s1") + R"(],
      "segments": [{"name": "A", "size": [120, 60], "duration": 2, "fps": 25, "layers": [)" +
           layer("dimg1", "a_s0", 0, 0) + "," + layer("dimg2", "a_s1", 60, 0) + "," + layer("dtext1.1", "t11", 0, 30) +
           "," + layer(secondTextKey, "t12", 40, 30) + "," + layer("dtext2.1", "t21", 80, 30) + R"(]}],
      "offsets": {},
      "assets": [{"key": "ph", "type": 1, "name": "ph.png", "size": [8, 8]},
        {"key": "a_s0", "type": 3, "name": "s0"}, {"key": "a_s1", "type": 3, "name": "s1"},)" +
           text("t11", "#FF0000") + "," + text("t12", "#FFFF00") + "," + text("t21", "#FF00FF") + "]}";
}

// Pixels near `want` in the 40x30 text layer at (x0, 30) of a 120x60 frame.
int textPixels(const std::vector<uint8_t>& png, int x0, Rgba want) {
    int n = 0;
    for (int y = 30; y < 60; ++y)
        for (int x = x0; x < x0 + 40; ++x) {
            const uint8_t* c = &png[(size_t(y) * 120 + x) * 4];
            bool match = true;
            for (int i = 0; i < 3; ++i) match = match && std::abs(int(c[i]) - int(want[i])) < 40;
            n += match;
        }
    return n;
}

// The segment template's folder: the template, its black placeholder, the grey
// text picture and a green user file.
void writeSegmentFolder(TemplateFolder& folder, const std::string& secondTextKey) {
    ASSERT_TRUE(folder.writeConfig(segmentTemplate(secondTextKey)));
    ASSERT_TRUE(folder.writeFile("assets/ph.png", Pictures::solidPng(8, 8, {0, 0, 0, 255})));
    ASSERT_TRUE(folder.writeFile("assets/grey.png", Pictures::solidPng(40, 30, {128, 128, 128, 255})));
    ASSERT_TRUE(folder.writeFile("user/green.png", Pictures::solidPng(16, 16, {0, 255, 0, 255})));
}

// A render of the folder drawing texts with the painter in `p`, its images in
// `assets`, where frame 0 is also written as "snap_0.png".
std::unique_ptr<RenderTask> snapshotTask(const TemplateFolder& folder, const std::string& p, const TempFolder& assets) {
    auto task = std::make_unique<RenderTask>(folder.path().c_str(), assets.file("o.mp4").c_str(), nullptr);
    task->setUseHardwareEncoder(false);
    task->setAssetDir(assets.path() + "/");
    task->setVuzoVorudivDir(p);
    task->setSnapShotDir(assets.file("snap_"));
    task->setSnapFrames({0});
    return task;
}

TEST(TextPainterTask, DynamicSubTextsLandInTheirSlotsLayers) {
    TemplateFolder folder("painter_dyn");
    writeSegmentFolder(folder, "dtext1.2");
    ASSERT_TRUE(folder.writeFile("user/blue.png", Pictures::solidPng(16, 16, {0, 0, 255, 255})));
    ASSERT_TRUE(folder.writeFile("user/cyan.png", Pictures::solidPng(40, 30, {0, 255, 255, 255})));
    const std::string green = folder.file("user/green.png"), blue = folder.file("user/blue.png");
    TempFolder painter("painter"), assets("assets");
    const std::string p = painter.path() + "/";
    copyStandInPainter(p);

    std::unique_ptr<RenderTask> task = snapshotTask(folder, p, assets);
    std::vector<std::string> files{green, blue};
    task->setReplaceablePaths(files, false);
    // A second entry for green finds no free slot, and neither does a
    // sub-image for green: its cyan picture would cover dtext1.1.
    task->setDynamicSubTextJson(R"([{"img_path":")" + green + R"(","d_key_prefix":"dtext","d_texts":["A","B","C"]},)"
                                R"({"img_path":")" + blue + R"(","d_key_prefix":"dtext","d_texts":["D"]},)"
                                R"({"img_path":")" + green + R"(","d_key_prefix":"dtext","d_texts":["E"]}])");
    task->setDynamicSubImgJson(R"([{"img_path":")" + green + R"(","d_key_prefix":"dtext","d_img_paths":[")" +
                               folder.file("user/cyan.png") + R"("]}])");
    ASSERT_TRUE(task->start());
    EXPECT_EQ(task->error(), 0);

    const std::string list = task->textList();
    for (const char* drawn : {R"("default":"A")", R"("default":"B")", R"("default":"D")"})
        EXPECT_NE(list.find(drawn), std::string::npos) << drawn << "\n" << list;
    for (const char* skipped : {R"("default":"C")", R"("default":"E")"})
        EXPECT_EQ(list.find(skipped), std::string::npos) << skipped << "\n" << list;
    EXPECT_TRUE(std::regex_search(list, std::regex(R"(/[0-9A-Za-z]{15}-[0-9]+-[0-9]+-dimg1_dtext1\.1\.png")")))
        << list;
    ASSERT_EQ(task->subAssets().size(), 3u) << "two drawn records and the sub-image";

    const std::vector<uint8_t> png = decodeVideoFrame(assets.file("snap_0.png"), 0);
    ASSERT_EQ(png.size(), 120u * 60u * 4u);
    // Pixels of each text colour inside each text layer; no cyan.
    auto count = [&png](int x0, Rgba want) { return textPixels(png, x0, want); };
    EXPECT_GT(count(0, {255, 0, 0, 255}), 10) << "A in red";
    EXPECT_GT(count(40, {255, 255, 0, 255}), 10) << "B in yellow";
    EXPECT_GT(count(80, {255, 0, 255, 255}), 10) << "D in magenta";
    EXPECT_EQ(count(0, {0, 255, 255, 255}), 0) << "the sub-image for green found no slot";
    EXPECT_EQ(count(0, {128, 128, 128, 255}) + count(40, {128, 128, 128, 255}) + count(80, {128, 128, 128, 255}),
              0)
        << "every text picture was replaced";
}

// An entry without "img_path" names a layer of the main composition, nested
// compositions included: only the first layer keyed exactly so gets text 1.
TEST(TextPainterTask, DynamicSubTextWithoutFileFillsTheFirstKeyedLayer) {
    TemplateFolder folder("painter_dyn_main");
    // Two layers keyed dtext1.1: red style first, yellow second.
    writeSegmentFolder(folder, "dtext1.1");
    TempFolder painter("painter"), assets("assets");
    const std::string p = painter.path() + "/";
    copyStandInPainter(p);

    std::unique_ptr<RenderTask> task = snapshotTask(folder, p, assets);
    std::vector<std::string> files{folder.file("user/green.png"), folder.file("user/green.png")};
    task->setReplaceablePaths(files, false);
    // The second entry's prefix keys no layer exactly.
    task->setDynamicSubTextJson(R"([{"d_key_prefix":"dtext1.1","d_texts":["M","N"]},)"
                                R"({"d_key_prefix":"dtext","d_texts":["Q"]}])");
    ASSERT_TRUE(task->start());

    const std::string list = task->textList();
    EXPECT_NE(list.find(R"("default":"M","size":26,"fill":"#FF0000"})"), std::string::npos) << list;
    for (const char* skipped : {R"("fill":"#FFFF00")", R"("default":"N")", R"("default":"Q")"})
        EXPECT_EQ(list.find(skipped), std::string::npos) << skipped << "\n" << list;
    EXPECT_TRUE(std::regex_search(list, std::regex(R"(/[0-9A-Za-z]{15}-[0-9]+-[0-9]+-dtext1\.1\.png")"))) << list;
    ASSERT_EQ(task->subAssets().size(), 1u);
    EXPECT_TRUE(task->subAssets()[0].mImgPath.empty());

    const std::vector<uint8_t> png = decodeVideoFrame(assets.file("snap_0.png"), 0);
    ASSERT_EQ(png.size(), 120u * 60u * 4u);
    auto count = [&png](int x0, Rgba want) { return textPixels(png, x0, want); };
    EXPECT_GT(count(0, {255, 0, 0, 255}), 10) << "M in red in the first dtext1.1";
    EXPECT_EQ(count(0, {128, 128, 128, 255}), 0);
    EXPECT_EQ(count(40, {128, 128, 128, 255}), 40 * 30) << "the second dtext1.1 keeps its picture";
    EXPECT_EQ(count(80, {128, 128, 128, 255}), 40 * 30);
}

// Draw-text mode 0: a text slot of the replaceable JSON whose two layers have
// different styles is painted once per layer; a failed painter changes none,
// while the media slot beside it is put in all the same. The engine's files
// in the asset folder are removed with the task either way.
TEST(TextPainterTask, ReplaceableTextSlotsInDrawTextModeZero) {
    for (const char* tail : {"exit 0", "exit 1"}) {
        SCOPED_TRACE(tail);
        TemplateFolder folder("painter_mode0");
        writeSegmentFolder(folder, "dtext1.1");
        ASSERT_TRUE(folder.writeFile("user/cyan.png", Pictures::solidPng(40, 30, {0, 255, 255, 255})));
        TempFolder painter("painter"), assets("assets");
        const std::string p = painter.path() + "/";
        copyStandInPainter(p, "real");
        writePainter(p, std::string("\"$(dirname \"$0\")/real\" \"$1\" \"$2\"\n") + tail);

        std::unique_ptr<RenderTask> task = snapshotTask(folder, p, assets);
        std::vector<std::string> files{folder.file("user/green.png"), folder.file("user/green.png")};
        task->setReplaceablePaths(files, false);
        ASSERT_TRUE(task->setReplaceableConfigJson(R"([{"replaces": [{"d_key": "dtext1.1", "type": 2, "text": "Z"},)"
                                                   R"({"d_key": "dtext2.1", "type": 1, "file": ")" +
                                                       folder.file("user/cyan.png") + R"("}]}])",
                                                   false));
        ASSERT_TRUE(task->start());

        const std::string list = readText(p + "list");
        EXPECT_NE(list.find(R"("default":"Z","size":26,"fill":"#FF0000"})"), std::string::npos) << list;
        EXPECT_NE(list.find(R"("default":"Z","size":26,"fill":"#FFFF00"})"), std::string::npos) << list;
        EXPECT_TRUE(std::regex_search(list, std::regex(R"(-dtext1\.1\.png")"))) << list;

        const std::vector<uint8_t> png = decodeVideoFrame(assets.file("snap_0.png"), 0);
        ASSERT_EQ(png.size(), 120u * 60u * 4u);
        auto count = [&png](int x0, Rgba want) { return textPixels(png, x0, want); };
        const bool drawn = std::string(tail) == "exit 0";
        EXPECT_EQ(count(0, {255, 0, 0, 255}) > 10, drawn) << "red Z";
        EXPECT_EQ(count(40, {255, 255, 0, 255}) > 10, drawn) << "yellow Z";
        EXPECT_EQ(count(0, {128, 128, 128, 255}) == 0, drawn);
        EXPECT_EQ(count(40, {128, 128, 128, 255}) == 0, drawn);
        EXPECT_EQ(count(80, {0, 255, 255, 255}), 40 * 30) << "the media slot shows its file";
        // The pictures and the text list go with the task, drawn or not.
        task.reset();
        EXPECT_EQ(assets.entries(), (std::vector<std::string>{"o.mp4", "snap_0.png"}));
    }
}

// A normal template has no slot list: nothing is painted from it, and the
// text engine draws none of the replaceable JSON's texts either.
TEST(TextPainterTask, NormalTemplateInDrawTextModeZero) {
    TemplateFolder folder("painter_normal");
    ASSERT_TRUE(folder.writeConfig(kTitleTemplate));
    ASSERT_TRUE(folder.writeFile("assets/title.png", Pictures::solidPng(60, 20, {0, 0, 255, 255})));
    TempFolder painter("painter"), assets("assets");
    const std::string p = painter.path() + "/";
    writePainter(p, "exit 0");
    RenderTask task(folder.path().c_str(), assets.file("o.mp4").c_str(), nullptr);
    task.setUseHardwareEncoder(false);
    task.setAssetDir(assets.path() + "/");
    task.setVuzoVorudivDir(p);
    ASSERT_TRUE(task.setReplaceableConfigJson(R"([{"type": 2, "attr": {"text": "HI"}}])", false));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task.start());
    std::cout.flush();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Empty replaceable data, skip"), std::string::npos) << log;
    EXPECT_EQ(log.find("Run vuzovorudiv"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(p + "list"));
    for (const auto& entry : std::filesystem::directory_iterator(assets.path()))
        EXPECT_EQ(entry.path().string().find("-temp.png"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace qvtest
