// Texts as end users type them: control characters, tabs, long words,
// emoji sequences, CJK, text that does not fit its box, and "adapt".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "ScriptFixture.h"
#include "TextFixtures.h"
#include "text/TextBuilder.h"

using namespace Quorvane::Core;
using qvtest::captureLog;
using qvtest::countOf;
using qvtest::dejaVuSans;
using qvtest::imageWord;

namespace {

using Image = qvtest::TextImage;

const std::string kThumbWithTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // U+1F44D U+1F3FD
const std::string kTone = "\xF0\x9F\x8F\xBD";

// A slot's box text in DejaVu Sans, box at (0, 0).
struct Slot {
    explicit Slot(const std::string& text, unsigned width = 300, unsigned height = 120, float size = 44.0f,
                  bool adapt = false)
        : builder(text, TextBuilder::kKeepLoaded) {
        builder.font().setFontFromFile(dejaVuSans(), "", "");
        builder.geometry().setTextType(TextBuilder::kBoxText);
        builder.geometry().setTextBox(0, 0, width, height);
        builder.look().setFontSize(size);
        builder.setName("slot 'title'");
        if (adapt) builder.setAdaptive(true, false);
    }

    // The laid-out characters line by line, in typed order.
    std::vector<std::string> lines() {
        std::vector<TextBuilder::LayoutData> layout;
        Image atlas(builder.cacheTextureAndLayout(layout));
        std::vector<std::string> out;
        for (const TextBuilder::LayoutData& r : layout) {
            if (out.size() <= (size_t)r.line) out.resize((size_t)r.line + 1);
            out[(size_t)r.line].append(r.text, r.byteCount);
        }
        return out;
    }

    Image draw(Vec2* origin = nullptr) { return Image(builder.drawToData(origin, false)); }

    TextBuilder builder;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l;
    return all;
}

long inkOf(const TextBuilder::ImageDataS& image) {
    long ink = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) ink += imageWord(image, x, y) >> 24;
    return ink;
}

std::string sentences(size_t length) {
    std::string text;
    while (text.size() < length) text += "The quick brown fox jumps over the lazy dog. ";
    return text.substr(0, length);
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// The warning a slot logs for the code points no installed font has, or ""
// when every one has a font here (an emoji font, say).
std::string noFontWarning(const std::vector<uint32_t>& codePoints) {
    const std::vector<uint32_t> missing = qvtest::codePointsNoInstalledFontHas(codePoints);
    std::string names;
    for (uint32_t cp : missing) {
        char name[16];
        std::snprintf(name, sizeof name, "U+%04X", (unsigned)cp);
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    if (missing.empty()) return "";
    return names + (missing.size() == 1 ? " has no font; drawn as a box" : " have no font; drawn as boxes");
}

}  // namespace

TEST(TypedText, TableOfTypedTextsIsDrawnAndNamedAsTyped) {
    struct Case {
        const char* name;
        std::string text;
        unsigned width, height;
        std::vector<std::string> lines;  // empty: only checked by the rules below
        std::string warning;             // the one warning's text, or "" for none
    } cases[] = {
        {"NUL inside", std::string("ab\0cd", 5), 300, 120, {"abcd"}, "control characters left out: U+0000"},
        {"tab", "A\tB", 300, 120, {"A\tB"}, ""},
        {"BEL", "A\aB\a", 300, 120, {"AB"}, "control characters left out: U+0007"},
        {"words that do not fit the first line", "aaaa bbbbbbbbbb", 300, 120, {"aaaa ", "bbbbbbbbbb"}, ""},
        {"word longer than the line", "abcdefghijklmnopqrstuvwxyz", 300, 400, {}, ""},
        {"Latin sentence", "The quick brown fox jumps over the lazy dog", 300, 400, {}, ""},
        {"CJK without spaces",
         "\xE6\x88\x91\xE8\x83\xBD\xE5\x90\x9E\xE4\xB8\x8B\xE7\x8E\xBB\xE7\x92\x83\xE8\x80\x8C\xE4\xB8\x8D"
         "\xE4\xBC\xA4\xE8\xBA\xAB\xE4\xBD\x93\xE3\x80\x82",
         300, 400, {}, ""},
        {"emoji with a skin tone at a line end", "Hi there " + kThumbWithTone + " ok", 300, 400, {},
         noFontWarning({0x1F44D, 0x1F3FD})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Slot slot(c.text, c.width, c.height);
        std::vector<std::string> lines;
        const std::string log = captureLog([&] { lines = slot.lines(); });
        if (!c.lines.empty()) {
            EXPECT_EQ(lines, c.lines);
        } else {
            EXPECT_GE(lines.size(), 2u);
        }
        // Nothing but the left-out control characters is lost.
        std::string kept;
        for (char ch : c.text)
            if (ch == '\t' || (unsigned char)ch >= 0x20) kept += ch;
        EXPECT_EQ(joined(lines), kept);
        // Lines end at spaces in Latin text, and never inside a character.
        for (size_t l = 1; l < lines.size(); ++l) {
            EXPECT_FALSE(startsWith(lines[l], kTone)) << lines[l];
            EXPECT_FALSE(startsWith(lines[l], "\xE3\x80\x82")) << lines[l];  // no break before "。"
            if (c.text.find(' ') != std::string::npos && c.text.find("\xF0") == std::string::npos) {
                EXPECT_EQ(lines[l - 1].back(), ' ') << lines[l - 1];
            }
        }
        const int warnings = countOf(log, "[WARNING]") - countOf(log, "are drawn from");
        if (!c.warning.empty()) {
            EXPECT_EQ(warnings, 1) << log;
            EXPECT_NE(log.find("Text slot 'title': " + c.warning), std::string::npos) << log;
        } else {
            EXPECT_EQ(warnings, 0) << log;
        }
    }
}

TEST(TypedText, LongWordsBreakBetweenClustersAndSequencesStayWhole) {
    // A word longer than its line fills lines to their end, one cluster at a time.
    Slot alphabet("abcdefghijklmnopqrstuvwxyz", 300, 400);
    const std::vector<std::string> lines = alphabet.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "abcdefghijkl");  // 267 px; "m" would end at 310
    // At every box width the thumb keeps its skin tone and a letter its marks.
    const std::string decomposed = "Vie\xCC\x82\xCC\xA3t Vie\xCC\x82\xCC\xA3t";  // e + U+0302 + U+0323
    for (unsigned width = 40; width <= 320; width += 8) {
        for (const std::string& text : {"Hi \xF0\x9F\x98\x80 there " + kThumbWithTone + " ok", decomposed}) {
            Slot slot(text, width, 2000);
            std::vector<std::string> got;
            captureLog([&] { got = slot.lines(); });
            EXPECT_EQ(joined(got), text) << width;
            for (const std::string& line : got) {
                EXPECT_FALSE(startsWith(line, kTone)) << width;
                EXPECT_FALSE(startsWith(line, "\xCC")) << width;  // a combining mark
            }
        }
    }
}

TEST(TypedText, ControlCharactersAndTabsDrawNothingOfTheirOwn) {
    const auto pointImage = [](const std::string& text) {
        TextBuilder b(text, TextBuilder::kKeepLoaded);
        b.font().setFontFromFile(dejaVuSans(), "", "");
        b.look().setFontSize(40.0f);
        Image image;
        captureLog([&] { image.reset(b.drawToData(nullptr, false)); });
        return image;
    };
    const Image withNul = pointImage(std::string("ab\0cd", 5)), plain = pointImage("abcd");
    ASSERT_TRUE(withNul && plain);
    EXPECT_EQ(withNul->width, plain->width);
    EXPECT_EQ(inkOf(*withNul), inkOf(*plain));
    const Image tab = pointImage("A\tB"), spaces = pointImage("A   B");
    ASSERT_TRUE(tab && spaces);
    // Equal up to antialiasing at other subpixel offsets; a missing-glyph
    // box would add tens of thousands.
    const long slack = inkOf(*spaces) / 200;
    EXPECT_LE(inkOf(*tab), inkOf(*spaces) + slack);
    EXPECT_NEAR(inkOf(*tab), inkOf(*pointImage("AB")), slack);
}

TEST(TypedText, TextCutAtItsBoxIsNamedOnce) {
    Slot slot(sentences(500));
    std::vector<std::string> lines;
    const std::string log = captureLog([&] { lines = slot.lines(); });
    ASSERT_EQ(lines.size(), 2u);
    const size_t drawn = lines[0].size() + lines[1].size();
    EXPECT_EQ(countOf(log, "[WARNING]"), 1) << log;
    EXPECT_NE(log.find("Text slot 'title': " + std::to_string(drawn) +
                       " of 500 characters drawn; the rest does not fit its 300x120 box"),
              std::string::npos)
        << log;
    // The same text built again (every frame of a layer) is not named again;
    // the image path names it the same way.
    EXPECT_EQ(captureLog([&] { slot.lines(); }).find("WARNING"), std::string::npos);
    Slot image(sentences(500));
    const std::string imageLog = captureLog([&] { image.draw(); });
    EXPECT_EQ(countOf(imageLog, "[WARNING]"), 1) << imageLog;
    EXPECT_NE(imageLog.find(" of 500 characters drawn"), std::string::npos) << imageLog;
}

TEST(TypedText, CharactersNoFontHasAreNamedAndStayBoxes) {
    // U+1F1EF U+1F1F5 (a flag): no font of the tests has them.
    const std::string warning = noFontWarning({0x1F1EF, 0x1F1F5});
    if (warning.empty()) GTEST_SKIP() << "an installed font has U+1F1EF and U+1F1F5";
    Slot flag("ok \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5");
    Image image;
    const std::string log = captureLog([&] { image = flag.draw(); });
    EXPECT_EQ(countOf(log, "[WARNING]") - countOf(log, "are drawn from"), 1) << log;
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    Slot ok("ok ");
    Image plain;
    captureLog([&] { plain = ok.draw(); });
    ASSERT_TRUE(image && plain);
    EXPECT_GT(inkOf(*image), inkOf(*plain));  // the boxes are drawn
}

TEST(TypedText, AdaptKeepsTheLastLinesDescendersInsideTheBox) {
    struct Case {
        std::string text;
        unsigned height;
        float size;
    } cases[] = {{sentences(500), 120, 40.0f}, {sentences(500), 100, 44.0f}, {sentences(500), 90, 44.0f},
                 {sentences(500), 137, 44.0f}, {sentences(500), 64, 30.0f}, {"gjpqy\ngjpqy", 100, 52.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12) + " in 300x" + std::to_string(c.height));
        Slot slot(c.text, 300, c.height, c.size, true);
        Vec2 origin(0.0f, 0.0f);
        Image image;
        const std::string log = captureLog([&] { image = slot.draw(&origin); });
        ASSERT_TRUE(image);
        EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
        // No ink on the box's last row or below it: image row y shows layout
        // rows from y - origin.y on.
        const int lastRow = (int)std::ceil(origin.y + (float)c.height - 1.0f);
        int inkRows = 0, below = 0;
        for (int y = 0; y < image->height; ++y) {
            bool ink = false;
            for (int x = 0; x < image->width; ++x) ink = ink || (imageWord(*image, x, y) >> 24) != 0;
            inkRows += ink;
            below += ink && y >= lastRow;
        }
        EXPECT_GT(inkRows, 0);
        EXPECT_EQ(below, 0);
    }
}

TEST(TypedText, WrappedLinesAlignWithoutTheirHangingSpaces) {
    Slot slot("aaaa bbbbbbbbbb");
    slot.builder.geometry().setAlignment(TextBuilder::kAlignRight);
    std::vector<TextBuilder::LayoutData> layout;
    Image atlas(slot.builder.cacheTextureAndLayout(layout));
    ASSERT_TRUE(slot.builder.layoutWithAnim(layout, {}));
    ASSERT_EQ(layout.size(), 15u);
    EXPECT_EQ(layout[4].line, 0);  // the space hangs on the first line
    EXPECT_NEAR(layout[3].frameRect.getRight(), 300.0f, 0.01f);
    EXPECT_NEAR(layout[14].frameRect.getRight(), 300.0f, 0.01f);
}

namespace {

bool sameImage(const TextBuilder::ImageDataS& a, const TextBuilder::ImageDataS& b) {
    return a.width == b.width && a.height == b.height && a.stride == b.stride &&
           std::memcmp(a.pixels, b.pixels, (size_t)a.stride * (size_t)a.height) == 0;
}

bool sameLayout(const std::vector<TextBuilder::LayoutData>& a, const std::vector<TextBuilder::LayoutData>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.line != y.line || x.byteCount != y.byteCount || std::string(x.text, x.byteCount) != std::string(y.text, y.byteCount) ||
            x.layoutRect.getPoint() != y.layoutRect.getPoint() || x.layoutRect.getSize() != y.layoutRect.getSize() ||
            x.atlasRect.getPoint() != y.atlasRect.getPoint() || x.atlasRect.getSize() != y.atlasRect.getSize())
            return false;
    }
    return true;
}

// The same builder settings drawn as a picture and as an atlas.
struct Drawn {
    Image image;
    Image atlas;
    std::vector<TextBuilder::LayoutData> layout;
    std::string log;
};

Drawn drawBoth(TextBuilder& builder) {
    Drawn d;
    d.log = captureLog([&] {
        d.image.reset(builder.drawToData(nullptr, false));
        d.atlas.reset(builder.cacheTextureAndLayout(d.layout));
    });
    return d;
}

}  // namespace

TEST(TypedText, CarriageReturnsAndLineSeparatorsEndLinesAsLineFeedsDo) {
    const std::string lf = "first line\nsecond line";
    for (const bool box : {true, false}) {
        for (const auto direction : {TextBuilder::kHorizontalText, TextBuilder::kVerticalText}) {
            const auto build = [&](const std::string& text) {
                auto b = std::make_unique<TextBuilder>(text, TextBuilder::kKeepLoaded);
                b->font().setFontFromFile(dejaVuSans(), "", "");
                b->look().setFontSize(30.0f);
                b->geometry().setTextDirection(direction);
                if (box) {
                    b->geometry().setTextType(TextBuilder::kBoxText);
                    b->geometry().setTextBox(0, 0, 300, 300);
                }
                return b;
            };
            auto reference = build(lf);
            const Drawn want = drawBoth(*reference);
            ASSERT_TRUE(want.image && want.atlas);
            ASSERT_EQ(want.layout.back().line, 1);
            // CR LF, CR, U+2028 LINE SEPARATOR, U+2029 PARAGRAPH SEPARATOR
            for (const std::string text : {"first line\r\nsecond line", "first line\rsecond line",
                                           "first line\xE2\x80\xA8second line", "first line\xE2\x80\xA9second line"}) {
                SCOPED_TRACE((box ? "box " : "point ") + std::to_string(direction) + " " + text);
                auto builder = build(text);
                const Drawn got = drawBoth(*builder);
                ASSERT_TRUE(got.image && got.atlas);
                EXPECT_TRUE(sameImage(*got.image, *want.image));
                EXPECT_TRUE(sameImage(*got.atlas, *want.atlas));
                EXPECT_TRUE(sameLayout(got.layout, want.layout));
                EXPECT_EQ(got.log.find("WARNING"), std::string::npos) << got.log;
            }
        }
    }
}

// "adapt" changes nothing for a text that fits at its size.
TEST(TypedText, AdaptLeavesTextsThatFitAsTheyAre) {
    const struct {
        const char* text;
        unsigned width, height;
        float size;
    } cases[] = {{"Hello gjpqy", 300, 120, 44.0f}, {"gjpqy\ngjpqy", 300, 130, 40.0f}, {"short", 200, 60, 30.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Slot fitted(c.text, c.width, c.height, c.size, true);
        Slot plain(c.text, c.width, c.height, c.size, false);
        const Drawn a = drawBoth(fitted.builder);
        const Drawn b = drawBoth(plain.builder);
        ASSERT_TRUE(a.image && b.image && a.atlas && b.atlas);
        EXPECT_TRUE(sameImage(*a.image, *b.image));
        EXPECT_TRUE(sameImage(*a.atlas, *b.atlas));
        EXPECT_TRUE(sameLayout(a.layout, b.layout));
    }
}

// A text far longer than its box keeps only the characters on the lines that
// fit in its atlas: the same atlas, lines and picture as its first 300.
TEST(TypedText, TextFarLongerThanItsBoxBuildsTheAtlasOfWhatShows) {
    Slot first(sentences(300), 1000, 600, 96.0f);
    Slot whole(sentences(4000), 1000, 600, 96.0f);
    const Drawn a = drawBoth(first.builder);
    const Drawn b = drawBoth(whole.builder);
    ASSERT_TRUE(a.image && b.image && a.atlas && b.atlas);
    EXPECT_LT(a.layout.size(), 300u);
    EXPECT_TRUE(sameLayout(a.layout, b.layout));
    EXPECT_TRUE(sameImage(*a.atlas, *b.atlas));
    EXPECT_TRUE(sameImage(*a.image, *b.image));
    EXPECT_EQ(b.log.find("refused"), std::string::npos) << b.log;
}

namespace {

// Lowest row with ink, counted from the baseline (the picture's origin).
double inkBottomBelowBaseline(const TextBuilder::ImageDataS& image, const Vec2& origin) {
    for (int y = image.height - 1; y >= 0; --y)
        for (int x = 0; x < image.width; ++x)
            if (imageWord(image, x, y) >> 24) return y - origin.y;
    return -1e9;
}

}  // namespace

// Letters whose marks rise above the font's ascent keep the baseline of the
// letters without them; their cells grow upward instead.
TEST(TypedText, TallLettersStandOnTheLine) {
    const struct {
        const char* tall;
        const char* plain;
    } cases[] = {{"\xE1\xBA\xAA", "A"},              // U+1EAA
                 {"\xE1\xBB\x84", "E"},              // U+1EC4
                 {"\xE1\xBB\x9E", "O"},              // U+1EDE
                 {"\xC3\x8A\xCC\x82\xCC\x83", "E"}};  // U+00CA U+0302 U+0303
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tall);
        double bottom[2], top[2], picture[2], ascent = 0.0;
        for (int k = 0; k < 2; ++k) {
            TextBuilder b(k == 0 ? c.tall : c.plain, TextBuilder::kKeepLoaded);
            b.font().setFontFromFile(dejaVuSans(), "", "");
            b.look().setFontSize(96.0f);
            std::vector<TextBuilder::LayoutData> layout;
            Image atlas(b.cacheTextureAndLayout(layout));
            ASSERT_TRUE(atlas);
            ASSERT_FALSE(layout.empty());
            const TextBuilder::LayoutData& r = layout[0];
            bottom[k] = r.layoutRect.getTop() + r.glyphBounds.getBottom();
            top[k] = r.layoutRect.getTop() + r.glyphBounds.getTop();
            ascent = b.font().fontMetrics().ascent;
            // The atlas cell holds the whole glyph.
            EXPECT_LE(r.glyphBounds.getBottom(), r.layoutRect.getSize().y + 0.5f);
            EXPECT_GE(r.glyphBounds.getTop(), -0.5f);
            Vec2 origin;
            Image image(b.drawToData(&origin, false));
            ASSERT_TRUE(image);
            picture[k] = inkBottomBelowBaseline(*image, origin);
        }
        EXPECT_LT(top[0], -ascent);  // the letter rises above the ascent
        EXPECT_NEAR(bottom[0], bottom[1], 1.0);
        EXPECT_NEAR(picture[0], picture[1], 1.0);
    }
}

namespace {

// Records of line 0 after layoutWithAnim, by byte offset in the content.
std::map<size_t, Rect> firstLine(TextBuilder& b) {
    std::vector<TextBuilder::LayoutData> layout;
    Image atlas(b.cacheTextureAndLayout(layout));
    std::map<size_t, Rect> line;
    if (!atlas || !b.layoutWithAnim(layout, {})) return line;
    for (const TextBuilder::LayoutData& r : layout)
        if (r.line == 0 && !r.glyphBounds.isEmpty())
            line[(size_t)(r.text - b.content().data())] =
                Rect(r.frameRect.getLeft() + r.glyphBounds.getLeft(), r.frameRect.getTop() + r.glyphBounds.getTop(),
                     r.glyphBounds.getSize().x, r.glyphBounds.getSize().y);
    return line;
}

}  // namespace

// A wrapped line of mixed direction puts the space it ends with at its end
// (the paragraph's direction), whatever the alignment: its words sit where
// they sit alone.
TEST(TypedText, AWrappedMixedLineEndsWithItsSpaceInTheParagraphsDirection) {
    const std::string text = "abc אבג דהו זחט def ghi";
    for (const auto align : {TextBuilder::kAlignLeft, TextBuilder::kAlignCenter, TextBuilder::kAlignRight}) {
        SCOPED_TRACE(align);
        Slot wrapped(text, 250, 200, 40.0f);
        wrapped.builder.geometry().setAlignment(align);
        const std::vector<std::string> lines = wrapped.lines();
        ASSERT_GE(lines.size(), 2u);
        ASSERT_EQ(lines[0].back(), ' ');
        const std::string words = lines[0].substr(0, lines[0].find_last_not_of(' ') + 1);
        Slot alone(words, 250, 200, 40.0f);
        alone.builder.geometry().setAlignment(align);
        const std::map<size_t, Rect> got = firstLine(wrapped.builder);
        const std::map<size_t, Rect> want = firstLine(alone.builder);
        ASSERT_EQ(got.size(), want.size());
        for (const auto& w : want) {
            ASSERT_TRUE(got.count(w.first)) << w.first;
            EXPECT_NEAR(got.at(w.first).getLeft(), w.second.getLeft(), 1.0) << w.first;
        }
    }
}

namespace {

// Right edge of the ink of line 0, in layout pixels.
double firstLineInkRight(TextBuilder& b) {
    double right = -1e9;
    for (const auto& r : firstLine(b)) right = std::max(right, (double)r.second.getRight());
    return right;
}

}  // namespace

// A soft hyphen draws nothing, except at a line broken after it, which then
// ends with a hyphen.
TEST(TypedText, ASoftHyphenShowsOnlyWhereTheLineBreaks) {
    const std::string soft = "extraordi\xC2\xAD";
    Slot broken(soft + "narily wonderful", 240, 200, 36.0f);
    const std::vector<std::string> lines = broken.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], soft);
    Slot hyphened("extraordi-", 240, 200, 36.0f);
    EXPECT_NEAR(firstLineInkRight(broken.builder), firstLineInkRight(hyphened.builder), 1.0);

    Slot whole(soft + "narily", 600, 200, 30.0f);
    Slot plain("extraordinarily", 600, 200, 30.0f);
    const Image a = whole.draw(), b = plain.draw();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(sameImage(*a, *b));
}
