/*
 * Checks how a JSON description of a text turns into TextBuilder settings and then into a picture.
 * The first test parses JSON and loads it into a builder without drawing. Later ones pass the JSON
 * to TextDrawing::drawImage through one helper and look at size, pixels and reported position,
 * while the file test sets a builder up by calls and reads back the bytes it wrote. Tables of
 * cases run in loops, with a scoped trace naming the row that failed. Expected text sizes are
 * computed from font units at size 20, so they hold only for the font behind dejaVuSans().
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "FontFixtures.h"
#include "TextFixtures.h"
#include "TempFolder.h"
#include "text/TextBuilder.h"

using namespace Quorvane::Core;
using qvtest::captureLog;
using qvtest::dejaVuSans;
using qvtest::imageWord;

namespace {

using Image = qvtest::TextImage;

// Compares whole 32-bit pixels and stops at the first that differs. A picture with no pixels gives
// true, so a caller that wants a blank picture has to check the size as well.
bool allWords(const TextBuilder::ImageDataS& image, uint32_t value) {
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (imageWord(image, x, y) != value) return false;
    return true;
}

// The result tests as false when drawing gave no picture, so callers check it before using it. A
// null position means the caller does not want the offset.
Image drawImage(const std::string& json, Vec2* position = nullptr, bool premultiplied = false) {
    return Image(TextDrawing::drawImage(json, dejaVuSans(), position, premultiplied));
}

using TempDir = qvtest::TempFolder;

}  // namespace

// A value of the wrong kind leaves the setting as it was: size 40.5 keeps 20, and bound with three
// numbers keeps a width of 0. A repeated key is read again, so the last size wins. A stroke width
// of 0.1 ends up as 0 while 0.2 is kept. With type 2, bound has no effect, and editSize or area
// gives the box instead.
TEST(TextDescription, MembersAreReadByTypeAndOrder) {
    // Short colours double each digit and get full alpha when none is given: #F00 becomes FFFF0000
    // and #8F00 becomes 88FF0000. A # without usable digits keeps the colour set before loading,
    // but a value without # gives opaque white.
    struct Case {
        const char* json;
        // Each row looks at different getters, so it brings its own check instead of an expected
        // value.
        std::function<void(const TextBuilder&)> check;
    } cases[] = {
        {R"({"fill": "#F00"})", [](const TextBuilder& b) { EXPECT_EQ(b.look().fontColor(), 0xFFFF0000u); }},
        {R"({"fill": "#80FF0000"})", [](const TextBuilder& b) { EXPECT_EQ(b.look().fontColor(), 0x80FF0000u); }},
        {R"({"fill": "#8F00"})", [](const TextBuilder& b) { EXPECT_EQ(b.look().fontColor(), 0x88FF0000u); }},
        {R"({"fill": "#"})", [](const TextBuilder& b) { EXPECT_EQ(b.look().fontColor(), 0x12345678u); }},
        {R"({"fill": "#zz"})", [](const TextBuilder& b) { EXPECT_EQ(b.look().fontColor(), 0x12345678u); }},
        {R"({"fill": "red"})", [](const TextBuilder& b) { EXPECT_EQ(b.look().fontColor(), 0xFFFFFFFFu); }},
        {R"({"stroke": "#0000FF"})", [](const TextBuilder& b) { EXPECT_EQ(b.look().strokeColor(), 0xFF0000FFu); }},
        {R"({"size": 40})", [](const TextBuilder& b) { EXPECT_EQ(b.look().fontSize(), 40.0f); }},
        {R"({"size": 40.5})", [](const TextBuilder& b) { EXPECT_EQ(b.look().fontSize(), 20.0f); }},
        {R"({"size": 30, "size": 40})", [](const TextBuilder& b) { EXPECT_EQ(b.look().fontSize(), 40.0f); }},
        {R"({"width": 0.1})", [](const TextBuilder& b) { EXPECT_EQ(b.look().strokeWidth(), 0.0f); }},
        {R"({"width": 0.2})", [](const TextBuilder& b) { EXPECT_FLOAT_EQ(b.look().strokeWidth(), 0.2f); }},
        {R"({"width": 3})", [](const TextBuilder& b) { EXPECT_EQ(b.look().strokeWidth(), 3.0f); }},
        {R"({"box_text": true})", [](const TextBuilder& b) { EXPECT_EQ(b.geometry().textType(), TextBuilder::kBoxText); }},
        {R"({"box_text": true, "box_text": 0})",
         [](const TextBuilder& b) { EXPECT_EQ(b.geometry().textType(), TextBuilder::kPointText); }},
        {R"({"bound": [10, 20, 300]})", [](const TextBuilder& b) { EXPECT_EQ(b.geometry().boxWidth(), 0u); }},
        {R"({"bound": [10, 20, 300, 100]})",
         [](const TextBuilder& b) {
             // The four numbers are x, y, width and height, in that order.
             EXPECT_EQ(b.geometry().boxX(), 10);
             EXPECT_EQ(b.geometry().boxHeight(), 100u);
         }},
        {R"({"type": 2, "bound": [10, 20, 300, 100]})", [](const TextBuilder& b) { EXPECT_EQ(b.geometry().boxWidth(), 0u); }},
        {R"({"editSize": [300, 100], "type": 2})",
         [](const TextBuilder& b) {
             // editSize carries only a size, so x stays 0. Here type comes after editSize and the
             // box is still set, so the two may come in either order.
             EXPECT_EQ(b.geometry().boxX(), 0);
             EXPECT_EQ(b.geometry().boxWidth(), 300u);
             EXPECT_EQ(b.geometry().boxHeight(), 100u);
             EXPECT_FALSE(b.geometry().imageFromOrigin());
         }},
        {R"({"type": 2, "area": [10, 20, 300, 100]})",
         [](const TextBuilder& b) {
             EXPECT_EQ(b.geometry().boxY(), 20);
             EXPECT_EQ(b.geometry().boxWidth(), 300u);
             // This flag goes with a picture that reaches from the origin to the far edge of the
             // box; the size test below expects 310 by 120 for this same area.
             EXPECT_TRUE(b.geometry().imageFromOrigin());
         }},
        {R"({"type": 2, "editSize": [5, 6], "area": [10, 20, 300, 100]})",
         [](const TextBuilder& b) {
             // editSize wins although area comes later: the width stays 5 and the origin flag
             // stays off.
             EXPECT_EQ(b.geometry().boxWidth(), 5u);
             EXPECT_FALSE(b.geometry().imageFromOrigin());
         }},
        {R"({"line_height": 30, "adapt": true})",
         [](const TextBuilder& b) {
             EXPECT_EQ(b.look().lineSpace(), 30);
             // Giving a line height also turns the standard line spacing off.
             EXPECT_FALSE(b.look().standardLineSpace());
             EXPECT_TRUE(b.geometry().adaptive());
         }},
        {R"({"default": "a\r\nb", "max": 2, "character_space": 50})",
         [](const TextBuilder& b) {
             // The raw string holds JSON escapes that the parser turns into CR and LF; the content
             // keeps both characters, not one line break.
             EXPECT_EQ(b.content(), "a\r\nb");
             EXPECT_EQ(b.maxCount(), 2u);
             EXPECT_EQ(b.look().characterSpace(), 50);
         }},
        {R"({"strokeOverFill": true, "align": 2, "direction": 1})",
         [](const TextBuilder& b) {
             EXPECT_EQ(b.look().strokeStyle(), TextBuilder::kStrokeOverFill);
             EXPECT_EQ(b.geometry().alignment(), TextBuilder::kAlignCenter);
             EXPECT_EQ(b.geometry().textDirection(), TextBuilder::kVerticalText);
         }},
        {R"({"font": "X-Bold", "font_family": "X", "font_style": "Bold", "font_file": "x.ttf", "align": "2"})",
         [](const TextBuilder& b) {
             EXPECT_EQ(b.font().fontName(), "X-Bold");
             EXPECT_EQ(b.font().fontFamily(), "X");
             EXPECT_EQ(b.font().fontStyle(), "Bold");
             EXPECT_EQ(b.font().fontFile(), "x.ttf");
             // The string "2" is not read as a number, so the alignment stays left; the number 2
             // in the row above gives centre.
             EXPECT_EQ(b.geometry().alignment(), TextBuilder::kAlignLeft);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        rapidjson::Document document;
        ASSERT_FALSE(document.Parse(c.json).HasParseError());
        TextBuilder builder(TextBuilder::kLoadEachTime);
        // Has to come before loading. This unusual colour tells a setting left alone from one
        // reset to white, which the bad colour rows depend on.
        builder.look().setFontColor(0x12345678u);
        builder.loadFromJson(document);
        c.check(builder);
    }
}

// With editSize the stroke counts on both sides: 300 + 2 * 2 = 304. With area the size is offset
// plus box plus one stroke: 10 + 300 + 2 = 312. For plain text the line width of 2806 font units
// gives 2806 * 20 / 2048 = 27.4, and with 4 for the stroke it rounds up to 32.
TEST(TextDrawing, SizesFollowTheGeometry) {
    struct Case {
        const char* json;
        int width;
        int height;
    } cases[] = {
        {R"({"type": 2, "default": "AB", "editSize": [300, 100]})", 300, 100},
        {R"({"type": 2, "default": "AB", "editSize": [300, 100], "width": 2})", 304, 104},
        {R"({"type": 2, "default": "AB", "area": [10, 20, 300, 100]})", 310, 120},
        {R"({"type": 2, "default": "AB", "area": [10, 20, 300, 100], "width": 2})", 312, 122},
        // New geometry: the cells plus the stroke on every side; vertical text turned.
        {R"({"default": "AB", "width": 2})", (int)std::ceil((1401 + 1405) * 20.0 / 2048 + 4),
         (int)std::ceil((1901 + 948) * 20.0 / 2048 + 4)},
        {R"({"default": "AB", "direction": 1})", (int)std::ceil((1901 + 948) * 20.0 / 2048),
         (int)std::ceil((1401 + 1405) * 20.0 / 2048)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Image image = drawImage(c.json);
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->valid);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        // Rows are packed at four bytes a pixel without padding, so a width of 300 gives 1200.
        EXPECT_EQ(image->stride, c.width * 4);
        EXPECT_EQ(image->format, 2);
        // The size can be right with nothing drawn, so at least one pixel must be nonzero.
        EXPECT_FALSE(allWords(*image, 0u)) << "the text is drawn";
    }
}

TEST(TextDrawing, PositionsAndColours) {
    // Box text, left-aligned, stroke 2: the picture starts 2 px left of the box.
    Vec2 position(99.0f, 99.0f);
    Image boxed = drawImage(R"({"default": "AB", "bound": [40, 30, 200, 100], "box_text": 1, "width": 2})", &position);
    ASSERT_TRUE(boxed);
    // The box's x of 40 does not enter, as the offset is relative to the box. Starting from 99
    // shows that the call really wrote the value.
    EXPECT_NEAR(position.x, -2.0f, 1e-4);

    // Right-aligned point text ends at the origin: the image origin is the
    // line width plus the stroke width, and position is its negation.
    Image right = drawImage(R"({"default": "AB", "align": 1, "width": 2, "a": [0, 0]})", &position);
    ASSERT_TRUE(right);
    // 2806 * 20 / 2048 is 27.4, and the stroke of 2 makes it 29.4.
    EXPECT_NEAR(-position.x, (1401 + 1405) * 20.0 / 2048 + 2.0, 1e-3);

    // "img_start" wins: the position is the negated start minus the origin.
    Image started = drawImage(R"({"default": "A", "img_start": [5, 7]})", &position);
    ASSERT_TRUE(started);
    EXPECT_NEAR(position.x, -5.0f, 1e-4);
    // The baseline lies 1901 * 20 / 2048 = 18.56 below the top, so y is about -25.56.
    EXPECT_NEAR(position.y, -7.0f - 1901 * 20.0 / 2048, 1e-3);

    // Inside A's crossbar region the fill is solid: straight or premultiplied.
    const char* half = R"({"default": "I", "size": 100, "fill": "#80FF0000"})";
    Image straight = drawImage(half, nullptr, false);
    Image premultiplied = drawImage(half, nullptr, true);
    ASSERT_TRUE(straight && premultiplied);
    // The letter drawn is an I, whose stem runs through the middle of the picture, so the centre
    // pixel is fully covered and shows the plain fill colour.
    const int x = straight->width / 2, y = straight->height / 2;
    EXPECT_EQ(imageWord(*straight, x, y), 0x80FF0000u);
    // Red is scaled by alpha: 255 * 128 / 255 = 128, which is 0x80.
    EXPECT_EQ(imageWord(*premultiplied, x, y), 0x80800000u);
    EXPECT_EQ(imageWord(*straight, 0, 0), 0u);
}

// Valid JSON still gives a picture when no glyph is drawn: as large as the box if there is one,
// otherwise 50 by 50.
TEST(TextDrawing, BlankPicturesWhenNothingCanBeDrawn) {
    struct Case {
        const char* json;
        int width;
        int height;
    } cases[] = {
        {R"({"default": "", "bound": [0, 0, 30, 40]})", 30, 40},
        {R"({"default": "WWWWWWWWWWWWWWWW", "bound": [0, 0, 6, 4], "box_text": true, "adapt": true})", 6, 4},
        {R"({"default": "AB", "max": 0})", 50, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Image image = drawImage(c.json);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_TRUE(allWords(*image, 0u));
    }
    // No picture comes back when the text does not parse or its top level is an array.
    EXPECT_FALSE(drawImage("{not json"));
    EXPECT_FALSE(drawImage("[1, 2]"));
    // A font that cannot be loaded is stood in for (TextBuilderLayout tests).
    EXPECT_TRUE(Image(TextDrawing::drawImage(R"({"default": "A"})", "/tmp/qv-no-such-font.ttf", nullptr, false)));
}

TEST(TextDrawing, FilesArePngOrJpegBySuffix) {
    TempDir dir;
    struct Case {
        const char* name;
        bool png;
    } cases[] = {{"x.PNG", true}, {"y.png", true}, {"x.jpg", false}, {"noSuffix", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextBuilder builder("AB", TextBuilder::kKeepLoaded);
        ASSERT_TRUE(builder.font().setFontFromFile(dejaVuSans(), "", ""));
        builder.geometry().setTextType(TextBuilder::kBoxText);
        builder.geometry().setTextBox(0, 0, 120, 40);
        builder.geometry().setLayoutAsOldVersion(true);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(builder.drawToFile(path, nullptr, true));
        const std::string bytes = qvtest::readBinaryFile(path);
        // The PNG checks read up to byte 23, so a shorter file has to end the test here.
        ASSERT_GT(bytes.size(), 24u);
        if (c.png) {
            // Byte 0 of the PNG signature is not a letter, so the name starts at 1.
            EXPECT_EQ(bytes.substr(1, 3), "PNG");
            // Each byte goes through uint8_t first, because a signed char of 0x80 or more would
            // extend its sign over the higher bytes.
            const auto be32 = [&](size_t at) {
                return ((uint32_t)(uint8_t)bytes[at] << 24) | ((uint32_t)(uint8_t)bytes[at + 1] << 16) |
                       ((uint32_t)(uint8_t)bytes[at + 2] << 8) | (uint8_t)bytes[at + 3];
            };
            // After the 8-byte signature and the 4-byte chunk length comes the chunk type at 12,
            // then width at 16 and height at 20.
            EXPECT_EQ(bytes.substr(12, 4), "IHDR");
            EXPECT_EQ(be32(16), 120u);
            EXPECT_EQ(be32(20), 40u);
        } else {
            EXPECT_EQ((uint8_t)bytes[0], 0xFF);
            EXPECT_EQ((uint8_t)bytes[1], 0xD8);
            EXPECT_EQ((uint8_t)bytes[2], 0xFF);
        }
    }
    // Without a font file the text has the engine's default font.
    TextBuilder noFont("AB", TextBuilder::kLoadEachTime);
    EXPECT_TRUE(noFont.drawToFile(dir.file("none.png"), nullptr, true));
    TextBuilder unwritable("AB", TextBuilder::kLoadEachTime);
    // With the font set, the missing folder is what makes the call below fail.
    unwritable.font().setFontFromFile(dejaVuSans(), "", "");
    EXPECT_FALSE(unwritable.drawToFile("/nonexistent-dir/x.png", nullptr, true));
}

// Passing means getting through each description without a crash. A missing picture is accepted,
// but one that is returned must not be empty in either direction.
TEST(TextDrawing, MalformedDescriptionsFallBackToDefaults) {
    const char* descriptions[] = {
        R"({"default": "A", "bound": [1.5, 2, 3, 4]})",
        R"({"default": "A", "bound": ["a", 1, 2, 3], "editSize": {"w": 1}})",
        R"({"type": 2, "default": "A", "editSize": [1, "b"], "area": [null, 1, 2, 3]})",
        R"({"default": "A", "img_start": ["x", {}]})",
        R"({"default": "A", "a": [null]})",
        R"({"default": "A", "max": -1, "size": "40", "width": "3", "fill": 7, "box_text": "1"})",
        R"({"default": "A", "type": "2", "align": 1.0, "direction": 7, "adapt": 1})",
        R"({"default": "A", "size": 2147483647})",
        R"({"default": "A", "size": -5})",
        R"({"default": 5})",
    };
    for (const char* json : descriptions) {
        SCOPED_TRACE(json);
        Vec2 position;
        // Position is requested so that the rows with a bad img_start or a also go through the
        // offset calculation.
        Image image = drawImage(json, &position);
        if (image) {
            EXPECT_GT(image->width, 0);
            EXPECT_GT(image->height, 0);
        }
    }
}
