// Text shaped by runs: kerning, right-to-left joined Arabic, an Indic conjunct
// and fallback faces, each checked against HarfBuzz's own shaping of the
// same string.
#include <gtest/gtest.h>

#include <hb.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "TextFixtures.h"
#include "text/TextBuilder.h"

using namespace Quorvane::Core;
using qvtest::captureLog;
using qvtest::dejaVuSans;
using Layout = std::vector<TextBuilder::LayoutData>;

namespace {

const char* kLohit = "/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf";

// HarfBuzz's shaping of a whole string (direction and script guessed):
// glyph count and total advance in pixels at `size`.
struct Reference {
    unsigned glyphs = 0;
    double width = 0.0;
};

Reference harfBuzz(const std::string& font, const std::string& text, double size, const char* feature = nullptr) {
    hb_blob_t* blob = hb_blob_create_from_file(font.c_str());
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* hbFont = hb_font_create(face);
    const unsigned upem = hb_face_get_upem(face);
    hb_font_set_scale(hbFont, (int)upem, (int)upem);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.c_str(), (int)text.size(), 0, (int)text.size());
    hb_buffer_guess_segment_properties(buffer);
    hb_feature_t f;
    const bool withFeature = feature && hb_feature_from_string(feature, -1, &f);
    hb_shape(hbFont, buffer, withFeature ? &f : nullptr, withFeature ? 1 : 0);
    Reference r;
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &r.glyphs);
    for (unsigned i = 0; i < r.glyphs; ++i) r.width += pos[i].x_advance * size / upem;
    hb_buffer_destroy(buffer);
    hb_font_destroy(hbFont);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return r;
}

std::unique_ptr<TextBuilder> builder(const std::string& text, float size, const std::string& font = dejaVuSans()) {
    auto b = std::make_unique<TextBuilder>(text, TextBuilder::kLoadEachTime);
    b->font().setFontFromFile(font, "", "");
    b->look().setFontSize(size);
    return b;
}

double lineLeft(const Layout& layout) {
    double left = 1e9;
    for (const auto& r : layout) left = std::min(left, (double)r.layoutRect.getLeft());
    return left;
}

double lineRight(const Layout& layout) {
    double right = -1e9;
    for (const auto& r : layout) right = std::max(right, (double)r.layoutRect.getRight());
    return right;
}

// Connected groups of pixels with at least half coverage (four-neighbour).
int inkComponents(const TextBuilder::ImageDataS& image) {
    const int w = image.width, h = image.height;
    std::vector<int> seen((size_t)w * h, 0);
    int components = 0;
    for (int y0 = 0; y0 < h; ++y0)
        for (int x0 = 0; x0 < w; ++x0) {
            if (seen[(size_t)y0 * w + x0] || (qvtest::imageWord(image, x0, y0) >> 24) < 128) continue;
            ++components;
            std::vector<std::pair<int, int>> stack{{x0, y0}};
            seen[(size_t)y0 * w + x0] = 1;
            while (!stack.empty()) {
                const auto [x, y] = stack.back();
                stack.pop_back();
                const int next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
                for (const auto& n : next) {
                    if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h) continue;
                    int& s = seen[(size_t)n[1] * w + n[0]];
                    if (s || (qvtest::imageWord(image, n[0], n[1]) >> 24) < 128) continue;
                    s = 1;
                    stack.push_back({n[0], n[1]});
                }
            }
        }
    return components;
}

}  // namespace

TEST(TextShaping, LatinLinesTakeHarfBuzzKerning) {
    for (const char* text : {"AVATAR", "To", "WAVE"}) {
        SCOPED_TRACE(text);
        auto b = builder(text, 44.0f);
        Layout layout;
        qvtest::TextImage atlas(b->cacheTextureAndLayout(layout));
        ASSERT_TRUE(atlas);
        ASSERT_EQ(layout.size(), std::string(text).size());
        const Reference kerned = harfBuzz(dejaVuSans(), text, 44.0);
        const Reference plain = harfBuzz(dejaVuSans(), text, 44.0, "-kern");
        // The strings really kern: shaping one character at a time is wider.
        ASSERT_GT(plain.width - kerned.width, 5.0);
        EXPECT_NEAR(lineRight(layout) - std::max(0.0, lineLeft(layout)), kerned.width, 1.0);
        // Drawn as a picture, the text is as wide as its shaped advances.
        b->setContent(text);
        qvtest::TextImage image(b->drawToData(nullptr, false));
        ASSERT_TRUE(image);
        EXPECT_NEAR(image->width, kerned.width, 3.0);
    }
}

TEST(TextShaping, ArabicRunsRightToLeftJoinedAndKeepsOneRecordPerCharacter) {
    const std::string word = "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF";  // meem hah meem dal
    auto b = builder(word, 44.0f);
    Layout layout;
    qvtest::TextImage atlas(b->cacheTextureAndLayout(layout));
    ASSERT_TRUE(atlas);
    ASSERT_EQ(layout.size(), 4u);
    for (size_t i = 1; i < layout.size(); ++i)
        EXPECT_LT(layout[i].layoutRect.getLeft(), layout[i - 1].layoutRect.getLeft()) << i;
    const Reference shaped = harfBuzz(dejaVuSans(), word, 44.0);
    EXPECT_NEAR(lineRight(layout) - lineLeft(layout), shaped.width, 0.05 * shaped.width);

    // Joined letters make one connected stroke; isolated forms would be four.
    qvtest::TextImage image(b->drawToData(nullptr, false));
    ASSERT_TRUE(image);
    EXPECT_EQ(inkComponents(*image), 1);
    EXPECT_NEAR(image->width, shaped.width, 0.05 * shaped.width);

    // Inside a left-to-right line the Arabic word runs right to left.
    auto mixed = builder("ab " + word + " cd", 44.0f);
    Layout line;
    qvtest::TextImage mixedAtlas(mixed->cacheTextureAndLayout(line));
    ASSERT_EQ(line.size(), 10u);
    const auto x = [&](size_t i) { return line[i].layoutRect.getLeft(); };
    EXPECT_LT(x(0), x(1));
    EXPECT_LT(x(1), x(6));  // dal, the word's last letter, comes first from the left
    EXPECT_LT(x(6), x(3));  // meem, its first letter, last
    EXPECT_LT(x(3), x(8));
    EXPECT_LT(x(8), x(9));
}

TEST(TextShaping, DevanagariConjunctIsOneClusterDrawnByItsFirstCharacter) {
    const std::string conjunct = "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7";  // ka virama ssa
    const Reference shaped = harfBuzz(kLohit, conjunct, 40.0);
    ASSERT_LT(shaped.glyphs, 3u);  // the font forms the conjunct
    auto b = builder(conjunct + "A", 40.0f);
    Layout layout;
    qvtest::TextImage atlas;
    const std::string log = captureLog([&] { atlas.reset(b->cacheTextureAndLayout(layout)); });
    ASSERT_TRUE(atlas);
    ASSERT_EQ(layout.size(), 4u);
    EXPECT_TRUE(layout[0].clusterStart);
    EXPECT_FALSE(layout[1].clusterStart);
    EXPECT_FALSE(layout[2].clusterStart);
    EXPECT_TRUE(layout[3].clusterStart);
    // A follows the conjunct's shaped advance.
    EXPECT_NEAR(layout[3].layoutRect.getLeft() - layout[0].layoutRect.getLeft(), shaped.width, 0.5);
    EXPECT_NE(log.find("Lohit Devanagari"), std::string::npos) << log;

    // Animation values of the later characters of the cluster move nothing;
    // the character after the cluster still takes its own.
    std::vector<AnimationData> anim(layout.size());
    b->layoutWithAnim(layout, anim);
    const Layout still = layout;
    anim[1].tracking = Vec2(6.0f, 6.0f);
    anim[2].tracking = Vec2(6.0f, 6.0f);
    b->layoutWithAnim(layout, anim);
    for (size_t i = 0; i < layout.size(); ++i)
        EXPECT_EQ(layout[i].frameRect.getLeft(), still[i].frameRect.getLeft()) << i;
    anim[3].tracking = Vec2(6.0f, 0.0f);
    b->layoutWithAnim(layout, anim);
    EXPECT_NEAR(layout[3].frameRect.getLeft(), still[3].frameRect.getLeft() + 6.0f, 1e-4);
}

TEST(TextShaping, MissingCharactersComeFromAFallbackFaceWithOneWarningPerBuilder) {
    const std::string text = "Li \xE7\x8E\x8B\xE8\x8A\xB3";  // Li Wang Fang
    auto b = builder(text, 40.0f);
    Layout layout;
    const std::string log = captureLog([&] {
        for (int build = 0; build < 2; ++build) {
            qvtest::TextImage atlas(b->cacheTextureAndLayout(layout));
            ASSERT_TRUE(atlas);
        }
    });
    ASSERT_EQ(layout.size(), 5u);
    size_t warnings = 0;
    for (size_t at = log.find("drawn from"); at != std::string::npos; at = log.find("drawn from", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 1u) << log;
    EXPECT_NE(log.find("WenQuanYi"), std::string::npos) << log;
    // Real ideographs, a full em wide, not empty boxes of the Latin font.
    for (size_t i : {3u, 4u}) {
        EXPECT_NEAR(layout[i].layoutRect.getSize().x, 40.0, 1.0) << i;
        EXPECT_GT(layout[i].glyphBounds.getSize().y, 0.7 * 40.0) << i;
    }
    EXPECT_NEAR(layout[4].layoutRect.getLeft() - layout[3].layoutRect.getLeft(), 40.0, 0.5);
}
