// The one baked-track type: which value each rule picks before the first
// frame, inside the track and after the last, how many values a track needs,
// and the {"index", "value"} walk every baked form is read with.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "foundation/BakedTrack.h"

using namespace Quorvane::Core;

namespace {

using Rule = TrackRule;
constexpr int kNone = -1;  // the track picks nothing

BakedTrack<int> track(Rule rule, int32_t first, std::vector<int> values, size_t minimum = 1,
                      std::vector<int32_t> frames = {}) {
    BakedTrack<int> t(rule, minimum);
    t.firstFrame = first;
    t.values = std::move(values);
    t.frames = std::move(frames);
    return t;
}

TEST(BakedTrackRules, EachRulePicksItsValueBeforeInsideAndAfterTheTrack) {
    const std::vector<int> abc{10, 11, 12};
    const struct {
        const char* name;
        BakedTrack<int> track;
        long long frame;
        int expected;
    } cases[] = {
        // Signed first frame (text animations, masks, most data tables).
        {"signed before", track(Rule::kSigned, 5, abc), 4, 10},
        {"signed first", track(Rule::kSigned, 5, abc), 5, 10},
        {"signed inside", track(Rule::kSigned, 5, abc), 6, 11},
        {"signed last", track(Rule::kSigned, 5, abc), 7, 12},
        {"signed after", track(Rule::kSigned, 5, abc), 8, 12},
        {"signed far before", track(Rule::kSigned, 5, abc), LLONG_MIN, 10},
        {"signed far after", track(Rule::kSigned, 5, abc), LLONG_MAX, 12},
        {"signed negative first", track(Rule::kSigned, -2, abc), -1, 11},
        // Unsigned first frame: a negative one lies past every frame.
        {"unsigned inside", track(Rule::kUnsignedStart, 5, abc), 6, 11},
        {"unsigned after", track(Rule::kUnsignedStart, 5, abc), 9, 12},
        {"unsigned negative first", track(Rule::kUnsignedStart, -2, abc), 1000, 10},
        {"unsigned negative first, big frame", track(Rule::kUnsignedStart, -1, abc), 4294967296LL, 11},
        // Float: compared in single precision.
        {"float before", track(Rule::kFloat, 5, abc), 4, 10},
        {"float inside", track(Rule::kFloat, 5, abc), 7, 12},
        {"float after", track(Rule::kFloat, 5, abc), 8, 12},
        {"float rounds the frame", track(Rule::kFloat, 16777216, abc), 16777217, 10},
        // From zero: a negative frame lies past the end.
        {"from zero first", track(Rule::kFromZero, 0, abc), 0, 10},
        {"from zero inside", track(Rule::kFromZero, 0, abc), 2, 12},
        {"from zero after", track(Rule::kFromZero, 0, abc), 3, 12},
        {"from zero negative", track(Rule::kFromZero, 0, abc), -1, 12},
        {"from zero ignores the first frame", track(Rule::kFromZero, 7, abc), 1, 11},
        // Keyed: a value holds from its key until the next.
        {"keyed before", track(Rule::kKeyed, 0, abc, 2, {0, 30, 60}), -5, 10},
        {"keyed on a key", track(Rule::kKeyed, 0, abc, 2, {0, 30, 60}), 30, 11},
        {"keyed between", track(Rule::kKeyed, 0, abc, 2, {0, 30, 60}), 59, 11},
        {"keyed after", track(Rule::kKeyed, 0, abc, 2, {0, 30, 60}), 1000, 12},
        // Too few values pick nothing.
        {"empty", track(Rule::kSigned, 0, {}), 0, kNone},
        {"below the minimum", track(Rule::kSigned, 0, {10}, 2), 0, kNone},
        {"one key", track(Rule::kKeyed, 0, {10}, 2, {0}), 0, kNone},
        {"at the minimum", track(Rule::kSigned, 0, {10, 11}, 2), 1, 11},
    };
    for (const auto& c : cases) {
        const int* v = c.track.at(c.frame);
        if (c.expected == kNone) {
            EXPECT_EQ(v, nullptr) << c.name;
        } else {
            ASSERT_NE(v, nullptr) << c.name;
            EXPECT_EQ(*v, c.expected) << c.name;
        }
    }
}

TEST(BakedTrackRules, TakeAndUpdateLeaveTheValueWhenNothingIsPicked) {
    const BakedTrack<int> none = track(Rule::kSigned, 0, {10}, 2);
    int current = 7;
    none.take(0, current);
    EXPECT_EQ(current, 7);
    EXPECT_FALSE(none.update(0, current));
    EXPECT_EQ(current, 7);

    const BakedTrack<int> two = track(Rule::kSigned, 0, {7, 8});
    EXPECT_FALSE(two.update(0, current));
    EXPECT_TRUE(two.update(1, current));
    EXPECT_EQ(current, 8);
    two.take(0, current);
    EXPECT_EQ(current, 7);
}

TEST(BakedTrackRules, KeysStaySortedAndTheFirstGivenForAFrameWins) {
    BakedTrack<int> keyed(Rule::kKeyed, 2);
    keyed.addKey(30, 2);
    keyed.addKey(0, 1);
    keyed.addKey(30, 3);
    keyed.addKey(15, 4);
    EXPECT_EQ(keyed.frames, (std::vector<int32_t>{0, 15, 30}));
    EXPECT_EQ(keyed.values, (std::vector<int>{1, 4, 2}));
}

TEST(BakedTrackRules, WalkReadsTheFirstFrameAndAppendsEveryValueList) {
    const struct {
        const char* json;
        int32_t first;
        std::vector<int> values;
    } cases[] = {
        {R"({"index": 4, "value": [1, 2]})", 4, {1, 2}},
        {R"({"value": [1, "x", 2], "index": -3})", -3, {1, 2}},       // non-integers skipped
        {R"({"index": 2.0, "value": [1]})", 99, {1}},                  // first frame only from integers
        {R"({"index": 4294967298, "value": [1]})", 99, {1}},           // ... within 32 bits
        {R"({"index": 1, "value": [1], "value": [5]})", 1, {1, 5}},    // each list appends
        {R"({"index": 1, "value": 3})", 1, {}},                        // a list must be an array
        {R"({"Index": 1, "values": [3]})", 99, {}},                    // names match exactly
        {R"([1, 2])", 99, {}},                                         // not an object
    };
    for (const auto& c : cases) {
        rapidjson::Document d;
        d.Parse(c.json);
        BakedTrack<int> t;
        t.firstFrame = 99;
        loadBakedTrack(d, t, [](const rapidjson::Value& e, int& out) {
            if (!e.IsInt()) return false;
            out = e.GetInt();
            return true;
        });
        EXPECT_EQ(t.firstFrame, c.first) << c.json;
        EXPECT_EQ(t.values, c.values) << c.json;
    }
}

}  // namespace
