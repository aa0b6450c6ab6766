// The enlarging warps drawn on llvmpipe: the Bezier mesh against the input and
// a raised edge, motion tiles with and without mirroring, and reflections with
// their fade, blur, empty areas and blend styles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "EffectTestHarness.h"
#include "effects/BezierWarpEffect.h"
#include "effects/MotionTileEffect.h"
#include "effects/Reflect.h"

using namespace Quorvane::Core;
using namespace qvtest;

namespace {

// Handles at the thirds of a 100 x 100 layer's edges; the two top handles at `topY`.
std::string bezierRow(float topY) {
    // The twelve points run clockwise from the top-left corner, with two handles between each pair
    // of corners. Handles at 33.3 and 66.7 on a straight edge make its cubic advance evenly, so
    // only a `topY` other than 0 bends the picture.
    const float t = 100.0f / 3, u = 200.0f / 3;
    char text[512];
    snprintf(text, sizeof(text),
             R"({"data": {"corner": [0, 0, %g, %g, %g, %g, 100, 0, 100, %g, 100, %g, 100, 100, %g, 100, %g, 100, 0,
             100, 0, %g, 0, %g]}})",
             t, topY, u, topY, t, u, u, t, u, t);
    return text;
}

class EnlargingWarpsGLTest : public EffectTestHarness {};

TEST_F(EnlargingWarpsGLTest, BezierThirdsKeepThePictureAndRaisedHandlesGrowIt) {
    makeLayer(100, 100);
    BezierWarpEffect* warp = add<BezierWarpEffect>(bezierRow(0));
    mLayer->draw(upload(Picture::quadrants(100, 100)), 0);
    Picture out = output(warp);
    ASSERT_EQ(out.width, 100);
    ASSERT_EQ(out.height, 100);
    // The outer 3 pixels and the columns and rows 49 to 51 at the quadrant seams are left out,
    // since filtering may mix colours there.
    for (int y = 3; y < 97; ++y)
        for (int x = 3; x < 97; ++x) {
            if (std::abs(x - 50) < 2 || std::abs(y - 50) < 2) continue;
            ASSERT_TRUE(colourNear(out.at(x, y), quadrant((x + 0.5) / 100, (y + 0.5) / 100))) << x << ", " << y;
        }

    makeLayer(100, 100);
    // Handles at -30 do not lift the edge by 30: the cubic gives y = -90 s (1 - s), whose peak at
    // s = 0.5 is -22.5. Hence the offset of 22.5 and 122 whole rows out of 122.5.
    BezierWarpEffect* raised = add<BezierWarpEffect>(bezierRow(-30));
    mLayer->draw(upload(Picture::quadrants(100, 100)), 0);
    out = output(raised);
    const LayerSizeExtendData& d = mLayer->layerSizeExtendData();
    EXPECT_EQ(d.size, Vec2i(100, 122));
    EXPECT_NEAR(d.offset.y, 22.5f, 1e-4);
    EXPECT_EQ(d.offset.x, 0.0f);
    ASSERT_EQ(out.height, 122);
    // The top edge passes y = -18.9 at x = 30: below it the top-left colour, above it nothing.
    EXPECT_TRUE(colourNear(out.at(30, int(-10 + 22.5f)), kRed));
    EXPECT_EQ(out.at(30, int(-21 + 22.5f)), kClear);
}

TEST_F(EnlargingWarpsGLTest, MotionTilesRepeatAndMirror) {
    // The two rows differ only in the seventh value. Layer point (-75, 25) repeats to (25, 25),
    // the red quadrant, or mirrors to (75, 25), the green one.
    const struct {
        const char* row;
        Rgba left;  // target (25, 125): layer point (-75, 25)
    } cases[] = {
        {"[50, 50, 100, 100, 300, 300, 0, 0, 0]", kRed},
        {"[50, 50, 100, 100, 300, 300, 1, 0, 0]", kGreen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        makeLayer(100, 100);
        MotionTileEffect* tile = add<MotionTileEffect>(std::string(R"({"data": )") + c.row + "}");
        mLayer->draw(upload(Picture::quadrants(100, 100)), 0);
        const Picture out = output(tile);
        ASSERT_EQ(out.width, 300);
        ASSERT_EQ(out.height, 300);
        // A 300-wide target around a 100-wide layer leaves 100 on each side, so the layer's own
        // point (25, 25) is read at (125, 125).
        EXPECT_FLOAT_EQ(mLayer->getLayerLocalAETransform().m[12], -100);
        EXPECT_TRUE(colourNear(out.at(125, 125), kRed)) << "the layer's own area is unchanged";
        EXPECT_TRUE(colourNear(out.at(175, 175), kWhite));
        EXPECT_TRUE(colourNear(out.at(25, 125), c.left));
    }
    // Mirrored tiles with phase 0 meet edge to edge.
    makeLayer(100, 100);
    MotionTileEffect* mirrored = add<MotionTileEffect>(R"({"data": [50, 50, 100, 100, 300, 300, 1, 0, 0]})");
    mLayer->draw(upload(Picture::quadrants(100, 100)), 0);
    const Picture out = output(mirrored);
    // Column 99 ends the left tile and column 100 starts the layer. Mirrored, both show the
    // layer's first column, so they must be equal without tolerance.
    for (int y : {30, 120, 260}) EXPECT_EQ(out.at(99, y), out.at(100, y)) << y;
    for (int x : {30, 120, 260}) EXPECT_EQ(out.at(x, 199), out.at(x, 200)) << x;
}

// The 1, 0, 0, 1 in the middle is the reflection's tint: a white layer reflects as red, which
// tells reflection and layer apart.
std::string reflectRow(float floorY, float falloff, float blurAmount, int style) {
    char text[256];
    snprintf(text, sizeof(text), R"({"data": [0, %g, 0, 100, %g, 0, 1, 0, 0, 1, 100, 1, %g, 0, 0.5, %d]})", floorY,
             falloff, blurAmount, style);
    return text;
}

TEST_F(EnlargingWarpsGLTest, ReflectionFadesUnderTheFloor) {
    const GLTexture white = upload(Picture::solid(100, 100, kWhite));
    makeLayer(100, 100);
    Reflect* reflect = add<Reflect>(reflectRow(100, 0.5f, 0, 1));
    mLayer->draw(white, 0);
    Picture out = output(reflect);
    ASSERT_EQ(out.width, 100);
    ASSERT_EQ(out.height, 200);
    // The colour stays full red while alpha alone falls, so the pixels read are not premultiplied.
    // At y = 110 the expected alpha is 255 * (1 - 0.105) = 228, at y = 195 about 11.
    for (int y : {110, 150, 195}) {
        const Rgba px = out.at(50, y);
        EXPECT_EQ(px[0], 255) << y;
        EXPECT_EQ(px[1], 0) << y;
        EXPECT_EQ(px[2], 0) << y;
        EXPECT_NEAR(px[3], 255.0 * (1.0 - (y + 0.5 - 100) / 100.0), 3) << y;
    }
    EXPECT_EQ(out.at(50, 50), kWhite);

    // Falloff 1 keeps the reflection at full strength (no NaN) up to its end.
    makeLayer(100, 100);
    reflect = add<Reflect>(reflectRow(100, 1.0f, 0, 1));
    mLayer->draw(white, 0);
    out = output(reflect);
    EXPECT_EQ(out.at(50, 150), kRed);
    EXPECT_EQ(out.at(50, 195), kRed);

    // Style 3 leaves only the reflection.
    makeLayer(100, 100);
    reflect = add<Reflect>(reflectRow(100, 0.5f, 0, 3));
    mLayer->draw(white, 0);
    out = output(reflect);
    EXPECT_EQ(out.at(50, 50), kClear);
    EXPECT_EQ(out.at(50, 110)[0], 255);
}

TEST_F(EnlargingWarpsGLTest, BlendStylesOverTheReflection) {
    // Floor at mid-height: the reflection of the upper half covers the lower half.
    const GLTexture white = upload(Picture::solid(100, 100, kWhite));
    // Style 1 shows the reflection over the layer, style 2 the layer over the reflection. Falloff
    // 1 keeps the reflection opaque, so no mixed colour is expected.
    const struct {
        int style;
        Rgba lowerHalf;
    } cases[] = {{1, kRed}, {2, kWhite}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        makeLayer(100, 100);
        Reflect* reflect = add<Reflect>(reflectRow(50, 1.0f, 0, c.style));
        mLayer->draw(white, 0);
        const Picture out = output(reflect);
        ASSERT_EQ(out.height, 100);
        EXPECT_TRUE(colourNear(out.at(50, 75), c.lowerHalf));
        EXPECT_EQ(out.at(50, 25), kWhite);
    }
}

TEST_F(EnlargingWarpsGLTest, BlurredReflectionKeepsItsColour) {
    // Opaque black layer: the blurred reflection must stay black wherever it is partly transparent.
    const GLTexture black = upload(Picture::solid(100, 100, kBlack));
    makeLayer(100, 100);
    // The row is written out because its tint is 1, 1, 1, 1, which reflectRow() cannot give.
    Reflect* reflect = add<Reflect>(
        R"({"data": [0, 100, 0, 100, 0.5, 0, 1, 1, 1, 1, 100, 1, 20, 0, 0.5, 1]})");
    mLayer->draw(black, 0);
    const Picture out = output(reflect);
    const LayerSizeExtendData& d = mLayer->layerSizeExtendData();
    // The blur adds a margin of 40 on each side: 100 + 80 columns, and 200 + 80 rows for layer and
    // reflection.
    ASSERT_EQ(d.offset, Vec2(40, 40));
    ASSERT_EQ(out.width, 180);
    ASSERT_EQ(out.height, 280);
    EXPECT_EQ(out.at(5, 5), (Rgba{255, 255, 255, 0})) << "empty areas of a blurred reflection";
    int partial = 0;
    // The layer ends at target row 40 + 100 = 140, so a scan from 141 meets only the reflection
    // and its soft rim.
    for (int y = 141; y < 275; y += 3)
        for (int x = 1; x < 179; x += 3) {
            const Rgba px = out.at(x, y);
            if (px[3] == 0 || px[3] == 255) continue;
            ++partial;
            ASSERT_LE(px[0], 3) << x << ", " << y;
            ASSERT_LE(px[1], 3) << x << ", " << y;
            ASSERT_LE(px[2], 3) << x << ", " << y;
        }
    // Without soft pixels the loop would check nothing and still pass.
    EXPECT_GT(partial, 0);
    EXPECT_EQ(out.at(90, 90), (Rgba{0, 0, 0, 255})) << "the layer itself";
}

}  // namespace
