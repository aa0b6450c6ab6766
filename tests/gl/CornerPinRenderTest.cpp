// Corner pin in whole renders: a "CC Power Pin" layer driven by a data file
// (plain or packed) through the render task's snapshots, a data file that
// loads nothing, and a pin so far out that the grown layer is clamped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EffectRenderFixture.h"
#include "project/Encoder.h"

using namespace Quorvane::Core;
using namespace qvtest;

namespace {

// 64x48, 10 frames over opaque black: a 32x32 picture at (16, 8) (red, green,
// blue, white quadrants) with one pin effect whose "data" is DATA.
const char kTemplate[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [64, 48], "duration": 10, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "pinned", "type": 1, "source": "pic", "range": [0, 0, 10],
        "transform": {"a": [0, 0], "p": [16, 8]},
        "effects": [{"name": "CC Power Pin", "data": DATA}]}
     ]}
  ],
  "assets": [{"key": "pic", "type": 1, "name": "pic.png", "size": [32, 32]}]
})";

std::string templateWith(const std::string& data) {
    std::string text = kTemplate;
    text.replace(text.find("DATA"), 4, data);
    return text;
}

// Five rows: the top-right corner moves down and in by 3 pixels a frame.
std::string fiveRows() {
    std::string rows = "[";
    for (int k = 0; k < 5; ++k)
        rows += std::string(k ? "," : "") + "[0, 0, " + std::to_string(32 - 3 * k) + ", " + std::to_string(3 * k) +
                ", 0, 32, 32, 32]";
    return rows + "]";
}

EffectRender render(TemplateFolder& folder, const std::string& data) {
    EXPECT_TRUE(folder.writeFile("assets/pic.png", Picture::quadrants(32, 32).png()));
    return renderSnapshots(folder, templateWith(data), {0, 4, 9}, 64, 48);
}

TEST(CornerPinRender, DataFileRowsPerFramePlainOrPacked) {
    TemplateFolder folder("pin_render");
    ASSERT_TRUE(folder.writeFile("datas/pin.json", fiveRows()));
    Encoder encoder;
    ASSERT_TRUE(encoder.createPack(folder.path() + "/datas", "pin.json", folder.file("datas/pin.pack")));

    const EffectRender plain = render(folder, "\"pin.json\"");
    ASSERT_EQ(plain.snapshots.size(), 3u);
    EXPECT_TRUE(plain.ended());
    EXPECT_NE(plain.snapshots[0], plain.snapshots[1]) << "rows 0 and 4 differ";
    EXPECT_EQ(plain.snapshots[1], plain.snapshots[2]) << "frames past the rows keep the last row";
    // Frame 0 is the unpinned picture: red top-left, white bottom-right.
    EXPECT_EQ(rgbAt(plain.snapshots[0], 16 + 8, 8 + 8), (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(rgbAt(plain.snapshots[0], 16 + 24, 8 + 24), (std::vector<uint8_t>{255, 255, 255}));
    // On the last row the top-right corner sits 12 pixels lower: black there.
    EXPECT_EQ(rgbAt(plain.snapshots[2], 16 + 19, 8 + 2), (std::vector<uint8_t>{0, 0, 0}));

    const EffectRender packed = render(folder, "\"pin.pack\"");
    EXPECT_EQ(packed.snapshots, plain.snapshots);
}

TEST(CornerPinRender, FirstRowOfSevenNumbersLeavesTheLayerEmpty) {
    TemplateFolder folder("pin_seven");
    ASSERT_TRUE(folder.writeFile("datas/pin.json", "[[0, 0, 32, 0, 0, 32, 32], [0, 0, 32, 0, 0, 32, 32, 32]]"));
    const EffectRender r = render(folder, "\"pin.json\"");
    ASSERT_EQ(r.snapshots.size(), 3u);
    for (int y : {10, 20, 30})
        for (int x : {20, 30, 40}) EXPECT_EQ(rgbAt(r.snapshots[0], x, y), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(CornerPinRender, FarCornerDrawsWhatTheCompositionShowsAndTheRenderEnds) {
    TemplateFolder folder("pin_far");
    ::testing::internal::CaptureStdout();
    const EffectRender r = render(folder, "[0, 0, 32, 0, 0, 32, 1e30, 32]");
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.ended());
    // Named as the template writes it.
    const std::string warning = "Comp main, layer pinned, effect CC Power Pin: the layer would be";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos) << "one warning per effect";
}

}  // namespace
