// 3-D layers laid out as a designer lays them: layers in one plane drawn in
// list order with and without depth peeling, the anti-aliased rim of a nearer
// turned layer, the limit of depth peeling, the far plane, and impossible
// camera and transform values named.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Scene3DFixture.h"
#include "SceneFixture.h"
#include "TextFixtures.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

using namespace scene3d;

class CoplanarLayersTest : public SceneTest {
protected:
    // The first frame of `json` (with `files` written beside config.json).
    std::vector<uint8_t> render(const std::string& json,
                                const std::vector<std::pair<std::string, std::string>>& files = {}) {
        TemplateFolder folder("coplanar");
        for (const auto& file : files) EXPECT_TRUE(folder.writeFile(file.first, file.second));
        std::unique_ptr<Config> config = load(folder, json);
        EXPECT_TRUE(config && config->mValid) << json;
        if (!config || !config->mValid) return {};
        Context context(config.get(), nullptr, true, 0, -1);
        drawFrame(context);
        return frame(context);
    }

    static Rgba at(const std::vector<uint8_t>& pixels, size_t i) {
        return {pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2], pixels[4 * i + 3]};
    }

    static int countNear(const std::vector<uint8_t>& pixels, Rgba colour, int tolerance) {
        int n = 0;
        for (size_t i = 0; i < pixels.size() / 4; ++i) n += near(at(pixels, i), colour, tolerance) ? 1 : 0;
        return n;
    }

    // Pixels whose whole 5x5 neighbourhood is `colour`: a layer's interior,
    // away from its anti-aliased edge.
    static std::vector<bool> interior(const std::vector<uint8_t>& pixels, Rgba colour) {
        const int w = 320, h = 180;
        std::vector<bool> inside(static_cast<size_t>(w * h), false);
        for (int y = 2; y < h - 2; ++y)
            for (int x = 2; x < w - 2; ++x) {
                bool all = true;
                for (int dy = -2; dy <= 2 && all; ++dy)
                    for (int dx = -2; dx <= 2 && all; ++dx)
                        all = near(at(pixels, static_cast<size_t>((y + dy) * w + x + dx)), colour, 2);
                inside[static_cast<size_t>(y * w + x)] = all;
            }
        return inside;
    }
};

// A 120x80 picture: an opaque white 60x40 box in a transparent margin.
std::string logoPng() {
    return Picture::of(120, 80, [](int x, int y) {
               return x >= 30 && x < 90 && y >= 20 && y < 60 ? kWhite : kClear;
           }).png();
}

// A blue 200x120 plate at z = 0 and a logo at z = 0 above it, a picture or a
// precomposition: the margin shows the plate, with and without depth peeling.
TEST_F(CoplanarLayersTest, TransparentMarginShowsThePlateInItsPlane) {
    struct Logo {
        std::string name;
        std::string asset;
    };
    const Logo logos[] = {
        {"picture", R"({"key": "logo", "type": 1, "name": "logo.png", "size": [120, 80]})"},
        {"precomposition", R"({"key": "logo", "type": 3, "name": "logoComp", "size": [120, 80]})"},
    };
    const std::string layers = layer3D("plate", "plate", R"("a": [0, 0, 0], "p": [60, 30, 0])") + ", " +
                               layer3D("logo", "logo", R"("a": [0, 0, 0], "p": [100, 50, 0])");
    for (const Logo& logo : logos) {
        for (int attr = 0; attr < 2; ++attr) {
            if (attr == 1 && !peelingAvailable()) continue;
            SCOPED_TRACE(logo.name + " attr " + std::to_string(attr));
            std::string json = scene(attr, layers, solid("plate", "#0000FF", 200, 120) + ", " +
                                                       solid("box", "#FFFFFF", 60, 40) + ", " + logo.asset);
            // The precomposition: the box at (30, 20) of a transparent 120x80.
            const std::string comps = R"("comps": [)";
            json.replace(json.find(comps), comps.size(),
                         comps + R"({"name": "logoComp", "size": [120, 80], "duration": 50, "fps": 25,
                                     "layers": [)" +
                             std::string(R"({"uuid": "box", "type": 1, "source": "box", "range": [0, 0, 50],
                                             "transform": {"a": [0, 0], "p": [30, 20]}}]}, )"));
            const std::vector<uint8_t> pixels = render(json, {{"assets/logo.png", logoPng()}});
            ASSERT_FALSE(pixels.empty());
            EXPECT_EQ(countNear(pixels, kBlue, 2), 200 * 120 - 60 * 40);
            EXPECT_EQ(countNear(pixels, kWhite, 2), 60 * 40);
        }
    }
}

// A red solid at 50 % in the plane of the blue plate mixes with it:
// 0.5 red over blue.
TEST_F(CoplanarLayersTest, TranslucentLayerMixesWithThePlateInItsPlane) {
    const std::string assets = solid("plate", "#0000FF", 200, 120) + ", " + solid("red", "#FF0000", 100, 80);
    const std::string layers = layer3D("plate", "plate", R"("a": [0, 0, 0], "p": [60, 30, 0])") + ", " +
                               layer3D("red", "red", R"("a": [0, 0, 0], "p": [110, 50, 0], "t": 0.5)");
    for (int attr = 0; attr < 2; ++attr) {
        if (attr == 1 && !peelingAvailable()) continue;
        SCOPED_TRACE(attr);
        TemplateFolder folder("coplanar_mix");
        std::unique_ptr<Config> config = load(folder, scene(attr, layers, assets));
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        drawFrame(context);
        EXPECT_TRUE(probe(context, 160, 90, {128, 0, 128, 255}, 3));
        EXPECT_TRUE(probe(context, 80, 40, kBlue, 1));
    }
}

struct PlaneCase {
    std::string name;
    std::string planeRotation;   // of the null layer that holds both layers
    std::string cameraRotation;  // empty: the default camera
    float greenDepth;            // the green layer's z within the plane (AE z: away from the viewer)
    Rgba overlap;                // what the overlap of the two shows
};

// gtest prints a case by its name, not its bytes.
void PrintTo(const PlaneCase& c, std::ostream* out) { *out << c.name; }

// A red 120x80 and a green 100x60 layer, children of a 3-D null through
// (160, 90, 0), placed differently within its plane; green is listed above.
std::string planeScene(int attr, const PlaneCase& c, bool red, bool green) {
    std::string layers;
    if (!c.cameraRotation.empty())
        layers += R"({"uuid": "cam", "type": 4, "range": [0, 0, 50], "focal": 444.4174,
                      "transform": {"a": [0, 0, 0], "p": [160, 90, -444.4174], "r": )" +
                  c.cameraRotation + "}}, ";
    layers += R"({"uuid": "plane", "type": 66560, "range": [0, 0, 50],
                  "transform": {"a": [0, 0, 0], "p": [160, 90, 0], "r": )" +
              c.planeRotation + "}}";
    if (red) layers += ", " + layer3D("red", "red", R"("a": [0, 0, 0], "p": [-60, -40, 0])", R"(, "parent": "plane")");
    char p[96];
    snprintf(p, sizeof p, R"("a": [0, 0, 0], "p": [-20, -10, %g])", c.greenDepth);
    if (green) layers += ", " + layer3D("green", "green", p, R"(, "parent": "plane")");
    return scene(attr, layers, solid("red", "#FF0000", 120, 80) + ", " + solid("green", "#00FF00", 100, 60));
}

class OnePlaneTest : public CoplanarLayersTest, public ::testing::WithParamInterface<PlaneCase> {};

// Within the overlap of the two layers' interiors (each drawn alone first),
// at most 1 % of the pixels show anything but the expected layer.
TEST_P(OnePlaneTest, ShowsTheLayerInFront) {
    const PlaneCase& c = GetParam();
    for (int attr = 0; attr < 2; ++attr) {
        if (attr == 1 && !peelingAvailable()) continue;
        SCOPED_TRACE(attr);
        const std::vector<uint8_t> redAlone = render(planeScene(attr, c, true, false));
        const std::vector<uint8_t> greenAlone = render(planeScene(attr, c, false, true));
        const std::vector<uint8_t> both = render(planeScene(attr, c, true, true));
        ASSERT_FALSE(redAlone.empty() || greenAlone.empty() || both.empty());
        const std::vector<bool> redInside = interior(redAlone, kRed);
        const std::vector<bool> greenInside = interior(greenAlone, kGreen);
        int overlap = 0, wrong = 0;
        for (size_t i = 0; i < redInside.size(); ++i) {
            if (!redInside[i] || !greenInside[i]) continue;
            ++overlap;
            wrong += near(at(both, i), c.overlap, 2) ? 0 : 1;
        }
        ASSERT_GT(overlap, 500);
        EXPECT_LE(wrong * 100, overlap) << wrong << " of " << overlap << " overlap pixels show the wrong layer";
    }
}

INSTANTIATE_TEST_SUITE_P(
    CoplanarLayers, OnePlaneTest,
    ::testing::Values(PlaneCase{"PlaneTurnedAboutY", "[0, 30, 0]", "", 0.0f, kGreen},
                      PlaneCase{"PlaneTurnedAboutX", "[25, 0, 0]", "", 0.0f, kGreen},
                      PlaneCase{"CameraTurnedAboutX", "[0, 0, 0]", "[10, 0, 0]", 0.0f, kGreen},
                      PlaneCase{"CameraAndPlaneTurned", "[0, 0, 15]", "[10, 10, 0]", 0.0f, kGreen},
                      // One pixel behind, the layer listed above is hidden: list
                      // order decides only within one plane.
                      PlaneCase{"UpperLayerOnePixelBehind", "[0, 30, 0]", "", 1.0f, kRed},
                      PlaneCase{"UpperLayerOnePixelBehindCameraTurned", "[25, 0, 0]", "[0, 10, 0]", 1.0f, kRed}),
    [](const ::testing::TestParamInfo<PlaneCase>& info) { return info.param.name; });

// A green card at z = -100, turned, listed below a red plate at z = 200 that
// fills the frame: no dark pixel around the card's edge.
TEST_F(CoplanarLayersTest, NoDarkRimAroundANearerTurnedLayer) {
    const std::string assets = solid("card", "#00FF00", 100, 60) + ", " + solid("plate", "#FF0000", 640, 360);
    for (const std::string rotation : {"[0, 0, 10]", "[0, 30, 0]"}) {
        const std::string layers =
            layer3D("card", "card", R"("a": [50, 30, 0], "p": [160, 90, -100], "r": )" + rotation) + ", " +
            layer3D("plate", "plate", R"("a": [320, 180, 0], "p": [160, 90, 200])");
        for (int attr = 0; attr < 2; ++attr) {
            if (attr == 1 && !peelingAvailable()) continue;
            SCOPED_TRACE(rotation + " attr " + std::to_string(attr));
            const std::vector<uint8_t> pixels = render(scene(attr, layers, assets));
            ASSERT_FALSE(pixels.empty());
            int dark = 0;
            for (size_t i = 0; i < pixels.size() / 4; ++i) {
                const Rgba p = at(pixels, i);
                dark += std::max({p[0], p[1], p[2]}) <= 55 ? 1 : 0;
            }
            EXPECT_EQ(dark, 0);
            EXPECT_GT(countNear(pixels, kGreen, 2), 4000);
        }
    }
}

// N grey 40x40 layers at 30 %, 10 apart in depth, over one another: past 20
// the peels leave layers out, named by one WARNING in a render of two frames.
TEST_F(CoplanarLayersTest, PeelingLimitIsNamedOncePerRender) {
    if (!peelingAvailable()) GTEST_SKIP() << "no depth peeling on OpenGL ES 2";
    for (const int count : {20, 21, 24}) {
        SCOPED_TRACE(count);
        std::string layers;
        for (int i = 0; i < count; ++i) {
            if (i) layers += ", ";
            layers += layer3D("l" + std::to_string(i), "grey",
                              R"("a": [20, 20, 0], "p": [160, 90, )" + std::to_string(10 * i) + R"(], "t": 0.3)");
        }
        TemplateFolder folder("peel_limit");
        std::unique_ptr<Config> config = load(folder, scene(1, layers, solid("grey", "#FFFFFF", 40, 40), 2));
        ASSERT_TRUE(config && config->mValid);
        const std::string log = captureLog([&] {
            Context context(config.get(), nullptr, true, 0, -1);
            drawFrame(context);
            ASSERT_TRUE(context.stepForward());
            drawFrame(context);
        });
        EXPECT_EQ(occurrences(log, "depth peeling draws the 20 farthest"), count > 20 ? 1u : 0u) << log;
    }
}

// A 10x10 layer at z = 300000 scaled x800 appears about 12 pixels wide, with
// and without depth peeling (beside a small layer at z = 0).
TEST_F(CoplanarLayersTest, FarLayerIsDrawnInBothModes) {
    const std::string layers =
        layer3D("near", "white", R"("a": [0, 0, 0], "p": [0, 0, 0])") + ", " +
        layer3D("far", "white", R"("a": [5, 5, 0], "p": [160, 90, 300000], "s": [800, 800, 800])");
    for (int attr = 0; attr < 2; ++attr) {
        SCOPED_TRACE(attr);
        TemplateFolder folder("far_layer");
        std::unique_ptr<Config> config = load(folder, scene(attr, layers, solid("white", "#FFFFFF", 10, 10)));
        ASSERT_TRUE(config && config->mValid);
        Context context(config.get(), nullptr, true, 0, -1);
        drawFrame(context);
        EXPECT_TRUE(probe(context, 160, 90, kWhite, 2));
        EXPECT_TRUE(probe(context, 160, 110, kBlack, 1));
    }
}

struct ImpossibleCase {
    std::string name;
    std::string camera;  // the camera layer's transform members and keys
    std::string layer;   // the shown layer's transform members
    std::string named;   // in the WARNING: the layer and the value
};

void PrintTo(const ImpossibleCase& c, std::ostream* out) { *out << c.name; }

class ImpossibleValueTest : public CoplanarLayersTest, public ::testing::WithParamInterface<ImpossibleCase> {};

// One WARNING naming the layer and the value; the shown layer is still drawn
// where the value is ignored.
TEST_P(ImpossibleValueTest, IsNamedOnce) {
    const ImpossibleCase& c = GetParam();
    const std::string layers =
        R"({"uuid": "cam", "type": 4, "range": [0, 0, 50], )" + c.camera + "}, " +
        layer3D("card", "card", R"("a": [50, 30, 0], "p": [160, 90, 0])" + c.layer);
    TemplateFolder folder("impossible");
    ASSERT_TRUE(folder.writeFile("datas/focal.json", "[444.4174, 0, -3, 444.4174]"));
    std::unique_ptr<Config> config = load(folder, scene(0, layers, solid("card", "#00FF00", 100, 60), 4));
    ASSERT_TRUE(config && config->mValid);
    std::unique_ptr<Context> context;
    const std::string log = captureLog([&] {
        context.reset(new Context(config.get(), nullptr, true, 0, -1));
        for (int frame = 0; frame < 4; ++frame) {
            drawFrame(*context);
            if (frame < 3) {
                ASSERT_TRUE(context->stepForward());
            }
        }
    });
    EXPECT_EQ(occurrences(log, c.named), 1u) << log;
    EXPECT_EQ(occurrences(log, "WARN"), 1u) << log;
}

const char kCamera[] = R"("focal": 444.4174, "transform": {"a": [0, 0, 0], "p": [160, 90, -444.4174])";

INSTANTIATE_TEST_SUITE_P(
    CoplanarLayers, ImpossibleValueTest,
    ::testing::Values(
        ImpossibleCase{"FocalZero", R"("focal": 0, "transform": {"a": [0, 0, 0], "p": [160, 90, -444.4174]})", "",
                       R"(layer cam: "focal" is the number 0)"},
        ImpossibleCase{"FocalNegative", R"("focal": -20, "transform": {"a": [0, 0, 0], "p": [160, 90, -444.4174]})",
                       "", R"(layer cam: "focal" is the number -20)"},
        ImpossibleCase{"FocalBeyondAFloat",
                       R"("focal": 1e39, "transform": {"a": [0, 0, 0], "p": [160, 90, -444.4174]})", "",
                       R"(layer cam: "focal" is the number 1e+39)"},
        ImpossibleCase{"FocalFileFrames",
                       R"("focal": "focal.json", "transform": {"a": [0, 0, 0], "p": [160, 90, -444.4174]})", "",
                       R"(layer cam: "focal" is the number 0 in file)"},
        ImpossibleCase{"CameraPositionBeyondAFloat",
                       R"("focal": 444.4174, "transform": {"a": [0, 0, 0], "p": [160, 90, 1e39]})", "",
                       R"(layer cam: "p" is [160, 90, 1e+39])"},
        ImpossibleCase{"CameraRotationBeyondAFloat", std::string(kCamera) + R"(, "r": [0, 1e39, 0]})", "",
                       R"(layer cam: "r" is [0, 1e+39, 0])"},
        ImpossibleCase{"CameraScaleZero", std::string(kCamera) + R"(, "s": [0, 1, 1]})", "",
                       R"(layer cam: "s" is [0, 1, 1])"},
        ImpossibleCase{"LayerPositionBeyondAFloat", std::string(kCamera) + "}", R"(, "p": [1e39, 90, 0])",
                       R"(layer card: "p" is [1e+39, 90, 0])"},
        ImpossibleCase{"LayerRotationBeyondAFloat", std::string(kCamera) + "}", R"(, "r": 1e39)",
                       R"(layer card: "r" is the number 1e+39)"},
        ImpossibleCase{"LayerScaleBeyondAFloat", std::string(kCamera) + "}", R"(, "s": [1, 1e39, 1])",
                       R"(layer card: "s" is [1, 1e+39, 1])"},
        ImpossibleCase{"LayerAnchorBeyondAFloat", std::string(kCamera) + "}", R"(, "a": [-1e39, 0, 0])",
                       R"(layer card: "a" is [-1e+39, 0, 0])"}),
    [](const ::testing::TestParamInfo<ImpossibleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qvtest
