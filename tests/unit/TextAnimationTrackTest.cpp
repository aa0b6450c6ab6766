// Baked tracks of the text property animations, the animated document, the
// colour animations and the spacing animations.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <string>
#include <vector>

#include "JsonText.h"
#include "text/AnimateAnchor.h"
#include "text/AnimateDocument.h"
#include "text/AnimateFillColor.h"
#include "text/AnimateLineSpace.h"
#include "text/AnimateOpacity.h"
#include "text/AnimatePosition.h"
#include "text/AnimateRotation.h"
#include "text/AnimateScale.h"
#include "text/AnimateSkew.h"
#include "text/AnimateStrokeColor.h"
#include "text/AnimateTracking.h"

using namespace Quorvane::Core;

namespace {

using qvtest::parseJson;

// Moves the animation to the frame and reads it. Reading also clears the changed flag, so tests of
// changed() take the two steps themselves.
template <class A>
Vec2 vec2At(A& animation, long long frame) {
    animation.prepareForFrame(frame);
    return animation.readValue();
}

template <class A>
float floatAt(A& animation, long long frame) {
    animation.prepareForFrame(frame);
    return animation.readValue();
}

void expectVec2(const Vec2& v, float x, float y, const std::string& what) {
    EXPECT_FLOAT_EQ(v.x, x) << what;
    EXPECT_FLOAT_EQ(v.y, y) << what;
}

TEST(BakedTrack, PositionHoldsFirstAndLastValueAroundTheTrack) {
    // The document is a temporary that ends with this statement, so the values must be copied out
    // while the track is built. The index 10 is the frame of the first entry: frame 11 reads entry
    // 11 - 10 = 1, which is 5.
    AnimatePosition position(parseJson(R"({"index": 10, "value": [[0, 0], [5, 0], [10, 0]]})"));
    struct Case {
        long long frame;
        float x;
    };
    for (const Case& c : std::vector<Case>{{-100, 0}, {9, 0}, {10, 0}, {11, 5}, {12, 10}, {1000, 10}}) {
        expectVec2(vec2At(position, c.frame), c.x, 0, "frame " + std::to_string(c.frame));
    }
}

TEST(BakedTrack, ChangedFollowsTheDifferenceTestOfEachValueKind) {
    // Both tracks step by 5e-7. The pair comparison treats so small a step as no change, while the
    // single float notices it.
    AnimatePosition position(parseJson(R"({"value": [[0, 0], [5e-7, 0]]})"));
    AnimateRotation rotation(parseJson(R"({"value": [0, 5e-7]})"));
    // A newly loaded track reports a change before any frame is prepared, so its starting value
    // gets picked up; reading clears the flag.
    EXPECT_TRUE(position.changed());
    EXPECT_TRUE(rotation.changed());
    position.readValue();
    rotation.readValue();
    position.prepareForFrame(1);
    rotation.prepareForFrame(1);
    EXPECT_FALSE(position.changed());
    EXPECT_TRUE(rotation.changed());
    // The same frame again after reading leaves the flag clear.
    rotation.readValue();
    rotation.prepareForFrame(1);
    EXPECT_FALSE(rotation.changed());
}

TEST(BakedTrack, SingleValueReportsOneChangeOnly) {
    // 40 is a percentage and reads as 0.4. With one entry the frame makes no difference, so the
    // flag stays clear after the first read.
    AnimateOpacity opacity(parseJson(R"({"index": 3, "value": [40]})"));
    EXPECT_TRUE(opacity.changed());
    EXPECT_FLOAT_EQ(opacity.readValue(), 0.4f);
    EXPECT_FALSE(opacity.changed());
    for (long long frame : {0LL, 3LL, 4LL, 100LL}) {
        opacity.prepareForFrame(frame);
        EXPECT_FALSE(opacity.changed());
        EXPECT_FLOAT_EQ(opacity.readValue(), 0.4f);
    }
}

TEST(BakedTrack, EntriesAndConversions) {
    // The unusable entry is dropped without leaving a gap: 20 moves up to frame 1, and frame 2
    // holds it as the last value.
    AnimateRotation rotation(parseJson(R"({"value": [10, "x", 20]})"));
    EXPECT_FLOAT_EQ(floatAt(rotation, 0), 10);
    EXPECT_FLOAT_EQ(floatAt(rotation, 1), 20);
    EXPECT_FLOAT_EQ(floatAt(rotation, 2), 20);

    // A missing y is taken from the entry before, so [3] after [1, 2] reads 3, 2. The first entry
    // has none before it and gets 0.
    AnimatePosition partial(parseJson(R"({"value": [[1, 2], [3]]})"));
    expectVec2(vec2At(partial, 0), 1, 2, "first entry");
    expectVec2(vec2At(partial, 1), 3, 2, "entry missing y");
    AnimateAnchor single(parseJson(R"({"value": [[7]]})"));
    expectVec2(single.readValue(), 7, 0, "first entry missing y");

    // Scale entries are percentages: 50 gives 0.5 and 200 gives 2. Without entries scale falls
    // back to 0, 0 but opacity to 1.
    AnimateScale scale(parseJson(R"({"value": [[50, 200]]})"));
    expectVec2(scale.readValue(), 0.5f, 2, "scale");
    AnimateScale noScale(parseJson(R"({"index": 0})"));
    expectVec2(noScale.readValue(), 0, 0, "scale without values");
    AnimateOpacity noOpacity(parseJson(R"({"value": 5})"));
    EXPECT_FLOAT_EQ(noOpacity.readValue(), 1.0f);
}

TEST(BakedTrack, FirstFrameTakesOnly32BitIntegers) {
    // With the first entry at -5, frame -2 reads entry -2 + 5 = 3, and frame -6 lies before the
    // track.
    AnimateRotation negative(parseJson(R"({"index": -5, "value": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]})"));
    EXPECT_FLOAT_EQ(floatAt(negative, -2), 3);
    EXPECT_FLOAT_EQ(floatAt(negative, -6), 0);
    EXPECT_FLOAT_EQ(floatAt(negative, 4), 9);
    // These indexes are refused and the track starts at 0, so frame 1 reads the second entry, 2.
    // Taken as 2, they would put frame 1 before the track and read 1; 4294967298 is 2^32 + 2 and
    // would become 2 if cut to 32 bits.
    for (const char* index : {"2.0", "\"2\"", "4294967298"}) {
        AnimateRotation r(parseJson(std::string(R"({"index": )") + index + R"(, "value": [1, 2, 3]})"));
        EXPECT_FLOAT_EQ(floatAt(r, 1), 2) << index;
    }
}

TEST(BakedTrack, SkewTracks) {
    AnimateSkew noAxis(parseJson(R"({"value": [30]})"), nullptr);
    expectVec2(noAxis.readValue(), 30, 0, "without skew_axis");

    // The axis is a second track that supplies y and moves on its own: x stays at its single entry
    // 30 while y goes from 1 to 3.
    rapidjson::Document axis = parseJson(R"({"value": [1, 2, 3]})");
    AnimateSkew animated(parseJson(R"({"value": [30]})"), &axis);
    expectVec2(vec2At(animated, 0), 30, 1, "frame 0");
    expectVec2(vec2At(animated, 2), 30, 3, "frame 2");

    // Without skew entries the axis is dropped as well: y is 0, not the 3 it holds at frame 2.
    AnimateSkew noSkew(parseJson(R"({"index": 0})"), &axis);
    expectVec2(vec2At(noSkew, 2), 0, 0, "axis without skew");

    rapidjson::Document notObject = parseJson("[5, 6]");
    AnimateSkew ignoredAxis(parseJson(R"({"value": [30]})"), &notObject);
    expectVec2(ignoredAxis.readValue(), 30, 0, "axis not an object");
}

TEST(AnimateDocument, KeyframesHoldUntilTheNext) {
    // The keyframes come in reverse order and are used by index: A from 0, B from 10. A frame
    // before the first keyframe reads A too.
    AnimateDocument doc(parseJson(R"({"value": [{"index": 10, "value": "B"}, {"index": 0, "value": "A"}]})"));
    EXPECT_TRUE(doc.changed());
    EXPECT_EQ(doc.readValue(), "A");
    struct Case {
        long long frame;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{9, "A"}, {-5, "A"}, {10, "B"}, {11, "B"}}) {
        doc.prepareForFrame(c.frame);
        EXPECT_EQ(doc.readValue(), c.text) << c.frame;
    }
    // The loop ended on B, so going back to 9 is a change. From 9 to 3 the text stays A, and the
    // flag follows the text, not the frame.
    doc.prepareForFrame(9);
    EXPECT_TRUE(doc.changed());
    doc.readValue();
    doc.prepareForFrame(3);
    EXPECT_FALSE(doc.changed());
}

TEST(AnimateDocument, RunningFrameAndTextAndSetContent) {
    // The entry without an index adds no keyframe, so frame 100 still reads A.
    AnimateDocument dropped(parseJson(R"({"value": [{"index": 5, "value": "A"}, {"value": "B"}]})"));
    dropped.prepareForFrame(100);
    EXPECT_FALSE(dropped.isAnimated());
    EXPECT_EQ(dropped.readValue(), "A");

    // The entry at 10 has no text and carries A on. The document counts as animated, yet passing
    // frame 10 is no change.
    AnimateDocument sameText(parseJson(R"({"value": [{"index": 0, "value": "A"}, {"index": 10}, 7]})"));
    EXPECT_TRUE(sameText.isAnimated());
    sameText.readValue();
    sameText.prepareForFrame(12);
    EXPECT_FALSE(sameText.changed());
    EXPECT_EQ(sameText.readValue(), "A");

    AnimateDocument numeric(parseJson(R"({"value": [{"index": 2, "value": 3}]})"));
    EXPECT_EQ(numeric.readValue(), "");

    AnimateDocument fixed(parseJson(R"({"value": [{"index": 0, "value": "A"}, {"index": 10, "value": "B"}]})"));
    fixed.readValue();
    // The set text replaces the keyframes, so frame 10 no longer brings B. The flag it raises
    // survives further frame changes until the text is read.
    fixed.setContent("T");
    for (long long frame : {0LL, 10LL, 20LL}) {
        fixed.prepareForFrame(frame);
        EXPECT_TRUE(fixed.changed());
    }
    EXPECT_EQ(fixed.readValue(), "T");
    fixed.prepareForFrame(10);
    EXPECT_FALSE(fixed.changed());
    EXPECT_EQ(fixed.readValue(), "T");
}

struct ColorCase {
    const char* name;
    const char* json;
    Color base;
    float weight;
    Color expected;
};

// The base moves towards the animated colour by the weight, and its alpha towards the opacity,
// which is 1 without an opacity track. White with #FF0000 at weight 0.5 gives green 1 + (0 - 1) *
// 0.5 = 0.5; base alpha 0.5 at weight 0.5 gives 0.25 with opacity 0 and 0.75 without tracks.
TEST(AnimateColor, AnimatedColourForOneCharacter) {
    const Color red(1, 0, 0, 1);
    const Color white(1, 1, 1, 1);
    // Red has hue 0, so an offset of -30 lands on 330, where red is 1 and blue 0.5. A nonzero hue
    // offset coarsens the colour even at weight 0, green 0.25 coming back as 62.9 / 255, about
    // 0.2467, while offset 0 leaves the base as it is.
    const std::vector<ColorCase> cases = {
        {"hue +120", R"({"hue": {"value": [120]}})", red, 1, Color(0, 1, 0, 1)},
        {"hue -30", R"({"hue": {"value": [-30]}})", red, 1, Color(1, 0, 0.5f, 1)},
        {"hue 450 held as 90", R"({"hue": {"value": [450]}})", red, 1, Color(0.5f, 1, 0, 1)},
        {"brightness -50", R"({"brightness": {"value": [-50]}})", white, 1, Color(0.5f, 0.5f, 0.5f, 1)},
        {"brightness 200", R"({"brightness": {"value": [200]}})", Color(0.2f, 0.2f, 0.2f, 1), 1, white},
        {"saturation +50", R"({"saturation": {"value": [50]}})", white, 1, Color(1, 0.5f, 0.5f, 1)},
        {"saturation clamps", R"({"saturation": {"value": [50]}})", red, 1, red},
        {"quantised at weight 0", R"({"hue": {"value": [10]}})", Color(0.5f, 0.25f, 0.1f, 1), 0,
         Color(0.5f, 62.9f / 255.0f, 0.1f, 1)},
        {"no offsets", R"({"hue": {"value": [0]}})", Color(0.5f, 0.25f, 0.1f, 1), 0, Color(0.5f, 0.25f, 0.1f, 1)},
        {"replacement colour", R"({"color": {"value": ["#FF0000"]}})", white, 0.5f, Color(1, 0.5f, 0.5f, 1)},
        {"alpha byte unused", R"({"color": {"value": ["#80FF0000"]}})", white, 1, red},
        {"opacity only", R"({"opacity": {"value": [0]}})", Color(0.2f, 0.4f, 0.6f, 0.5f), 0.5f,
         Color(0.2f, 0.4f, 0.6f, 0.25f)},
        {"colour pulls alpha to 1", R"({"color": {"value": ["#00FF00"]}})", Color(1, 1, 1, 0.5f), 1, Color(0, 1, 0, 1)},
        {"no tracks", R"({"other": 1})", Color(0.2f, 0.4f, 0.6f, 0.5f), 0.5f, Color(0.2f, 0.4f, 0.6f, 0.75f)},
        {"unusable entries skipped",
         R"({"color": {"value": ["FF0000", 5, "#", "#zz", "#123456789012345678901", "#00FF00"]}})", white, 1,
         Color(0, 1, 0, 1)},
        {"track not an object", R"({"color": ["#00FF00"], "hue": 120})", red, 1, red},
    };
    for (const ColorCase& c : cases) {
        AnimateFillColor fill(parseJson(c.json));
        AnimateStrokeColor stroke(parseJson(c.json));
        for (Color got : {fill.readValue(c.base, c.weight), stroke.readValue(c.base, c.weight)}) {
            EXPECT_NEAR(got.r(), c.expected.r(), 1e-5) << c.name;
            EXPECT_NEAR(got.g(), c.expected.g(), 1e-5) << c.name;
            EXPECT_NEAR(got.b(), c.expected.b(), 1e-5) << c.name;
            EXPECT_NEAR(got.a(), c.expected.a(), 1e-5) << c.name;
        }
    }
}

// Three or four hex digits are doubled, and three also get alpha FF: #0A7 becomes FF00AA77. Six
// digits get no alpha. The space in "#F00 " rules out the short form, leaving the plain number
// F00; nine digits keep their low 32 bits; twenty overflow and fail.
TEST(AnimateColor, ColourEntriesParseWithoutExceptions) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    for (const Case& c : std::vector<Case>{{"#FF0000", true, 0xFF0000},
                                           {"#80FF0000", true, 0x80FF0000},
                                           {"#F00", true, 0xFFFF0000},
                                           {"#0A7", true, 0xFF00AA77},
                                           {"#8F00", true, 0x88FF0000},
                                           {"#F00 ", true, 0xF00},
                                           {"#1FF0000FF", true, 0xFF0000FF},
                                           {"# 0x10", true, 0x10},
                                           {"#", false, 0},
                                           {"#zz", false, 0},
                                           {"#FFFFFFFFFFFFFFFFFFFF", false, 0},
                                           {"FF0000", false, 0}}) {
        rapidjson::Value v(rapidjson::StringRef(c.text));
        uint32_t out = 0;
        EXPECT_EQ(AnimateColor::parseColorEntry(v, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
}

TEST(AnimateColor, OnlyAnimatedTracksMove) {
    // One track with two entries makes the whole colour animated. The colour holds at red while
    // opacity goes from 100 to 50 percent, so frame 1 differs in alpha alone.
    AnimateFillColor fill(parseJson(R"({"color": {"value": ["#FF0000"]}, "opacity": {"index": 0, "value": [100, 50]}})"));
    EXPECT_TRUE(fill.isAnimated());
    const Color white(1, 1, 1, 1);
    EXPECT_FLOAT_EQ(fill.readValue(white, 1).a(), 1.0f);
    fill.prepareForFrame(1);
    EXPECT_TRUE(fill.changed());
    const Color got = fill.readValue(white, 1);
    EXPECT_FLOAT_EQ(got.r(), 1);
    EXPECT_FLOAT_EQ(got.g(), 0);
    EXPECT_FLOAT_EQ(got.a(), 0.5f);
    fill.prepareForFrame(1);
    EXPECT_FALSE(fill.changed());
    fill.prepareForFrame(0);
    EXPECT_TRUE(fill.changed());
}

TEST(AnimateColor, HueEntriesAreReducedOnLoading) {
    // The hue offsets 450 and -90 act as 90 and -90 on a red at weight 1.
    AnimateFillColor fill(parseJson(R"({"hue": {"value": [450, -90]}})"));
    const Color red(1, 0, 0, 1);
    // Hue 90 lies halfway between yellow at 60 and green at 120, so red is 0.5 and green 1. The
    // offset -90 lands on 270, between blue and magenta, so red is 0.5 and blue 1.
    const Color at90 = fill.readValue(red, 1);
    fill.prepareForFrame(1);
    const Color at270 = fill.readValue(red, 1);
    EXPECT_NEAR(at90.r(), 0.5f, 1e-5);
    EXPECT_NEAR(at90.g(), 1, 1e-5);
    EXPECT_NEAR(at270.r(), 0.5f, 1e-5);
    EXPECT_NEAR(at270.b(), 1, 1e-5);
    EXPECT_NEAR(at270.g(), 0, 1e-5);
}

struct SpacingCase {
    const char* name;
    const char* json;
    std::vector<Vec2> frames;  // pairs at frames 0, 1, ...
};

TEST(AnimateTracking, PairFromAmountAndType) {
    // Type 2 puts the amount in x, type 3 in y, and type 1 or no type halves it: 10 gives 5, 5. An
    // unknown type such as 7 gives 0, 0 but keeps its frame, whereas a fractional or string amount
    // is skipped. The two tracks move separately, the shorter holding its last value.
    const std::vector<SpacingCase> cases = {
        {"both", R"({"amount": {"index": 0, "value": [10]}})", {{5, 5}}},
        {"before", R"({"amount": {"value": [10]}, "track_type": {"value": [2]}})", {{10, 0}}},
        {"after", R"({"amount": {"value": [10]}, "track_type": {"value": [3]}})", {{0, 10}}},
        {"fraction skipped", R"({"amount": {"value": [10.5]}, "track_type": {"value": [2]}})", {{0, 0}}},
        {"unknown type first", R"({"amount": {"value": [10]}, "track_type": {"value": [7, 2]}})", {{0, 0}, {10, 0}}},
        {"type animated", R"({"amount": {"value": [10]}, "track_type": {"value": [1, 2]}})", {{5, 5}, {10, 0}}},
        {"amount animated",
         R"({"amount": {"value": [10, 20]}, "track_type": {"value": [3]}})",
         {{0, 10}, {0, 20}, {0, 20}}},
        {"string entry skipped",
         R"({"amount": {"value": [10, "x", 30]}, "track_type": {"value": [2]}})",
         {{10, 0}, {30, 0}}},
        {"members not objects", R"({"amount": [10], "track_type": 2})", {{0, 0}}},
    };
    for (const SpacingCase& c : cases) {
        AnimateTracking tracking(parseJson(c.json));
        for (size_t f = 0; f < c.frames.size(); ++f) {
            expectVec2(vec2At(tracking, static_cast<long long>(f)), c.frames[f].x, c.frames[f].y,
                       std::string(c.name) + " frame " + std::to_string(f));
        }
    }
}

TEST(AnimateTracking, ChangeSetAtTheFrameTheAmountMoves) {
    AnimateTracking tracking(parseJson(R"({"amount": {"value": [10, 20]}, "track_type": {"value": [3]}})"));
    // Clears the flag set on loading. The type has one entry, so the change at frame 1 comes from
    // the amount: 0, 10 turns into 0, 20.
    tracking.readValue();
    tracking.prepareForFrame(0);
    EXPECT_FALSE(tracking.changed());
    tracking.prepareForFrame(1);
    EXPECT_TRUE(tracking.changed());
}

TEST(AnimateLineSpace, TrackLikeAPosition) {
    // Frame 6 reads entry 6 - 5 = 1, and values are taken as they stand: 12 is not a percentage.
    AnimateLineSpace moving(parseJson(R"({"index": 5, "value": [[0, 0], [0, 12]]})"));
    expectVec2(vec2At(moving, 5), 0, 0, "frame 5");
    expectVec2(vec2At(moving, 6), 0, 12, "frame 6");
    AnimateLineSpace partial(parseJson(R"({"value": [[4]]})"));
    expectVec2(partial.readValue(), 4, 0, "[[4]]");
}

}  // namespace
