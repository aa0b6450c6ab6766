/*
 * Runs the font code on fixture files and compares it with numbers worked out by hand. The tests
 * follow a face through its life: it is picked out of a font file, held or released by a
 * TextBuilder, asked for metrics, then used to shape characters whose outlines go into a
 * GlyphPath. The last test feeds paths drawn by hand to the bounding box code, so curve errors
 * show up apart from font errors. Failures to load are checked through the log text as well as the
 * null result.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "ScriptFixture.h"
#include "TextFixtures.h"
#include "text/FontFace.h"
#include "text/GlyphPath.h"
#include "text/TextBuilder.h"

using namespace Quorvane::Core;
using qvtest::captureLog;
using qvtest::countOf;

TEST(FontFaceChoice, FacesArePickedByPostScriptNameOrFamilyAndStyle) {
    // A PostScript name that matches wins over family and style: "QvTest-Bold" with the family
    // "Nope" still gives face 1. When neither the family nor the style matches, the load falls
    // back to the first face that opens and does not fail.
    struct Case {
        const char* file;
        const char* name;
        const char* family;
        const char* style;
        long index;
        const char* postScript;
    } cases[] = {
        {"QvTest.ttc", "", "QvTest", "Bold", 1, "QvTest-Bold"},
        {"QvTest.ttc", "", "QvTest", "", 0, "QvTest-Regular"},
        {"QvTest.ttc", "QvTest-Regular", "QvTest", "Bold", 0, "QvTest-Regular"},
        {"QvTest.ttc", "QvTest-Bold", "Nope", "", 1, "QvTest-Bold"},
        {"QvTest.ttc", "", "Nope", "", 0, "QvTest-Regular"},
        {"QvTest.ttc", "", "QvTest", "Black", 0, "QvTest-Regular"},
        // Face 0 does not open: the first face that does stands in.
        {"QvTestDamaged.ttc", "", "QvTest", "Regular", 1, "QvTest-Bold"},
        {"QvTestDamaged.ttc", "", "", "", 1, "QvTest-Bold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.name + "/" + c.family + "/" + c.style);
        std::unique_ptr<FontFace> face;
        const std::string log = captureLog([&] {
            face.reset(TextFont::loadFontFaceFromFile(qvtest::fixtureFont(c.file), c.name, c.family, c.style));
        });
        ASSERT_TRUE(face);
        EXPECT_EQ(face->index(), c.index);
        EXPECT_EQ(face->names().mPostScriptName, c.postScript);
        EXPECT_EQ(face->names().mFamily, "QvTest");
        // The comparison works both ways: the damaged collection has to log the face error, and
        // the intact one must not.
        const bool damaged = std::string(c.file) == "QvTestDamaged.ttc";
        EXPECT_EQ(log.find("TextBuilder: Failed to load a font-face (err=") != std::string::npos, damaged) << log;
    }
    // A file that is no font at all gives null and logs "a font", while a single bad face logs "a
    // font-face".
    std::unique_ptr<FontFace> none;
    const std::string log =
        captureLog([&] { none.reset(TextFont::loadFontFaceFromFile("/etc/hostname", "", "", "")); });
    EXPECT_FALSE(none);
    EXPECT_NE(log.find("TextBuilder: Failed to load a font (err="), std::string::npos) << log;
}

TEST(FontFaceChoice, KeepLoadedHoldsOneFaceLoadEachTimeReleasesIt) {
    // The load count covers one setFontFromFile call and two layout passes together.
    struct Case {
        TextBuilder::FontCacheMode mode;
        int loads;
        bool held;
    } cases[] = {{TextBuilder::kKeepLoaded, 1, true}, {TextBuilder::kLoadEachTime, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TextBuilder builder("AB", c.mode);
        // Not owned here. With kLoadEachTime it is null, so the comparison after each layout also
        // proves that the layout left no face behind.
        const FontFace* first = nullptr;
        const std::string log = captureLog([&] {
            EXPECT_TRUE(builder.font().setFontFromFile(qvtest::fixtureFont("QvTest.ttc"), "QvTest", "Bold"));
            first = builder.font().fontFace();
            for (int i = 0; i < 2; ++i) {
                std::vector<TextBuilder::LayoutData> layout;
                TextBuilder::ImageDataS* atlas = builder.cacheTextureAndLayout(layout);
                // A failed ASSERT leaves only this lambda; the checks after captureLog still run.
                ASSERT_TRUE(atlas);
                // The caller owns the atlas: its pixels are released with free, the struct itself
                // with delete.
                std::free(atlas->pixels);
                delete atlas;
                EXPECT_EQ(builder.font().fontFace(), first);
            }
        });
        EXPECT_EQ(countOf(log, "TextBuilder: load a font : "), c.loads) << log;
        EXPECT_EQ(first != nullptr, c.held);
        if (first) {
            EXPECT_EQ(first->names().mPostScriptName, "QvTest-Bold");
        }
        // Family and style stay readable even in the mode that holds no face.
        EXPECT_EQ(builder.font().fontFamily(), "QvTest");
        EXPECT_EQ(builder.font().fontStyle(), "Bold");
    }
    TextBuilder keep("AB", TextBuilder::kKeepLoaded);
    EXPECT_FALSE(keep.font().setFontFromFile("/tmp/qv-no-such-font.ttf", "", ""));
    EXPECT_EQ(keep.font().fontFace(), nullptr);
}

TEST(FontFaceMetrics, MetricsFollowTheFontTables) {
    // Expected values are pixels at the given size: DejaVu's ascent is 1901 * 20 / 2048, about
    // 18.56. Descent is positive downwards, whereas vDescent keeps its negative sign.
    struct Case {
        std::string file;
        float size;
        float ascent, descent, lineGap, capHeight, vAscent, vDescent, yMax;
    } cases[] = {
        // Typo metrics only with USE_TYPO_METRICS; vhea as stored; cap height from OS/2 version 2 on.
        {qvtest::fixtureFont("QvTypoMetrics.ttf"), 100.0f, 70.0f, 30.0f, 10.0f, 65.0f, 50.0f, -50.0f, 25.0f},
        {qvtest::fixtureFont("QvHheaMetrics.ttf"), 100.0f, 80.0f, 20.0f, 0.0f, 0.0f, 0.0f, 0.0f, 25.0f},
        {qvtest::dejaVuFolder() + "/DejaVuSans.ttf", 20.0f, 1901 * 20.0f / 2048, 483 * 20.0f / 2048, 0.0f, 0.0f,
         0.0f, 0.0f, 948 * 20.0f / 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        unsigned error = 0;
        std::unique_ptr<FontFace> face(FontFace::open(c.file, 0, error));
        ASSERT_TRUE(face) << error;
        const FontMetrics m = face->metrics(c.size);
        EXPECT_FLOAT_EQ(m.size, c.size);
        EXPECT_NEAR(m.ascent, c.ascent, 1e-4);
        EXPECT_NEAR(m.descent, c.descent, 1e-4);
        EXPECT_NEAR(m.lineGap, c.lineGap, 1e-4);
        // The zeros in the DejaVu row for these three values are fillers, not expectations.
        if (c.file.find("DejaVu") == std::string::npos) {
            EXPECT_NEAR(m.capHeight, c.capHeight, 1e-4);
            EXPECT_NEAR(m.vAscent, c.vAscent, 1e-4);
            EXPECT_NEAR(m.vDescent, c.vDescent, 1e-4);
        }
        EXPECT_NEAR(m.yMax, c.yMax, 1e-4);
    }
}

TEST(FontFaceShaping, OneCharacterShapesToDesignAdvancesAndItsOutline) {
    unsigned error = 0;
    std::unique_ptr<FontFace> face(FontFace::open(qvtest::fixtureFont("QvTypoMetrics.ttf"), 0, error));
    ASSERT_TRUE(face);
    GlyphRun run;
    const uint32_t b = 'B', space = ' ';
    ASSERT_TRUE(face->shapeRun(&b, 1, 0, 1, false, 0, run));
    ASSERT_EQ(run.glyphs.size(), 1u);
    // Advances stay in font units; the scale comes in only with appendOutline.
    EXPECT_EQ(run.glyphs[0].xAdvance, 600);
    GlyphPath path;
    face->appendOutline(run, 0.1, path);  // 100 px per em
    const GlyphBox box = path.boundingBox();
    // B spans x 50..550 and y -250..700 units; y points down in the path.
    EXPECT_NEAR(box.x0, 5.0, 1e-9);
    // 550 units * 0.1 = 55. Likewise the lower edge, 250 * 0.1 = 25, equals the yMax expected of
    // this font at size 100 in the metrics test.
    EXPECT_NEAR(box.x1, 55.0, 1e-9);
    EXPECT_NEAR(box.y0, -70.0, 1e-9);
    EXPECT_NEAR(box.y1, 25.0, 1e-9);
    // The run is reused, so the empty path below also proves that shapeRun replaces the old
    // glyphs: a leftover B would draw again.
    ASSERT_TRUE(face->shapeRun(&space, 1, 0, 1, false, 0, run));
    path.clear();
    face->appendOutline(run, 0.1, path);
    EXPECT_TRUE(path.empty());
}

TEST(GlyphPathBounds, CurvesAreBoundedByTheirExtremaNotTheirControlPoints) {
    // Boxes are x0, y0, x1, y1. The quad peaks at t = 0.5 with y = 0.5 * 10 = 5, the first cubic
    // at 0.75 * -8 = -6. The second cubic turns back near t = 0.101 and 0.899, about 0.584 beyond
    // either end point.
    struct Case {
        const char* name;
        std::function<void(GlyphPath&)> draw;
        GlyphBox box;
    } cases[] = {
        {"quad", [](GlyphPath& p) { p.moveTo(0, 0); p.quadTo(5, 10, 10, 0); }, {0, 0, 10, 5}},
        {"cubic", [](GlyphPath& p) { p.moveTo(0, 0); p.cubicTo(0, -8, 10, -8, 10, 0); }, {0, -6, 10, 0}},
        {"cubic past its ends", [](GlyphPath& p) { p.moveTo(0, 0); p.cubicTo(-4, 0, 14, 0, 10, 0); },
         {-0.584068, 0, 10.584068, 0}},
        {"lines", [](GlyphPath& p) { p.moveTo(3, 4); p.lineTo(-1, 7); p.close(); }, {-1, 4, 3, 7}},
        {"empty", [](GlyphPath&) {}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlyphPath path;
        c.draw(path);
        const GlyphBox b = path.boundingBox();
        EXPECT_NEAR(b.x0, c.box.x0, 1e-4);
        EXPECT_NEAR(b.y0, c.box.y0, 1e-4);
        EXPECT_NEAR(b.x1, c.box.x1, 1e-4);
        EXPECT_NEAR(b.y1, c.box.y1, 1e-4);
    }
}
