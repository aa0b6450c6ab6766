/*
 * Checks how TextBuilder turns a string into a glyph atlas plus one layout record per placed
 * character, and how those records then move under animation. Most tests build DejaVu Sans at 20
 * px, call cacheTextureAndLayout and compare the records with positions worked out from the font's
 * own units. layoutWithAnim takes the records which that call filled, so it has to come second,
 * and its result is read from frameRect against layoutRect. Failures are observed through the
 * captured log and through the overload that makes one attempt with an already loaded face and
 * returns a status.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "JsonText.h"
#include "ScriptFixture.h"
#include "TextFixtures.h"
#include "log/corelog.h"
#include "project/RenderSettings.h"
#include "text/TextBuilder.h"

using namespace Quorvane::Core;
using qvtest::captureLog;
using qvtest::dejaVuSans;
using qvtest::imageWord;
using Layout = std::vector<TextBuilder::LayoutData>;

namespace {

// DejaVu Sans: 2048 units per em, hhea ascender 1901, head.yMin -948,
// advances A 1401, B 1405.
constexpr double kEm = 2048.0;
double units(double u, double size = 20.0) { return u * size / kEm; }
const double kAscent20 = units(1901);
// A cell reaches from the ascender down to head.yMin, 27.82 px at 20 px. That is more than the
// line distance of 24, so the cells of neighbouring lines overlap in the layout.
const double kCell20 = units(1901 + 948);

using Image = qvtest::TextImage;

// Leaves the font size at its default, which the expected values take to be 20 px. A test that
// changes the size has to pass it to units() as well.
std::unique_ptr<TextBuilder> sansBuilder(const std::string& text) {
    auto builder = std::make_unique<TextBuilder>(text, TextBuilder::kLoadEachTime);
    builder->font().setFontFromFile(dejaVuSans(), "", "");
    return builder;
}

// The tolerance is needed because the expected values are computed in double while the layout
// works through several rounded steps.
void expectRect(const Rect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.getLeft(), x, 1e-3);
    EXPECT_NEAR(r.getTop(), y, 1e-3);
    EXPECT_NEAR(r.getSize().x, w, 1e-3);
    EXPECT_NEAR(r.getSize().y, h, 1e-3);
}

}  // namespace

// Point text puts the first baseline at y = 0, so the first cell starts 18.56 px above it. The
// standard line distance is 1.2 x the font size, 24 px. CR, LF and CR LF each make exactly one
// break and no record of their own.
TEST(TextBuilderLayout, PointTextPlacesCharactersWithTrackingAndLineDistance) {
    struct Case {
        const char* name;
        const char* text;
        int characterSpace;
        // A plain function pointer suffices because the lambdas in the table capture nothing; null
        // means the builder keeps its defaults.
        void (*configure)(TextBuilder&);
        double secondX;
        int secondLine;
        double secondDrop;  // baseline of record 1 below record 0
    } cases[] = {
        {"AB", "AB", 0, nullptr, units(1401), 0, 0.0},
        {"AB tracking", "AB", 100, nullptr, units(1401) + 2.0, 0, 0.0},
        {"line feed", "A\nB", 0, nullptr, 0.0, 1, 24.0},
        {"adaptive off without line space", "A\nB", 0, [](TextBuilder& b) { b.setAdaptive(false, false); }, 0.0, 1,
         24.0},
        {"line space then adaptive off", "A\nB", 0,
         [](TextBuilder& b) {
             // The line space has to be set first. Switching adaptive off gives up the standard
             // distance only when a line space exists, which is why this case drops by 30 and the
             // one before it by 24.
             b.look().setLineSpace(30);
             b.setAdaptive(false, false);
         },
         0.0, 1, 30.0},
        {"lone carriage return", "A\rB", 0, nullptr, 0.0, 1, 24.0},
        {"carriage return and line feed", "A\r\nB", 0, nullptr, 0.0, 1, 24.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto builder = sansBuilder(c.text);
        // Character space is in thousandths of the font size: 100 at 20 px adds 2 px between A and
        // B.
        builder->look().setCharacterSpace(c.characterSpace);
        if (c.configure) c.configure(*builder);
        Layout layout;
        Image atlas(builder->cacheTextureAndLayout(layout));
        ASSERT_TRUE(atlas);
        ASSERT_EQ(layout.size(), 2u);
        expectRect(layout[0].layoutRect, 0.0, -kAscent20, units(1401), kCell20);
        EXPECT_EQ(layout[0].line, 0);
        EXPECT_NEAR(layout[1].layoutRect.getLeft(), c.secondX, 1e-3);
        EXPECT_EQ(layout[1].line, c.secondLine);
        // Both cells have the same ascent, so the distance between their tops equals the distance
        // between their baselines.
        EXPECT_NEAR(layout[1].layoutRect.getTop() - layout[0].layoutRect.getTop(), c.secondDrop, 1e-3);
        EXPECT_NEAR(layout[1].tracking, c.characterSpace / 1000.0 * 20.0, 1e-9);
        // n counts the line feed: ceil(sqrt(3)) is 2 as for two characters.
        EXPECT_EQ(atlas->width, 58);
        // The side is two cells of 27.82 px with 1 px of gap each, 57.64, rounded up to 58.
        EXPECT_EQ(atlas->height, 58);
        // Four bytes per pixel and no padding at the end of a row.
        EXPECT_EQ(atlas->stride, 58 * 4);
        EXPECT_EQ(atlas->format, 2);
    }
}

TEST(TextBuilderLayout, MaxCountIgnoresLineBreaks) {
    for (const char* text : {"A\r\nBC", "A\rBC", "A\nBC"}) {
        SCOPED_TRACE(text);
        auto builder = sansBuilder(text);
        builder->setMaxCount(2);
        Layout layout;
        Image atlas(builder->cacheTextureAndLayout(layout));
        ASSERT_TRUE(atlas);
        ASSERT_EQ(layout.size(), 2u);  // A, B
        // The record points into the text of the builder, so its first byte identifies the
        // character.
        EXPECT_EQ(layout[1].text[0], 'B');
        EXPECT_EQ(layout[1].line, 1);
    }
}

// A build that fails returns no image, leaves the layout empty and logs its reason. The cases
// reach this through a limit of zero, bytes that start no character, and a box without width.
TEST(TextBuilderLayout, FailuresLogAndBuildNothing) {
    struct Case {
        const char* name;
        std::string font;
        const char* text;
        void (*configure)(TextBuilder&);
        std::vector<std::string> messages;
    } cases[] = {
        {"max count 0", dejaVuSans(), "AB", [](TextBuilder& b) { b.setMaxCount(0); },
         {"TextBuilder(gpu): No available character"}},
        {"only continuation bytes", dejaVuSans(), "\x80\x81", nullptr, {"TextBuilder(gpu): No available character"}},
        {"zero box", dejaVuSans(), "AB",
         [](TextBuilder& b) {
             b.geometry().setTextType(TextBuilder::kBoxText);
             b.geometry().setTextBox(0, 0, 0, 30);
         },
         {"TextBuilder(gpu): Box size is zero"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextBuilder builder(c.text, TextBuilder::kLoadEachTime);
        builder.font().setFontFromFile(c.font, "", "");
        if (c.configure) c.configure(builder);
        Layout layout;
        Image atlas;
        const std::string log = captureLog([&] { atlas.reset(builder.cacheTextureAndLayout(layout)); });
        EXPECT_FALSE(atlas);
        EXPECT_TRUE(layout.empty());
        // The search for each message starts where the one before was found, so a case that lists
        // several also checks their order.
        size_t at = 0;
        for (const std::string& message : c.messages) {
            at = log.find(message, at);
            EXPECT_NE(at, std::string::npos) << message << "\n" << log;
        }
    }
    // The one-attempt build reports -1 for the same conditions.
    std::unique_ptr<FontFace> face(TextFont::loadFontFaceFromFile(dejaVuSans(), "", "", ""));
    // The builders below receive the face as a raw pointer, so this unique_ptr must outlive their
    // calls.
    ASSERT_TRUE(face);
    TextBuilder empty("", TextBuilder::kLoadEachTime);
    TextBuilder none("AB", TextBuilder::kLoadEachTime);
    none.setMaxCount(0);
    TextBuilder box("AB", TextBuilder::kLoadEachTime);
    // The box is never given a size, and box text with the default size of zero is refused just
    // like the zero box above.
    box.geometry().setTextType(TextBuilder::kBoxText);
    for (TextBuilder* b : {&empty, &none, &box}) {
        Layout layout;
        TextBuilder::ImageDataS* out = nullptr;
        // The image pointer starts as null and must still be null after the call, so a caller that
        // sees -1 has nothing to free.
        EXPECT_EQ(b->cacheTextureAndLayout(face.get(), &out, layout, 20.0f, 0, 0, 0), -1);
        EXPECT_EQ(out, nullptr);
    }
    Layout layout;
    // The image argument may be null here; the call still returns -1.
    EXPECT_EQ(none.cacheTextureAndLayout(face.get(), nullptr, layout, 0.0f, 0, 0, 0), -1);
}

// A font file that cannot be loaded is named in one warning and the text is
// drawn with the font it would have without the file.
TEST(TextBuilderLayout, AFontThatCannotBeLoadedIsNamedAndReplaced) {
    const std::string notAFont = ::testing::TempDir() + "qv-not-a-font.ttf";
    // This file exists but holds no font data, while the other path does not exist at all. Both
    // must lead to the same replacement.
    qvtest::writeBinaryFile(notAFont, "not a font");
    // A registered default gives the builder something to fall back on. RenderSettings keeps it in
    // static state, so clearFonts() at the end must undo it for the tests that run later.
    RenderSettings::loadFontFile(dejaVuSans());
    RenderSettings::setDefaultFont(dejaVuSans());
    for (const std::string& font : {std::string("/tmp/qv-no-such-font.ttf"), notAFont}) {
        SCOPED_TRACE(font);
        TextBuilder builder("AB", TextBuilder::kLoadEachTime);
        builder.setName("layer 'title'");
        builder.font().setFontFromFile(font, "", "");
        // Asked before the build, so that the expected warning can name the replacement font
        // without assuming which one it is.
        const std::string other = builder.font().fontWithoutFile();
        ASSERT_FALSE(other.empty());
        Layout layout;
        Image atlas;
        const std::string log = captureLog([&] { atlas.reset(builder.cacheTextureAndLayout(layout)); });
        ASSERT_TRUE(atlas) << log;
        EXPECT_EQ(layout.size(), 2u);
        // Counting the warnings, not just finding one, makes sure a failed load is not reported
        // once per character or per attempt.
        EXPECT_EQ(qvtest::countOf(log, "[WARNING]"), 1) << log;
        EXPECT_NE(log.find("Text layer 'title': the font '" + font + "' cannot be loaded; drawn with " + other),
                  std::string::npos)
            << log;
        // As drawn with that font; built again, not named again.
        TextBuilder reference("AB", TextBuilder::kLoadEachTime);
        reference.font().setFontFromFile(other, "", "");
        Layout want;
        Image wanted(reference.cacheTextureAndLayout(want));
        ASSERT_TRUE(wanted);
        // The sizes are asserted before the memcmp, which would otherwise read past the end of the
        // smaller image.
        ASSERT_EQ(atlas->width, wanted->width);
        ASSERT_EQ(atlas->height, wanted->height);
        EXPECT_EQ(std::memcmp(atlas->pixels, wanted->pixels, (size_t)atlas->stride * atlas->height), 0);
        EXPECT_EQ(layout[1].layoutRect, want[1].layoutRect);
        // A second build with the same builder draws the text again without a further warning or
        // error.
        const std::string again = captureLog([&] { atlas.reset(builder.cacheTextureAndLayout(layout)); });
        EXPECT_TRUE(atlas);
        EXPECT_EQ(again.find("WARNING"), std::string::npos) << again;
        EXPECT_EQ(again.find("ERROR"), std::string::npos) << again;
    }
    RenderSettings::clearFonts();
}

// The box is 60 x 30 px. At 20 px about four letters fit on a line, so eight need a second line,
// whose baseline would lie below the box. Adaptive text gets smaller until it fits; otherwise the
// letters that do not fit are left out.
TEST(TextBuilderLayout, BoxTextShrinksToFitOrIsCut) {
    std::unique_ptr<FontFace> face(TextFont::loadFontFaceFromFile(dejaVuSans(), "", "", ""));
    ASSERT_TRUE(face);
    auto boxBuilder = [](bool adaptive) {
        auto b = sansBuilder("ABCDEFGH");
        b->geometry().setTextType(TextBuilder::kBoxText);
        b->geometry().setTextBox(0, 0, 60, 30);
        b->setAdaptive(adaptive, false);
        return b;
    };

    auto adaptive = boxBuilder(true);
    Layout layout;
    Image atlas(adaptive->cacheTextureAndLayout(layout));
    ASSERT_TRUE(atlas);
    ASSERT_EQ(layout.size(), 8u);
    // The size the loop ended at, read back from the cell height.
    const double size = layout[0].height / kCell20 * 20.0;
    // Repeats the shrinking steps: each takes off a tenth of the size but at least 1 px, so 20
    // goes to 18, 16.2, 14.58 and so on. When the loop ends, previous holds the last size that was
    // still too large.
    float expected = 20.0f, previous = 0.0f;
    while (expected > size + 1e-3) {
        previous = expected;
        expected *= (expected - std::max(0.1f * expected, 1.0f)) / expected;
    }
    EXPECT_NEAR(size, expected, 1e-3);
    ASSERT_GT(previous, 0.0f) << "20 px cannot fit two lines of 24 px in 30";
    // Top plus ascent is the baseline. The fit is judged by the baseline, so the part of a cell
    // below it may reach past the bottom of the box.
    for (const auto& r : layout) EXPECT_LE(r.layoutRect.getTop() + r.ascent, 30.0 + 1e-4);
    EXPECT_GT(layout.back().line, 0);
    Layout tooBig;
    // Tries the last rejected size directly. A size that does not fit returns 0 with an empty
    // layout, unlike the -1 of a text that cannot be built at all, and this difference lets the
    // caller try a smaller size.
    EXPECT_EQ(adaptive->cacheTextureAndLayout(face.get(), nullptr, tooBig, previous, 0, 0, 0), 0);
    EXPECT_TRUE(tooBig.empty());

    auto cut = boxBuilder(false);
    Image cutAtlas(cut->cacheTextureAndLayout(layout));
    ASSERT_TRUE(cutAtlas);
    ASSERT_FALSE(layout.empty());
    EXPECT_LT(layout.size(), 8u);
    for (const auto& r : layout) {
        EXPECT_EQ(r.line, 0);
        EXPECT_NEAR(r.layoutRect.getTop() + r.ascent, 14.0, 1e-4);  // 0.7 x size
        EXPECT_LE(r.layoutRect.getRight(), 60.0);
    }

    // A first character wider than the box wraps onto line 1.
    auto narrow = sansBuilder("A");
    narrow->geometry().setTextType(TextBuilder::kBoxText);
    // A is 13.68 px wide and the box only 10, so the character fits on no line. It is still
    // placed, once, one line further down.
    narrow->geometry().setTextBox(5, 7, 10, 100);
    Image narrowAtlas(narrow->cacheTextureAndLayout(layout));
    ASSERT_EQ(layout.size(), 1u);
    EXPECT_EQ(layout[0].line, 1);
    // Box top 7, first baseline 14 below it and one line of 24 give a baseline at 45; the cell
    // starts 18.56 above that, at 26.44.
    expectRect(layout[0].layoutRect, 5.0, 7.0 + 14.0 + 24.0 - kAscent20, units(1401), kCell20);
}

// Vertical text is laid out as if turned by a quarter: x runs down the column and y across the
// columns. The first column therefore starts at the right edge of the box.
TEST(TextBuilderLayout, VerticalBoxTextStartsAtTheBoxRightEdge) {
    auto builder = sansBuilder("A\xC3\xA9");  // "A", then an upright two-byte character
    builder->geometry().setTextType(TextBuilder::kBoxText);
    builder->geometry().setTextDirection(TextBuilder::kVerticalText);
    builder->geometry().setTextBox(10, 20, 100, 200);
    Layout layout;
    Image atlas(builder->cacheTextureAndLayout(layout));
    ASSERT_TRUE(atlas);
    ASSERT_EQ(layout.size(), 2u);
    // Turned back a quarter, the box's top-right corner (110, 20) is (20, -110).
    const double baseline = -110.0 + 14.0;
    // A one-byte character lies on its side, so it keeps its normal cell and its advance of 13.68
    // px along the column.
    expectRect(layout[0].layoutRect, 20.0, baseline - kAscent20, units(1401), kCell20);
    // The upright character: cell ascent + yMax wide, 0.8 x size above the baseline.
    EXPECT_NEAR(layout[1].layoutRect.getLeft(), 20.0 + units(1401), 1e-3);
    EXPECT_NEAR(layout[1].layoutRect.getTop(), baseline - 16.0, 1e-3);
    // An upright character moves the column on by its cell height of 27.82 px, not by its
    // horizontal advance.
    EXPECT_NEAR(layout[1].advance, kCell20, 1e-3);
    // Both bytes belong to one record; the position in the text moves on by this count.
    EXPECT_EQ(layout[1].byteCount, 2);
}

// Stray lead bytes, cut sequences and a five-byte form must each give a layout that is not empty
// and stays inside the string.
TEST(TextBuilderLayout, InvalidUtf8BuildsSafely) {
    // The literals are split because a hex escape takes in every hex digit that follows: written
    // together, \xFE and A would be read as one escape.
    const char* texts[] = {"\xFF\xFE" "A\xC3", "AB\xF0\x9F\x98", "\xE2" "A", "\xF8\x88\x80\x80\x80"};
    for (const char* text : texts) {
        auto builder = sansBuilder(text);
        Layout layout;
        Image atlas(builder->cacheTextureAndLayout(layout));
        ASSERT_TRUE(atlas) << text;
        EXPECT_FALSE(layout.empty());
        // A lead byte such as C3 at the very end announces two bytes where only one is left. Text
        // plus byte count may reach the end of the content but not pass it.
        const char* end = builder->content().c_str() + builder->content().size();
        for (const auto& r : layout) EXPECT_LE(r.text + r.byteCount, end);
    }
}

// Tracking has a part before and a part after the character. With (3, 5) on the middle of three,
// it moves by 3 itself and the next one by 3 + 5 = 8. The first character of a line ignores its
// own leading part, so (3, 5) there gives 0, 5, 5.
TEST(TextBuilderLayout, AnimatedLayoutMovesByTrackingLineSpacingAndAlignment) {
    struct Case {
        const char* name;
        const char* text;
        TextBuilder::TextAlignmentType alignment;
        // Line spacing is averaged over the records of a line: (2, 10) and (4, 20) move both by
        // (3, 15). The first line does not move, whatever its own spacing is.
        std::vector<std::pair<Vec2, Vec2>> anim;  // tracking, line spacing per record
        std::vector<double> dx;                   // frameRect x - layoutRect x
        std::vector<double> dy;
    } cases[] = {
        {"still", "AB\nA", TextBuilder::kAlignLeft, {}, {0, 0, 0}, {0, 0, 0}},
        {"tracking pair", "ABA", TextBuilder::kAlignLeft,
         {{Vec2(0, 0), Vec2()}, {Vec2(3, 5), Vec2()}, {Vec2(0, 0), Vec2()}}, {0, 3, 8}, {0, 0, 0}},
        {"first of a line keeps its place", "ABA", TextBuilder::kAlignLeft,
         {{Vec2(3, 5), Vec2()}, {Vec2(0, 0), Vec2()}, {Vec2(0, 0), Vec2()}}, {0, 5, 5}, {0, 0, 0}},
        {"line spacing is the line's mean", "A\nAB", TextBuilder::kAlignLeft,
         {{Vec2(), Vec2(100, 100)}, {Vec2(), Vec2(2, 10)}, {Vec2(), Vec2(4, 20)}}, {0, 3, 3}, {0, 15, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto builder = sansBuilder(c.text);
        builder->geometry().setAlignment(c.alignment);
        Layout layout;
        Image atlas(builder->cacheTextureAndLayout(layout));
        ASSERT_EQ(layout.size(), c.dx.size());
        // One entry per record, all zero by default, so a case that lists no movement tests a
        // layout at rest.
        std::vector<AnimationData> anim(layout.size());
        for (size_t i = 0; i < c.anim.size(); ++i) {
            anim[i].tracking = c.anim[i].first;
            anim[i].lineSpacing = c.anim[i].second;
        }
        ASSERT_TRUE(builder->layoutWithAnim(layout, anim));
        for (size_t i = 0; i < layout.size(); ++i) {
            EXPECT_NEAR(layout[i].frameRect.getLeft() - layout[i].layoutRect.getLeft(), c.dx[i], 1e-4) << i;
            EXPECT_NEAR(layout[i].frameRect.getTop() - layout[i].layoutRect.getTop(), c.dy[i], 1e-4) << i;
            // Animation moves a cell but never resizes it in these cases.
            EXPECT_EQ(layout[i].frameRect.getSize(), layout[i].layoutRect.getSize());
        }
    }
    Layout none;
    // With no records to place the call reports failure instead of an empty success.
    TextBuilder builder(TextBuilder::kLoadEachTime);
    EXPECT_FALSE(builder.layoutWithAnim(none, {}));
}

// Right-aligned point text ends at x = 0, while box text is aligned to the edges of its box, 10
// and 110. The lines differ in length, so each must be shifted by its own width.
TEST(TextBuilderLayout, AlignmentOfPointAndBoxLines) {
    struct Case {
        TextBuilder::TextType type;
        TextBuilder::TextAlignmentType alignment;
        double lineLeft;   // where each line's first cell starts
        double lineRight;  // where each line's last cell ends (NAN: not checked)
    } cases[] = {
        {TextBuilder::kPointText, TextBuilder::kAlignRight, NAN, 0.0},
        {TextBuilder::kBoxText, TextBuilder::kAlignRight, NAN, 10.0 + 100.0},
        {TextBuilder::kBoxText, TextBuilder::kAlignLeft, 10.0, NAN},
    };
    for (const Case& c : cases) {
        auto builder = sansBuilder("AB\nA");
        builder->geometry().setTextType(c.type);
        // The box is set for point text too, which must ignore it: its right edge stays at 0 and
        // not at 110.
        builder->geometry().setTextBox(10, 0, 100, 100);
        builder->geometry().setAlignment(c.alignment);
        Layout layout;
        Image atlas(builder->cacheTextureAndLayout(layout));
        ASSERT_EQ(layout.size(), 3u);
        ASSERT_TRUE(builder->layoutWithAnim(layout, std::vector<AnimationData>(3)));
        // First and last record index of each line: the line feed has no record, so "AB" is 0 to 1
        // and the lone A is 2.
        const std::vector<std::pair<size_t, size_t>> lines = {{0, 1}, {2, 2}};
        for (const auto& line : lines) {
            if (!std::isnan(c.lineLeft)) {
                EXPECT_NEAR(layout[line.first].frameRect.getLeft(), c.lineLeft, 1e-3);
            }
            if (!std::isnan(c.lineRight)) {
                EXPECT_NEAR(layout[line.second].frameRect.getRight(), c.lineRight, 1e-3);
            }
        }
    }
    // Centred point text is centred on x = 0.
    auto centred = sansBuilder("AB");
    centred->geometry().setAlignment(TextBuilder::kAlignCenter);
    Layout layout;
    Image atlas(centred->cacheTextureAndLayout(layout));
    // An empty animation list is accepted and means no movement; alignment is still applied.
    ASSERT_TRUE(centred->layoutWithAnim(layout, {}));
    // The line is 27.40 px wide and runs from -13.70 to 13.70, so its two ends add up to zero.
    EXPECT_NEAR(layout[0].frameRect.getLeft() + layout[1].frameRect.getRight(), 0.0, 1e-3);
}

// A copy takes over look, geometry and cache mode but starts without text, count limit or loaded
// face.
TEST(TextBuilderState, SettersCopiesAndStaticHelpers) {
    TextBuilder b("text", TextBuilder::kKeepLoaded);
    EXPECT_TRUE(b.look().standardLineSpace());
    // Setting a line space switches the standard distance off by itself; the second argument of
    // setAdaptive can bring it back without losing the value 12.
    b.look().setLineSpace(12);
    EXPECT_FALSE(b.look().standardLineSpace());
    b.setAdaptive(true, true);
    EXPECT_TRUE(b.look().standardLineSpace());
    b.setAdaptive(false, false);  // with a line space: standard spacing off
    EXPECT_FALSE(b.look().standardLineSpace());
    b.setMaxCount(3);
    b.look().setFontSize(31.0f);
    b.look().setStrokeWidth(2.5f);
    b.geometry().setTextBox(1, 2, 3, 4);
    // Turned on again just before copying, so that the copy can show that it keeps the adaptive
    // setting.
    b.setAdaptive(true, true);
    TextBuilder copy(b);
    EXPECT_TRUE(copy.content().empty());
    // All bits set is the value for no limit; the 3 set on the source is not carried over.
    EXPECT_EQ(copy.maxCount(), 0xFFFFFFFFu);
    EXPECT_FALSE(copy.geometry().startFromBox());
    EXPECT_TRUE(copy.geometry().adaptive());
    EXPECT_EQ(copy.look().fontSize(), 31.0f);
    EXPECT_EQ(copy.look().strokeWidth(), 2.5f);
    EXPECT_EQ(copy.geometry().boxHeight(), 4u);
    EXPECT_EQ(copy.look().lineSpace(), 12);
    EXPECT_EQ(copy.font().fontCacheMode(), TextBuilder::kKeepLoaded);
    EXPECT_EQ(copy.font().fontFace(), nullptr);

    // Each channel is multiplied by 255 and cut, not rounded: 0.5 gives 127.5 and so 7F. The first
    // argument ends up in the top byte and the last in the lowest.
    EXPECT_EQ(TextLook::convertColor(1.0f, 1.0f, 0.5f, 0.0f), 0xFFFF7F00u);
    EXPECT_EQ(TextLook::convertColor(0.5f, 0.2f, 0.0f, 1.0f), 0x7F3300FFu);
    EXPECT_EQ(TextBuilder::characterSize(""), 0u);
    EXPECT_EQ(TextBuilder::characterSize("a\xC3\xA9" "b"), 3u);
    // Counting stops at the first NUL. The explicit length of 5 is needed to get the bytes after
    // it into the string at all.
    EXPECT_EQ(TextBuilder::characterSize(std::string("ab\0cd", 5)), 2u);
}

// A canvas side of 0 means no limit in that direction. A and B need 27.40 px of column, so they
// share one of 30 but not one of 20.
TEST(TextBuilderLayout, VerticalPointTextLimitsEachDirectionOnItsOwn) {
    struct Case {
        uint32_t canvasWidth;
        uint32_t canvasHeight;
        const char* text;
        std::vector<int> lines;  // line of each record
    } cases[] = {
        // Height only: columns are 30 long, nothing limits how many there are.
        {0, 30, "AB\nA", {0, 0, 1}},
        {0, 20, "AB", {0, 1}},
        // Width only: columns of any length, but the second column (24 px
        // over) would reach past 30.
        {30, 0, "ABAB\nA", {0, 0, 0, 0}},
        {0, 0, "AB\nA", {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.canvasWidth) + "x" + std::to_string(c.canvasHeight) + " " + c.text);
        auto builder = sansBuilder(c.text);
        builder->geometry().setTextDirection(TextBuilder::kVerticalText);
        builder->geometry().setCanvasSize(c.canvasWidth, c.canvasHeight);
        Layout layout;
        Image atlas(builder->cacheTextureAndLayout(layout));
        ASSERT_TRUE(atlas);
        // The record count also shows what was dropped: with a width of 30 the A after the line
        // feed would need a second column, so only four records remain.
        ASSERT_EQ(layout.size(), c.lines.size());
        for (size_t i = 0; i < layout.size(); ++i) {
            EXPECT_EQ(layout[i].line, c.lines[i]) << i;
            // One-byte characters lie on their side, centred on the column.
            const double baseline = 24.0 * layout[i].line;
            // Columns are 24 px apart. Centring the sideways character puts the top of its cell
            // half of (1901 + 483) units, 11.64 px, above the column's centre line.
            EXPECT_NEAR(layout[i].layoutRect.getTop(), baseline - units(1901 + 483) / 2.0, 1e-3);
        }
    }
}

// A text box beyond the picture limits, or with a negative side, is refused
// when the description is read: named in an ERROR, the box left unset.
TEST(TextBuilderLayout, TextBoxesBeyondThePictureLimitsAreRefused) {
    // A null message marks a box that has to be accepted.
    struct Case {
        const char* json;
        uint32_t width, height;
        const char* named;
    };
    // A list of two numbers is width and height; in a list of four the last two are. A width of 0
    // passes here, although building box text with it fails later.
    const Case cases[] = {
        {R"({"type": 2, "editSize": [2147483647, 10]})", 0, 0, "Text box of 2147483647 x 10 refused"},
        {R"({"type": 3, "editSize": [0, 0, 16385, 16]})", 0, 0, "Text box of 16385 x 16 refused"},
        {R"({"type": 2, "area": [0, 0, -5, 20]})", 0, 0, "Text box of -5 x 20 refused"},
        {R"({"type": 2, "editSize": [300, 40]})", 300, 40, nullptr},
        {R"({"type": 2, "editSize": [0, 40]})", 0, 40, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        TextBuilder builder(TextBuilder::kLoadEachTime);
        // The description is read inside the capture because the refusal is logged at that point,
        // before any layout is built.
        const std::string log = captureLog([&] { builder.loadFromJson(qvtest::parseJson(c.json)); });
        // After a refusal both sides must be 0, so that no half of the rejected box remains.
        EXPECT_EQ(builder.geometry().boxWidth(), c.width);
        EXPECT_EQ(builder.geometry().boxHeight(), c.height);
        if (c.named) {
            EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
            EXPECT_NE(log.find(c.named), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("refused"), std::string::npos) << log;
        }
    }
}
