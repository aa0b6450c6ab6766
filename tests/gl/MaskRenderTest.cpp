// The layer mask end to end: per-frame shapes from JSON or a data file cut the
// layer's texture out into the mask's own target and leave the coverage in its
// stencil buffer. The mask does not keep y: shape y is read-back row h - 1 - y.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include <rapidjson/document.h>

#include "EvenOddArea.h"
#include "GLTestFixture.h"
#include "TemplateFixture.h"
#include "TextFixtures.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLShader.h"
#include "gl/StencilBuffer.h"
#include "project/Config.h"
#include "foundation/JsonFields.h"
#include "project/FileCodec.h"
#include "project/RenderSettings.h"
#include "renderer/RenderLayer.h"
#include "ManagerFixture.h"
#include "renderer/RenderManager.h"
#include "shapes/DrawableShape.h"
#include "shapes/MaskRender.h"
#include "shapes/Shape.h"

using namespace Quorvane::Core;
using qvtest::GLTestFixture;
using qvtest::Rgba;

namespace {

constexpr int kSize = 64;
using Points = std::vector<std::pair<int, int>>;

// A layer of fixed size inside the render manager.
class TestLayer : public RenderLayer {
public:
    TestLayer(RenderManager* manager, int width, int height)
        : RenderLayer(manager, false, width, height), mManager(manager) {}
    GLFrameBufferManager* frameBufferManager() override { return mManager->frameBufferManager(); }
    RenderManager* manager() override { return mManager; }

private:
    RenderManager* mManager;
};

// A closed rectangle outline in the mask JSON form.
std::string rectJson(int x, int y, int w, int h) {
    auto pt = [](int px, int py) {
        return "[" + std::to_string(px) + "," + std::to_string(py) + "]";
    };
    std::string a = pt(x, y), b = pt(x + w, y), c = pt(x + w, y + h), d = pt(x, y + h);
    return "{\"lines\":[[" + a + "," + b + "],[" + b + "," + c + "],[" + c + "," + d + "],[" + d +
           "," + a + "]]}";
}

class MaskRenderTest : public GLTestFixture {
protected:
    void SetUp() override {
        GLTestFixture::SetUp();
        makeScene(100);
        // Quadrants of the input as displayed (top = last GL row): top-left
        // blue, top-right white, bottom-left red, bottom-right green.
        std::vector<uint8_t> rgba(kSize * kSize * 4);
        for (int row = 0; row < kSize; ++row)
            for (int x = 0; x < kSize; ++x) {
                Rgba c = quadrant(x, row);
                std::copy(c.begin(), c.end(), rgba.begin() + 4 * (row * kSize + x));
            }
        mInput = createTexture(rgba, kSize, kSize);
        // The same picture uploaded top row first, as decoded frames are.
        std::vector<uint8_t> topFirst(rgba.size());
        for (int row = 0; row < kSize; ++row)
            std::copy(rgba.begin() + 4 * kSize * row, rgba.begin() + 4 * kSize * (row + 1),
                      topFirst.begin() + 4 * kSize * (kSize - 1 - row));
        mFlippedInput = createTexture(topFirst, kSize, kSize);
    }
    void TearDown() override {
        mMask.reset();
        mLayer.reset();
        mManager.reset();
        GLTestFixture::TearDown();
    }

    void makeScene(int ratio) {
        mMask.reset();
        mLayer.reset();
        mManager.reset(new qvtest::TestManager(ratio));
        mLayer.reset(new TestLayer(mManager.get(), kSize, kSize));
        mMask.reset(new MaskRender(mLayer.get(), false));
    }

    // Input colour at GL column x, row `row` (rows bottom-up).
    static Rgba quadrant(int x, int row) {
        bool top = row >= kSize / 2, right = x >= kSize / 2;
        if (top) return right ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 255, 255};
        return right ? Rgba{0, 255, 0, 255} : Rgba{255, 0, 0, 255};
    }

    void load(const std::string& json, Config* config = nullptr) {
        rapidjson::Document doc;
        doc.Parse(json.c_str());
        ASSERT_FALSE(doc.HasParseError()) << json;
        mMask->loadFromJson(doc, config);
    }

    // Draws frame t and reads the mask's output (rows bottom-up).
    std::vector<uint8_t> drawFrame(long long t, int size = kSize, bool flippedInput = false) {
        mMask->draw(flippedInput ? GLTexture(mFlippedInput, true) : GLTexture(mInput, false), t);
        return readTexture(mMask->getOutputTexture(), size, size);
    }
    static Rgba pixel(const std::vector<uint8_t>& image, int x, int row, int size = kSize) {
        const uint8_t* p = &image[4 * (row * size + x)];
        return {p[0], p[1], p[2], p[3]};
    }
    // Expects pixel (x, shape y) of the output.
    ::testing::AssertionResult shapePixel(const std::vector<uint8_t>& image, int x, int y,
                                          Rgba want, int size = kSize) {
        Rgba got = pixel(image, x, size - 1 - y, size);
        if (near(got, want, 1)) return ::testing::AssertionSuccess();
        std::string png = savePng(testName(), image, size, size);
        return ::testing::AssertionFailure()
               << "shape pixel (" << x << "," << y << ") is (" << int(got[0]) << ","
               << int(got[1]) << "," << int(got[2]) << "," << int(got[3]) << "), want ("
               << int(want[0]) << "," << int(want[1]) << "," << int(want[2]) << ","
               << int(want[3]) << "); frame saved to " << png;
    }
    static int alphaAt(const std::vector<uint8_t>& image, int x, int y, int size = kSize) {
        return pixel(image, x, size - 1 - y, size)[3];
    }
    static Rgba inputAt(int x, int y) { return quadrant(x, kSize - 1 - y); }

    // Opaque green over the whole bound target, subject to the stencil test.
    static void drawFullQuad() {
        GLShader shader("attribute vec2 p;\nvoid main(){ gl_Position = vec4(p, 0.0, 1.0); }",
                        "#ifdef GL_ES\nprecision highp float;\n#endif\n"
                        "void main(){ gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }");
        shader.addAttributeBinding("p", 0);
        shader.useProgram();
        static const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        gl()->glBindBuffer(GL_ARRAY_BUFFER, 0);
        gl()->glDisable(GL_BLEND);
        shader.setAttribute2fv(0, quad, 0);
        gl()->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        shader.disableVertexAttributeArray(0);
        shader.unuseProgram();
    }

    std::unique_ptr<RenderManager> mManager;
    std::unique_ptr<TestLayer> mLayer;
    std::unique_ptr<MaskRender> mMask;
    unsigned mInput = 0;
    unsigned mFlippedInput = 0;
};

TEST_F(MaskRenderTest, KeepsTheInputInsideAndClearsOutside) {
    // One frame: a rectangle in the upper half of the shape space.
    load("[[" + rectJson(8, 4, 48, 24) + "]]");
    ASSERT_EQ(mMask->shapeData().size(), 1u);
    // An input uploaded top row first (flagged flipped) is read the other way up.
    for (bool flipped : {false, true}) {
        SCOPED_TRACE(flipped);
        std::vector<uint8_t> out = drawFrame(0, kSize, flipped);
        for (auto p : Points{{12, 8}, {50, 8}, {12, 24}, {50, 24}, {31, 16}, {32, 16}})
            EXPECT_TRUE(shapePixel(out, p.first, p.second, inputAt(p.first, p.second)));
        for (auto p : Points{{2, 2}, {60, 16}, {12, 40}, {50, 60}, {32, 30}})
            EXPECT_EQ(alphaAt(out, p.first, p.second), 0) << p.first << "," << p.second;
    }
}

TEST_F(MaskRenderTest, InsideIsTheInputAsItIs) {
    // Straight colour passes unchanged, translucent or not.
    const Rgba texels[] = {{64, 0, 0, 128}, {144, 116, 61, 128}, {255, 255, 255, 1}, {0, 0, 0, 0},
                           {0, 0, 0, 77}, {30, 60, 220, 255}};
    for (const Rgba& texel : texels) {
        SCOPED_TRACE(::testing::Message() << int(texel[0]) << "," << int(texel[1]) << "," << int(texel[2]) << ","
                                          << int(texel[3]));
        std::vector<uint8_t> flat(kSize * kSize * 4);
        for (size_t i = 0; i < flat.size(); i += 4) std::copy(texel.begin(), texel.end(), flat.begin() + i);
        unsigned texture = createTexture(flat, kSize, kSize);
        makeScene(100);
        load("[[" + rectJson(8, 8, 48, 48) + "]]");
        mMask->draw(GLTexture(texture, false), 0);
        std::vector<uint8_t> out = readTexture(mMask->getOutputTexture(), kSize, kSize);
        EXPECT_TRUE(shapePixel(out, 32, 32, texel));
        gl()->glDeleteTextures(1, &texture);
    }
}

TEST_F(MaskRenderTest, InvertedKeepsTheOutside) {
    load("[[" + rectJson(8, 4, 48, 24) + "]]");
    mMask->setShapeInverse(true);
    EXPECT_TRUE(mMask->isShapeInverse());
    std::vector<uint8_t> out = drawFrame(0);
    for (auto p : Points{{12, 8}, {50, 24}, {31, 16}})
        EXPECT_EQ(alphaAt(out, p.first, p.second), 0) << p.first << "," << p.second;
    for (auto p : Points{{2, 2}, {60, 16}, {12, 40}, {50, 60}, {32, 34}})
        EXPECT_TRUE(shapePixel(out, p.first, p.second, inputAt(p.first, p.second)));
}

TEST_F(MaskRenderTest, EvenOddHoleAndAntiAliasedEdge) {
    // A square with a smaller square inside it: the inner one is a hole.
    load("[[" + rectJson(8, 8, 48, 48) + "," + rectJson(24, 24, 16, 16) + "]]");
    std::vector<uint8_t> out = drawFrame(0);
    EXPECT_TRUE(shapePixel(out, 12, 12, inputAt(12, 12)));
    EXPECT_EQ(alphaAt(out, 32, 32), 0);
    // Across the outer left edge at x = 8 alpha rises monotonically to full.
    int previous = 0;
    for (int x = 2; x < 14; ++x) {
        int a = alphaAt(out, x, 16);
        EXPECT_GE(a, previous) << x;
        previous = a;
    }
    EXPECT_EQ(previous, 255);
}

// An outline cuts exactly what it encloses: a 20 x 20 outline inside a 40 x 40
// card cuts 400 pixels whatever its direction and whether or not it is marked
// as a hole, a lone outline marked as a hole shows its 400, and two 36 x 36
// outlines that cross cut their 20 x 20 overlap.
TEST_F(MaskRenderTest, OutlinesCutWhatTheyEncloseWhateverTheirDirectionOrMark) {
    const auto outline = [](int x, int y, int w, int h, bool reversed, bool hole) {
        std::string json = rectJson(x, y, w, h);
        if (reversed) {
            auto pt = [](int px, int py) { return "[" + std::to_string(px) + "," + std::to_string(py) + "]"; };
            const std::string a = pt(x, y), b = pt(x, y + h), c = pt(x + w, y + h), d = pt(x + w, y);
            json = "{\"lines\":[[" + a + "," + b + "],[" + b + "," + c + "],[" + c + "," + d + "],[" + d + "," +
                   a + "]]}";
        }
        if (hole) json.insert(1, "\"hole\": true, ");
        return json;
    };
    // Pixels of the squares [from, from + side) whose alpha is above or below half.
    struct Square {
        int from, side;
    };
    const auto count = [](const std::vector<uint8_t>& out, bool shown, std::vector<Square> squares) {
        int n = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                bool in = false;
                for (const Square& s : squares)
                    in = in || (x >= s.from && x < s.from + s.side && y >= s.from && y < s.from + s.side);
                if (in) n += (alphaAt(out, x, y) >= 128) == shown;
            }
        return n;
    };
    const Square card{12, 40}, inner{22, 20}, first{6, 36}, second{22, 36};
    for (bool reversed : {false, true})
        for (bool hole : {false, true}) {
            SCOPED_TRACE(std::string(reversed ? "counter-clockwise" : "clockwise") + (hole ? ", marked" : ""));
            makeScene(100);
            load("[[" + outline(12, 12, 40, 40, false, false) + "," + outline(22, 22, 20, 20, reversed, hole) + "]]");
            const std::vector<uint8_t> cut = drawFrame(0);
            EXPECT_NEAR(count(cut, false, {card}), 400, 4) << "cut from the card";
            EXPECT_EQ(alphaAt(cut, 32, 32), 0);
            EXPECT_EQ(alphaAt(cut, 16, 32), 255);

            makeScene(100);
            load("[[" + outline(22, 22, 20, 20, reversed, hole) + "]]");
            EXPECT_NEAR(count(drawFrame(0), true, {inner}), 400, 4) << "shown by a lone outline";

            // Filled even-odd, the overlap [22, 42) of two crossing outlines is cut.
            makeScene(100);
            load("[[" + outline(first.from, first.from, first.side, first.side, false, false) + "," +
                 outline(second.from, second.from, second.side, second.side, reversed, hole) + "]]");
            const std::vector<uint8_t> crossing = drawFrame(0);
            EXPECT_NEAR(count(crossing, false, {first, second}), 400, 4) << "cut where two outlines cross";
            EXPECT_NEAR(count(crossing, true, {first, second}), 2 * 36 * 36 - 2 * 400, 4)
                << "shown where one outline holds";
            EXPECT_EQ(alphaAt(crossing, 32, 32), 0);
            EXPECT_EQ(alphaAt(crossing, 10, 10), 255);
            EXPECT_EQ(alphaAt(crossing, 54, 54), 255);
        }
}

// An outline mask in the JSON form from corner points (floats kept as
// written, with 9 digits).
std::string outlineJson(const std::vector<std::pair<double, double>>& corners) {
    const auto pt = [](const std::pair<double, double>& p) {
        char text[64];
        std::snprintf(text, sizeof text, "[%.9g,%.9g]", p.first, p.second);
        return std::string(text);
    };
    std::string json = "{\"lines\":[";
    for (size_t i = 0; i < corners.size(); ++i)
        json += std::string(i ? "," : "") + "[" + pt(corners[i]) + "," + pt(corners[(i + 1) % corners.size()]) + "]";
    return json + "]}";
}

// Outlines that share an edge, at any angle, show it fully covered: the
// smallest alpha of the pixels the shared edge runs through, away from its
// ends.
TEST_F(MaskRenderTest, OutlinesSharingAnEdgeShowItCovered) {
    const double c = 32.0, r = 26.0, pi = std::acos(-1.0);
    const auto at = [&](double degrees, double radius) {
        return std::make_pair(c + radius * std::cos(degrees * pi / 180.0), c + radius * std::sin(degrees * pi / 180.0));
    };
    const auto lowestAlongEdge = [&](const std::vector<uint8_t>& out, std::pair<double, double> a,
                                     std::pair<double, double> b) {
        int lowest = 255;
        for (double t = 0.2; t <= 0.8; t += 0.01) {
            const double x = a.first + t * (b.first - a.first), y = a.second + t * (b.second - a.second);
            lowest = std::min(lowest, alphaAt(out, static_cast<int>(x), static_cast<int>(y)));
        }
        return lowest;
    };
    for (int degrees = 0; degrees < 180; degrees += 5) {
        SCOPED_TRACE("two triangles sharing an edge at " + std::to_string(degrees) + " degrees");
        makeScene(100);
        load("[[" + outlineJson({at(0, 0), at(degrees, r), at(degrees + 90, r)}) + "," +
             outlineJson({at(0, 0), at(degrees, r), at(degrees - 90, r)}) + "]]");
        EXPECT_GE(lowestAlongEdge(drawFrame(0), at(0, 0), at(degrees, r)), 242);
    }
    // A pie of eight wedges, each a fan of arc points about the centre.
    std::string pie = "[[";
    for (int k = 0; k < 8; ++k) {
        std::vector<std::pair<double, double>> wedge{at(0, 0)};
        for (int s = 0; s <= 6; ++s) wedge.push_back(at(45.0 * k + 7.5 * s, r));
        pie += (k ? "," : "") + outlineJson(wedge);
    }
    makeScene(100);
    load(pie + "]]");
    const std::vector<uint8_t> out = drawFrame(0);
    for (int k = 0; k < 8; ++k)
        EXPECT_GE(lowestAlongEdge(out, at(0, 0), at(45.0 * k, r)), 242) << "pie edge at " << 45 * k << " degrees";
    // Two squares turned 20 degrees sharing an edge, each corner worked out
    // on its own, so that the shared corners differ in their last digits.
    const auto turned = [&](double x, double y) {
        const double a = 20.0 * pi / 180.0;
        return std::make_pair(12.0 + x * std::cos(a) - y * std::sin(a), 8.0 + x * std::sin(a) + y * std::cos(a));
    };
    const double third = 40.0 / 3.0;
    makeScene(100);
    load("[[" + outlineJson({turned(0, 0), turned(2 * third, 0), turned(2 * third, 40), turned(0, 40)}) + "," +
         outlineJson({turned(third * 2, 0), turned(third * 3, 0), turned(third * 3, 40), turned(third * 2, 40)}) +
         "]]");
    EXPECT_GE(lowestAlongEdge(drawFrame(0), turned(2 * third, 0), turned(2 * third, 40)), 242) << "turned squares";
}

// Outlines drawn an even number of times bound nothing, an odd number of
// times one; an outline inside another sharing three of its edges cuts a
// strip.
TEST_F(MaskRenderTest, OutlinesDrawnAgainAndSharingEdgesCutTheirEvenOddArea) {
    const struct {
        const char* name;
        std::vector<std::string> outlines;
        int shown;  // pixels of alpha 128 or more
    } kCases[] = {
        {"a square drawn twice", {rectJson(8, 8, 40, 40), rectJson(8, 8, 40, 40)}, 0},
        {"a square drawn three times", {rectJson(8, 8, 40, 40), rectJson(8, 8, 40, 40), rectJson(8, 8, 40, 40)},
         1600},
        {"a square in another, sharing three edges", {rectJson(8, 8, 40, 40), rectJson(8, 8, 30, 40)}, 400},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        makeScene(100);
        std::string json = "[[";
        for (size_t i = 0; i < c.outlines.size(); ++i) json += (i ? "," : "") + c.outlines[i];
        load(json + "]]");
        const std::vector<uint8_t> out = drawFrame(0);
        int shown = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) shown += alphaAt(out, x, y) >= 128;
        EXPECT_EQ(shown, c.shown);
    }
}

// Outlines whose edges meet near one point at small angles: alpha summed
// over the frame is their exact even-odd area within 1 %, thin wedges between
// nearly parallel edges included.
class MaskAreaTest : public MaskRenderTest {
protected:
    double drawnArea(const std::vector<qvtest::Polygon>& outlines) {
        makeScene(100);
        std::string json = "[[";
        for (size_t i = 0; i < outlines.size(); ++i) json += (i ? "," : "") + outlineJson(outlines[i]);
        load(json + "]]");
        const std::vector<uint8_t> out = drawFrame(0);
        double drawn = 0.0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) drawn += alphaAt(out, x, y) / 255.0;
        return drawn;
    }
};

TEST_F(MaskAreaTest, EdgesMeetingNearOnePointDrawTheirEvenOddArea) {
    using qvtest::band;
    using qvtest::sliver;
    const struct {
        const char* name;
        std::vector<qvtest::Polygon> outlines;
    } kCases[] = {
        {"three slivers sharing end lines",
         {sliver(4, 26, 60, 38, 6), sliver(4, 32, 60, 32, 6), sliver(4, 38, 60, 26, 6)}},
        {"three thin slivers sharing end lines",
         {sliver(4, 30, 60, 33, 2), sliver(4, 31.5, 60, 31.5, 2), sliver(4, 33, 60, 30, 2)}},
        {"three 6 px bands through one point, 3 degrees apart",
         {band(32, 32, 20, 58, 6), band(32, 32, 23, 58, 6), band(32, 32, 26, 58, 6)}},
        {"three 6 px bands through one point, half a degree apart",
         {band(32, 32, 30, 58, 6), band(32, 32, 30.5, 58, 6), band(32, 32, 31, 58, 6)}},
        {"three 6 px bands through one point, 60 degrees apart",
         {band(32, 32, 0, 58, 6), band(32, 32, 60, 58, 6), band(32, 32, 120, 58, 6)}},
        {"a thin wedge alone", {{{4, 30}, {60, 32}, {60, 36}}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const double exact = qvtest::evenOddArea(c.outlines);
        EXPECT_NEAR(drawnArea(c.outlines), exact, 0.01 * exact);
    }
}

// Outlines written without their closing segment, each starting where the
// one before ended, keep every corner: their even-odd area within 1 %.
TEST_F(MaskAreaTest, OutlinesStartingWhereTheOneBeforeEndedKeepTheirArea) {
    using qvtest::sliver;
    const std::vector<qvtest::Polygon> outlines{sliver(4, 26, 60, 38, 6), sliver(4, 32, 60, 32, 6),
                                                sliver(4, 38, 60, 26, 6)};
    std::string json = "[[";
    for (size_t i = 0; i < outlines.size(); ++i) {
        const std::string closed = outlineJson(outlines[i]);
        json += (i ? "," : "") + closed.substr(0, closed.rfind(",[[")) + "]}";
    }
    makeScene(100);
    load(json + "]]");
    const std::vector<uint8_t> out = drawFrame(0);
    double drawn = 0.0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) drawn += alphaAt(out, x, y) / 255.0;
    const double exact = qvtest::evenOddArea(outlines);
    EXPECT_NEAR(drawn, exact, 0.01 * exact) << json;
}

// Shapes under two pixels wide show their area, not a fringe's ramp: a bar
// 0.3 pixels wide in the middle of a pixel column covers 0.3 of it, a pixel
// wide bar from x = 20.2 covers 0.8 and 0.2 of two, an outline enclosing no
// area shows nothing; inverted, each shows the rest.
TEST_F(MaskAreaTest, ShapesUnderTwoPixelsWideShowTheirArea) {
    const auto bar = [](double x0, double x1) {
        return qvtest::Polygon{{x0, 8}, {x1, 8}, {x1, 56}, {x0, 56}};
    };
    const struct {
        const char* name;
        qvtest::Polygon outline;
        double columns[3];  // coverage of pixel columns 19, 20 and 21
    } kCases[] = {
        {"a bar 0.3 pixels wide", bar(20.35, 20.65), {0, 0.3, 0}},
        {"a bar 0.3 pixels wide across a pixel's edge", bar(19.85, 20.15), {0.15, 0.15, 0}},
        {"a pixel wide bar from 20.2", bar(20.2, 21.2), {0, 0.8, 0.2}},
        {"an outline of two points", {{20.5, 8}, {20.5, 56}}, {0, 0, 0}},
        {"a thin wedge", {{20.1, 8}, {20.9, 56}, {20.1, 56}}, {0, 0.4, 0}},
    };
    for (const auto& c : kCases) {
        for (bool inverted : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (inverted ? ", inverted" : ""));
            makeScene(100);
            load("[[" + outlineJson(c.outline) + "]]");
            mMask->setShapeInverse(inverted);
            const std::vector<uint8_t> out = drawFrame(0);
            for (int i = 0; i < 3; ++i) {
                double column = 0.0;
                for (int y = 8; y < 56; ++y) column += alphaAt(out, 19 + i, y) / 255.0;
                const double want = inverted ? 1.0 - c.columns[i] : c.columns[i];
                EXPECT_NEAR(column / 48.0, want, 0.01) << "column " << 19 + i;
            }
        }
    }
}

TEST_F(MaskAreaTest, RandomNearConcurrentEdgesDrawTheirEvenOddArea) {
    for (double spread : {3.0, 10.0}) {
        std::mt19937 random(static_cast<unsigned>(spread * 1000));
        const qvtest::NearConcurrent cases{spread, 32, 56, 4, 60, 1.0, 5.0};
        for (int k = 0; k < 60; ++k) {
            SCOPED_TRACE("spread " + std::to_string(spread) + ", case " + std::to_string(k));
            const std::vector<qvtest::Polygon> outlines = cases(random, k);
            const double exact = qvtest::evenOddArea(outlines);
            EXPECT_NEAR(drawnArea(outlines), exact, 0.01 * exact);
        }
    }
}

// A point beyond ten million pixels (or not a number) leaves the mask out
// with one warning; a mask that large but within it shows everything.
TEST_F(MaskRenderTest, ImpossibleCoordinatesLeaveTheMaskOut) {
    const auto huge = [](const char* v) {
        const std::string n = v, m = "-" + n;
        return "{\"lines\":[[[" + m + "," + m + "],[" + n + "," + m + "]],[[" + n + "," + m + "],[" + n + "," + n +
               "]],[[" + n + "," + n + "],[" + m + "," + n + "]],[[" + m + "," + n + "],[" + m + "," + m + "]]]}";
    };
    for (const char* beyond : {"1e10", "1e20", "3e38", "1e39"}) {
        SCOPED_TRACE(beyond);
        makeScene(100);
        std::string log = qvtest::captureLog([&] {
            Json::ReadPlace place("config.json", "Comp main, layer masked");
            load("[[" + huge(beyond) + "],[" + rectJson(8, 8, 8, 8) + "]]");
        });
        EXPECT_FALSE(mMask->isEnable());
        EXPECT_NE(log.find("layer masked: \"mask\""), std::string::npos) << log;
        EXPECT_NE(log.find("the mask is left out"), std::string::npos) << log;
        EXPECT_EQ(log.find("left out"), log.rfind("left out")) << "one warning: " << log;
    }
    for (const char* within : {"1e6", "1e7"}) {
        SCOPED_TRACE(within);
        makeScene(100);
        load("[[" + huge(within) + "]]");
        EXPECT_TRUE(mMask->isEnable());
        const std::vector<uint8_t> out = drawFrame(0);
        int hidden = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) hidden += alphaAt(out, x, y) != 255;
        EXPECT_EQ(hidden, 0);
    }
}

// A frame whose outlines equal those of the frame drawn before keeps the
// drawn shape, so it is not tessellated again; another outline replaces it.
TEST_F(MaskRenderTest, FramesWithTheSameOutlinesKeepTheDrawnShape) {
    load("[[" + rectJson(8, 8, 40, 40) + "],[" + rectJson(8, 8, 40, 40) + "],[" + rectJson(8, 8, 40, 41) + "]]");
    const std::vector<uint8_t> first = drawFrame(0);
    Shape* drawn = mMask->getDrawableShape()->getContentShape();
    EXPECT_EQ(drawn, mMask->shapeData()[0]);
    EXPECT_EQ(drawFrame(1), first);
    EXPECT_EQ(mMask->getDrawableShape()->getContentShape(), drawn);
    drawFrame(2);
    EXPECT_EQ(mMask->getDrawableShape()->getContentShape(), mMask->shapeData()[2]);
}

TEST_F(MaskRenderTest, DataFileSelectsFramesFromItsIndex) {
    qvtest::TemplateFolder folder("mask");
    ASSERT_TRUE(folder.writeConfigFromFixture("templates/ordinary/config.json"));
    // First frame 3; frames 3, 4 and 5 keep the left, middle and right strip.
    std::string data = "{\"index\":3,\"data\":[[" + rectJson(0, 0, 20, 64) + "],[" +
                       rectJson(22, 0, 20, 64) + "],[" + rectJson(44, 0, 20, 64) + "]]}";
    ASSERT_TRUE(folder.writeFile("datas/mask.json", data));
    Config config(folder.path());
    load("\"mask.json\"", &config);
    EXPECT_EQ(mMask->firstFrame(), 3);
    ASSERT_EQ(mMask->shapeData().size(), 3u);

    // Before the first frame: the first shape; past the end: the last.
    struct Case {
        long long frame;
        int strip;
    } cases[] = {{0, 0}, {3, 0}, {4, 1}, {5, 2}, {6, 2}, {100, 2}};
    const int centres[] = {10, 32, 54};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        std::vector<uint8_t> out = drawFrame(c.frame);
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(alphaAt(out, centres[s], 40), s == c.strip ? 255 : 0) << "strip " << s;
    }
}

TEST_F(MaskRenderTest, PackedDataFileGivesTheSamePixels) {
    qvtest::TemplateFolder folder("mask");
    ASSERT_TRUE(folder.writeConfigFromFixture("templates/ordinary/config.json"));
    std::string data = "{\"data\":[[" + rectJson(10, 6, 30, 40) + "]]}";
    ASSERT_TRUE(folder.writeFile("plain/mask.json", data));
    ASSERT_TRUE(folder.writeFile("datas/plain.json", data));
    FileCodec packer(kFileCodecPackV1);
    ASSERT_TRUE(packer.createPack(folder.file("plain"), "mask.json", folder.file("datas/packed.json")));
    ASSERT_EQ(FileCodec::getFileCodecVersion(folder.file("datas/packed.json")), kFileCodecPackV1);

    Config config(folder.path());
    load("\"plain.json\"", &config);
    std::vector<uint8_t> plain = drawFrame(0);
    makeScene(100);
    load("\"packed.json\"", &config);
    ASSERT_EQ(mMask->shapeData().size(), 1u);
    std::vector<uint8_t> packed = drawFrame(0);
    EXPECT_EQ(plain, packed);
    EXPECT_EQ(alphaAt(packed, 20, 20), 255);
}

TEST_F(MaskRenderTest, MissingOrUnusableDataFileDrawsNothing) {
    qvtest::TemplateFolder folder("mask");
    ASSERT_TRUE(folder.writeConfigFromFixture("templates/ordinary/config.json"));
    ASSERT_TRUE(folder.writeFile("datas/nodata.json", "{\"index\":2}"));
    ASSERT_TRUE(folder.writeFile("datas/broken.json", "{\"data\":[[ "));
    ASSERT_TRUE(folder.writeFile("datas/float.json", "{\"index\":3.0,\"data\":[[]]}"));
    Config config(folder.path());
    for (const char* name : {"\"missing.json\"", "\"nodata.json\"", "\"broken.json\""}) {
        SCOPED_TRACE(name);
        makeScene(100);
        load(name, &config);
        EXPECT_TRUE(mMask->shapeData().empty());
        std::vector<uint8_t> out = drawFrame(0);
        for (uint8_t v : out) ASSERT_EQ(v, 0);
    }
    makeScene(100);
    load("\"float.json\"", &config);
    EXPECT_EQ(mMask->firstFrame(), 0);
    EXPECT_EQ(mMask->shapeData().size(), 1u);
}

TEST_F(MaskRenderTest, OtherJsonTypesChangeNothing) {
    for (const char* json : {"3", "{\"data\":[]}", "null", "true"}) {
        load(json);
        EXPECT_TRUE(mMask->shapeData().empty()) << json;
    }
    // A string without a template is refused.
    load("\"mask.json\"");
    EXPECT_TRUE(mMask->shapeData().empty());
}

TEST_F(MaskRenderTest, ResolutionRatioScalesShapesAtLoadAndHalvesTheTarget) {
    makeScene(50);
    load("[[" + rectJson(8, 4, 48, 24) + "]]");
    ASSERT_EQ(mMask->shapeData().size(), 1u);
    Rect box = mMask->shapeData()[0]->getBbox();
    EXPECT_TRUE(box == Rect(4, 2, 24, 12));
    EXPECT_EQ(mMask->width(true), kSize / 2);
    std::vector<uint8_t> out = drawFrame(0, kSize / 2);
    ASSERT_NE(mMask->getDestination(), nullptr);
    EXPECT_EQ(mMask->getDestination()->width(), kSize / 2);
    EXPECT_EQ(mMask->getStencilBuffer()->width(), kSize / 2);
    EXPECT_EQ(alphaAt(out, 10, 6, kSize / 2), 255);
    EXPECT_EQ(alphaAt(out, 10, 20, kSize / 2), 0);
    // A later change of the ratio does not scale the loaded shapes again.
    mManager->settings().setResolutionRatio(100);
    EXPECT_TRUE(mMask->shapeData()[0]->getBbox() == Rect(4, 2, 24, 12));
}

TEST_F(MaskRenderTest, ResizeRetakesStencilAndTargetButKeepsTheProjection) {
    load("[[" + rectJson(8, 4, 48, 24) + "]]");
    drawFrame(0);
    StencilBuffer* first = mMask->getStencilBuffer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), kSize);
    Mat4 projection = mMask->getDrawableShape()->getMVPTransform();
    mLayer->setWidth(32);
    mLayer->setHeight(32);
    drawFrame(1, 32);
    ASSERT_NE(mMask->getStencilBuffer(), nullptr);
    EXPECT_EQ(mMask->getStencilBuffer()->width(), 32);
    EXPECT_EQ(mMask->getDestination()->width(), 32);
    EXPECT_TRUE(mMask->getDrawableShape()->getMVPTransform() == projection);
    // unprepare gives the buffer up; the next frame takes a new one.
    mMask->unprepare();
    EXPECT_EQ(mMask->getStencilBuffer(), nullptr);
    EXPECT_EQ(mMask->getDestination(), nullptr);
    drawFrame(2, 32);
    EXPECT_NE(mMask->getStencilBuffer(), nullptr);
}

TEST_F(MaskRenderTest, StencilHandOffLimitsALaterDrawToTheMask) {
    for (bool inverse : {false, true}) {
        SCOPED_TRACE(inverse);
        makeScene(100);
        load("[[" + rectJson(8, 4, 48, 24) + "]]");
        mMask->setShapeInverse(inverse);
        drawFrame(0);
        StencilBuffer* stencil = mMask->getStencilBuffer();
        ASSERT_NE(stencil, nullptr);

        // A second target shares the mask's stencil buffer and paints only
        // where the stencil holds 0xFF.
        GLRenderDestination target(kSize, kSize);
        target.bindDestination();
        target.setAttachment(GL_STENCIL_ATTACHMENT, stencil->id(), false);
        gl()->glClearColor(0, 0, 0, 0);
        gl()->glClear(GL_COLOR_BUFFER_BIT);
        gl()->glEnable(GL_STENCIL_TEST);
        gl()->glStencilFunc(GL_EQUAL, 0xFF, 0xFF);
        gl()->glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        // glClear ignores the stencil test: a full-target quad goes through it.
        drawFullQuad();
        gl()->glDisable(GL_STENCIL_TEST);
        std::vector<uint8_t> out = readPixels(0, 0, kSize, kSize);
        target.removeAttachment(GL_STENCIL_ATTACHMENT);
        Rgba painted = {0, 255, 0, 255}, empty = {0, 0, 0, 0};
        EXPECT_TRUE(shapePixel(out, 30, 16, inverse ? empty : painted));
        EXPECT_TRUE(shapePixel(out, 30, 50, inverse ? painted : empty));
        EXPECT_TRUE(shapePixel(out, 2, 16, inverse ? painted : empty));
    }
}

TEST_F(MaskRenderTest, CopyDuplicatesShapesAndFlags) {
    load("[[" + rectJson(8, 4, 48, 24) + "],[" + rectJson(0, 0, 10, 10) + "]]");
    mMask->setShapeInverse(true);
    mMask->setEnable(false);
    MaskRender copy(*mMask);
    ASSERT_EQ(copy.shapeData().size(), 2u);
    EXPECT_NE(copy.shapeData()[0], mMask->shapeData()[0]);
    EXPECT_TRUE(copy.shapeData()[0]->getBbox() == mMask->shapeData()[0]->getBbox());
    EXPECT_TRUE(copy.isShapeInverse());
    EXPECT_FALSE(copy.isEnable());
    EXPECT_EQ(copy.parent(), mLayer.get());
    EXPECT_NE(copy.getDrawableShape(), mMask->getDrawableShape());

    std::unique_ptr<Shape> one(Shape::createRect(1, 1, 5, 5));
    copy.setShapeData({one.get()});
    ASSERT_EQ(copy.shapeData().size(), 1u);
    EXPECT_NE(copy.shapeData()[0], one.get());
    EXPECT_EQ(copy.firstFrame(), 0);
}

}  // namespace
