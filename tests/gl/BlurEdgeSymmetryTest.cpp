// The Gaussian blur across the edges of a white box on a non-square layer
// with a transparent margin, drawn as a template draws it: the blur is the
// same across a vertical edge as across a horizontal one, centred on the
// edge (mirrored pixels sum to white) and within 3 levels of the kernel, at
// direct and pyramid sizes, on a precomposition and on a decoded picture.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "BlurReference.h"
#include "SceneFixture.h"
#include "effects/BlurToolkit.h"

namespace qvtest {
namespace {

// Composition 480x360; the layer (400x300) at (40, 30); the white box fills
// (100, 75)-(300, 225) of it: composition (140, 105)-(340, 255).
constexpr int kLeftEdge = 140, kTopEdge = 105, kMiddleX = 240, kMiddleY = 180;

std::string blurTemplate(const std::string& source, int size) {
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [480, 360], "duration": 2, "fps": 25, "bg": "#000000",
     "layers": [{"uuid": "soft", "type": 1, "source": ")" +
           source + R"(", "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [40, 30]},
        "effects": [{"name": "ADBE Gaussian Blur 2", "data": )" +
           std::to_string(size) + R"(}]}]},
    {"name": "card", "size": [400, 300], "duration": 2, "fps": 25,
     "layers": [{"uuid": "white", "type": 1, "source": "white", "range": [0, 0, 2],
        "transform": {"a": [0, 0], "p": [100, 75]}}]}],
  "assets": [
    {"key": "cardComp", "type": 3, "name": "card", "size": [400, 300]},
    {"key": "white", "type": 4, "name": "#FFFFFF", "size": [200, 150]},
    {"key": "picture", "type": 1, "name": "box.png", "size": [400, 300]}]})";
}

// The box (columns [from, to) of `n`) blurred along one axis by the kernel of `size`.
std::vector<double> blurredBox(int n, int from, int to, int size) {
    const std::vector<float> w = Quorvane::Core::GaussianKernel::forSize(static_cast<float>(size)).weights();
    const int r = static_cast<int>(w.size()) - 1;
    std::vector<double> out(n, 0.0);
    for (int x = 0; x < n; ++x)
        for (int i = -r; i <= r; ++i)
            if (x + i >= from && x + i < to) out[x] += w[std::abs(i)];
    return out;
}

class BlurEdgeSymmetryTest : public SceneTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BlurEdgeSymmetryTest, RowAndColumnAcrossAnEdgeMatchAndAreCentred) {
    const std::string box = pngBytes(400, 300, [](int x, int y) {
        return x >= 100 && x < 300 && y >= 75 && y < 225 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 0};
    });
    for (int size : {1, 2, 3, 4, 5, 6, 10, 20}) {
        SCOPED_TRACE("size " + std::to_string(size));
        TemplateFolder folder("blur_edges");
        ASSERT_TRUE(folder.writeFile("assets/box.png", box));
        std::unique_ptr<Config> project = load(folder, blurTemplate(GetParam(), size));
        ASSERT_TRUE(project && project->mValid);
        Context context(project.get(), nullptr, true, 0, -1);
        ASSERT_TRUE(context.isLoaded());
        drawFrame(context);
        context.beginReadContent();
        // Within the docs' 3 levels of the kernel: 6 for the sum of two pixels.
        const int tolerance = size <= 3 ? 6 : 4;
        int worstRowColumn = 0, worstRowSum = 0, worstColumnSum = 0;
        std::string row, column;
        for (int d = 0; d < 40; ++d) {
            const int r = pixelAt(kLeftEdge + d, kMiddleY)[0], rm = pixelAt(kLeftEdge - 1 - d, kMiddleY)[0];
            const int c = pixelAt(kMiddleX, kTopEdge + d)[0], cm = pixelAt(kMiddleX, kTopEdge - 1 - d)[0];
            row += std::to_string(r) + " ";
            column += std::to_string(c) + " ";
            worstRowColumn = std::max({worstRowColumn, std::abs(r - c), std::abs(rm - cm)});
            worstRowSum = std::max(worstRowSum, std::abs(r + rm - 255));
            worstColumnSum = std::max(worstColumnSum, std::abs(c + cm - 255));
        }
        const std::vector<uint8_t> layer = readPixels(40, 30, 400, 300);
        context.endReadContent();
        Picture drawn = Picture::solid(400, 300, {0, 0, 0, 255});
        drawn.rgba = layer;
        const std::vector<double> across = blurredBox(400, 100, 300, size), down = blurredBox(300, 75, 225, size);
        const Picture kernel = Picture::of(400, 300, [&](int x, int y) {
            const uint8_t v = static_cast<uint8_t>(std::lround(255.0 * across[x] * down[y]));
            return Rgba{v, v, v, 255};
        });
        int atX = 0, atY = 0;
        EXPECT_LE(largestPremultipliedDifference(drawn, kernel, &atX, &atY), 3) << "at " << atX << "," << atY;
        EXPECT_LE(worstRowColumn, tolerance) << "row " << row << "\ncolumn " << column;
        EXPECT_LE(worstRowSum, tolerance) << "row " << row;
        EXPECT_LE(worstColumnSum, tolerance) << "column " << column;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, BlurEdgeSymmetryTest, ::testing::Values("cardComp", "picture"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
}  // namespace qvtest
