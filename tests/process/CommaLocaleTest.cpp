// A caller whose locale writes numbers with a decimal comma (a JVM on a
// de_DE host sets LC_NUMERIC): what the engine writes and reads is the same
// as in the "C" locale. The locale is generated into a temporary folder with
// localedef when the system has none; the tests skip, saying why, when
// neither works.
#include <gtest/gtest.h>
#include <locale.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "Locales.h"
#include "MediaFixtures.h"
#include "TemplateFixture.h"
#include "common/CNumbers.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderedInfoJson.h"

using namespace Quorvane::Core;

namespace {

class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = qvtest::useCommaLocale(mDir);
        if (!why.empty()) GTEST_SKIP() << why;
        char text[32];
        snprintf(text, sizeof text, "%.1f", 1.5);
        ASSERT_STREQ(text, "1,5") << "the locale set does not write a decimal comma";
    }
    void TearDown() override { setlocale(LC_NUMERIC, "C"); }

    qvtest::TempFolder mDir;
};

TEST_F(CommaLocale, NumbersAreWrittenAndReadWithAPoint) {
    EXPECT_EQ(fixedText(1.0), "1.000000");
    EXPECT_EQ(fixedText(-0.25, 3), "-0.250");
    EXPECT_EQ(fixedText(12.5, 0), "12");
    char* end = nullptr;
    const char* text = "0.75,1";
    EXPECT_DOUBLE_EQ(parseNumber(text, &end), 0.75);
    EXPECT_EQ(end, text + 4);
    {
        const CNumericScope c;
        char written[32];
        snprintf(written, sizeof written, "%.2f", 2.5);
        EXPECT_STREQ(written, "2.50");
    }
    // The thread's own locale is back.
    char written[32];
    snprintf(written, sizeof written, "%.2f", 2.5);
    EXPECT_STREQ(written, "2,50");
}

// A forked render under the comma locale: its template's fractional rate is
// read as written, its rendered information and progress arrive with a
// point ("duration":"0.800000" for 10 frames at 12.5 fps), its log too.
TEST_F(CommaLocale, ARendersInformationAndLogUseAPoint) {
    qvtest::TemplateFolder folder("comma_locale");
    std::string config = qvtest::solidTemplate(32, 32, 10, {{"red", "#FF0000", 32, 32}});
    config = qvtest::withJsonValue(config, "/fps", "12.5");
    config = qvtest::withJsonValue(config, "/comps/0/fps", "12.5");
    ASSERT_TRUE(folder.writeConfig(config));
    const std::string out = mDir.file("out.mp4");
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_process(&handle, folder.path().c_str(), out.c_str(), 0), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    ::testing::internal::CaptureStdout();
    const int started = ve_render_process_start(&handle, nullptr);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(started, 0) << log;
    EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
    EXPECT_FLOAT_EQ(ve_render_process_progress(&handle), 1.0f);
    const std::map<std::string, std::string> info = ve_render_process_rendered_info(&handle);
    ve_render_process_release(&handle);
    ASSERT_EQ(info.count("duration"), 1u) << log;
    EXPECT_EQ(info.at("duration"), "0.800000");
    for (const char* key : {"renderTime", "encodeTime", "totalTime"}) {
        ASSERT_EQ(info.count(key), 1u) << key;
        EXPECT_EQ(info.at(key).find(','), std::string::npos) << key << ": " << info.at(key);
        EXPECT_NE(info.at(key).find('.'), std::string::npos) << key << ": " << info.at(key);
    }
    EXPECT_NE(renderedInfoJson(info).find("\"duration\":\"0.800000\""), std::string::npos);
    // The log's numbers: "renderTime : 0.012", never "0,012".
    const size_t line = log.find("Render loop finish, renderTime : ");
    ASSERT_NE(line, std::string::npos) << log;
    const std::string number = log.substr(line + 33, 5);
    EXPECT_NE(number.find('.'), std::string::npos) << number;
    EXPECT_EQ(number.find(','), std::string::npos) << number;
}

}  // namespace
