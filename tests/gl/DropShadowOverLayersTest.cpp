// A drop shadow looks the same over the composition's background as over a
// layer of the same colour: the same white square with the same black shadow
// over the grey background (left half) and over a grey layer (right half),
// drawn in place, in the style's own targets and with the blurs redrawn
// together. Its alpha darkens the grey once: 128 (1 - a), and its soft edge
// measures the blur the docs' table gives.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

constexpr int kSceneWidth = 320, kSceneHeight = 180, kHalf = 160;
// The square covers x 60..99 and y 10..49 (y = 0 the top row) on the left,
// 160 pixels further right on the right; its shadow falls 60 pixels below it.
constexpr int kSquareX = 60, kSquareY = 10, kSquare = 40, kDistance = 60;

std::string squareLayer(const std::string& id, int x, const std::string& styles) {
    return R"({"uuid": ")" + id + R"(", "type": 1, "source": "white", "range": [0, 0, 10],
               "transform": {"a": [0, 0], "p": [)" +
           std::to_string(x) + ", " + std::to_string(kSquareY) + R"(]}, "layerStyles": )" + styles + "}";
}

// The grey right half below both squares: a solid or a precomposition holding it.
std::string sceneJson(bool precomposedGrey, const std::string& styles) {
    const std::string grey = precomposedGrey ? "greyComp" : "grey";
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [320, 180], "duration": 10, "fps": 25, "bg": "#808080",
             "layers": [{"uuid": "below", "type": 1, "source": ")" +
           grey + R"(", "range": [0, 0, 10], "transform": {"a": [0, 0], "p": [)" +
           (precomposedGrey ? "0" : "160") + R"(, 0]}},)" + squareLayer("left", kSquareX, styles) + "," +
           squareLayer("right", kSquareX + kHalf, styles) + R"(]},
    {"name": "pre", "size": [320, 180], "duration": 10, "fps": 25,
     "layers": [{"uuid": "g", "type": 1, "source": "grey", "range": [0, 0, 10],
                 "transform": {"a": [0, 0], "p": [160, 0]}}]}],
  "assets": [{"key": "white", "type": 4, "name": "#FFFFFF", "size": [40, 40]},
    {"key": "grey", "type": 4, "name": "#808080", "size": [160, 180]},
    {"key": "greyComp", "type": 3, "name": "pre", "size": [320, 180]}]})";
}

std::string shadowStyles(double alpha, int size, bool overlay) {
    char row[160];
    snprintf(row, sizeof(row), R"([{"name": "dropShadow/enabled", "data": [0, 0,0,0,%.2f, 90, %d, %d]})", alpha,
             kDistance, size);
    // A colour overlay keeps the shadow from being drawn in place.
    return std::string(row) + (overlay ? R"(, {"name": "solidFill/enabled", "data": [0, 1,1,0,1]}])" : "]");
}

struct Road {
    const char* name;
    bool inPlace;
    bool ahead;
};
const Road kRoads[] = {{"own targets", false, false}, {"in place", true, false}, {"redrawn together", true, true}};

class DropShadowOverLayersTest : public SceneTest {
protected:
    struct Drawn {
        std::vector<std::vector<uint8_t>> frames;
        unsigned stylesInPlace = 0;
    };
    // Two frames of the scene (the second may keep the first's blur).
    static Drawn draw(const std::string& json, const Road& road) {
        Drawn drawn;
        TemplateFolder folder("shadow_over_layers");
        std::unique_ptr<Config> config = load(folder, json);
        if (!config || !config->mValid) return drawn;
        config->getSettings()->setInPlaceBlending(road.inPlace);
        Context context(config.get(), nullptr, true, 0, -1);
        if (!context.isLoaded()) return drawn;
        for (RenderLayer* l : context.layers())
            if (RenderComp* comp = l->parentComp()) comp->setDrawsStylesAhead(road.ahead);
        for (int i = 0; i < 2; ++i) {
            if (i > 0 && !context.stepForward()) break;
            drawFrame(context);
            drawn.frames.push_back(frame(context));
        }
        for (RenderLayer* l : context.layers())
            if (auto* av = dynamic_cast<RenderAVLayer*>(l)) drawn.stylesInPlace += av->stylesDrawnInPlace();
        return drawn;
    }
    // Channel c of pixel (x, y), y = 0 the top row.
    static int at(const std::vector<uint8_t>& rows, int x, int y, int c = 0) {
        return rows[(static_cast<size_t>(kSceneHeight - 1 - y) * kSceneWidth + x) * 4 + c];
    }
    // The shadow's coverage down the middle column of a square, from the grey:
    // 1 where the black shadow is whole.
    static std::vector<double> coverageDown(const std::vector<uint8_t>& rows, int x) {
        std::vector<double> c;
        for (int y = 0; y < kSceneHeight; ++y) c.push_back(1.0 - at(rows, x, y) / 128.0);
        return c;
    }
};

TEST_F(DropShadowOverLayersTest, ShadowOverALayerIsTheShadowOverTheBackground) {
    const double alphas[] = {0.5, 1.0};
    const int sizes[] = {0, 5, 20};
    const struct {
        const char* name;
        bool precomposed;
        bool overlay;
        bool inPlace;  // the shadows over the grey may draw in place
    } scenes[] = {{"over a grey solid", false, false, true},
                  {"over a grey precomposition", true, false, false},
                  {"with a colour overlay", false, true, false}};
    for (const auto& scene : scenes)
        for (const Road& road : kRoads)
            for (double alpha : alphas)
                for (int size : sizes) {
                    SCOPED_TRACE(std::string(scene.name) + ", " + road.name + ", alpha " + std::to_string(alpha) +
                                 ", size " + std::to_string(size));
                    const Drawn drawn = draw(sceneJson(scene.precomposed, shadowStyles(alpha, size, scene.overlay)), road);
                    ASSERT_EQ(drawn.frames.size(), 2u);
                    if (road.inPlace && scene.inPlace) {
                        EXPECT_GT(drawn.stylesInPlace, 0u);
                    }
                    for (const std::vector<uint8_t>& px : drawn.frames) {
                        int largest = 0;
                        for (int y = 0; y < kSceneHeight; ++y)
                            for (int x = 0; x < kHalf; ++x)
                                for (int c = 0; c < 4; ++c)
                                    largest = std::max(largest, std::abs(at(px, x, y, c) - at(px, x + kHalf, y, c)));
                        EXPECT_LE(largest, 4) << "the right half differs from the left";
                        const int middle = kSquareX + kSquare / 2, shadowMiddle = kSquareY + kDistance + kSquare / 2;
                        if (size <= 5) {
                            const int want = static_cast<int>(std::lround(128 * (1 - alpha)));
                            EXPECT_NEAR(at(px, middle, shadowMiddle), want, 4) << "over the background";
                            EXPECT_NEAR(at(px, middle + kHalf, shadowMiddle), want, 4) << "over the layer";
                        } else {
                            EXPECT_LT(at(px, middle + kHalf, shadowMiddle), 128) << "a soft shadow shows";
                        }
                    }
                }
}

// A black shadow of size 5 at alpha 1: its top edge over either half is a cut
// Gaussian of sigma 4.8 (the docs' table) whose middle lies at the moved
// square's edge.
TEST_F(DropShadowOverLayersTest, SoftEdgeOverALayerMeasuresTheDocumentedBlur) {
    for (const Road& road : kRoads) {
        SCOPED_TRACE(road.name);
        const Drawn drawn = draw(sceneJson(false, shadowStyles(1.0, 5, false)), road);
        ASSERT_FALSE(drawn.frames.empty());
        for (int x : {kSquareX + kSquare / 2, kSquareX + kSquare / 2 + kHalf}) {
            SCOPED_TRACE(x < kHalf ? "over the background" : "over the layer");
            const std::vector<double> c = coverageDown(drawn.frames[0], x);
            // The edge's rise, from below the square to the shadow's middle.
            const int from = kSquareY + kSquare + 2, to = kSquareY + kDistance + kSquare / 2;
            double weight = 0, mean = 0, spread = 0;
            for (int y = from; y < to; ++y) {
                const double rise = c[y + 1] - c[y];
                weight += rise;
                mean += rise * (y + 1.0);
            }
            ASSERT_GT(weight, 0.95);
            mean /= weight;
            for (int y = from; y < to; ++y) spread += (c[y + 1] - c[y]) * std::pow(y + 1.0 - mean, 2);
            const double sigma = std::sqrt(spread / weight);
            EXPECT_NEAR(sigma, 4.8, 0.3);
            EXPECT_NEAR(mean, kSquareY + kDistance, 0.6) << "the edge's middle at the moved square's edge";
        }
    }
}

}  // namespace
}  // namespace qvtest
