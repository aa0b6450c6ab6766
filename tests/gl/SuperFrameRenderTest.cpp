// The super frame in a whole render: a layer framed by a disabled layer of
// its composition, both named by their "uuid".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EffectRenderFixture.h"

using namespace qvtest;

namespace {

// PNG bytes of a 40 x 40 frame cut at 10: red corners, green bands, blue middle.
std::string framePng() {
    return Picture::of(40, 40, [](int x, int y) {
               const bool edgeX = x < 10 || x >= 30, edgeY = y < 10 || y >= 30;
               return edgeX && edgeY ? kRed : edgeX || edgeY ? kGreen : kBlue;
           })
        .png();
}

// Layer A puts its 80 x 80 picture at (60, 35), so it covers x 60..139 and y 35..114 of the 200 x
// 150 composition. The effect's data names F as the frame and A itself as the content, with
// margins of 10, stretch (3), no insets and order 1.
const char kTemplate[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [200, 150], "duration": 2, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "F", "type": 1, "source": "frame", "range": [0, 0, 2], "enabled": false,
        "transform": {"a": [0, 0], "p": [0, 0]}},
       {"uuid": "A", "type": 1, "source": "pic", "range": [0, 0, 2],
        "transform": {"a": [0, 0], "p": [60, 35]},
        "effects": [{"name": "VE_Super_Frame", "data": [3, "F", "A", 10, 10, 10, 10, 3, 0, 0, 0, 0, 1]}]}
     ]}
  ],
  "assets": [{"key": "pic", "type": 1, "name": "pic.png", "size": [80, 80]},
             {"key": "frame", "type": 1, "name": "frame.png", "size": [40, 40]}]
})";

TEST(SuperFrameRender, LayerFramedByADisabledLayer) {
    TemplateFolder folder("super_frame_render");
    ASSERT_TRUE(folder.writeFile("assets/pic.png", Picture::quadrants(80, 80).png()));
    ASSERT_TRUE(folder.writeFile("assets/frame.png", framePng()));
    const EffectRender render = renderSnapshots(folder, kTemplate, {1}, 200, 150);
    ASSERT_TRUE(render.ended());
    const Picture& shot = render.snapshots[0];
    // Each probe maps to the layer by taking off (60, 35): (65, 40) is (5, 5), a red corner, and
    // (100, 40) is (40, 5), the green top band. The content fills 10..69, so (85, 60), at (25,
    // 25), falls in its red quadrant. Probe (10, 10) would be blue if the disabled F were also
    // drawn at its own place.
    const struct {
        int x, y;
        std::vector<uint8_t> rgb;
    } probes[] = {
        {10, 10, {0, 0, 0}},     {65, 40, {255, 0, 0}},   {100, 40, {0, 255, 0}},  {65, 80, {0, 255, 0}},
        {135, 110, {255, 0, 0}}, {85, 60, {255, 0, 0}},   {115, 60, {0, 255, 0}},  {85, 90, {0, 0, 255}},
        {115, 90, {255, 255, 255}}, {150, 80, {0, 0, 0}},
    };
    for (const auto& p : probes) EXPECT_EQ(rgbAt(shot, p.x, p.y), p.rgb) << p.x << ", " << p.y;
}

}  // namespace
