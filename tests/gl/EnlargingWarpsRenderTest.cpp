// Tiled and reflected layers in a whole render: each layer's own area shows
// the same pixels as a render without the effects, so the grown layers stay
// where they were on screen.
#include <gtest/gtest.h>

#include <string>

#include "EffectRenderFixture.h"

using namespace qvtest;

namespace {

// 200x150 over black: a 40x40 picture at (20, 20) and another at (120, 20);
// EFFECTS_A and EFFECTS_B are their "effects" arrays.
const char kTemplate[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [200, 150], "duration": 3, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "tiled", "type": 1, "source": "pic", "range": [0, 0, 3],
        "transform": {"a": [0, 0], "p": [20, 20]}, "effects": EFFECTS_A},
       {"uuid": "reflected", "type": 1, "source": "pic", "range": [0, 0, 3],
        "transform": {"a": [0, 0], "p": [120, 20]}, "effects": EFFECTS_B}
     ]}
  ],
  "assets": [{"key": "pic", "type": 1, "name": "pic.png", "size": [40, 40]}]
})";

std::string withEffects(const std::string& a, const std::string& b) {
    std::string text = kTemplate;
    text.replace(text.find("EFFECTS_A"), 9, a);
    text.replace(text.find("EFFECTS_B"), 9, b);
    return text;
}

TEST(EnlargingWarpsRender, OwnAreasStayInPlace) {
    TemplateFolder folder("warps_render");
    ASSERT_TRUE(folder.writeFile("assets/pic.png", Picture::quadrants(40, 40).png()));
    const EffectRender plain = renderSnapshots(folder, withEffects("[]", "[]"), {0, 2}, 200, 150);
    const EffectRender warped = renderSnapshots(
        folder,
        withEffects(R"([{"name": "ADBE Tile", "data": [20, 20, 100, 100, 300, 300, 0, 0, 0]}])",
                    R"([{"name": "VIDEOCOPILOT VCReflect",
                         "data": [0, 40, 0, 100, 0.5, 0, 1, 1, 1, 1, 100, 1, 10, 0, 0.5, 1]}])"),
        {0, 2}, 200, 150);
    ASSERT_TRUE(warped.ended());
    for (size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        for (const auto& p : {std::make_pair(25, 25), std::make_pair(55, 25), std::make_pair(45, 55),
                              std::make_pair(125, 25), std::make_pair(155, 25), std::make_pair(140, 50)})
            EXPECT_EQ(rgbAt(warped.snapshots[s], p.first, p.second), rgbAt(plain.snapshots[s], p.first, p.second))
                << p.first << ", " << p.second;
        // The effects drew outside the layers: a tile left of the first, the reflection under the second.
        EXPECT_EQ(rgbAt(warped.snapshots[s], 5, 25), (std::vector<uint8_t>{0, 255, 0}));
        EXPECT_NE(rgbAt(warped.snapshots[s], 130, 70), (std::vector<uint8_t>{0, 0, 0}));
        EXPECT_EQ(rgbAt(plain.snapshots[s], 130, 70), (std::vector<uint8_t>{0, 0, 0}));
    }
}

}  // namespace
