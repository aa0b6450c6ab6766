// loadSystemFont runs "fc-list" as a child process, so these cases live in a
// program of their own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "TempFolder.h"
#include "FontFixtures.h"
#include "ScriptFixture.h"
#include "project/RenderSettings.h"

using namespace Quorvane::Core;
namespace fs = std::filesystem;

using qvtest::countOf;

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

class FakeFcList : public ::testing::Test {
protected:
    void SetUp() override {
        mDir = mFolder.path();
        ASSERT_FALSE(mDir.empty());
        mOldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    }
    void TearDown() override {
        setenv("PATH", mOldPath.c_str(), 1);
    }
    qvtest::TempFolder mFolder{"fclist"};
    std::string mDir;
    std::string mOldPath;
};

TEST_F(FakeFcList, ParsesPathsAndSkipsPfbAndDfont) {
    const std::string font = mDir + "/DejaVuSans.ttf";
    fs::copy_file(qvtest::dejaVuFolder() + "/DejaVuSans.ttf", font);
    // A stand-in for fc-list printing lines in its format.
    const std::string script = "#!/bin/sh\n"
                               "echo '" + mDir + "/a.pfb: Foo:style=Regular'\n"
                               "echo '" + mDir + "/b.dfont: Foo:style=Regular'\n"
                               "echo '" + mDir + "/C.PFB: Foo:style=Regular'\n"
                               "echo '" + font + ": DejaVu Sans:style=Book'\n"
                               "echo '" + mDir + "/nocolon.ttf'\n";
    qvtest::writeBinaryFile(mDir + "/fc-list", script);
    ASSERT_EQ(chmod((mDir + "/fc-list").c_str(), 0755), 0);
    setenv("PATH", mDir.c_str(), 1);

    const std::string log = loadSystemFontsLogged();
    EXPECT_EQ(log.find("Load system fonts failed!"), std::string::npos) << log;
    EXPECT_EQ(countOf(log, "a.pfb"), 0) << log;
    EXPECT_EQ(countOf(log, "b.dfont"), 0) << log;
    EXPECT_EQ(countOf(log, "RenderSettings: Failed to load font:" + mDir + "/C.PFB "), 1) << log;
    // A line without ":" is taken whole, its line feed included.
    EXPECT_EQ(countOf(log, "RenderSettings: Failed to load font:" + mDir + "/nocolon.ttf\n"), 1) << log;
    EXPECT_EQ(RenderSettings::getFontLength(), 1);
    EXPECT_EQ(RenderSettings::findFontByFontName("DejaVu Sans", "Book", ""), font);
}

TEST_F(FakeFcList, MissingProgramLogsAnError) {
    setenv("PATH", mDir.c_str(), 1);  // no fc-list here
    const std::string log = loadSystemFontsLogged();
    EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_NE(log.find("Load system fonts failed! "), std::string::npos) << log;
    EXPECT_EQ(RenderSettings::getFontLength(), 0);
}

}  // namespace
