// Brick, halftone and cylinder layers in whole renders: the snapshot holds
// the pixels the effects draw by themselves, and layers composited after a
// cylinder (which leaves blending on) blend as usual.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "EffectRenderFixture.h"
#include "IndexedParams.h"

using namespace qvtest;

namespace {

// 300x200 over black: a 200x100 grey brick layer at the top left and a
// 100x100 grey halftone layer at (200, 100).
std::string brickAndHalftone() {
    // The helper's results are joined by commas inside one data array, so each effect string here
    // is a complete JSON array that can stand as a layer's "effects" value.
    const std::string lego = R"([{"name": "VE_Lego", "data": [)" + indexedParam(1, "20") + "]}]";
    const std::string halftone = R"([{"name": "VE_Half_Tone", "data": [)" + indexedParam(1, "20") + "," +
                                 indexedParam(2, "0") + "," + indexedParam(4, "[1,0,0,1]", 6) + "," +
                                 indexedParam(6, "1") + "," + indexedParam(7, "1") + "," + indexedParam(8, "100") +
                                 "]}]";
    // The raw string is closed twice to splice those arrays in. The layers do not overlap (x 0 to
    // 199, y 0 to 99 against x 200 to 299, y 100 to 199), so each probed pixel shows one effect
    // over the black background.
    return R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [300, 200], "duration": 2, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "bricks", "type": 1, "source": "wide", "range": [0, 0, 2],
        "transform": {"a": [0, 0], "p": [0, 0]}, "effects": )" +
           lego + R"(},
       {"uuid": "dots", "type": 1, "source": "square", "range": [0, 0, 2],
        "transform": {"a": [0, 0], "p": [200, 100]}, "effects": )" +
           halftone + R"(}
     ]}
  ],
  "assets": [{"key": "wide", "type": 4, "name": "#808080", "size": [200, 100]},
             {"key": "square", "type": 4, "name": "#808080", "size": [100, 100]}]
})";
}

// Compares as many channels as `want` has, so `got` must be at least that long; the tolerance is
// inclusive, e.g. 113 within 2 accepts 111 to 115.
bool near(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int tolerance) {
    for (size_t i = 0; i < want.size(); ++i)
        if (std::abs(int(got[i]) - int(want[i])) > tolerance) return false;
    return true;
}

TEST(IndexedEffectsRender, BrickAndHalftoneLayers) {
    TemplateFolder folder("bricks_dots");
    const EffectRender r = renderSnapshots(folder, brickAndHalftone(), {1}, 300, 200);
    ASSERT_TRUE(r.ended());
    // Must hold before the first snapshot is indexed below.
    ASSERT_EQ(r.snapshots.size(), 1u);
    const auto& shot = r.snapshots[0];
    EXPECT_TRUE(near(rgbAt(shot, 2, 2), {128, 128, 128}, 1));
    EXPECT_TRUE(near(rgbAt(shot, 19, 2), {113, 113, 113}, 2)) << "right rim of the first brick";
    // (210, 110) is (10, 10) within the layer and (250, 150) is (50, 50), a whole number of 20
    // pixel steps apart. The red comes from parameter 4, not from the grey layer.
    EXPECT_EQ(rgbAt(shot, 210, 110), (std::vector<uint8_t>{255, 0, 0})) << "dot centre";
    EXPECT_EQ(rgbAt(shot, 250, 150), (std::vector<uint8_t>{255, 0, 0})) << "dot centre";
    // Layer positions (0, 0) and (40, 40) lie half a step from the dot centres; black here means
    // the effect leaves the grey layer out between dots.
    EXPECT_EQ(rgbAt(shot, 200, 100), (std::vector<uint8_t>{0, 0, 0})) << "between dots: the background";
    EXPECT_EQ(rgbAt(shot, 240, 140), (std::vector<uint8_t>{0, 0, 0}));
}

// 200x200 over black: a red solid, a green solid wrapped on a cylinder of
// radius 50 and, on top, a half-transparent blue square at the top left.
const char kCylinderTemplate[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [200, 200], "duration": 2, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "below", "type": 1, "source": "red", "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [0, 0]}},
       {"uuid": "cyl", "type": 1, "source": "green", "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [0, 0]},
        "effects": [{"name": "VE_Simple_Cylinder", "data": PARAMS}]},
       {"uuid": "above", "type": 1, "source": "blue", "range": [0, 0, 2], "transform": {"a": [0, 0], "p": [0, 0]}}
     ]}
  ],
  "assets": [{"key": "red", "type": 4, "name": "#FF0000", "size": [200, 200]},
             {"key": "green", "type": 4, "name": "#00FF00", "size": [200, 200]},
             {"key": "blue", "type": 4, "name": "#800000FF", "size": [40, 40]}]
})";

TEST(IndexedEffectsRender, LayersAfterACylinderCompositeAsUsual) {
    TemplateFolder folder("cylinder_render");
    std::string config = kCylinderTemplate;
    // The 6 is the length of the placeholder, which must be in the template: `replace` throws if
    // `find` returns npos.
    config.replace(
        config.find("PARAMS"), 6,
        "[" + indexedParam(1, R"("cyl")", 9) + "," + indexedParam(2, "50") + "," + indexedParam(3, "50") + "]");
    const EffectRender r = renderSnapshots(folder, config, {0, 1}, 200, 200);
    ASSERT_TRUE(r.ended());
    for (const auto& shot : r.snapshots) {
        EXPECT_EQ(rgbAt(shot, 100, 100), (std::vector<uint8_t>{0, 255, 0})) << "the cylinder's front";
        EXPECT_EQ(rgbAt(shot, 180, 100), (std::vector<uint8_t>{255, 0, 0})) << "beside the cylinder";
        // The asset colour has its alpha first: 0x80 is 128/255, so blue gives 128 and the red
        // below keeps 255 - 128 = 127. With blending off, no red would remain.
        EXPECT_TRUE(near(rgbAt(shot, 10, 10), {127, 0, 128}, 2)) << "half blue over red";
    }
}

}  // namespace
