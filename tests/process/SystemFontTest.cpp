// loadSystemFont asks fontconfig for every installed font; the cases that
// give fontconfig settings of their own live in a program of their own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "TempFolder.h"
#include "FontFixtures.h"
#include "project/RenderSettings.h"

using namespace Quorvane::Core;
namespace fs = std::filesystem;

namespace {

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
        RenderSettings::clearFonts();
    }
    void TearDown() override {
        unsetenv("FONTCONFIG_FILE");
        FcInitReinitialize();
    }
    void use(bool withFolder) {
        const std::string config = mDir + "/fonts.conf";
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig>"
                              << (withFolder ? "<dir>" + mDir + "/fonts</dir>" : "") << "<cachedir>" << mDir
                              << "/cache</cachedir></fontconfig>\n";
        setenv("FONTCONFIG_FILE", config.c_str(), 1);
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
    use(true);

    const std::string log = loadSystemFontsLogged();
    EXPECT_EQ(log.find("Load system fonts failed!"), std::string::npos) << log;
    EXPECT_EQ(RenderSettings::getFontLength(), 1);
    EXPECT_EQ(RenderSettings::findFontByFontName("DejaVu Sans", "Book", ""), font);
}

TEST_F(OwnFontConfig, NoFontAtAllLogsAnError) {
    use(false);
    const std::string log = loadSystemFontsLogged();
    EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_NE(log.find("Load system fonts failed! "), std::string::npos) << log;
    EXPECT_EQ(RenderSettings::getFontLength(), 0);
}

}  // namespace
