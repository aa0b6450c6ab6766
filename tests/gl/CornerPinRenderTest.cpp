// Corner pin in whole renders: a "CC Power Pin" layer driven by a data file
// (plain or packed) through the render task's snapshots, a data file that
// loads nothing, and a pin so far out that the grown layer is clamped.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <string>
#include <vector>

#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "RenderTaskSupport.h"
#include "TemplateFixture.h"
#include "project/Encoder.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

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

std::string quadrantPng() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool right = x >= 16, bottom = y >= 16;
            const uint8_t r = (!right && !bottom) || (right && bottom) ? 255 : 0;
            const uint8_t g = right ? 255 : 0;
            const uint8_t b = bottom ? 255 : 0;
            rgba.insert(rgba.end(), {r, g, b, 255});
        }
    std::string out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
        },
        &out, 32, 32, 4, rgba.data(), 32 * 4);
    return out;
}

// Five rows: the top-right corner moves down and in by 3 pixels a frame.
std::string fiveRows() {
    std::string rows = "[";
    for (int k = 0; k < 5; ++k)
        rows += std::string(k ? "," : "") + "[0, 0, " + std::to_string(32 - 3 * k) + ", " + std::to_string(3 * k) +
                ", 0, 32, 32, 32]";
    return rows + "]";
}

struct Render {
    std::vector<std::string> events;
    std::vector<std::vector<uint8_t>> snapshots;  // frames 0, 4, 9, rows top first
};

Render render(qvtest::TemplateFolder& folder, const std::string& data) {
    Render result;
    EXPECT_TRUE(folder.writeFile("assets/pic.png", quadrantPng()));
    EXPECT_TRUE(folder.writeConfig(templateWith(data)));
    qvtest::TempFolder dir;
    const std::string prefix = dir.file("shot_");
    qvtest::RecordingDelegate delegate;
    {
        RenderTask task(folder.path().c_str(), dir.file("out.mp4").c_str(), &delegate);
        task.setUseHardwareEncoder(false);
        task.setSnapShotDir(prefix);
        task.setSnapFrames({0, 4, 9});
        EXPECT_TRUE(task.start());
        EXPECT_EQ(task.error(), 0);
    }
    result.events = delegate.events();
    for (const char* frame : {"0", "4", "9"}) {
        result.snapshots.push_back(qvtest::decodeVideoFrame(prefix + frame + ".png", 0));
        EXPECT_EQ(result.snapshots.back().size(), 64u * 48 * 4) << frame;
    }
    return result;
}

// The delegate heard "end" with success.
bool ended(const Render& r) {
    for (const std::string& e : r.events)
        if (e == "end 1") return true;
    return false;
}

std::vector<uint8_t> pixel(const std::vector<uint8_t>& rgba, int x, int y) {
    const size_t i = (size_t(y) * 64 + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

TEST(CornerPinRender, DataFileRowsPerFramePlainOrPacked) {
    qvtest::TemplateFolder folder("pin_render");
    ASSERT_TRUE(folder.writeFile("datas/pin.json", fiveRows()));
    Encoder encoder;
    ASSERT_TRUE(encoder.createPack(folder.path() + "/datas", "pin.json", folder.file("datas/pin.pack")));

    const Render plain = render(folder, "\"pin.json\"");
    ASSERT_EQ(plain.snapshots.size(), 3u);
    EXPECT_TRUE(ended(plain));
    EXPECT_NE(plain.snapshots[0], plain.snapshots[1]) << "rows 0 and 4 differ";
    EXPECT_EQ(plain.snapshots[1], plain.snapshots[2]) << "frames past the rows keep the last row";
    // Frame 0 is the unpinned picture: red top-left, white bottom-right.
    EXPECT_EQ(pixel(plain.snapshots[0], 16 + 8, 8 + 8), (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(pixel(plain.snapshots[0], 16 + 24, 8 + 24), (std::vector<uint8_t>{255, 255, 255}));
    // On the last row the top-right corner sits 12 pixels lower: black there.
    EXPECT_EQ(pixel(plain.snapshots[2], 16 + 19, 8 + 2), (std::vector<uint8_t>{0, 0, 0}));

    const Render packed = render(folder, "\"pin.pack\"");
    EXPECT_EQ(packed.snapshots, plain.snapshots);
}

TEST(CornerPinRender, FirstRowOfSevenNumbersLeavesTheLayerEmpty) {
    qvtest::TemplateFolder folder("pin_seven");
    ASSERT_TRUE(folder.writeFile("datas/pin.json", "[[0, 0, 32, 0, 0, 32, 32], [0, 0, 32, 0, 0, 32, 32, 32]]"));
    const Render r = render(folder, "\"pin.json\"");
    ASSERT_EQ(r.snapshots.size(), 3u);
    for (int y : {10, 20, 30})
        for (int x : {20, 30, 40}) EXPECT_EQ(pixel(r.snapshots[0], x, y), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(CornerPinRender, FarCornerClampsTheGrownLayerAndTheRenderEnds) {
    qvtest::TemplateFolder folder("pin_far");
    ::testing::internal::CaptureStdout();
    const Render r = render(folder, "[0, 0, 32, 0, 0, 32, 1e30, 32]");
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ended(r));
    EXPECT_NE(log.find("VE_Corner_Pin: extended layer size"), std::string::npos) << log;
    EXPECT_EQ(log.find("VE_Corner_Pin: extended layer size", log.find("VE_Corner_Pin: extended layer size") + 1),
              std::string::npos)
        << "one warning per effect";
}

}  // namespace
