// 3-D layers that carry more than their picture: a layer style keeps the
// layer's place in depth, with and without depth peeling; an effect on a
// collapsed 3-D precomposition works on the picture seen through the camera
// once; a turned layer's soft edge mixes with a farther layer listed after
// it; peeling counts layers; a camera follows a 3-D null whatever its 3-D bit.
#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Scene3DFixture.h"
#include "SceneFixture.h"
#include "TextFixtures.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

constexpr int kW = 320;
constexpr int kH = 180;

using namespace scene3d;

class Layers3DTest : public SceneTest {
protected:
    // The first frame of `json`; its log in `log` when asked.
    std::vector<uint8_t> render(const std::string& json, std::string* log = nullptr) {
        TemplateFolder folder("layers3d");
        std::unique_ptr<Config> config = load(folder, json);
        EXPECT_TRUE(config && config->mValid) << json;
        if (!config || !config->mValid) return {};
        std::vector<uint8_t> out;
        const std::string text = captureLog([&] {
            Context context(config.get(), nullptr, true, 0, -1);
            drawFrame(context);
            out = frame(context);
        });
        if (log) *log = text;
        return out;
    }

    static Rgba at(const std::vector<uint8_t>& pixels, int x, int y) {
        const size_t i = static_cast<size_t>(y * kW + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }

    static int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        int worst = a.size() == b.size() ? 0 : 255;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        return worst;
    }
};

struct StyleCase {
    std::string name;
    std::string style;  // the wall's "layerStyles" element
};

// gtest prints a case by its name, not its bytes.
void PrintTo(const StyleCase& c, std::ostream* out) { *out << c.name; }

class StyledWallTest : public Layers3DTest, public ::testing::WithParamInterface<StyleCase> {};

// An opaque red 100x60 layer 200 pixels in front of a blue 200x120 wall
// listed after it: the wall's style leaves the red layer in front, and where
// the wall shows, it shows as styled.
TEST_P(StyledWallTest, NearerLayerStaysInFront) {
    const std::string assets = solid("red", "#FF0000", 100, 60) + ", " + solid("blue", "#0000FF", 200, 120);
    const std::string layers =
        layer3D("red", "red", R"("a": [50, 30, 0], "p": [160, 90, -200])") + ", " +
        layer3D("wall", "blue", R"("a": [100, 60, 0], "p": [160, 90, 0])",
                R"(, "layerStyles": [)" + GetParam().style + "]");
    for (int attr = 0; attr < 2; ++attr) {
        if (attr == 1 && !peelingAvailable()) continue;
        SCOPED_TRACE(attr);
        const std::vector<uint8_t> pixels = render(scene(attr, layers, assets));
        ASSERT_EQ(pixels.size(), size_t(kW * kH * 4));
        EXPECT_TRUE(near(at(pixels, 160, 90), kRed, 1));
        // The red layer shows 200 pixels nearer, at 1/(1 - 200/444) the size:
        // x 69 to 251; the wall's left edge, x = 60, lies beyond it, yellow.
        const Rgba edge = at(pixels, 60, 90);
        EXPECT_TRUE(edge[0] > 200 && edge[1] > 200 && edge[2] < 60) << "the wall is styled";
        EXPECT_TRUE(near(at(pixels, 10, 10), kBlack, 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layers3D, StyledWallTest,
    ::testing::Values(StyleCase{"OpaqueColourOverlay", R"({"name": "solidFill/enabled", "data": [0, 1, 1, 0, 1]})"},
                      StyleCase{"Stroke", R"({"name": "frameFX/enabled", "data": [0, 1, 1, 0, 1, 4, 3]})"}),
    [](const ::testing::TestParamInfo<StyleCase>& info) { return info.param.name; });

// A style that adds nothing (a colour of alpha 0) on a translucent turned
// layer in front of a wall leaves every pixel as without it, the soft edge
// included.
TEST_F(Layers3DTest, StyleThatAddsNothingLeavesTheScene) {
    const std::string assets = solid("red", "#FF0000", 100, 60) + ", " + solid("blue", "#0000FF", 200, 120);
    const auto layers = [](const std::string& style) {
        return layer3D("wall", "blue", R"("a": [100, 60, 0], "p": [160, 90, 0])") + ", " +
               layer3D("red", "red", R"("a": [50, 30, 0], "p": [160, 90, -200], "r": [0, 20, 10], "t": 0.6)",
                       style);
    };
    const std::string nothing = R"(, "layerStyles": [{"name": "solidFill/enabled", "data": [0, 0, 1, 0, 0]}])";
    for (int attr = 0; attr < 2; ++attr) {
        if (attr == 1 && !peelingAvailable()) continue;
        SCOPED_TRACE(attr);
        const std::vector<uint8_t> plain = render(scene(attr, layers(""), assets));
        std::string log;
        const std::vector<uint8_t> styled = render(scene(attr, layers(nothing), assets), &log);
        ASSERT_EQ(plain.size(), size_t(kW * kH * 4));
        EXPECT_LE(largestDifference(plain, styled), 1);
        EXPECT_EQ(occurrences(log, "more than 20"), 0u) << log;
    }
}

// A collapsed 3-D precomposition (a white 60x40 box) under a turned camera:
// a Tint that maps white to white leaves the box where it is without it.
TEST_F(Layers3DTest, EffectOnCollapsedPrecompositionProjectsOnce) {
    const std::string camera =
        R"({"uuid": "cam", "type": 4, "range": [0, 0, 50], "focal": 444.4174,
            "transform": {"a": [0, 0, 0], "p": [160, 90, -444.4174], "r": [10, -15, 0]}})";
    const auto layers = [&](const std::string& effects) {
        return camera + R"(, {"uuid": "card", "type": )" + std::to_string(65537 | 131072) +
               R"(, "source": "cardComp", "range": [0, 0, 50],
                  "transform": {"a": [80, 50, 0], "p": [160, 90, 0], "r": [0, 20, 0]})" +
               effects + "}";
    };
    const std::string comps = R"({"name": "card", "size": [160, 100], "duration": 2, "fps": 25, "layers": [)" +
                              layer3D("box", "white", R"("a": [30, 20, 0], "p": [80, 50, 0])") + "]}";
    const std::string assets = R"({"key": "cardComp", "type": 3, "name": "card", "size": [160, 100]}, )" +
                               solid("white", "#FFFFFF", 60, 40);
    const std::string tint = R"(, "effects": [{"name": "ADBE Tint", "data": [0, 0, 0, 1, 1, 1, 1, 1, 1]}])";
    // The box of pixels at least half white.
    const auto box = [](const std::vector<uint8_t>& pixels, int b[4]) {
        b[0] = kW, b[1] = kH, b[2] = -1, b[3] = -1;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (at(pixels, x, y)[0] >= 128) {
                    b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
                    b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
                }
    };
    const std::vector<uint8_t> plain = render(scene(0, layers(""), assets, 1, comps));
    const std::vector<uint8_t> tinted = render(scene(0, layers(tint), assets, 1, comps));
    ASSERT_EQ(plain.size(), size_t(kW * kH * 4));
    ASSERT_EQ(tinted.size(), plain.size());
    int a[4], b[4];
    box(plain, a);
    box(tinted, b);
    ASSERT_GT(a[2] - a[0], 40) << "the box is drawn";
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(a[i], b[i], 1) << "side " << i;
}

// Peeling off, a red layer turned about y and z, 100 pixels in front of a
// blue wall listed after it, plain or with a style that adds nothing: its
// edge mixes red with the wall's blue, and no edge pixel is darker than both.
TEST_F(Layers3DTest, SoftEdgeMixesWithAFartherLayerListedAfter) {
    const std::string assets = solid("red", "#FF0000", 100, 60) + ", " + solid("blue", "#0000FF", 640, 360);
    for (const std::string style : {"", R"(, "layerStyles": [{"name": "solidFill/enabled", "data": [0, 0, 1, 0, 0]}])"}) {
        SCOPED_TRACE(style);
        const std::string layers =
            layer3D("red", "red", R"("a": [50, 30, 0], "p": [160, 90, -100], "r": [0, 30, 12])", style) + ", " +
            layer3D("wall", "blue", R"("a": [320, 180, 0], "p": [160, 90, 100])");
        const std::vector<uint8_t> pixels = render(scene(0, layers, assets));
        ASSERT_EQ(pixels.size(), size_t(kW * kH * 4));
        int mixed = 0, dark = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const Rgba p = at(pixels, x, y);
                if (near(p, kRed, 2) || near(p, kBlue, 2)) continue;
                mixed += p[0] >= 40 && p[2] >= 40 ? 1 : 0;
                // Red over blue keeps r + b at 255.
                dark += p[0] + p[2] < 250 ? 1 : 0;
            }
        EXPECT_GE(mixed, 100);
        EXPECT_EQ(dark, 0);
    }
}

// A two-layer peeled group whose nearer layer carries a colour overlay of
// alpha 0 is peeled as the same group without it: no "more than 20" WARNING
// (see StyleThatAddsNothingLeavesTheScene); twenty translucent styled layers
// over one another are all drawn, without the WARNING.
TEST_F(Layers3DTest, PeelingCountsStyledLayers) {
    if (!peelingAvailable()) GTEST_SKIP() << "no depth peeling on OpenGL ES 2";
    std::string layers;
    for (int i = 0; i < 20; ++i) {
        if (i) layers += ", ";
        layers += layer3D("l" + std::to_string(i), "grey", R"("a": [20, 20, 0], "p": [160, 90, )" +
                                                              std::to_string(10 * i) + R"(], "t": 0.3)",
                          R"(, "layerStyles": [{"name": "solidFill/enabled", "data": [0, 0, 1, 0, 0]}])");
    }
    std::string log;
    const std::vector<uint8_t> pixels = render(scene(1, layers, solid("grey", "#FFFFFF", 40, 40)), &log);
    ASSERT_EQ(pixels.size(), size_t(kW * kH * 4));
    EXPECT_EQ(occurrences(log, "more than 20"), 0u) << log;
    // 1 - 0.7^20 of white.
    const int level = static_cast<int>(std::lround(255.0 * (1.0 - std::pow(0.7, 20))));
    EXPECT_TRUE(near(at(pixels, 160, 90), {static_cast<uint8_t>(level), static_cast<uint8_t>(level),
                                           static_cast<uint8_t>(level), 255},
                     3));
}

struct DepthCase {
    float z;    // of the nearer layer; the default camera is 444 pixels before z = 0
    float gap;  // how much farther the layer listed after it lies
};

void PrintTo(const DepthCase& c, std::ostream* out) { *out << "z " << c.z << ", gap " << c.gap; }

class DepthResolutionTest : public Layers3DTest, public ::testing::WithParamInterface<DepthCase> {};

// Peeling off, a red layer and a green one a fraction of a pixel behind it,
// listed after it, scaled to show about 130 x 78 pixels: the red one hides
// the green one wherever both lie.
TEST_P(DepthResolutionTest, NearerLayerHidesTheOneJustBehind) {
    const DepthCase& c = GetParam();
    const float scale = (c.z + 444.4174f) / 444.4174f * 1.3f;
    char red[160], green[160];
    snprintf(red, sizeof red, R"("a": [50, 30, 0], "p": [160, 90, %.3f], "s": [%.3f, %.3f, 1])", c.z, scale, scale);
    snprintf(green, sizeof green, R"("a": [50, 30, 0], "p": [160, 90, %.3f], "s": [%.3f, %.3f, 1])", c.z + c.gap,
             scale, scale);
    const std::string layers = layer3D("red", "red", red) + ", " + layer3D("green", "green", green);
    const std::vector<uint8_t> pixels =
        render(scene(0, layers, solid("red", "#FF0000", 100, 60) + ", " + solid("green", "#00FF00", 100, 60)));
    ASSERT_EQ(pixels.size(), size_t(kW * kH * 4));
    int wrong = 0;
    for (int y = 60; y < 120; ++y)
        for (int x = 110; x < 210; ++x) wrong += at(pixels, x, y)[1] > 2 ? 1 : 0;
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Layers3D, DepthResolutionTest,
                         ::testing::Values(DepthCase{5332.0f - 444.4174f, 0.5f}, DepthCase{13333.0f, 0.25f},
                                           DepthCase{20000.0f, 0.25f}),
                         [](const ::testing::TestParamInfo<DepthCase>& info) {
                             return "Z" + std::to_string(static_cast<int>(info.param.z));
                         });

// A camera parented to a 3-D null turned about y follows the null's whole
// transform, whether its type carries the 3-D bit or not.
TEST_F(Layers3DTest, CameraFollowsATurned3DNull) {
    const auto layers = [](int cameraType, const std::string& turn) {
        return R"({"uuid": "rig", "type": 66560, "range": [0, 0, 50],
                   "transform": {"a": [0, 0, 0], "p": [160, 90, 0], "r": )" +
               turn + R"(}}, {"uuid": "cam", "type": )" + std::to_string(cameraType) +
               R"(, "range": [0, 0, 50], "focal": 444.4174, "parent": "rig",
                  "transform": {"a": [0, 0, 0], "p": [0, 0, -444.4174]}}, )" +
               layer3D("card", "card", R"("a": [50, 30, 0], "p": [120, 90, 0])") + ", " +
               layer3D("far", "far", R"("a": [20, 20, 0], "p": [200, 90, 150])");
    };
    const std::string assets = solid("card", "#00FF00", 100, 60) + ", " + solid("far", "#FF00FF", 40, 40);
    const std::vector<uint8_t> rig = render(scene(0, layers(65540, "[0, 25, 0]"), assets));
    const std::vector<uint8_t> plain = render(scene(0, layers(4, "[0, 25, 0]"), assets));
    const std::vector<uint8_t> unturned = render(scene(0, layers(4, "[0, 0, 0]"), assets));
    ASSERT_EQ(rig.size(), size_t(kW * kH * 4));
    EXPECT_LE(largestDifference(rig, plain), 2);
    EXPECT_GT(largestDifference(plain, unturned), 200) << "the turn of the null moves the view";
}

}  // namespace
}  // namespace qvtest
