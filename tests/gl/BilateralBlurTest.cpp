// The bilateral blur on real frames: against the direct window on the CPU,
// one-tap windows as copies, noise smoothed while edges stay, transparent texels lending no
// colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "BilateralReference.h"
#include "EffectTestHarness.h"
#include "ScriptFixture.h"
#include "TemplateFixture.h"
#include "TextFixtures.h"
#include "effects/BilateralBlurEffect.h"
#include "project/Config.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

class BilateralBlurTest : public qvtest::EffectTestHarness {
protected:
    // Grey 60 on the left half and 200 on the right, each with a +-6 level
    // pattern of noise.
    static Picture noisySplit(int w, int h) {
        Picture p = Picture::solid(w, h, {0, 0, 0, 255});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int noise = ((x * 7 + y * 13) % 5 - 2) * 3;
                const uint8_t v = uint8_t((x < w / 2 ? 60 : 200) + noise);
                p.set(x, y, {v, v, v, 255});
            }
        return p;
    }
    // Standard deviation of the red channel over columns [x0, x1).
    static double deviation(const Picture& p, int x0, int x1) {
        double sum = 0, sq = 0;
        int n = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = x0; x < x1; ++x) {
                const double v = p.at(x, y)[0];
                sum += v;
                sq += v * v;
                ++n;
            }
        const double mean = sum / n;
        return std::sqrt(sq / n - mean * mean);
    }
};

TEST_F(BilateralBlurTest, MatchesTheDirectWindowAtSmallMiddleAndLargeSizes) {
    // Two tones with a soft gradient and +-4 levels of noise: the row and
    // column passes stay within a few levels of the full square window.
    const int w = 96, h = 48;
    Picture in = Picture::solid(w, h, {0, 0, 0, 255});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int noise = ((x * 7 + y * 13) % 3 - 1) * 4;
            const int base = (x < w / 2 ? 70 : 190) + x / 8;
            in.set(x, y, {uint8_t(base + noise), uint8_t(base / 2 + noise), uint8_t(40 + y), 255});
        }
    for (int size : {3, 25, 50}) {
        SCOPED_TRACE(size);
        makeLayer(w, h);
        addEffect(R"({"name":"VE_Bilateral_Blur","data":)" + std::to_string(size) + "}");
        const Picture out = drawLayer(upload(in), 0);
        const Picture reference = qvtest::bilateralReference(in, size, true);
        const int worst = qvtest::largestDifference(out, reference, 4);
        EXPECT_LE(worst, 3);
        EXPECT_TRUE(glStateIsClean());
    }
    EXPECT_NEAR(normpdf(0, 10), 0.039894f, 1e-7);
}

// A wide window reads one far pixel for every 8 of its window. On a portrait with
// skin, grain and hard edges that stays within 3 levels on average and 16 at
// most of reading every tap directly.
TEST_F(BilateralBlurTest, WideWindowsStayNearTheDirectWindowOnAPortrait) {
    const int w = 200, h = 160;
    const Picture in = qvtest::portrait(w, h);
    for (int size : {17, 25, 35, 50, 63}) {
        SCOPED_TRACE(size);
        Picture out[2];
        for (bool direct : {false, true}) {
            makeLayer(w, h);
            auto* blur = dynamic_cast<BilateralBlurEffect*>(
                addEffect(R"({"name":"VE_Bilateral_Blur","data":)" + std::to_string(size) + "}"));
            ASSERT_NE(blur, nullptr);
            blur->passes().setAlwaysDirect(direct);
            out[direct] = drawLayer(upload(in), 0);
            EXPECT_TRUE(glStateIsClean());
        }
        EXPECT_TRUE(qvtest::nearTheDirectWindow(out[0], out[1], 4, "bilateral " + std::to_string(size)));
    }
}

TEST_F(BilateralBlurTest, SmoothsNoiseAndKeepsTheEdge) {
    qvtest::TemplateFolder folder("bilateral");
    ASSERT_TRUE(folder.writeFile("datas/blur.json", "[0, 5]"));
    Config config("{}", folder.path());
    makeLayer(32, 16);
    RenderEffect* blur = addEffect(R"({"name":"VE_Bilateral_Blur","data":"blur.json"})", &config);
    EXPECT_TRUE(blur->hasAnimation());
    const Picture in = noisySplit(32, 16);
    const GLTexture input = upload(in);
    EXPECT_EQ(drawLayer(input, 0).rgba, in.rgba) << "blur 0 passes the picture through";
    const Picture out = drawLayer(input, 1);
    EXPECT_TRUE(glStateIsClean());
    EXPECT_LE(deviation(out, 2, 13), deviation(in, 2, 13) / 2);
    EXPECT_LE(deviation(out, 19, 30), deviation(in, 19, 30) / 2);
    for (int y = 0; y < 16; ++y) {
        EXPECT_NEAR(out.at(13, y)[0], in.at(13, y)[0], 8) << y;
        EXPECT_NEAR(out.at(18, y)[0], in.at(18, y)[0], 8) << y;
        // 3 px from the edge the other side is out of the 5 x 5 window's reach.
        EXPECT_LT(out.at(12, y)[0], 80) << y;
        EXPECT_GT(out.at(19, y)[0], 180) << y;
    }
}

TEST_F(BilateralBlurTest, OneTapWindowsAndNegativeValuesCopy) {
    const Picture in = noisySplit(16, 8);
    for (const char* data : {"1", "2", "-3", "0"}) {
        SCOPED_TRACE(data);
        makeLayer(16, 8);
        addEffect(std::string(R"({"name":"VE_Bilateral_Blur","data":)") + data + "}");
        EXPECT_EQ(drawLayer(upload(in), 0).rgba, in.rgba);
    }
}

TEST_F(BilateralBlurTest, ACloneOfASetBlurSmoothsLikeItsOriginal) {
    // No rows: the blur set on the original is all a clone can draw with.
    makeLayer(16, 8);
    auto* blur = dynamic_cast<BilateralBlurEffect*>(addEffect(R"({"name":"VE_Bilateral_Blur"})"));
    ASSERT_NE(blur, nullptr);
    blur->setBlurScale(5);
    const Picture in = noisySplit(16, 8);
    const GLTexture input = upload(in);
    const Picture original = drawLayer(input, 0);
    ASSERT_NE(original.rgba, in.rgba);
    RenderLayer copy(*layer());
    copy.layerSizeExtendData().baseSize = Vec2i(16, 8);
    auto* clone = dynamic_cast<BilateralBlurEffect*>(copy.getEffectByIndex(0));
    ASSERT_NE(clone, nullptr);
    EXPECT_FLOAT_EQ(clone->blur(), 5);
    EXPECT_TRUE(clone->rebuildPending());
    layer()->removeEffect(blur, true);
    copy.draw(input, 0);
    EXPECT_EQ(output(clone).rgba, original.rgba);
}

// A window past the cap is drawn at the cap with one warning per effect, not
// one per frame.
TEST_F(BilateralBlurTest, WindowPastTheCapWarnsOncePerEffect) {
    qvtest::TemplateFolder folder("bilateral_cap");
    ASSERT_TRUE(folder.writeFile("datas/blur.json", "[101, 103, 105, 107]"));
    Config config("{}", folder.path());
    const Picture in = noisySplit(16, 8);
    for (int effect = 0; effect < 2; ++effect) {
        SCOPED_TRACE(effect);
        makeLayer(16, 8);
        addEffect(R"({"name":"VE_Bilateral_Blur","data":"blur.json"})", &config);
        const GLTexture input = upload(in);
        const std::string log = qvtest::captureLog([&] {
            for (long long frame = 0; frame < 4; ++frame) drawLayer(input, frame);
        });
        EXPECT_EQ(qvtest::countOf(log, "Bilateral blur window"), 1) << log;
        EXPECT_NE(log.find("Bilateral blur window 101 is wider than 63 pixels; drawn at that width"), std::string::npos)
            << log;
    }
}

TEST_F(BilateralBlurTest, TransparentTexelsLendNoColour) {
    makeLayer(16, 8);
    addEffect(R"({"name":"VE_Bilateral_Blur","data":5})");
    Picture in = Picture::solid(16, 8, {255, 255, 255, 0});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) in.set(x, y, {242, 242, 242, 255});
    const Picture out = drawLayer(upload(in, true), 0);
    for (int y = 0; y < 8; ++y) EXPECT_TRUE(near(out.at(7, y), Rgba{242, 242, 242, 255}, 1)) << y;
}

}  // namespace
