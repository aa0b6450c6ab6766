// Halftone, brick and engraving effects on small pictures: brick grid and rim
// shading across output scales, halftone dots by luminance with and without
// background, and the engraving's paper-only threshold and unscaled origin.
#include <gtest/gtest.h>

#include <string>

#include "EffectTestHarness.h"
#include "IndexedParams.h"
#include "effects/HalfTone.h"
#include "effects/Lego.h"
#include "effects/MoneyFilter.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::indexedParam;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

using qvtest::kBlack;
using qvtest::kGrey;
using qvtest::kRed;
using qvtest::kWhite;

std::string effect(const std::string& name, const std::string& params) {
    return R"({"name":")" + name + R"(","data":[)" + params + "]}";
}

class HalftoneBrickEngravingTest : public qvtest::EffectTestHarness {
protected:
    Picture run(const std::string& json, const Picture& input, int scale = 100, bool flagged = false) {
        makeLayer(input.width, input.height, scale);
        mEffect = addEffect(json);
        EXPECT_NE(mEffect, nullptr);
        const Picture out = drawLayer(upload(input, flagged), 0);
        EXPECT_TRUE(glStateIsClean());
        return out;
    }
    RenderEffect* mEffect = nullptr;
};

TEST_F(HalftoneBrickEngravingTest, BrickGridAndRims) {
    const Picture out = run(effect("VE_Lego", indexedParam(1, "20")), Picture::solid(200, 100, kGrey));
    auto* lego = dynamic_cast<Lego*>(mEffect);
    ASSERT_NE(lego, nullptr);
    EXPECT_EQ(lego->gridRes().x, 10);
    EXPECT_EQ(lego->gridRes().y, 5);
    EXPECT_TRUE(near(out.at(2, 2), kGrey, 1)) << "flat part of a brick keeps its colour";
    EXPECT_TRUE(near(out.at(19, 2), Rgba{113, 113, 113, 255}, 2)) << "right rim is darker";
    EXPECT_TRUE(near(out.at(22, 2), kGrey, 1)) << "the next brick starts flat again";
}

TEST_F(HalftoneBrickEngravingTest, BrickTakesTheColourOfItsCorner) {
    Picture in = Picture::solid(40, 20, kBlack);
    in.set(0, 0, kRed);  // top-left corner of the first brick in picture order
    in.set(0, 19, kWhite);
    const Picture out = run(effect("VE_Lego", indexedParam(1, "10")), in);
    // Bricks sample their corner of smallest texture coordinates: the bottom
    // row of the picture, as the layer's texture holds it bottom row first.
    EXPECT_TRUE(near(out.at(2, 17), kWhite, 1)) << "bottom-left brick is white";
    EXPECT_TRUE(near(out.at(2, 2), kBlack, 1)) << "the red pixel is not a brick corner";
}

TEST_F(HalftoneBrickEngravingTest, BrickGridAtHalfScale) {
    const struct {
        const char* params;
        int x, y;
    } cases[] = {
        {"20", 10, 5},   // the brick scales with the layer
        {"", 20, 10},    // missing: 10 layer pixels, 5 output pixels
        {"1", 100, 50},  // scales to 0: counts as 1
        {"0", 100, 50}, {"-7", 100, 50},
    };
    for (const auto& c : cases) {
        const std::string params = *c.params ? indexedParam(1, c.params) : "";
        const Picture out = run(effect("VE_Lego", params), Picture::solid(200, 100, kGrey), 50);
        auto* lego = dynamic_cast<Lego*>(mEffect);
        ASSERT_NE(lego, nullptr);
        EXPECT_EQ(lego->gridRes().x, c.x) << c.params;
        EXPECT_EQ(lego->gridRes().y, c.y) << c.params;
        EXPECT_EQ(out.width, 100);
        EXPECT_EQ(out.at(50, 25)[3], 255) << c.params;
    }
}

// Dots of 20 pixels by luminance, red foreground, full range.
std::string halftone(bool hideBackground, const std::string& extra = "") {
    return effect("VE_Half_Tone", indexedParam(1, "20") + "," + indexedParam(2, "0") + "," +
                                      indexedParam(4, "[1,0,0,1]", 6) + "," +
                                      indexedParam(6, hideBackground ? "1" : "0") + "," + indexedParam(7, "1") + "," +
                                      indexedParam(8, "100") + extra);
}

TEST_F(HalftoneBrickEngravingTest, HalftoneDotsOnHiddenBackground) {
    const Picture out = run(halftone(true), Picture::solid(100, 100, kGrey));
    EXPECT_EQ(out.at(10, 10), kRed) << "dot centre";
    EXPECT_EQ(out.at(50, 50), kRed) << "dot centre";
    EXPECT_EQ(out.at(0, 0)[3], 0) << "between dots";
    EXPECT_EQ(out.at(40, 40)[3], 0) << "between dots";
    // Grey 128 gives dots of radius 0.498 * 0.6 * 20, about 6 pixels.
    EXPECT_EQ(out.at(14, 10), kRed);
    EXPECT_EQ(out.at(17, 10)[3], 0);
}

TEST_F(HalftoneBrickEngravingTest, HalftoneDotsOnBackground) {
    const Picture out = run(halftone(false), Picture::solid(100, 100, kGrey));
    EXPECT_EQ(out.at(10, 10), kRed);
    EXPECT_EQ(out.at(0, 0), kWhite) << "the default background";
    EXPECT_EQ(out.at(40, 40), kWhite);
    const Picture blue = run(halftone(false, "," + indexedParam(5, "[0,0,1,1]", 6)), Picture::solid(100, 100, kGrey));
    EXPECT_EQ(blue.at(40, 40), (Rgba{0, 0, 255, 255}));
}

TEST_F(HalftoneBrickEngravingTest, HalftoneWeights) {
    const struct {
        const char* what;
        Rgba input;
        std::string extra;
        bool dot;
    } cases[] = {
        {"black: weight 1 counts as 0", kBlack, "", false},
        {"white: weight 0", kWhite, "", false},
        {"inverted white: weight 1 counts as 0", kWhite, "," + indexedParam(9, "1"), false},
        {"inverted grey", kGrey, "," + indexedParam(9, "1"), true},
        {"red channel of grey", kGrey, "," + indexedParam(7, "2"), true},
        {"blue channel of red: weight 1", kRed, "," + indexedParam(7, "4"), false},
        {"green channel of red inverted: weight 0", kRed, "," + indexedParam(7, "3") + "," + indexedParam(9, "1"),
         false},
        {"channel 9 reads luminance", kGrey, "," + indexedParam(7, "9"), true},
        {"range 40: weight 0.498 is below 0.6", kGrey, "," + indexedParam(8, "40"), false},
    };
    for (const auto& c : cases) {
        // Later parameters with the same index do not replace earlier ones, so
        // the extra ones go first.
        std::string json = halftone(true);
        if (!c.extra.empty()) json.replace(json.find("\"data\":[") + 8, 0, c.extra.substr(1) + ",");
        const Picture out = run(json, Picture::solid(100, 100, c.input));
        EXPECT_EQ(out.at(50, 50)[3], c.dot ? 255 : 0) << c.what;
    }
}

TEST_F(HalftoneBrickEngravingTest, HalftoneDefaultsAndCopy) {
    makeLayer(20, 20);
    auto* ht = dynamic_cast<HalfTone*>(addEffect(effect("VE_Half_Tone", "")));
    ASSERT_NE(ht, nullptr);
    ht->prepareForFrame(0);
    EXPECT_EQ(ht->dotSize(), 10.0f);
    EXPECT_EQ(ht->affectChannel(), 0);
    EXPECT_EQ(ht->affectRange(), 0.0f);
    RenderLayer copy(*layer());
    ASSERT_EQ(copy.numEffects(), 1u);
    EXPECT_EQ(copy.getEffectByIndex(0)->matchName(), "VE_Half_Tone");
}

TEST_F(HalftoneBrickEngravingTest, HalftoneOriginScales) {
    // The same origin in layer pixels moves the dots to the same place of the
    // picture at full and half output scale.
    const std::string json = halftone(true, "," + indexedParam(3, "[10,10]", 3));
    const Picture full = run(json, Picture::solid(100, 100, kGrey));
    EXPECT_EQ(full.at(20, 20)[3], 255) << "the dot moved 10 pixels right and up";
    EXPECT_EQ(full.at(10, 10)[3], 0);
    const Picture half = run(json, Picture::solid(100, 100, kGrey), 50);
    EXPECT_EQ(half.at(10, 10)[3], 255);
    EXPECT_EQ(half.at(5, 5)[3], 0);
}

TEST_F(HalftoneBrickEngravingTest, EngravingThresholdZeroDrawsOnlyPaper) {
    Picture in = Picture::solid(40, 40, Rgba{40, 90, 200, 255});
    in.setRow(0, Rgba{10, 10, 10, 128});
    const Picture out = run(effect("VE_Money_Filter", indexedParam(3, "0")), in);
    for (int y : {0, 10, 25})
        for (int x : {0, 7, 33}) {
            const Rgba want{255, 255, 255, uint8_t(y == 0 ? 128 : 255)};
            EXPECT_TRUE(near(out.at(x, y), want, 1)) << x << "," << y;
        }
}

TEST_F(HalftoneBrickEngravingTest, EngravingDrawsLinesOnMidGrey) {
    // Grey 140 posterises to luma 0.5: the three thinnest line layers.
    const Picture out = run(effect("VE_Money_Filter", indexedParam(3, "100") + "," + indexedParam(4, "[0,0,1,1]", 6)),
                            Picture::solid(60, 60, Rgba{140, 140, 140, 255}));
    int ink = 0, paper = 0;
    for (int x = 0; x < 60; ++x) {
        const Rgba p = out.at(x, 30);
        if (p[2] > 200 && p[0] < 120) ++ink;
        if (p[0] > 240 && p[1] > 240) ++paper;
    }
    EXPECT_GT(ink, 0) << "blue lines";
    EXPECT_GT(paper, 0) << "white paper between the lines";
}

TEST_F(HalftoneBrickEngravingTest, EngravingOriginIsNotScaled) {
    // The first column that differs from the pattern without origin sits at
    // the same output pixel at both scales: the origin moves output pixels.
    auto pattern = [&](const std::string& origin, int scale) {
        std::string params = indexedParam(3, "100") + "," + indexedParam(4, "[0,0,0,1]", 6);
        if (!origin.empty()) params += "," + indexedParam(6, origin, 3);
        return run(effect("VE_Money_Filter", params), Picture::solid(80, 80, kBlack), scale);
    };
    for (int scale : {100, 50}) {
        const Picture plain = pattern("", scale);
        const Picture moved = pattern("[0,3]", scale);
        const int h = plain.height;
        // Shifting by 3 output pixels down in texture space: row y of the
        // moved picture equals row y - 3 of the plain one (rows top first
        // run the other way).
        int same = 0, total = 0;
        for (int y = 10; y < h - 10; ++y)
            for (int x = 5; x < plain.width - 5; ++x) {
                ++total;
                if (near(moved.at(x, y), plain.at(x, y + 3), 2)) ++same;
            }
        EXPECT_GT(same, total * 95 / 100) << "scale " << scale;
    }
}

}  // namespace
