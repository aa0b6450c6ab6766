// Texts drawn by the external painter in a whole render: the placeholders of
// the Lua data that the script receives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include "MediaFixtures.h"
#include "SceneFixture.h"
#include "TempFolder.h"
#include "TemplateFixture.h"
#include "tasks/RenderTask.h"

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

}  // namespace
}  // namespace qvtest
