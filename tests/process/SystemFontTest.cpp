// loadSystemFont asks fontconfig for every installed font; the cases that
// give fontconfig settings of their own live in a program of their own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "TempFolder.h"
#include "FontFixtures.h"
#include "project/RenderSettings.h"
#include "tasks/RenderProcessApi.h"

using namespace Quorvane::Core;
namespace fs = std::filesystem;

namespace {

// Checks which fonts RenderSettings::loadSystemFont registers and what it logs. The helper here
// loads fonts with stdout captured; fixture tests first point fontconfig at a temporary folder
// through use(), then load or render. The font table is reached through static calls and the
// settings file through an environment variable, so both outlast a test: SetUp clears the first
// and TearDown undoes the second.
std::string loadSystemFontsLogged() {
    ::testing::internal::CaptureStdout();
    RenderSettings::loadSystemFont();
    std::cout.flush();
    return ::testing::internal::GetCapturedStdout();
}

TEST(SystemFont, RegistersTheInstalledFonts) {
    const std::string log = loadSystemFontsLogged();
    EXPECT_EQ(log.find("Load system fonts failed!"), std::string::npos) << log;
    EXPECT_GE(RenderSettings::getFontLength(), 1);
    EXPECT_NE(RenderSettings::findFontByFontName("DejaVu Sans", "Book", ""), "");
}

// fontconfig reading a settings file of the test's that lists one folder.
class OwnFontConfig : public ::testing::Test {
protected:
    void SetUp() override {
        mDir = mFolder.path();
        ASSERT_FALSE(mDir.empty());
        ASSERT_EQ(mkdir((mDir + "/fonts").c_str(), 0700), 0);
        // Fonts registered by an earlier test in this process would otherwise break the exact
        // counts of 1 and 0 checked below.
        RenderSettings::clearFonts();
    }
    void TearDown() override {
        // The variable goes first: FcInitReinitialize reads the settings again and would pick up
        // this test's file if it were still set.
        unsetenv("FONTCONFIG_FILE");
        FcInitReinitialize();
    }
    void use(bool withFolder) {
        const std::string config = mDir + "/fonts.conf";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before fontconfig reads it.
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig>"
                              << (withFolder ? "<dir>" + mDir + "/fonts</dir>" : "") << "<cachedir>" << mDir
                              << "/cache</cachedir></fontconfig>\n";
        setenv("FONTCONFIG_FILE", config.c_str(), 1);
        // Fontconfig keeps its loaded configuration, so the changed variable has no effect until
        // this reload.
        ASSERT_TRUE(FcInitReinitialize());
    }
    qvtest::TempFolder mFolder{"fclist"};
    std::string mDir;
};

TEST_F(OwnFontConfig, RegistersTheListedFilesAndSkipsPfbAndDfont) {
    const std::string font = mDir + "/fonts/DejaVuSans.ttf";
    // The same face under suffixes that are not loaded.
    for (const std::string& name : {font, mDir + "/fonts/a.pfb", mDir + "/fonts/b.dfont"})
        fs::copy_file(qvtest::dejaVuFolder() + "/DejaVuSans.ttf", name);
    // The copies have to be in place first, since the reload scans the listed folder.
    use(true);

    const std::string log = loadSystemFontsLogged();
    EXPECT_EQ(log.find("Load system fonts failed!"), std::string::npos) << log;
    EXPECT_EQ(RenderSettings::getFontLength(), 1);
    // Three files hold the same face, so the count alone would not tell which was kept; the path
    // shows it is the .ttf.
    EXPECT_EQ(RenderSettings::findFontByFontName("DejaVu Sans", "Book", ""), font);
}

TEST_F(OwnFontConfig, NoFontAtAllLogsAnError) {
    use(false);
    const std::string log = loadSystemFontsLogged();
    EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_NE(log.find("Load system fonts failed! "), std::string::npos) << log;
    EXPECT_EQ(RenderSettings::getFontLength(), 0);
}

// With no font at all, a caller's text drawn into a picture slot is named
// as a text no face can draw, not as a picture file that does not exist.
TEST_F(OwnFontConfig, ACallersTextWithNoFontAtAllIsNotDrawnByNoFace) {
    use(false);
    const std::string source = std::string(QV_SOURCE_DIR) + "/examples/placeholders";
    const std::string out = mDir + "/nofont.mp4";
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_process(&handle, source.c_str(), out.c_str(), 0), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    ve_render_process_set_replaceable_json(
        &handle, "[{\"type\": 1, \"main_file\": \"" + source + "-input/picture.png\"}, {\"type\": 2, \"attr\": {\"text\": \"Hi\"}}]",
        false);
    ::testing::internal::CaptureStdout();
    const int start = ve_render_process_start(&handle, nullptr);
    std::cout.flush();
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::map<std::string, std::string> info = ve_render_process_rendered_info(&handle);
    EXPECT_EQ(start, 0);
    // A replacement that cannot be drawn does not fail the render: start returns 0 and the status
    // is "end".
    EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
    // Entries count from 0: the picture is 0 and the text "Hi" is 1. The assertion also guards
    // at(), which throws on an absent key.
    ASSERT_EQ(info.count("failedReplacement1"), 1u) << log;
    EXPECT_NE(info.at("failedReplacement1").find(": not drawn, no face can draw it"), std::string::npos)
        << info.at("failedReplacement1");
    EXPECT_EQ(log.find("does not exist"), std::string::npos) << log;
    ve_render_process_release(&handle);
}

}  // namespace
