// The shape echo on llvmpipe: the defaults, the nine shapes against their
// distance functions, the echo count (none, one, more than twenty), the
// opacity and scale steps, the stroke, the program rebuilt on a new shape
// type, half output scale and an unknown shape type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "EffectTestHarness.h"
#include "effects/ShapeEcho.h"
#include "renderer/RenderLayer.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

// Default layer size of the echo tests. The fixed sample points, such as (700, 500) and (320, 0),
// are picked for it.
constexpr int kW = 1000, kH = 800;

// The value is pasted in as raw JSON, so a point has to be passed with its brackets and with type
// 3. param(18, "1") gives {"param_index":18,"type":5,"frames":1,"value":1}.
std::string param(int index, const std::string& value, int type = 5) {
    return R"({"param_index":)" + std::to_string(index) + R"(,"type":)" + std::to_string(type) +
           R"(,"frames":1,"value":)" + value + "}";
}

// An empty list gives "data":[], which leaves every parameter at the effect's default.
std::string echoEffect(const std::vector<std::string>& params) {
    std::string data;
    for (const std::string& p : params) data += (data.empty() ? "" : ",") + p;
    return R"({"name":"VE_Shape_Echo","data":[)" + data + "]}";
}

// A smooth opaque picture of w x h, the same at any size.
Picture smooth(int w, int h) {
    Picture p = Picture::solid(w, h, Rgba{0, 0, 0, 255});
    // Colour depends only on x / w and y / h, so a half-size picture has the same colour at half
    // the coordinates: x 200 of 1000 and x 100 of 500 both give red 80. Red stays below 240 and
    // green below 210, so no channel overflows.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.set(x, y, Rgba{uint8_t(40 + 200.0 * x / w), uint8_t(30 + 180.0 * y / h), 90, 255});
    return p;
}

// The distance functions, negative inside, at pixel point (x, y) of a shape at (ox, oy).
double shapeDistance(int type, double x, double y, double ox, double oy, double s1, double s2) {
    // px and py run from the pixel to the centre, so they are positive for pixels left of it and
    // in lower rows.
    const double px = ox - x, py = oy - y, len = std::hypot(px, py), r2 = std::sqrt(2.0);
    // Regular polygon whose sides lie s1 from the centre. The floor picks the nearest side, and
    // the cosine projects the point onto that side's normal. For the triangle straight along y, a
    // is 60 degrees and the nearest normal is 60 degrees away, so a corner lies at s1 / cos 60:
    // 200 for s1 100.
    auto polygon = [&](double turn, double side) {
        const double a = std::atan2(px, py) + turn;
        return std::cos(std::floor(0.5 + a / side) * side - a) * len - s1;
    };
    // With shift 0, a and b equal |cx| + s2 and |cy| + s2, so a point is inside when the larger
    // coordinate is below s1 / 2 and the smaller below s1 / 2 - s2. For s1 100 and s2 30 that is a
    // plus with arms 50 long and 40 wide. A shift moves one of the two bars off the centre.
    auto cross = [&](double cx, double cy, double shift) {
        const double a = std::max(std::fabs(cx - shift + s2), std::fabs(cx - shift - s2));
        const double b = std::max(std::fabs(cy - s2), std::fabs(cy + s2));
        return std::max(std::min(a, b), std::max(std::fabs(cx), std::fabs(cy))) - s1 / 2;
    };
    switch (type) {
        case 1: return len - s1;
        // A ring: the larger of "outside radius s1" and "inside radius s2" wins, so only the band
        // between the radii is negative.
        case 2: return std::max(len - s1, -(len - s2));
        case 3: return cross(r2 / 2 * (px - py), r2 / 2 * (px + py), 0);
        case 4: return polygon(1.0471975511965976, 2.0943951023931953);
        // A box with half width s1 and half height s2: 200 x 60 for 100 and 30. Outside it the
        // hypot gives the true distance to a corner; inside, the nearer edge decides.
        case 5: {
            const double dx = std::max(ox - s1 - x, x - ox - s1), dy = std::max(oy - s2 - y, y - oy - s2);
            return std::hypot(std::max(0.0, dx), std::max(0.0, dy)) + std::min(0.0, std::max(dx, dy));
        }
        case 6: return polygon(0.5235987755982988, 1.0471975511965976);
        case 7: return polygon(0.39269908169872414, 0.7853981633974483);
        // The shift by s2 turns the plus into a T. For 100 and 30 the bar covers y from 10 to 50
        // past the centre, and the stem is 40 wide.
        case 8: return cross(-py, px, s2);
        // A square of half side s1 turned by 45 degrees, minus an equal square centred on its
        // corner (s1, s1). That removes the quarter where u and v are both positive and leaves an
        // L.
        case 9: {
            const double u = (px - py) / r2, v = (px + py) / r2;
            return std::max(std::max(std::fabs(u), std::fabs(v)) - s1,
                            -(std::max(std::fabs(u - s1), std::fabs(v - s1)) - s1));
        }
    }
    return 0;
}

class ShapeEchoTest : public qvtest::EffectTestHarness {
protected:
    // Draws frame 0 of a layer with this one effect. ratio is the output scale in percent: the
    // layer keeps its full size while the input picture is made at the scaled size, 500 x 400 for
    // 50.
    Picture echo(const std::vector<std::string>& params, int ratio = 100, int layerW = kW, int layerH = kH) {
        const int w = layerW * ratio / 100, h = layerH * ratio / 100;
        makeLayer(layerW, layerH, ratio);
        addEffect(echoEffect(params));
        const Picture out = drawLayer(upload(smooth(w, h)), 0);
        // Checked here so that each test drawing through this helper also covers the GL state the
        // effect leaves behind.
        EXPECT_TRUE(glStateIsClean());
        return out;
    }
    static bool transparent(const Picture& p) {
        for (size_t i = 3; i < p.rgba.size(); i += 4)
            if (p.rgba[i] != 0) return false;
        return true;
    }
};

TEST_F(ShapeEchoTest, DefaultsShowThePictureOutsideTheCircle) {
    const Picture input = smooth(kW, kH);
    const Picture out = echo({});
    ASSERT_EQ(out.width, kW);
    EXPECT_TRUE(near(out.at(700, 500), input.at(700, 500), 1));
    EXPECT_EQ(out.at(10, 10)[3], 0) << "inside every echo, background hidden";
    EXPECT_EQ(out.at(40, 40)[3], 0);
    // The small second layer serves only to get at the effect object. prepareForFrame(0) comes
    // before the values are read.
    makeLayer(4, 4);
    auto* e = dynamic_cast<ShapeEcho*>(addEffect(echoEffect({})));
    ASSERT_NE(e, nullptr);
    e->prepareForFrame(0);
    EXPECT_EQ(e->shapeType(), 1);
    EXPECT_EQ(e->echoCount(), 5);
}

TEST_F(ShapeEchoTest, ShapesFollowTheirDistanceFunctions) {
    // One echo, the picture inside the shape, a white stroke 10 wide outside it.
    const Picture input = smooth(400, 320);
    for (int type = 1; type <= 9; ++type) {
        SCOPED_TRACE(type);
        const Picture out = echo({param(1, std::to_string(type)), param(2, "100"), param(3, "30"),
                                  param(4, "[200,160]", 3), param(6, "0"), param(9, "0"), param(18, "1")},
                                 100, 400, 320);
        int inside = 0, outside = 0;
        // Steps of 7 and 5 spread the samples over the shape without testing every pixel.
        for (int y = 3; y < 320; y += 7)
            for (int x = 2; x < 400; x += 5) {
                // The distance is taken at the pixel centre, hence the added half. Samples from -2
                // to 1 and from 9 to 14 are left unchecked, because the soft edges of shape and
                // stroke fall there.
                const double d = shapeDistance(type, x + 0.5, y + 0.5, 200, 160, 100, 30);
                if (d < -2) {
                    ++inside;
                    ASSERT_TRUE(near(out.at(x, y), input.at(x, y), 1)) << x << ", " << y << " d " << d;
                } else if (d > 14) {
                    ++outside;
                    ASSERT_EQ(out.at(x, y)[3], 0) << x << ", " << y << " d " << d;
                } else if (d > 1 && d < 9) {
                    ASSERT_TRUE(near(out.at(x, y), Rgba{255, 255, 255, 255}, 1)) << "stroke at " << x << ", " << y;
                }
            }
        // Without these counts the test would also pass if no sample fell inside or outside the
        // shape.
        EXPECT_GT(inside, 20);
        EXPECT_GT(outside, 20);
    }
}

TEST_F(ShapeEchoTest, EchoCounts) {
    EXPECT_TRUE(transparent(echo({param(18, "0")}))) << "only the hidden background";
    EXPECT_TRUE(transparent(echo({param(18, "-3")})));
    // One circle: the picture outside it, the soft white shadow just inside
    // its edge, over the hidden background, whose colour does not show.
    const Picture input = smooth(kW, kH);
    const Picture one = echo({param(18, "1")});
    EXPECT_TRUE(near(one.at(320, 0), input.at(320, 0), 1));
    // The default circle has radius 300 around the corner (0, 0). The centre of pixel (208, 208)
    // is 294.86 away, so d is -5.14 and e is 0.061.
    const double d = std::hypot(208.5, 208.5) - 300, e = std::fabs(d - 1) / 100;
    // A smoothstep falloff, squared and scaled by 0.4: edge is 0.989 and alpha 0.391, which makes
    // the wanted alpha byte 100.
    const double edge = 1 - e * e * (3 - 2 * e), alpha = 0.4 * edge * edge;
    const Rgba want{255, 255, 255, uint8_t(std::lround(alpha * 255))};
    EXPECT_TRUE(near(one.at(208, 208), want, 2));
    // Here d is -87.2, and the same formula gives an alpha of about 0.0006, which rounds to 0.
    EXPECT_EQ(one.at(150, 150)[3], 0);

    EXPECT_EQ(echo({param(18, "40")}).rgba, echo({param(18, "20")}).rgba) << "twenty at most";
}

TEST_F(ShapeEchoTest, OpacityAndScaleSteps) {
    // 25 % per echo: echo 4 and later are fully transparent.
    const std::string fade = param(26, "25");
    // Echoes count from 0, so their opacities are 100, 75, 50 and 25 %. A fifth echo would have 0
    // and add nothing, while dropping the fourth must show.
    const Picture four = echo({fade, param(18, "4")});
    EXPECT_EQ(echo({fade, param(18, "5")}).rgba, four.rgba);
    EXPECT_EQ(echo({fade, param(18, "20")}).rgba, four.rgba);
    EXPECT_NE(echo({fade, param(18, "3")}).rgba, four.rgba);
    // A scale step of 100 %: echo 1 has scale 0 and is drawn untransformed.
    const Picture collapsed = echo({param(23, "100"), param(24, "100"), param(18, "2")});
    EXPECT_EQ(collapsed.rgba, echo({param(23, "0"), param(24, "0"), param(18, "2")}).rgba);
    EXPECT_NE(collapsed.rgba, echo({param(23, "50"), param(24, "50"), param(18, "2")}).rgba);
}

TEST_F(ShapeEchoTest, ShapeTypeChangeRebuildsOnce) {
    makeLayer(200, 160);
    // The two keyframe values belong to frames 9 and 10. Frames before 9 hold the first value, 2,
    // and frames after 10 hold the last, 5.
    auto* e = dynamic_cast<ShapeEcho*>(addEffect(echoEffect(
        {R"({"param_index":1,"type":5,"start_frame":9,"frames":2,"value":[2,5]})", param(2, "50"), param(3, "20")})));
    ASSERT_NE(e, nullptr);
    const GLTexture input = upload(smooth(200, 160));
    for (int frame = 0; frame <= 12; ++frame) {
        drawLayer(input, frame);
        EXPECT_EQ(e->shapeType(), frame < 10 ? 2 : 5) << frame;
        // The first draw accounts for build 1 and frame 10 for build 2. The count must then stay
        // at 2, so an unchanged type may not cause another build.
        EXPECT_EQ(e->programBuilds(), frame < 10 ? 1 : 2) << frame;
    }
}

TEST_F(ShapeEchoTest, HalfOutputScaleGivesTheSamePictureAtHalfSize) {
    const std::vector<std::string> params = {param(4, "[400,300]", 3), param(21, "30"), param(22, "-20"),
                                             param(19, "15"), param(25, "10"), param(7, "0")};
    const Picture full = echo(params, 100);
    const Picture half = echo(params, 50);
    ASSERT_EQ(half.width, kW / 2);
    ASSERT_EQ(half.height, kH / 2);
    // Points on a shape's one-pixel soft edge may differ; the rest match.
    int compared = 0, differing = 0;
    for (int y = 20; y < kH; y += 40)
        for (int x = 20; x < kW; x += 40) {
            // x and y are even, so both samples show the same input colour: (20, 20) is compared
            // with (10, 10).
            const Rgba a = full.at(x, y), b = half.at(x / 2, y / 2);
            int diff = 0;
            for (int c = 0; c < 4; ++c) diff = std::max(diff, std::abs(a[c] - b[c]));
            if (diff > 8) ++differing;
            ++compared;
        }
    EXPECT_EQ(compared, 500);
    // The grid has 25 x 20 points, so up to 25 of the 500 may differ by more than 8 in some
    // channel.
    EXPECT_LE(differing, compared / 20);
}

TEST_F(ShapeEchoTest, UnknownShapeTypePassesThePictureThrough) {
    const Picture input = smooth(kW, kH);
    for (const char* type : {"12", "0", "-1"}) {
        SCOPED_TRACE(type);
        const Picture out = echo({param(1, type)});
        // Compared byte for byte without tolerance: the background and the echoes must not touch
        // the picture either.
        EXPECT_EQ(out.rgba, input.rgba);
    }
    EXPECT_TRUE(ShapeEcho::shapeFunc(10).empty());
    EXPECT_FALSE(ShapeEcho::shapeFunc(9).empty());
}

}  // namespace
