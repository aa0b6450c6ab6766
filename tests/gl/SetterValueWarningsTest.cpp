// Values that the caller's effect setters take outside their ranges: one
// WARNING for each, naming the effect, the parameter and the value; values
// inside the ranges log nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "EffectTestHarness.h"
#include "TextFixtures.h"
#include "effects/LevelAdjustment.h"
#include "effects/MultiColorAdjustEffect.h"
#include "effects/VEFill.h"

using namespace Quorvane::Core;
using qvtest::Picture;
using qvtest::Rgba;

namespace {

// Adds nothing of its own to the harness; it gives the two tests below their suite name.
class SetterValueWarningsTest : public qvtest::EffectTestHarness {};

// Each search resumes one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string& log, const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
}

// A solid red fill whose stop row is given.
std::string fillJson(const std::string& extraRows) {
    // The data array is still open after the second row, so extraRows has to begin with a comma;
    // the tail then closes the array and the object.
    return R"({"name": "fill", "data": [
        {"param_index": 1, "type": 5, "frames": 1, "value": 2},
        {"param_index": 10, "type": 5, "frames": 1, "value": 1})" +
           extraRows + "]}";
}

TEST_F(SetterValueWarningsTest, OutOfRangeValuesAreNamedOnce) {
    using MC = MultiColorAdjustEffect;
    // The number of texts in a row is also the number of warnings expected. "levels in 0..255"
    // passes 16 and 235 with a gamma of 1, so both inputs are out of range and two warnings are
    // due; the NaN row expects one refusal that lists all five values.
    const struct {
        const char* what;
        std::function<void(RenderLayer*)> act;
        std::vector<std::string> named;  // one WARNING for each; none when empty
    } cases[] = {
        {"levels in 0..1", [](RenderLayer* l) { LevelAdjustment(l).set(0.1f, 1.2f, 0.9f, 0.0f, 1.0f); }, {}},
        {"levels in 0..255",
         [](RenderLayer* l) { LevelAdjustment(l).set(16.0f, 1.0f, 235.0f); },
         {"VE_Level_Adjustment: input minimum 16 of all channels is outside 0..1",
          "input maximum 235 of all channels is outside 0..1"}},
        {"levels minimum above maximum",
         [](RenderLayer* l) { LevelAdjustment(l).setGreen(0.8f, 1.0f, 0.2f); },
         {"input minimum 0.8 of green is not below input maximum 0.2"}},
        {"levels gamma 0", [](RenderLayer* l) { LevelAdjustment(l).setRed(0.0f, 0.0f, 1.0f); },
         {"gamma 0 of red is not a positive number"}},
        {"levels gamma NaN", [](RenderLayer* l) { LevelAdjustment(l).setBlue(0.0f, std::nanf(""), 1.0f); },
         {"levels of blue 0, nan, 1, 0, 1 refused: not a finite number"}},
        {"multi colour in range", [](RenderLayer* l) { MC(l).setValueForSetting(MC::kContrast, -0.5f); }, {}},
        {"multi colour below its range",
         [](RenderLayer* l) { MC(l).setValueForSetting(MC::kBrightness, -0.3f); },
         {"VE_Multi_Color_Adjust: brightness -0.3 is outside 0..1; clamped"}},
        {"multi colour above its range", [](RenderLayer* l) { MC(l).setValueForSetting(MC::kHue, 120.0f); },
         {"hue 120 is outside 0..1"}},
        {"multi colour setting outside the table",
         [](RenderLayer* l) { MC(l).setValueForSetting(static_cast<MC::Settings>(3), 0.5f); },
         {"setting 3 is not one of the eight adjustments"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeLayer(4, 4);
        // The layer is made before the capture starts, so only what the effect logs while it is
        // built, set and destroyed is counted.
        const std::string log = qvtest::captureLog([&] { c.act(mLayer); });
        // The count catches a warning too many, which the search for each expected text below
        // would let through.
        EXPECT_EQ(count(log, "[WARNING]"), c.named.size()) << log;
        for (const std::string& n : c.named) EXPECT_NE(log.find(n), std::string::npos) << n << "\n" << log;
    }
}

// A fill's stop values are read per frame: one WARNING for the effect, not one
// per frame, and the picture as the values give it.
TEST_F(SetterValueWarningsTest, FillValuesOutsideTheirRangesAreNamedOncePerEffect) {
    // In the last row the parameter holds the number of stops less one: 19 asks for 20 stops, and
    // the upper limit of 10 gives the 11 that are drawn.
    const struct {
        const char* what;
        std::string rows;
        const char* named;  // null: nothing logged
    } cases[] = {
        {"in range", R"(, {"param_index": 14, "type": 5, "frames": 1, "value": 100})", nullptr},
        {"opacity 150", R"(, {"param_index": 14, "type": 5, "frames": 1, "value": 150})",
         "stop 0 opacity 150 (parameter 14) is outside 0..100 percent"},
        {"position -20", R"(, {"param_index": 15, "type": 5, "frames": 1, "value": -20})",
         "stop 0 position -20 (parameter 15) is outside 0..100 percent"},
        {"twenty stops", R"(, {"param_index": 11, "type": 5, "frames": 1, "value": 19})",
         "parameter 11 (stops - 1) 19 is outside 0..10; 11 stops drawn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeLayer(4, 4);
        // The effect is added outside the capture, so the warning has to come from drawing and not
        // from reading the JSON.
        auto* fill = add<VEFill>(fillJson(c.rows));
        ASSERT_NE(fill, nullptr);
        const std::string log = qvtest::captureLog([&] {
            // All three frames fall into one capture: a warning for each frame would count 3 where
            // 1 is expected.
            for (int frame = 0; frame < 3; ++frame) drawLayer(upload(Picture::solid(4, 4, {0, 0, 255, 255})), frame);
        });
        EXPECT_EQ(count(log, "[WARNING]"), c.named ? 1u : 0u) << log;
        // A null text must not reach find(), which needs a valid C string.
        if (c.named) {
            EXPECT_NE(log.find(c.named), std::string::npos) << log;
        }
    }
}

}  // namespace
