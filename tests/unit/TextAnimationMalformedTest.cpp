// Every text animation loader fed malformed JSON ends in its defaults.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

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
#include "text/SelectorMixer.h"
#include "text/SelectorRange.h"
#include "text/TextAnimator.h"
#include "text/TextAnimatorGroup.h"

using namespace Quorvane::Core;

namespace {

// Values that no loader can use: wrong kinds, empty arrays, numbers beyond
// 32 bits, entries of the wrong shape, and the same one level deeper.
const std::vector<std::string> kMalformed = {
    "5",
    "null",
    "\"text\"",
    "[]",
    "[[1, 2], {}]",
    "{}",
    R"({"index": 4294967296, "value": 7})",
    R"({"index": "3", "value": {}})",
    R"({"value": []})",
    R"({"value": [null, "x", {}, true]})",
    R"({"value": [[], [null], ["a", "b"]]})",
    R"({"value": [{"index": "x"}]})",
    R"({"amount": 5, "track_type": [1], "color": "#FF0000", "hue": [], "opacity": null})",
    R"({"amount": {"value": [2.5, "x", 9999999999]}, "track_type": {"value": [1.0, null]}})",
    R"({"color": {"value": ["#", "#zz", "#123456789012345678901234", "FF0000", 16711680]}})",
    R"({"hue": {"value": ["x"]}, "saturation": {"value": [[]]}, "brightness": {"value": [{}]}})",
    R"({"start": 5, "end": [1], "offset": "x", "options": 3})",
    R"({"options": {"unit": "1", "mode": [2], "amount": 50}})",
    R"({"options": {"mode": {"value": [2.0, "x"]}, "amount": {"value": [null]}}})",
    R"({"selector": {"type": 1}, "skew": [1], "skew_axis": 5, "text_track": [], "animator": {}})",
    R"({"selector": [5, null, {"type": "1"}, {"type": 4294967297}], "animator": [], "fps": "25"})",
    R"({"description": 5, "duration": 9999999999, "text_property": 40, "animator": "x"})",
    R"({"text_property": {"size": "40"}, "animator": null})",
};

void expectVec2(const Vec2& v, float x, float y, const std::string& what) {
    EXPECT_FLOAT_EQ(v.x, x) << what;
    EXPECT_FLOAT_EQ(v.y, y) << what;
}

// Each text goes to every loader, not only to the one whose members it names, so a loader also
// meets objects meant for others. Construction and frame changes have to survive, and the values
// read afterwards have to be the defaults.
TEST(TextAnimationLoaders, MalformedValuesEndInDefaults) {
    for (const std::string& text : kMalformed) {
        const rapidjson::Document d = qvtest::parseJson(text);

        AnimateAnchor anchor(d);
        AnimatePosition position(d);
        AnimateScale scale(d);
        AnimateRotation rotation(d);
        AnimateOpacity opacity(d);
        // The one document serves as skew track and as axis track, so the axis is malformed in the
        // same way.
        AnimateSkew skew(d, &d);
        AnimateLineSpace lineSpace(d);
        AnimateTracking tracking(d);
        AnimateFillColor fill(d);
        AnimateStrokeColor stroke(d);
        AnimateDocument document(d);
        // Frames before, at and after 0 are prepared on loaders that found no usable entry, which
        // would expose an index computed into an empty track.
        for (long long frame : {-3LL, 0LL, 7LL}) {
            anchor.prepareForFrame(frame);
            position.prepareForFrame(frame);
            scale.prepareForFrame(frame);
            rotation.prepareForFrame(frame);
            opacity.prepareForFrame(frame);
            skew.prepareForFrame(frame);
            lineSpace.prepareForFrame(frame);
            tracking.prepareForFrame(frame);
            fill.prepareForFrame(frame);
            stroke.prepareForFrame(frame);
            document.prepareForFrame(frame);
        }
        // Without a usable entry the vectors read 0, scale included, while opacity reads 1.
        expectVec2(anchor.readValue(), 0, 0, "anchor " + text);
        expectVec2(position.readValue(), 0, 0, "position " + text);
        expectVec2(scale.readValue(), 0, 0, "scale " + text);
        EXPECT_FLOAT_EQ(rotation.readValue(), 0) << text;
        EXPECT_FLOAT_EQ(opacity.readValue(), 1) << text;
        expectVec2(skew.readValue(), 0, 0, "skew " + text);
        expectVec2(lineSpace.readValue(), 0, 0, "line spacing " + text);
        expectVec2(tracking.readValue(), 0, 0, "tracking " + text);
        // The base alpha of 0.5 differs from the expected 1: at weight 1 alpha moves wholly to the
        // default opacity, 0.5 + (1 - 0.5) * 1 = 1. Red, green and blue stay at the base because
        // no colour or offset was loaded.
        const Color base(0.2f, 0.4f, 0.6f, 0.5f);
        for (Color c : {fill.readValue(base, 1), stroke.readValue(base, 1)}) {
            EXPECT_FLOAT_EQ(c.r(), 0.2f) << text;
            EXPECT_FLOAT_EQ(c.g(), 0.4f) << text;
            EXPECT_FLOAT_EQ(c.b(), 0.6f) << text;
            EXPECT_FLOAT_EQ(c.a(), 1.0f) << text;
        }
        EXPECT_EQ(document.readValue(), "") << text;

        // Without usable options the range leaves its weights at 1 and combines by adding.
        SelectorRange range(d);
        range.prepareForFrame(2);
        EXPECT_EQ(range.getMixMode(), BaseSelector::kMixAdd) << text;
        for (float w : range.readValue(3)) EXPECT_FLOAT_EQ(w, 1) << text;

        // A selector type has to be an integer that fits 32 bits: the string "1" is refused, and
        // so is 4294967297, which is 2^32 + 1 and would turn into 1 if cut to 32 bits.
        SelectorMixer mixer(d);
        EXPECT_TRUE(mixer.selectors().empty()) << text;

        TextAnimator animator(d);
        animator.prepareForFrame(2);
        EXPECT_TRUE(animator.mMixer.selectors().empty()) << text;
        EXPECT_TRUE(animator.mAnimations.empty()) << text;

        // An fps given as the string "25" leaves the rate at 0 instead of being converted.
        TextAnimatorGroup group(d);
        EXPECT_FALSE(group.isValid()) << text;
        EXPECT_EQ(group.textSize(), 0) << text;
        EXPECT_EQ(group.frame(), 0) << text;
        EXPECT_FLOAT_EQ(group.frameRate(), 0) << text;
        EXPECT_EQ(group.name(), "") << text;
        // An invalid group still takes a duration and a time, but has nothing to move, so its
        // changed flag stays clear.
        group.setDuration(5.0);
        group.prepareForTime(1.0);
        EXPECT_FALSE(group.changed()) << text;
    }
}

}  // namespace
