// The directional (motion) blur on real frames: growth of the layer, the
// size warning, layers that never grow, length 0 as a copy, the profile at
// two output scales, upright output for flagged input.
#include <gtest/gtest.h>

#include <string>

#include "EffectTestHarness.h"
#include "effects/DirectionalBlurEffect.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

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
    EXPECT_NE(log.find("(ADBE Motion Blur extended size:[4120, 220], Origin Size:[4000, 100]).It is not "
                       "recommended that the material size exceed 4096."),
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

}  // namespace
