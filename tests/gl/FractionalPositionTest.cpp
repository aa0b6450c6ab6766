// A layer placed at a fraction of a pixel, unturned, has no soft rim: a pixel
// is drawn whole when its centre lies inside the layer (the left edge
// included, the right one not) and not at all otherwise, so its edges fall
// on whole pixels while its texels are read through the linear filter.
#include <cmath>
#include <string>
#include <vector>

#include "SceneFixture.h"

namespace qvtest {
namespace {

// A 20x20 white solid at (x, 10) over black in a 100x40 composition, shown
// directly or through a precomposition of its own size.
std::string solidAt(const std::string& x, bool precomposed) {
    const std::string solidLayer = R"({"uuid": "s", "type": 1, "source": "white", "range": [0, 0, 2],
        "transform": {"a": [0, 0], "p": [)" + (precomposed ? std::string("0") : x) +
                                   (precomposed ? ", 0" : ", 10") + R"(]}})";
    const std::string mainLayer = precomposed ? R"({"uuid": "p", "type": 1, "source": "pre", "range": [0, 0, 2],
        "transform": {"a": [0, 0], "p": [)" + x + R"(, 10]}})"
                                              : solidLayer;
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [100, 40], "duration": 2, "fps": 25, "bg": "#000000", "layers": [)" +
           mainLayer + R"(]},
    {"name": "pre", "size": [20, 20], "duration": 2, "fps": 25, "layers": [)" +
           solidLayer + R"(]}],
  "assets": [
    {"key": "pre", "type": 3, "name": "pre", "size": [20, 20]},
    {"key": "white", "type": 4, "name": "#FFFFFF", "size": [20, 20]}]})";
}

class FractionalPositionTest : public SceneTest {
protected:
    // Red of the pixels of row 20 (y from the top), columns 0..99.
    std::vector<int> row(const std::string& json) {
        TemplateFolder folder("fraction");
        std::unique_ptr<Config> project = load(folder, json);
        std::vector<int> out;
        if (!project || !project->mValid) return out;
        Context context(project.get(), nullptr, true, 0, -1);
        if (!context.isLoaded()) return out;
        drawFrame(context);
        const std::vector<uint8_t> pixels = frame(context);
        // Rows come bottom-up.
        for (int x = 0; x < 100; ++x) out.push_back(pixels[static_cast<size_t>(((39 - 20) * 100 + x) * 4)]);
        return out;
    }
};

TEST_F(FractionalPositionTest, EdgePixelsAreDrawnWholeWhenTheirCentreIsInside) {
    for (bool precomposed : {false, true})
        for (double x : {43.0, 43.25, 43.5, 43.75, 44.0}) {
            SCOPED_TRACE(std::string(precomposed ? "precomposition" : "solid") + " at x = " + std::to_string(x));
            const std::vector<int> got = row(solidAt(std::to_string(x), precomposed));
            ASSERT_EQ(got.size(), 100u);
            for (int px = 38; px < 70; ++px) {
                const double centre = px + 0.5;
                EXPECT_EQ(got[px], centre >= x && centre < x + 20 ? 255 : 0) << "pixel " << px;
            }
        }
}

}  // namespace
}  // namespace qvtest
