// Range selectors and the mixing of their weights.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "JsonText.h"
#include "text/SelectorMixer.h"
#include "text/SelectorRange.h"

using namespace Quorvane::Core;

namespace {

using qvtest::parseJson;

// Compares weights one by one within 1e-5, which leaves room for float rounding in values such as
// 0.2. The size check comes first because a fatal assertion returns from this helper, so the loop
// can't index past a shorter result; the calling test still carries on.
void expectWeights(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-5) << what << " character " << k;
}

// One row: the JSON goes into a new mixer, count is the number of characters, and weights holds
// one expected value per character.
struct WeightCase {
    const char* selectors;  // the animator's "selector" array
    unsigned int count;
    std::vector<float> weights;
};

TEST(SelectorMixer, WeightsOfMixedRangeSelectors) {
    // Percent ranges scale with the count: an end of 30 over 4 characters is 1.2, giving 1 and
    // then 0.2. With unit 2 the bounds are character positions, so 1 to 2.5 gives 0, 1, 0.5, 0.
    // Reversed bounds are swapped. Mode 2 subtracts, and as the first selector it starts from full
    // weight, so 0.2 becomes 0.8. Mode 6 takes the difference. An amount of 200 alone yields 2,
    // but adding a second selector limits the sum to 1. Entries whose type isn't the integer 1,
    // even 1.0, are skipped.
    const std::vector<WeightCase> cases = {
        {R"([{"type": 1}])", 4, {1, 1, 1, 1}},
        {R"([{"type": 1, "start": {"value": [0]}, "end": {"value": [50]}}])", 4, {1, 1, 0, 0}},
        {R"([{"type": 1, "start": {"value": [0]}, "end": {"value": [30]}}])", 4, {1, 0.2f, 0, 0}},
        {R"([{"type": 1, "start": {"value": [1]}, "end": {"value": [2.5]}, "options": {"unit": 2}}])",
         4,
         {0, 1, 0.5f, 0}},
        {R"([{"type": 1, "start": {"value": [80]}, "end": {"value": [20]}}])", 5, {0, 1, 1, 1, 0}},
        {R"([{"type": 1, "start": {"value": [20]}, "end": {"value": [80]}}])", 5, {0, 1, 1, 1, 0}},
        {R"([{"type": 1, "offset": {"value": [50]}}])", 4, {0, 0, 1, 1}},
        {R"([{"type": 1, "end": {"value": [50]}, "options": {"amount": {"value": [-50]}}}])", 4, {-0.5f, -0.5f, 0, 0}},
        {R"([{"type": 1, "options": {"amount": {"value": [200]}}}])", 2, {2, 2}},
        {R"([{"type": 1, "end": {"value": [50]}},
             {"type": 1, "start": {"value": [25]}, "end": {"value": [75]}, "options": {"mode": {"value": [2]}}}])",
         4,
         {1, 0, 0, 0}},
        {R"([{"type": 1, "end": {"value": [50]}},
             {"type": 1, "start": {"value": [25]}, "end": {"value": [75]}, "options": {"mode": {"value": [6]}}}])",
         4,
         {1, 0, 1, 0}},
        {R"([{"type": 1, "end": {"value": [30]}, "options": {"mode": {"value": [2]}}}])", 4, {0, 0.8f, 1, 1}},
        {R"([{"type": 1, "options": {"amount": {"value": [200]}}}, {"type": 1, "options": {"mode": {"value": [1]}}}])",
         2,
         {1, 1}},
        {R"([{"type": 1, "end": {"value": [50]}}, {"type": 1, "options": {"mode": {"value": [9]}}}])", 4, {1, 1, 0, 0}},
        {R"([{"type": 1, "end": {"value": [50]}, "options": {"basis": 3}}])", 4, {1, 1, 0, 0}},
        {R"([{"type": 1.0, "end": {"value": [50]}}])", 4, {1, 1, 1, 1}},
        {R"([{"type": 2, "end": {"value": [50]}}, 5, {"end": {"value": [50]}}])", 4, {1, 1, 1, 1}},
        {R"([{"type": 1}])", 0, {}},
    };
    for (const WeightCase& c : cases) {
        SelectorMixer mixer(parseJson(c.selectors));
        expectWeights(mixer.readValue(c.count), c.weights, c.selectors);
    }
}

TEST(SelectorRange, ModeTrackSwitchesAtItsFrame) {
    // The mode track starts at frame 10 with two values: frame 10 reads 1 (add) and frame 11 reads
    // 3 (intersect). Before frame 10 the first value holds.
    SelectorRange selector(parseJson(R"({"type": 1, "options": {"mode": {"index": 10, "value": [1, 3]}}})"));
    EXPECT_TRUE(selector.changed());
    EXPECT_EQ(selector.getMixMode(), BaseSelector::kMixAdd);
    // Reading the weights clears the changed state that a new selector starts with.
    selector.readValue(4);
    EXPECT_FALSE(selector.changed());
    selector.prepareForFrame(10);
    // Reaching frame 10 selects the same mode as before, so nothing counts as changed.
    EXPECT_FALSE(selector.changed());
    EXPECT_EQ(selector.getMixMode(), BaseSelector::kMixAdd);
    selector.prepareForFrame(11);
    EXPECT_TRUE(selector.changed());
    EXPECT_EQ(selector.getMixMode(), BaseSelector::kMixIntersect);
}

TEST(SelectorRange, AnimatedStretchAndRange) {
    SelectorRange selector(parseJson(R"({"type": 1, "end": {"index": 0, "value": [25, 50, 100]}})"));
    // Frame 0 applies without a prepareForFrame call: 25 percent of 4 characters is 1.
    expectWeights(selector.readValue(4), {1, 0, 0, 0}, "frame 0");
    selector.prepareForFrame(1);
    EXPECT_TRUE(selector.changed());
    expectWeights(selector.readValue(4), {1, 1, 0, 0}, "frame 1");
    // The range comes back in characters, not percent: 50 percent of 4 is 2.
    const Vec2 range = selector.getRange(4);
    EXPECT_FLOAT_EQ(range.x, 0);
    EXPECT_FLOAT_EQ(range.y, 2);

    SelectorRange indices(
        parseJson(R"({"type": 1, "start": {"value": [3]}, "end": {"value": [1]}, "options": {"unit": 0}})"));
    // Unit 0 takes the bounds as positions, so the count of 10 doesn't scale them, and the smaller
    // bound comes first.
    const Vec2 r = indices.getRange(10);
    EXPECT_FLOAT_EQ(r.x, 1);
    EXPECT_FLOAT_EQ(r.y, 3);
}

TEST(SelectorMixer, ChangedAsksEverySelector) {
    // Only the second selector is animated, so the change at frame 1 must come from it.
    SelectorMixer mixer(parseJson(R"([{"type": 1}, {"type": 1, "end": {"value": [10, 20]}}])"));
    EXPECT_TRUE(mixer.changed());
    mixer.readValue(3);
    EXPECT_FALSE(mixer.changed());
    mixer.prepareForFrame(1);
    EXPECT_TRUE(mixer.changed());
    // An object instead of an array yields no selectors: nothing to report as changed, and full
    // weight for the characters.
    SelectorMixer empty(parseJson("{}"));
    EXPECT_FALSE(empty.changed());
    expectWeights(empty.readValue(2), {1, 1}, "no selectors");
}

}  // namespace
