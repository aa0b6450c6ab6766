// Levels and the edge choker on llvmpipe: the levels formula per channel and
// its guarded degenerate values, the choker's squared alpha, its erosion
// radius at two output scales, and its clip window.
#include <gtest/gtest.h>

#include <string>

#include "EffectTestHarness.h"
#include "effects/EdgeChokerEffect.h"
#include "effects/LevelAdjustment.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

// The tests draw a solid or simple picture through one effect on a layer and compare the pixels
// read back.
class LevelsAndEdgeChokerTest : public qvtest::EffectTestHarness {
protected:
    // Builds the effect from a JSON object that holds nothing but its name, so it starts with its
    // default settings, then casts it to the class the test wants to configure. A failed cast
    // gives null, and EXPECT_NE does not end the test, so callers must return on null before using
    // the pointer.
    template <typename T>
    T* add(const char* name) {
        T* effect = dynamic_cast<T*>(addEffect(std::string(R"({"name":")") + name + R"("})"));
        EXPECT_NE(effect, nullptr) << name;
        return effect;
    }
};

// Opaque texels of row y.
int opaqueRun(const Picture& p, int y) {
    int n = 0;
    // Alpha must be exactly 255 to count, so a texel that is partly eroded is left out. The
    // counted texels need not be adjacent.
    for (int x = 0; x < p.width; ++x) n += p.at(x, y)[3] == 255;
    return n;
}

TEST_F(LevelsAndEdgeChokerTest, LevelsMapEachChannel) {
    // The arguments run input black, gamma, input white and, per channel, output black and output
    // white. With input 0.2 to 0.8, 51 (0.2) becomes 0, 204 (0.8) becomes 255 and 128 stays in the
    // middle. Gamma 2 takes the square root: 64 / 255 is 0.251, its root 0.501, which is 128.
    // Alpha passes through in all the cases.
    const struct {
        const char* what;
        void (*apply)(LevelAdjustment&);
        Rgba in, want;
    } cases[] = {
        {"defaults", [](LevelAdjustment&) {}, {51, 128, 204, 200}, {51, 128, 204, 200}},
        {"input range", [](LevelAdjustment& l) { l.set(0.2f, 1.0f, 0.8f); }, {51, 128, 204, 255}, {0, 128, 255, 255}},
        {"gamma 2", [](LevelAdjustment& l) { l.set(0.0f, 2.0f, 1.0f); }, {64, 0, 255, 90}, {128, 0, 255, 90}},
        {"red output", [](LevelAdjustment& l) { l.setRed(0.0f, 1.0f, 1.0f, 0.5f, 1.0f); }, {0, 0, 255, 255},
         {128, 0, 255, 255}},
        {"green input", [](LevelAdjustment& l) { l.setGreen(0.5f, 1.0f, 1.0f); }, {51, 51, 51, 255}, {51, 0, 51, 255}},
        {"blue all", [](LevelAdjustment& l) { l.setBlue(0.0f, 1.0f, 1.0f, 0.2f, 0.2f); }, {51, 51, 255, 255},
         {51, 51, 51, 255}},
        {"empty range, gamma 0", [](LevelAdjustment& l) { l.set(0.5f, 0.0f, 0.5f); }, {51, 204, 51, 255},
         {0, 255, 0, 255}},
    };
    for (const auto& c : cases) {
        makeLayer(4, 4);
        LevelAdjustment* levels = add<LevelAdjustment>("VE_Level_Adjustment");
        if (!levels) return;
        c.apply(*levels);
        EXPECT_FALSE(levels->hasAnimation());
        const Picture out = drawLayer(upload(Picture::solid(4, 4, c.in)), 0);
        // The tolerance of one level absorbs rounding to 8 bits.
        EXPECT_TRUE(near(out.at(2, 1), c.want, 1)) << c.what;
        EXPECT_TRUE(glStateIsClean()) << c.what;
    }
}

TEST_F(LevelsAndEdgeChokerTest, CopyKeepsLevels) {
    makeLayer(4, 4);
    LevelAdjustment* levels = add<LevelAdjustment>("VE_Level_Adjustment");
    if (!levels) return;
    levels->set(0.0f, 2.0f, 1.0f);
    // The copy is drawn directly instead of through the layer. With default levels 64 would stay
    // 64, so 128 shows that the gamma was copied.
    LevelAdjustment copy(*levels);
    EXPECT_TRUE(near(drawEffect(&copy, upload(Picture::solid(4, 4, {64, 64, 64, 255})), 0).at(0, 0),
                     Rgba{128, 128, 128, 255}, 1));
}

// The alpha is multiplied once by the smallest of its own and the circle's:
// over an even alpha a = 128 every width gives a * a / 255 = 64.
TEST_F(LevelsAndEdgeChokerTest, ChokerDefaultsSquareTheAlpha) {
    for (const float width : {0.0f, 1.0f, 2.0f}) {
        SCOPED_TRACE(width);
        makeLayer(8, 8);
        EdgeChokerEffect* choker = add<EdgeChokerEffect>("VE_EdgeChokerEffect");
        if (!choker) return;
        EXPECT_TRUE(choker->hasAnimation());
        // Width 0 in the list stands for leaving the effect's default width alone, not for setting
        // a width of zero.
        if (width > 0.0f) choker->setEdgeWidth(width);
        const Picture out = drawLayer(upload(Picture::solid(8, 8, {200, 100, 50, 128})), 0);
        // Texels 0 and 7 are corners, where the circle reaches past the picture, and 4 lies
        // inside. Colour must stay as it was while alpha drops from 128 to 64.
        for (const int at : {0, 4, 7}) EXPECT_TRUE(near(out.at(at, at), Rgba{200, 100, 50, 64}, 1)) << at;
        EXPECT_TRUE(glStateIsClean());
    }
}

TEST_F(LevelsAndEdgeChokerTest, ChokerErodesByTheConvertedWidth) {
    // A square of half the layer in its middle; width 5 composition pixels.
    const struct {
        // At scale 100 the square spans 10 to 30, and losing 5 pixels on both sides leaves 10. At
        // scale 50 the target is 20 pixels, the square spans 5 to 15 and the width becomes 2.5,
        // which leaves 5.
        int outputScale, target, core;
    } cases[] = {{100, 40, 10}, {50, 20, 5}};
    for (const auto& c : cases) {
        makeLayer(40, 40, c.outputScale);
        EdgeChokerEffect* choker = add<EdgeChokerEffect>("VE_EdgeChokerEffect");
        if (!choker) return;
        choker->setEdgeWidth(5.0f);
        Picture in = Picture::solid(c.target, c.target, {255, 255, 255, 0});
        for (int y = c.target / 4; y < c.target * 3 / 4; ++y)
            for (int x = c.target / 4; x < c.target * 3 / 4; ++x) in.set(x, y, {255, 255, 255, 255});
        const Picture out = drawLayer(upload(in), 0);
        // The reads below index the picture by the expected size, so a wrong size has to stop the
        // test here.
        ASSERT_EQ(out.width, c.target) << c.outputScale;
        const int mid = c.target / 2;
        EXPECT_NEAR(opaqueRun(out, mid), c.core, 1) << c.outputScale;
        // The row above measures erosion from left and right; this column measures it from top and
        // bottom.
        int column = 0;
        for (int y = 0; y < out.height; ++y) column += out.at(mid, y)[3] == 255;
        EXPECT_NEAR(column, c.core, 1) << c.outputScale;
        EXPECT_EQ(out.at(c.target / 4, c.target / 4)[3], 0) << "the square's corner is eaten";
        EXPECT_TRUE(glStateIsClean());
    }
}

TEST_F(LevelsAndEdgeChokerTest, ChokerKeepsAnOpaqueLayerOpaqueAndClips) {
    makeLayer(10, 10);
    EdgeChokerEffect* choker = add<EdgeChokerEffect>("VE_EdgeChokerEffect");
    if (!choker) return;
    choker->setEdgeWidth(3.0f);
    const GLTexture input = upload(Picture::solid(10, 10, {0, 255, 0, 255}));
    Picture out = drawLayer(input, 0);
    // Both border rows must be fully opaque, 10 texels each. If samples outside the picture
    // counted as transparent, these rows would be eroded.
    EXPECT_EQ(opaqueRun(out, 0) + opaqueRun(out, 9), 20) << "samples clamp to the border";

    // The first clip value acts on the bottom edge: 0.1 of 10 rows clears row 9 and leaves row 8
    // whole.
    choker->setClip(0.1f, 0.0f, 0.0f, 0.0f);
    out = drawLayer(input, 0);
    EXPECT_EQ(opaqueRun(out, 9), 0) << "bottom tenth cleared";
    EXPECT_EQ(opaqueRun(out, 8), 10);
    EXPECT_EQ(opaqueRun(out, 0), 10);
}

}  // namespace
