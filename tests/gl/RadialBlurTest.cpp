// The radial blur on llvmpipe: pixels of every variant against the sampling
// rule computed here, straight colour kept through the blur, the defaults,
// the sign of the amount, the program rebuilt when the variant changes,
// quality values that would never finish or divide by zero, and a dot and a
// line against the rule with linear filtering at short and chained lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "BlurReference.h"
#include "EffectTestHarness.h"
#include "effects/CCRadialBlur.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

std::string param(int index, const std::string& type, const std::string& value) {
    return R"({"param_index":)" + std::to_string(index) + R"(,"type":)" + type + R"(,"frames":1,"value":)" +
           value + "}";
}

std::string blurEffect(int variant, float amount, float quality = 100, float cx = 32, float cy = 32) {
    return R"({"name":"CC Radial Blur","data":[)" + param(1, "5", std::to_string(variant)) + "," +
           param(2, "5", std::to_string(amount)) + "," + param(3, "5", std::to_string(quality)) + "," +
           param(4, "3", "[" + std::to_string(cx) + "," + std::to_string(cy) + "]") + "]}";
}

// A smooth opaque 64 x 64 gradient, so that a sample landing on the other
// side of a texel edge changes little.
Picture gradient() {
    Picture p = Picture::solid(64, 64, Rgba{0, 0, 0, 255});
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) p.set(x, y, Rgba{uint8_t(x * 4), uint8_t(y * 4), 128, 255});
    return p;
}

// The blurred pixel (x, y) as the rule gives it at quality 100 (one sample
// per pixel of blur); `sample(x, y)` reads a point in pixels, top row first,
// as premultiplied RGBA (transparent outside the picture).
template <typename Sample>
Rgba radialPixel(int variant, float amount, float cx, float cy, int x, int y, Sample sample) {
    const double px = x + 0.5, py = y + 0.5, dx = px - cx, dy = py - cy;
    std::array<double, 4> c = sample(px, py);
    double sum = 1.0;
    auto add = [&](double qx, double qy, double weight) {
        const std::array<double, 4> s = sample(qx, qy);
        for (int k = 0; k < 4; ++k) c[k] += weight * s[k];
        sum += weight;
    };
    const double blur = -amount;
    if (variant >= 1 && variant <= 3) {
        const double strength = std::fabs(blur) / (variant == 3 ? 400.0 : 200.0);
        const double len = std::hypot(dx, dy) * strength;
        for (double i = 1.0; i <= len; i += 1.0) {
            const double percent = i / len, ox = percent * dx * strength, oy = percent * dy * strength;
            add(px - ox, py - oy, variant == 2 ? 1.0 - percent : 1.0);
            if (variant == 3) add(px + ox, py + oy, 1.0);
        }
    } else if (variant >= 5 && variant <= 7) {
        const double radial = blur * 0.017453292519943, arc = std::fabs(std::hypot(dx, dy) * radial);
        for (double i = 1.0; variant == 6 ? i <= arc : i < arc; i += 1.0) {
            const double percent = i / arc;
            for (double sign : {1.0, -1.0}) {
                const double a = sign * radial * percent;
                add(cx + dx * std::cos(a) - dy * std::sin(a), cy + dx * std::sin(a) + dy * std::cos(a),
                    variant == 7 ? 1.0 - percent : 1.0);
                if (variant != 6) break;
            }
        }
    }
    return qvtest::straightPixel(c, sum);
}

// With nearest sampling, as a texture filtered by GL_NEAREST reads.
Rgba expected(const Picture& p, int variant, float amount, float cx, float cy, int x, int y) {
    return radialPixel(variant, amount, cx, cy, x, y, [&](double qx, double qy) {
        std::array<double, 4> out{0, 0, 0, 0};
        const double u = qx / p.width, v = 1.0 - qy / p.height;
        if (u < 0 || u >= 1 || v < 0 || v >= 1) return out;
        const int col = std::min(p.width - 1, int(u * p.width));
        const int row = p.height - 1 - std::min(p.height - 1, int(v * p.height));
        const Rgba s = p.at(col, row);
        const double a = s[3] / 255.0;
        for (int k = 0; k < 3; ++k) out[k] = s[k] / 255.0 * a;
        out[3] = a;
        return out;
    });
}

// The whole picture with linear filtering.
Picture radialReference(const Picture& p, int variant, float amount, float cx, float cy) {
    Picture out = Picture::solid(p.width, p.height, Rgba{0, 0, 0, 0});
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            out.set(x, y, radialPixel(variant, amount, cx, cy, x, y,
                                      [&](double qx, double qy) { return qvtest::sampleBounded(p, qx, qy); }));
    return out;
}

class RadialBlurTest : public qvtest::EffectTestHarness {
protected:
    Picture blur(const std::string& effect, const Picture& input, bool flagged = false, long long frame = 0) {
        makeLayer(input.width, input.height);
        addEffect(effect);
        const Picture out = drawLayer(upload(input, flagged), frame);
        EXPECT_TRUE(glStateIsClean());
        return out;
    }
};

TEST_F(RadialBlurTest, EveryVariantFollowsTheSamplingRule) {
    const Picture input = gradient();
    const int points[][2] = {{50, 40}, {10, 20}, {60, 60}, {33, 31}};
    for (int variant : {1, 2, 3, 5, 6, 7}) {
        for (float amount : {40.0f, -25.0f}) {
            SCOPED_TRACE(::testing::Message() << "variant " << variant << " amount " << amount);
            const Picture out = blur(blurEffect(variant, amount, 100, 30, 28), input);
            for (const auto& pt : points) {
                const Rgba want = expected(input, variant, amount, 30, 28, pt[0], pt[1]);
                EXPECT_TRUE(near(out.at(pt[0], pt[1]), want, 2))
                    << "at " << pt[0] << ", " << pt[1] << ": got " << int(out.at(pt[0], pt[1])[0]) << ","
                    << int(out.at(pt[0], pt[1])[1]) << "," << int(out.at(pt[0], pt[1])[3]) << " want "
                    << int(want[0]) << "," << int(want[1]) << "," << int(want[3]);
            }
        }
    }
}

TEST_F(RadialBlurTest, DefaultsAndVariantFourLeaveThePicture) {
    // Opaque, half-transparent and transparent (with colour) columns.
    Picture input = Picture::solid(24, 8, Rgba{200, 40, 90, 255});
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 24; ++x) input.set(x, y, x < 16 ? Rgba{102, 102, 102, 128} : Rgba{50, 60, 70, 0});
    for (const std::string& effect :
         {std::string(R"({"name":"CC Radial Blur"})"), blurEffect(4, 80, 100, 3, 3)}) {
        SCOPED_TRACE(effect);
        const Picture out = blur(effect, input);
        for (int x = 0; x < 24; ++x) {
            const Rgba want = x < 16 ? input.at(x, 4) : Rgba{0, 0, 0, 0};
            EXPECT_TRUE(near(out.at(x, 4), want, 1)) << x;
        }
    }
    makeLayer(4, 4);
    auto* e = dynamic_cast<CCRadialBlur*>(addEffect(R"({"name":"CC Radial Blur"})"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->variant(), 6);
    EXPECT_EQ(e->quality(), 10.0f);
}

TEST_F(RadialBlurTest, HalfTransparentPixelsKeepTheirColour) {
    // Every sample near the centre reads the same straight colour; samples
    // that leave the picture fade the alpha only.
    const Picture input = Picture::solid(64, 64, Rgba{200, 100, 50, 128});
    const Picture out = blur(blurEffect(6, 30, 100, 32, 32), input);
    EXPECT_TRUE(near(out.at(36, 30), Rgba{200, 100, 50, 128}, 1));
    const Rgba corner = out.at(1, 1);
    EXPECT_LT(corner[3], 120);
    EXPECT_TRUE(near(Rgba{corner[0], corner[1], corner[2], 0}, Rgba{200, 100, 50, 0}, 2));
}

TEST_F(RadialBlurTest, AmountSignAndFlaggedInput) {
    const Picture input = gradient();
    EXPECT_EQ(blur(blurEffect(1, 30), input).rgba, blur(blurEffect(1, -30), input).rgba) << "zoom";
    EXPECT_NE(blur(blurEffect(1, 30), input).rgba, blur(blurEffect(4, 30), input).rgba) << "zoom blurs";
    EXPECT_NE(blur(blurEffect(5, 30), input).rgba, blur(blurEffect(5, -30), input).rgba) << "spin";
    const Picture flagged = blur(blurEffect(5, 30), input, true);
    const Picture plain = blur(blurEffect(5, 30), input, false);
    int worst = 0;
    for (size_t i = 0; i < plain.rgba.size(); ++i) worst = std::max(worst, std::abs(plain.rgba[i] - flagged.rgba[i]));
    EXPECT_LE(worst, 1) << "the flag only says where the top row is";
}

TEST_F(RadialBlurTest, VariantChangeRebuildsTheProgramOnce) {
    makeLayer(64, 64);
    auto* e = dynamic_cast<CCRadialBlur*>(addEffect(
        R"({"name":"CC Radial Blur","data":[{"param_index":1,"type":5,"start_frame":9,"frames":2,"value":[1,5]},)" +
        param(2, "5", "30") + "]}"));
    ASSERT_NE(e, nullptr);
    const GLTexture input = upload(gradient());
    const int builds[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2};
    for (int frame = 0; frame <= 12; ++frame) {
        drawLayer(input, frame);
        EXPECT_EQ(e->variant(), frame < 10 ? 1 : 5) << frame;
        EXPECT_EQ(e->programBuilds(), builds[frame]) << frame;
    }
    EXPECT_EQ(blur(blurEffect(1, 30), gradient()).rgba,
              blur(R"({"name":"CC Radial Blur","data":[)" + param(1, "5", "1.9") + "," + param(2, "5", "30") + "," +
                       param(3, "5", "100") + "," + param(4, "3", "[32,32]") + "]}",
                   gradient())
                  .rgba)
        << "1.9 is variant 1";
    EXPECT_EQ(CCRadialBlur::fragmentSource(4).find("++k"), std::string::npos) << "no sample loop without a variant";
    EXPECT_EQ(CCRadialBlur::fragmentSource(1).find("radial"), std::string::npos) << "only the active body";
}

TEST_F(RadialBlurTest, CentreFollowsTheLayersGrowth) {
    // The same content moved by (10, 10) inside an area grown by an earlier
    // effect is blurred about the same content point.
    const Picture input = gradient();
    const Picture plain = blur(blurEffect(6, 20, 100, 32, 32), input);
    Picture grown = Picture::solid(84, 84, Rgba{0, 0, 0, 0});
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) grown.set(x + 10, y + 10, input.at(x, y));
    makeLayer(64, 64);
    RenderEffect* e = addEffect(blurEffect(6, 20, 100, 32, 32));
    LayerSizeExtendData& d = layer()->layerSizeExtendData();
    d.size = d.lastSize = Vec2i(84, 84);
    d.offset = Vec2(10, 10);
    e->draw(upload(grown), 0);
    const Picture out = output(e);
    ASSERT_EQ(out.width, 84);
    for (int y = 22; y < 42; y += 3)
        for (int x = 22; x < 42; x += 3) EXPECT_TRUE(near(out.at(x + 10, y + 10), plain.at(x, y), 1)) << x << ", " << y;
}

TEST_F(RadialBlurTest, QualityIsBounded) {
    const Picture input = gradient();
    const Picture huge = blur(blurEffect(6, 360, 1e6f, 0, 0), input);
    const Picture best = blur(blurEffect(6, 360, 100, 0, 0), input);
    int worst = 0;
    for (size_t i = 0; i < best.rgba.size(); ++i) worst = std::max(worst, std::abs(best.rgba[i] - huge.rgba[i]));
    EXPECT_LE(worst, 2);
    const Picture zero = blur(blurEffect(1, 50, 0), input);
    const Picture one = blur(blurEffect(1, 50, 1), input);
    EXPECT_EQ(zero.rgba, one.rgba) << "quality 0 reads as 1, not an infinite step";
    // A very long zoom still ends: at most a bounded number of samples.
    const Picture far = blur(blurEffect(1, 100000, 100, -5000, -5000), input);
    EXPECT_EQ(far.width, 64);
}

TEST_F(RadialBlurTest, ADotAndALineFollowTheRuleAtShortAndChainedLengths) {
    // Short blurs read every sample; long ones (past 96 reads a pixel) take
    // chained blocks of the path: within 3 levels of the rule either way, and
    // a zoomed dot keeps a single peak along its ray. Transparent texels
    // carry the colour, so filtering changes the alpha only. The vertical
    // line runs along the rays of the zoom near the centre's row; the
    // diagonal one through the centre crosses every circle of the spin.
    const int size = 192;
    const float cx = 60, cy = 56;
    Picture input = Picture::solid(size, size, Rgba{255, 255, 255, 0});
    const int dotX = 150, dotY = 140;
    input.set(dotX, dotY, Rgba{255, 255, 255, 255});
    for (int y = 30; y < 170; ++y) input.set(170, y, Rgba{255, 255, 255, 255});
    Picture spun = Picture::solid(size, size, Rgba{255, 255, 255, 0});
    spun.set(dotX, dotY, Rgba{255, 255, 255, 255});
    for (int i = 70; i < 180; ++i) spun.set(i, i - 4, Rgba{255, 255, 255, 255});
    const struct {
        int variant;
        float amount;
    } cases[] = {{1, 20}, {1, 150}, {1, 200}, {1, 260}, {2, 200}, {3, 60}, {3, 300},
                 {5, 12}, {5, -60}, {5, 180}, {6, 50}, {7, 90}, {7, -200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "variant " << c.variant << " amount " << c.amount);
        const Picture& picture = c.variant <= 3 ? input : spun;
        makeLayer(size, size);
        addEffect(blurEffect(c.variant, c.amount, 100, cx, cy));
        const Picture linear = drawLayer(upload(picture, false, GL_LINEAR), 0);
        const Picture want = radialReference(picture, c.variant, c.amount, cx, cy);
        int x = 0, y = 0;
        EXPECT_LE(qvtest::largestPremultipliedDifference(linear, want, &x, &y), 3) << "at " << x << ", " << y;
        if (c.variant <= 3) {
            const double dx = dotX + 0.5 - cx, dy = dotY + 0.5 - cy, d = std::hypot(dx, dy);
            if (qvtest::fallsAway(want, dotX, dotY, dx / d, dy / d, 3)) {
                EXPECT_TRUE(qvtest::fallsAway(linear, dotX, dotY, dx / d, dy / d, 3));
            }
        }
        EXPECT_TRUE(glStateIsClean());
    }
}

TEST_F(RadialBlurTest, LongZoomsOnALargePictureStayNearTheRule) {
    // Far from the centre a strong zoom spaces its chained samples more than
    // a pixel apart (each still weighing under a level): a dot and a line
    // across the rays stay within 3 levels of the rule.
    const int size = 384;
    const float cx = 20, cy = 24;
    Picture input = Picture::solid(size, size, Rgba{255, 255, 255, 0});
    input.set(250, 200, Rgba{255, 255, 255, 255});
    for (int y = 40; y < 340; ++y) input.set(300, y, Rgba{255, 255, 255, 255});
    for (int variant : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "variant " << variant);
        makeLayer(size, size);
        addEffect(blurEffect(variant, 200, 100, cx, cy));
        const Picture out = drawLayer(upload(input, false, GL_LINEAR), 0);
        const Picture want = radialReference(input, variant, 200, cx, cy);
        int x = 0, y = 0;
        EXPECT_LE(qvtest::largestPremultipliedDifference(out, want, &x, &y), 3) << "at " << x << ", " << y;
        EXPECT_TRUE(glStateIsClean());
    }
}

}  // namespace
