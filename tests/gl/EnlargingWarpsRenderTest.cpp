// Tiled and reflected layers in a whole render: each layer's own area shows
// the same pixels as a render without the effects, so the grown layers stay
// where they were on screen. A warp grown past the picture budget draws the
// part the composition shows, as it draws within the budget, or leaves its
// layer out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "EffectRenderFixture.h"
#include "TextFixtures.h"
#include "gl/GLTexture.h"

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

// `text` with each placeholder replaced by its value.
std::string filled(std::string text, std::initializer_list<std::pair<std::string, std::string>> values) {
    for (const auto& v : values) text.replace(text.find(v.first), v.first.size(), v.second);
    return text;
}

std::string withEffects(const std::string& a, const std::string& b) {
    return filled(kTemplate, {{"EFFECTS_A", a}, {"EFFECTS_B", b}});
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

// 120x120 over a blue-grey background: a 40x40 picture at (40, 40) of layer
// type TYPE with the effects EFFECTS.
const char kBudgetTemplate[] = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [120, 120], "duration": 1, "fps": 25, "bg": "#204060",
     "layers": [
       {"uuid": "warped", "type": TYPE, "source": "pic", "range": [0, 0, 1],
        "transform": {"a": [0, 0], "p": [40, 40]}, "effects": EFFECTS}
     ]}
  ],
  "assets": [{"key": "pic", "type": 1, "name": "pic.png", "size": [40, 40]}]
})";

std::string budgetTemplate(const std::string& type, const std::string& effects) {
    return filled(kBudgetTemplate, {{"TYPE", type}, {"EFFECTS", effects}});
}

// Sets the picture memory budget while it lives.
struct BudgetScope {
    explicit BudgetScope(long long bytes) { Quorvane::Core::setPictureMemoryBudget(bytes); }
    ~BudgetScope() { Quorvane::Core::setPictureMemoryBudget(0); }
};

constexpr long long kSmallBudget = 1024LL * 1024LL;  // 512 x 512 pixels

// A corner pin 2400 pixels across and a tile 2000 pixels across fit the
// default budget but not a small one: there they draw what the composition
// shows exactly as within the budget, and the log names the cut.
TEST(EnlargingWarpsRender, BeyondTheBudgetAWarpDrawsTheVisiblePart) {
    const struct {
        const char* name;
        const char* effects;
    } cases[] = {
        {"ADBE Corner Pin",
         R"([{"name": "ADBE Corner Pin", "data": [-1000, -1100, 1300, -900, -900, 1200, 1400, 1300]}])"},
        {"ADBE Tile", R"([{"name": "ADBE Tile", "data": [5, 10, 30, 40, 5000, 5000, 1, 30, 0]}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* effects = c.effects;
        TemplateFolder folder("warp_budget");
        ASSERT_TRUE(folder.writeFile("assets/pic.png", Picture::quadrants(40, 40).png()));
        const std::string config = budgetTemplate("1", effects);
        const EffectRender within = renderSnapshots(folder, config, {0}, 120, 120);
        EffectRender cut;
        std::string log;
        {
            BudgetScope budget(kSmallBudget);
            log = captureLog([&] { cut = renderSnapshots(folder, config, {0}, 120, 120); });
        }
        ASSERT_TRUE(cut.ended());
        EXPECT_NE(log.find("layer warped, effect " + std::string(c.name) + ": the layer would be"), std::string::npos)
            << log;
        EXPECT_NE(log.find("only the part that reaches the composition is drawn"), std::string::npos) << log;
        EXPECT_EQ(log.find("framebuffer incomplete"), std::string::npos) << log;
        EXPECT_EQ(log.find("refused"), std::string::npos) << log;
        int worst = 0, changed = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 120; ++x) {
                const std::vector<uint8_t> a = rgbAt(within.snapshots[0], x, y), b = rgbAt(cut.snapshots[0], x, y);
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(a[k]) - int(b[k])));
                changed += a != std::vector<uint8_t>{32, 64, 96};
            }
        EXPECT_LE(worst, 2);
        EXPECT_GT(changed, 120 * 120 / 2) << "the warp covers most of the frame";
    }
}

// A 3-D layer's visible part cannot be told: its warp beyond the budget
// leaves the layer out, named in one ERROR, and the frame shows the background.
TEST(EnlargingWarpsRender, AWarpThatCannotBeCutLeavesTheLayerOut) {
    TemplateFolder folder("warp_left_out");
    ASSERT_TRUE(folder.writeFile("assets/pic.png", Picture::quadrants(40, 40).png()));
    const std::string config = budgetTemplate(
        "65537", R"([{"name": "ADBE Corner Pin", "data": [-1000, -1100, 1300, -900, -900, 1200, 1400, 1300]}])");
    EffectRender out;
    std::string log;
    {
        BudgetScope budget(kSmallBudget);
        log = captureLog([&] { out = renderSnapshots(folder, config, {0}, 120, 120); });
    }
    ASSERT_TRUE(out.ended());
    const std::string error = "Comp main, layer warped, effect ADBE Corner Pin: the layer would be 2400 x 2400";
    const size_t at = log.find(error);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("the layer is left out", at), std::string::npos) << log;
    EXPECT_EQ(log.find(error, at + 1), std::string::npos) << "named once";
    EXPECT_EQ(log.find("framebuffer incomplete"), std::string::npos) << log;
    for (int y = 0; y < 120; y += 7)
        for (int x = 0; x < 120; x += 7)
            EXPECT_EQ(rgbAt(out.snapshots[0], x, y), (std::vector<uint8_t>{32, 64, 96})) << x << ", " << y;
}

}  // namespace
