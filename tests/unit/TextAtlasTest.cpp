#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "TextFixtures.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "text/TextBuilder.h"

using namespace Quorvane::Core;
using qvtest::captureLog;
using qvtest::dejaVuSans;
using qvtest::imageWord;
using Layout = std::vector<TextBuilder::LayoutData>;

namespace {

// DejaVu Sans at 20 px: advances A 1401 and B 1405 units of 2048; cell
// height (1901 + 948) units.
double units(double u) { return u * 20.0 / 2048.0; }

using Image = qvtest::TextImage;

bool insideAnyCell(const Layout& layout, int x, int y) {
    for (const auto& r : layout) {
        const Rect& c = r.atlasRect;
        if (x >= std::floor(c.getLeft()) && x < std::ceil(c.getRight()) && y >= std::floor(c.getTop()) &&
            y < std::ceil(c.getBottom()))
            return true;
    }
    return false;
}

Image buildAtlas(const std::string& font, const std::string& text, float stroke, Layout& layout) {
    TextBuilder builder(text, TextBuilder::kLoadEachTime);
    builder.font().setFontFromFile(font, "", "");
    builder.look().setStrokeWidth(stroke);
    return Image(builder.cacheTextureAndLayout(layout));
}

}  // namespace

TEST(TextAtlas, FillCoverageLivesInTheTopByteInsideTheCells) {
    Layout layout;
    Image atlas = buildAtlas(dejaVuSans(), "AB", 0.0f, layout);
    ASSERT_TRUE(atlas);
    ASSERT_EQ(layout.size(), 2u);
    EXPECT_EQ(atlas->width, 58);
    EXPECT_EQ(atlas->height, 58);
    const Rect& a = layout[0].atlasRect;
    const Rect& b = layout[1].atlasRect;
    EXPECT_NEAR(a.getLeft(), 0.0, 1e-4);
    EXPECT_NEAR(a.getSize().x, units(1401), 1e-3);
    EXPECT_NEAR(b.getLeft(), units(1401) + 1.0, 1e-3);
    EXPECT_NEAR(b.getTop(), 0.0, 1e-4);
    EXPECT_NEAR(b.getSize().x, units(1405), 1e-3);
    EXPECT_NEAR(b.getSize().y, units(1901 + 948), 1e-3);
    // The ink box of B lies in its cell, left of the advance and below the top.
    const Rect& ink = layout[1].glyphBounds;
    EXPECT_GT(ink.getLeft(), 0.0f);
    EXPECT_LT(ink.getRight(), b.getSize().x);
    EXPECT_NEAR(ink.getBottom(), units(1901), 1e-3);  // B sits on the baseline

    // Inside B's stem: full fill coverage and nothing else.
    EXPECT_EQ(imageWord(*atlas, 17, 10), 0xFF000000u);
    for (int y = 0; y < atlas->height; ++y)
        for (int x = 0; x < atlas->width; ++x)
            if (!insideAnyCell(layout, x, y)) {
                ASSERT_EQ(imageWord(*atlas, x, y), 0u) << x << "," << y;
            }
    // No stroke asked for: only the top byte is ever written.
    for (int y = 0; y < atlas->height; ++y)
        for (int x = 0; x < atlas->width; ++x) ASSERT_EQ(imageWord(*atlas, x, y) & 0x00FFFFFFu, 0u);
}

TEST(TextAtlas, StrokeCoverageGoesToBits16To23AndWidensTheCells) {
    struct Case {
        float stroke;
        bool strokeBits;
    } cases[] = {{2.0f, true}, {0.05f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stroke);
        Layout layout;
        Image atlas = buildAtlas(dejaVuSans(), "AB", c.stroke, layout);
        ASSERT_TRUE(atlas);
        ASSERT_EQ(layout.size(), 2u);
        const double w = c.stroke;
        for (const auto& r : layout) {
            EXPECT_NEAR(r.atlasRect.getSize().x, r.advance + 2 * w, 1e-4);
            EXPECT_NEAR(r.atlasRect.getSize().y, r.height + 2 * w, 1e-4);
        }
        EXPECT_NEAR(layout[1].atlasRect.getLeft(), layout[0].advance + 2 * w + 1.0, 1e-4);
        const double cellHeight = units(1901 + 948) + 2 * w;
        EXPECT_EQ(atlas->width, (int)std::ceil(2.0 * (cellHeight + 1.0)));

        bool anyStroke = false;
        for (int y = 0; y < atlas->height; ++y)
            for (int x = 0; x < atlas->width; ++x) {
                const uint32_t v = imageWord(*atlas, x, y);
                ASSERT_EQ(v & 0xFFFFu, 0u);
                anyStroke = anyStroke || (v & 0x00FF0000u);
            }
        EXPECT_EQ(anyStroke, c.strokeBits);
        if (!c.strokeBits) continue;
        // One pixel left of B's stem: stroke only. The glyph is painted w
        // inside its cell.
        const Rect& b = layout[1].atlasRect;
        const Rect& ink = layout[1].glyphBounds;
        const int x = (int)std::floor(b.getLeft() + w + ink.getLeft()) - 1;
        const int y = (int)(b.getTop() + w + ink.getTop() + ink.getSize().y / 2);
        const uint32_t v = imageWord(*atlas, x, y);
        EXPECT_NE(v & 0x00FF0000u, 0u) << std::hex << v;
        EXPECT_EQ(v & 0xFF00FFFFu, 0u) << std::hex << v;
    }
}

TEST(TextAtlas, ACellWiderThanTheSquareWidensTheAtlas) {
    // W of the fixture font is three em wide: wider than the square that
    // three cells would need. The atlas grows to hold it and every cell.
    Layout layout;
    Image atlas;
    const std::string log =
        captureLog([&] { atlas = buildAtlas(qvtest::fixtureFont("QvTest.ttc"), "AWA", 0.0f, layout); });
    ASSERT_TRUE(atlas);
    EXPECT_EQ(log.find("Insufficient canvas size"), std::string::npos) << log;
    EXPECT_EQ(log.find("does not fit its glyph atlas"), std::string::npos) << log;
    ASSERT_EQ(layout.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const Rect& cell = layout[i].atlasRect;
        EXPECT_FALSE(cell.isEmpty()) << i;
        EXPECT_NEAR(cell.getSize().x, layout[i].advance, 1e-3) << i;
        EXPECT_LE(cell.getRight(), atlas->width) << i;
        EXPECT_LE(cell.getBottom(), atlas->height) << i;
        for (size_t k = 0; k < i; ++k) {
            const Rect& other = layout[k].atlasRect;
            const bool apart = cell.getLeft() >= other.getRight() || other.getLeft() >= cell.getRight() ||
                               cell.getTop() >= other.getBottom() || other.getTop() >= cell.getBottom();
            EXPECT_TRUE(apart) << i << " and " << k;
        }
    }
    // Outside the cells the atlas is empty.
    for (int y = 0; y < atlas->height; ++y)
        for (int x = 0; x < atlas->width; ++x)
            if (!insideAnyCell(layout, x, y)) {
                ASSERT_EQ(imageWord(*atlas, x, y), 0u);
            }
}

// A raster scale whose atlas would pass the largest side is halved until it
// fits; the cells stay as many times larger as the atlas scale says.
TEST(TextAtlas, RasterScaleIsHalvedWhileTheAtlasWouldPassItsLargestSide) {
    TextBuilder builder(std::string(900, 'H'), TextBuilder::kLoadEachTime);  // 30 x 30 cells
    builder.font().setFontFromFile(dejaVuSans(), "", "");
    builder.atlas().setRasterScale(8.0f);
    Layout layout;
    Image atlas(builder.cacheTextureAndLayout(layout));
    ASSERT_TRUE(atlas);
    EXPECT_EQ(builder.atlas().rasterScale(), 8.0f);
    EXPECT_EQ(builder.atlas().atlasScale(), 4.0f);
    EXPECT_LE(atlas->width, TextBuilder::kMaxAtlasSide);
    EXPECT_GT(atlas->width, TextBuilder::kMaxAtlasSide / 2);
    ASSERT_EQ(layout.size(), 900u);
    EXPECT_NEAR(layout[0].atlasRect.getSize().x, 4.0 * layout[0].advance, 1e-3);
    builder.atlas().setRasterScale(2.0f);
    atlas.reset(builder.cacheTextureAndLayout(layout));
    ASSERT_TRUE(atlas);
    EXPECT_EQ(builder.atlas().atlasScale(), 2.0f);
}

// An atlas that would pass the picture limits keeps every placed cell: the
// square keeps only the rows it fills, and when that is still too large the
// glyphs are rasterised smaller, named in a warning.
TEST(TextAtlas, AnAtlasBeyondThePictureLimitsKeepsEveryCell) {
    const struct {
        const char* name;
        long long budget;  // 0: the default budget
        float scale;
        bool warned;
    } cases[] = {{"square", 0, 1.0f, false}, {"rows it fills", 3000000, 1.0f, false}, {"smaller", 2000000, 0.5f, true}};
    std::vector<uint32_t> squareCell;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setPictureMemoryBudget(c.budget);
        TextBuilder builder("Ag\xC3\x85", TextBuilder::kLoadEachTime);  // A g U+00C5
        builder.font().setFontFromFile(dejaVuSans(), "", "");
        builder.look().setFontSize(400.0f);
        builder.setName("layer 'big'");
        Layout layout;
        Image atlas;
        const std::string log = captureLog([&] { atlas.reset(builder.cacheTextureAndLayout(layout)); });
        setPictureMemoryBudget(0);
        ASSERT_TRUE(atlas);
        EXPECT_LE((long long)atlas->width * atlas->height * 4, c.budget ? c.budget : pictureMemoryBudget());
        EXPECT_EQ(builder.atlas().atlasScale(), c.scale);
        EXPECT_EQ(log.find("Text layer 'big': its glyphs are rasterised at 1/2") != std::string::npos, c.warned)
            << log;
        ASSERT_EQ(layout.size(), 3u);
        for (const auto& r : layout) {
            const Rect& cell = r.atlasRect;
            ASSERT_FALSE(cell.isEmpty());
            ASSERT_LE(cell.getRight(), atlas->width);
            ASSERT_LE(cell.getBottom(), atlas->height);
            long ink = 0;
            for (int y = (int)cell.getTop(); y < (int)cell.getBottom(); ++y)
                for (int x = (int)cell.getLeft(); x < (int)cell.getRight(); ++x) ink += imageWord(*atlas, x, y) >> 24;
            EXPECT_GT(ink, 0);
        }
        // At full size the glyphs are the same whatever the atlas's shape.
        std::vector<uint32_t> cell;
        const Rect& a = layout[0].atlasRect;
        for (int y = (int)a.getTop(); y < (int)a.getBottom(); ++y)
            for (int x = (int)a.getLeft(); x < (int)a.getRight(); ++x) cell.push_back(imageWord(*atlas, x, y));
        if (c.scale == 1.0f && squareCell.empty()) squareCell = cell;
        if (c.scale == 1.0f) {
            EXPECT_EQ(cell, squareCell);
        }
    }
}
