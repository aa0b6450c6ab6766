// The directional (motion) blur on real frames: growth of the layer, the
// size warning, layers that never grow, length 0 as a copy, the profile at
// two output scales, upright output for flagged input, a dot, lines and a
// block against the sampling rule computed here at short and chained lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "BlurReference.h"
#include "EffectTestHarness.h"
#include "effects/DirectionalBlurEffect.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

// The blur as the rule gives it: the grown picture, the source `length`
// pixels in from every side, each pixel the alpha-weighted mean of itself
// and, for i = 1 .. length, the points at +-(i - length / 2) along the
// direction, weighing 1 - |i / length - 1/2|.
Picture motionReference(const Picture& in, float direction, float length) {
    const int margin = static_cast<int>(std::round(length));
    Picture out = Picture::solid(in.width + 2 * margin, in.height + 2 * margin, {0, 0, 0, 0});
    const double angle = (direction - 270.0) * 0.017453292, dx = std::cos(angle), dy = -std::sin(angle);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const double px = x + 0.5 - margin, py = y + 0.5 - margin;
            std::array<double, 4> sum = qvtest::sampleBounded(in, px, py);
            double total = 1.0;
            for (int i = 1; i <= static_cast<int>(length); ++i) {
                const double percent = i / double(length) - 0.5, weight = 1.0 - std::fabs(percent);
                const double t = length * percent;
                for (double side : {1.0, -1.0}) {
                    const std::array<double, 4> s = qvtest::sampleBounded(in, px + side * t * dx, py + side * t * dy);
                    for (int k = 0; k < 4; ++k) sum[k] += weight * s[k];
                }
                total += 2 * weight;
            }
            out.set(x, y, qvtest::straightPixel(sum, total));
        }
    return out;
}

class DirectionalBlurTest : public qvtest::EffectTestHarness {
protected:
    RenderEffect* addBlur(const std::string& data) {
        return addEffect(R"({"name":"ADBE Motion Blur","data":)" + data + "}");
    }
    // Opaque white left half, transparent right half.
    static Picture edge(int w, int h) {
        Picture p = Picture::solid(w, h, {0, 0, 0, 0});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w / 2; ++x) p.set(x, y, {255, 255, 255, 255});
        return p;
    }
};

TEST_F(DirectionalBlurTest, GrowsTheLayerByItsLengthOnEverySide) {
    makeLayer(100, 50);
    RenderEffect* blur = addBlur("[90, 20]");
    ASSERT_NE(dynamic_cast<DirectionalBlurEffect*>(blur), nullptr);
    const Picture out = drawLayer(upload(Picture::solid(100, 50, {255, 0, 0, 255})), 0);
    EXPECT_EQ(out.width, 140);
    EXPECT_EQ(out.height, 90);
    const LayerSizeExtendData& d = layer()->layerSizeExtendData();
    EXPECT_EQ(d.size, Vec2i(140, 90));
    EXPECT_EQ(d.offset, Vec2(20, 20));
    EXPECT_TRUE(glStateIsClean());
    // The prediction for 3-D distances agrees.
    Mat4 matrix;
    EXPECT_EQ(layer()->calculateFinalSize(0, matrix).size, Vec2i(140, 90));
}

TEST_F(DirectionalBlurTest, WarnsAboutSizesPast4096AndStillGrows) {
    makeLayer(4000, 100);
    RenderEffect* blur = addBlur("[0, 60]");
    testing::internal::CaptureStdout();
    blur->prepareForFrame(0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(", effect ADBE Motion Blur: extended size [4120, 220] from [4000, 100]; a material size "
                       "over 4096 is not recommended"),
              std::string::npos)
        << log;
    EXPECT_EQ(layer()->layerSizeExtendData().size, Vec2i(4120, 220));
}

TEST_F(DirectionalBlurTest, CollapsedAndAdjustmentLayersNeverGrow) {
    for (long type : {kCollapseLayer, kAdjustmentLayer}) {
        makeLayer(100, 50);
        layer()->setLayerType(type, true);
        RenderEffect* blur = addBlur("[90, 20]");
        blur->prepareForFrame(0);
        LayerSizeExtendData d = layer()->layerSizeExtendData();
        d.size = d.lastSize = d.baseSize;
        EXPECT_FALSE(blur->willExtendLayerSize(d, 0)) << type;
        EXPECT_EQ(d.size, Vec2i(100, 50));
    }
}

TEST_F(DirectionalBlurTest, LengthZeroIsAnExactCopy) {
    makeLayer(8, 6);
    addBlur("[0, 0]");
    Picture in = Picture::solid(8, 6, {0, 0, 0, 0});
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            in.set(x, y, {uint8_t(x * 30 + 7), uint8_t(y * 40 + 3), uint8_t(200 - x * y), uint8_t(1 + x * 31 + y)});
    const Picture out = drawLayer(upload(in), 0);
    ASSERT_EQ(out.width, 8);
    EXPECT_EQ(out.rgba, in.rgba);
}

TEST_F(DirectionalBlurTest, ProfileFollowsTheOutputScaleAndPassesTheLayersEdge) {
    makeLayer(100, 20);
    addBlur("[90, 40]");
    const Picture full = drawLayer(upload(edge(100, 20)), 0);
    ASSERT_EQ(full.width, 180);

    makeLayer(100, 20, 50);
    addBlur("[90, 40]");
    const Picture half = drawLayer(upload(edge(50, 10)), 0);
    ASSERT_EQ(half.width, 90);
    for (int x = 0; x < 90; ++x)
        EXPECT_NEAR(half.at(x, 25)[3], full.at(2 * x, 50)[3], 15) << x;
    // The edge softens over half the length to either side; white stays white.
    EXPECT_GT(full.at(100, 50)[3], 0);
    EXPECT_LT(full.at(75, 50)[3], 255);
    EXPECT_EQ(full.at(125, 50)[3], 0);
    EXPECT_EQ(full.at(100, 50)[0], 255);

    makeLayer(100, 20);
    addBlur("[90, 40]");
    const Picture solid = drawLayer(upload(Picture::solid(100, 20, {255, 0, 0, 255})), 0);
    EXPECT_GT(solid.at(35, 50)[3], 0) << "past the layer's left edge at 40";
    EXPECT_EQ(solid.at(35, 50)[0], 255);
    EXPECT_EQ(solid.at(10, 50)[3], 0);
    EXPECT_EQ(solid.at(90, 35)[3], 0) << "a horizontal blur does not spread vertically (the layer starts at row 40)";
}

TEST_F(DirectionalBlurTest, FlaggedInputComesOutUpright) {
    const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    Picture picture = Picture::solid(16, 16, blue);
    for (int y = 0; y < 4; ++y) picture.setRow(y, red);
    for (bool flagged : {true, false}) {
        SCOPED_TRACE(flagged);
        makeLayer(16, 16);
        addBlur("[90, 4]");
        const Picture out = drawLayer(upload(picture, flagged), 0);
        ASSERT_EQ(out.height, 24);
        EXPECT_TRUE(near(out.at(12, 5), red, 1));
        EXPECT_TRUE(near(out.at(12, 18), blue, 1));
        EXPECT_TRUE(glStateIsClean());
    }
}

TEST_F(DirectionalBlurTest, ABoxOnClearBlackKeepsItsColourAndBlursSymmetrically) {
    // A white box on transparent black: read between a white and a clear
    // texel the colour stays white (no dark fringe), and the blur of the
    // centred box is the same turned half a turn, at short, fractional and
    // chained lengths, along and across the rows.
    Picture box = Picture::solid(40, 40, {0, 0, 0, 0});
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x) box.set(x, y, {255, 255, 255, 255});
    for (float length : {5.0f, 12.5f, 60.0f}) {
        for (float direction : {90.0f, 0.0f, 45.0f, 160.0f}) {
            SCOPED_TRACE(::testing::Message() << "length " << length << " direction " << direction);
            makeLayer(40, 40);
            addBlur("[" + std::to_string(direction) + ", " + std::to_string(length) + "]");
            const Picture out = drawLayer(upload(box, false, GL_LINEAR), 0);
            int fringe = 0, asymmetry = 0;
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x) {
                    const Rgba p = out.at(x, y), q = out.at(out.width - 1 - x, out.height - 1 - y);
                    if (p[3] > 0) fringe = std::max(fringe, 255 - std::min({p[0], p[1], p[2]}));
                    asymmetry = std::max(asymmetry, std::abs(p[3] - q[3]));
                }
            EXPECT_LE(fringe, 1);
            EXPECT_LE(asymmetry, 1);
            EXPECT_TRUE(glStateIsClean());
        }
    }
}

TEST_F(DirectionalBlurTest, ADotAndALineFollowTheRuleAtShortAndChainedLengths) {
    // Lengths up to 48 are one pass of every sample, longer ones a box read
    // at a few places (one pass of it, or a chain): within 3 levels of the
    // rule, with a single peak along the blur wherever the rule's own samples
    // give one.
    // Transparent texels carry the colour (as text pictures do), so filtering
    // between texels changes the alpha only.
    Picture dot = Picture::solid(40, 40, {255, 255, 255, 0});
    dot.set(20, 20, {255, 255, 255, 255});
    Picture line = Picture::solid(40, 40, {255, 255, 255, 0});
    for (int y = 6; y < 34; ++y) line.set(19, y, {255, 255, 255, 255});
    // A line along the 45 degree blur.
    Picture diagonal = Picture::solid(40, 40, {255, 255, 255, 0});
    for (int i = 6; i < 34; ++i) diagonal.set(i, 39 - i, {255, 255, 255, 255});
    // A block whose edges the blur crosses.
    Picture block = Picture::solid(40, 40, {255, 255, 255, 0});
    for (int y = 4; y < 36; ++y)
        for (int x = 4; x < 36; ++x) block.set(x, y, {255, 255, 255, 255});
    for (float length : {5.0f, 12.5f, 48.0f, 49.0f, 50.0f, 56.0f, 63.0f, 64.0f, 101.0f, 150.0f, 200.0f}) {
        for (float direction : {90.0f, 45.0f, 160.0f}) {
            for (const Picture* input : {&dot, &line, &diagonal, &block}) {
                SCOPED_TRACE(::testing::Message() << "length " << length << " direction " << direction
                                                  << (input == &dot ? " dot" : input == &line ? " line"
                                                      : input == &diagonal ? " diagonal" : " block"));
                makeLayer(40, 40);
                addBlur("[" + std::to_string(direction) + ", " + std::to_string(length) + "]");
                const Picture out = drawLayer(upload(*input, false, GL_LINEAR), 0);
                const Picture want = motionReference(*input, direction, length);
                ASSERT_EQ(out.width, want.width);
                int x = 0, y = 0;
                EXPECT_LE(qvtest::largestPremultipliedDifference(out, want, &x, &y), 3) << "at " << x << ", " << y;
                if (input == &dot) {
                    const int c = 20 + static_cast<int>(std::round(length));
                    const double angle = (direction - 270.0) * 0.017453292;
                    const double dx = std::cos(angle), dy = -std::sin(angle);
                    if (qvtest::fallsAway(want, c, c, dx, dy, 3)) {
                        EXPECT_TRUE(qvtest::fallsAway(out, c, c, dx, dy, 3));
                    }
                }
                EXPECT_TRUE(glStateIsClean());
            }
        }
    }
}

}  // namespace
