// How a text slot's builder is set up before its text is drawn into an image:
// box and canvas from the asset JSON, colours from the replacement object and
// the order in which the font is chosen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FontFixtures.h"
#include "JsonText.h"
#include "TempFolder.h"
#include "project/RenderSettings.h"
#include "renderer/ReplaceSourceManager.h"
#include "text/TextBuilder.h"

using namespace Quorvane::Core;
namespace fs = std::filesystem;

namespace {

class SlotTextSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        RenderSettings::clearFonts();
        mDefaultFont = RenderSettings::mDefaultFont;
        RenderSettings::mDefaultFont.clear();
        // Registered in this order: the first is the default font.
        mBook = copyFont("DejaVuSans.ttf");
        mOblique = copyFont("DejaVuSans-Oblique.ttf");
        mSerif = copyFont("DejaVuSerif.ttf");
        RenderSettings::loadFontFiles({mBook, mOblique, mSerif});
        ASSERT_EQ(RenderSettings::getFontLength(), 3);
    }
    void TearDown() override {
        RenderSettings::clearFonts();
        RenderSettings::mDefaultFont = mDefaultFont;
    }

    std::string copyFont(const std::string& name) {
        const std::string to = mFolder.path() + "/" + name;
        fs::copy_file(qvtest::dejaVuFolder() + "/" + name, to, fs::copy_options::overwrite_existing);
        return to;
    }

    static void setup(TextBuilder& builder, const std::string& asset, const std::string& replacement) {
        const rapidjson::Document a = qvtest::parseJson(asset);
        const rapidjson::Document r = qvtest::parseJson(replacement);
        ReplaceSourceManager::setupSlotText(builder, a, r);
    }

    qvtest::TempFolder mFolder{"slot_fonts"};
    std::string mBook, mOblique, mSerif;
    std::string mDefaultFont;
};

TEST_F(SlotTextSetupTest, BoxAndCanvasFromTheAsset) {
    const struct Case {
        const char* asset;
        uint32_t canvasW, canvasH;
        int32_t x, y;
        uint32_t w, h;
    } cases[] = {
        // "area" sets the canvas; a zero width or height takes the canvas's.
        {R"({"size": [640, 360], "ui": {"area": [10, 20, 0, 0]}})", 640, 360, 10, 20, 640, 360},
        {R"({"size": [640, 360], "ui": {"type": 2, "area": [10, 20, 100, 0]}})", 640, 360, 10, 20, 100, 360},
        // "editSize" wins: box at the origin, no canvas.
        {R"({"size": [640, 360], "ui": {"editSize": [100, 40], "area": [10, 20, 0, 0]}})", 0, 0, 0, 0, 100, 40},
        {R"({"size": [640, 360], "ui": {}})", 0, 0, 0, 0, 0, 0},
        // Short or missing arrays count their missing elements as 0.
        {R"({"size": [50], "ui": {"area": [1, 2, 30]}})", 50, 0, 1, 2, 30, 0},
        {R"({"size": "big", "ui": {"area": [3, 4, 0, 0]}})", 0, 0, 3, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asset);
        TextBuilder builder(TextBuilder::kKeepLoaded);
        setup(builder, c.asset, "{}");
        EXPECT_EQ(builder.geometry().canvasWidth(), c.canvasW);
        EXPECT_EQ(builder.geometry().canvasHeight(), c.canvasH);
        EXPECT_EQ(builder.geometry().boxX(), c.x);
        EXPECT_EQ(builder.geometry().boxY(), c.y);
        EXPECT_EQ(builder.geometry().boxWidth(), c.w);
        EXPECT_EQ(builder.geometry().boxHeight(), c.h);
        EXPECT_EQ(builder.geometry().textType(), TextBuilder::kBoxText);
    }
}

TEST_F(SlotTextSetupTest, ReplacementTextAndColours) {
    const char asset[] =
        R"({"ui": {"editSize": [100, 40], "default": "UI", "fill": "#0000FF", "stroke": "#00FF00"}})";
    const struct Case {
        const char* replacement;
        const char* content;
        uint32_t fill, stroke;
    } cases[] = {
        {R"({})", "UI", 0xFF0000FFu, 0xFF00FF00u},
        {R"({"text": "new", "fill": "#80FF0000"})", "new", 0x80FF0000u, 0xFF00FF00u},
        {R"({"fill": "#F00", "stroke": "#FFFF00"})", "UI", 0xFFFF0000u, 0xFFFFFF00u},
        {R"({"fill": "#12345678", "stroke": "#01FE7F80"})", "UI", 0x12345678u, 0x01FE7F80u},
        // Values that are no colour or no string leave the settings of "ui".
        {R"({"text": 5, "fill": "#GG0000", "stroke": 3})", "UI", 0xFF0000FFu, 0xFF00FF00u},
        // Members apply in their order: the later text wins.
        {R"({"text": "a", "text": "b"})", "b", 0xFF0000FFu, 0xFF00FF00u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replacement);
        TextBuilder builder(TextBuilder::kKeepLoaded);
        setup(builder, asset, c.replacement);
        EXPECT_EQ(builder.content(), c.content);
        EXPECT_EQ(builder.look().fontColor(), c.fill) << std::hex << builder.look().fontColor();
        EXPECT_EQ(builder.look().strokeColor(), c.stroke) << std::hex << builder.look().strokeColor();
    }
}

TEST_F(SlotTextSetupTest, FontOrder) {
    const std::string serifFile = "\"" + mSerif + "\"";
    const struct Case {
        std::string ui;
        std::string replacement;
        const char* postScript;
    } cases[] = {
        // The font file name first, even when family and style name another face.
        {R"("font_file": "DejaVuSerif.ttf", "font_family": "DejaVu Sans", "font_style": "Oblique")", "{}",
         "DejaVuSerif"},
        {R"("font_file": "Missing.ttf", "font_family": "DejaVu Sans", "font_style": "Oblique")", "{}",
         "DejaVuSans-Oblique"},
        {R"("font_family": "DejaVu Sans", "font": "DejaVuSerif")", "{}", "DejaVuSerif"},
        {R"("font_family": "No Such Family")", "{}", "DejaVuSans"},
        {R"("font_file": "DejaVuSans-Oblique.ttf")", R"({"font_file": )" + serifFile + "}", "DejaVuSerif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ui + " / " + c.replacement);
        TextBuilder builder(TextBuilder::kKeepLoaded);
        setup(builder, R"({"ui": {"editSize": [100, 40], )" + c.ui + "}}", c.replacement);
        ASSERT_NE(builder.font().fontFace(), nullptr);
        EXPECT_EQ(builder.font().fontFace()->names().mPostScriptName, c.postScript);
    }
}

}  // namespace
