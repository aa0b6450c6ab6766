// Text animators, animator groups and the application of their values to the
// per-character records of a frame.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "JsonText.h"
#include "MediaFixtures.h"
#include "text/AnimatePosition.h"
#include "text/AnimateRotation.h"
#include "text/TextAnimationApply.h"
#include "text/TextAnimator.h"
#include "text/TextAnimatorGroup.h"

using namespace Quorvane::Core;

namespace {

using qvtest::parseJson;

// The per-character record as the text layout hands it over: no offset,
// scale 1, opacity 1, nil colours.
struct Record {
    // Rest values matter because applyTextAnimators writes on top of them: a character that no
    // animator reaches must come out with scale 1, opacity 1 and zero offsets.
    Vec2 anchor{0, 0};
    Vec2 position{0, 0};
    Vec2 scale{1, 1};
    Vec2 skew{0, 0};
    float rotation = 0;
    float opacity = 1;
    // Minus one in every channel is the nil colour. The tests rely on isNil() staying true for a
    // colour that no animator touched.
    Color fillColor{-1, -1, -1, -1};
    Color strokeColor{-1, -1, -1, -1};
    Vec2 tracking{0, 0};
    Vec2 lineSpacing{0, 0};
};

// A rotation track whose value is the frame index, 0 to 79.
std::string frameRevealingAnimator() {
    std::string values;
    // The separator goes in front of each number except the first, since a trailing comma would
    // make the array invalid JSON.
    for (int i = 0; i < 80; ++i) values += (i ? ", " : "") + std::to_string(i);
    return R"({"rotate": {"index": 0, "value": [)" + values + "]}}";
}

// Reads the rotation of the group's first animator. The group needs at least one animator with a
// "rotate" track, because both at() calls throw otherwise. The read also clears the changed flag,
// which AnimationTypesAndChanged depends on.
float preparedFrame(TextAnimatorGroup& group) {
    TextAnimator* animator = group.animations().at(0);
    return static_cast<AnimateRotation*>(animator->mAnimations.at(BaseAnimation::kRotationAnimation))->readValue();
}

// The frame is (t - start) x speed x fps, cut to a whole number and reduced modulo the 50 frames
// of the JSON. With start 2 and 25 fps, t = 4.9 gives 72.5, then 72, then 22. The end of the
// window is exclusive, so t = 5.0 is already hidden.
TEST(TextAnimatorGroup, TimeWindowSpeedAndLooping) {
    TextAnimatorGroup group(parseJson(R"({"fps": 25, "duration": 50, "animator": [)" + frameRevealingAnimator() + "]}"));
    ASSERT_TRUE(group.isValid());
    group.setStartTime(2.0);
    group.setDuration(3.0);
    group.setSpeed(1.0f);
    struct Case {
        double t;
        bool visible;
        float frame;
    };
    // The order of the cases matters. The two hidden times expect frame 22 because a hidden group
    // keeps the value prepared last, here the one from t = 4.9.
    for (const Case& c : std::vector<Case>{
             {2.0, true, 0}, {3.0, true, 25}, {4.0, true, 0}, {4.9, true, 22}, {5.0, false, 22}, {1.9, false, 22}}) {
        group.prepareForTime(c.t);
        EXPECT_EQ(group.isVisible(), c.visible) << c.t;
        EXPECT_EQ(group.isVisibleAtTime(c.t), c.visible) << c.t;
        EXPECT_FLOAT_EQ(preparedFrame(group), c.frame) << c.t;
    }
    // Speed multiplies the time since the start, not the absolute time: (2.4 - 2.0) x 25 x 2 is
    // frame 20.
    group.setSpeed(2.0f);
    group.prepareForTime(2.4);
    EXPECT_FLOAT_EQ(preparedFrame(group), 20);
    // After the reset the window set above no longer applies, so the same 2.4 s that was visible a
    // moment ago is hidden.
    group.resetUserData();
    group.prepareForTime(2.4);
    EXPECT_FALSE(group.isVisible());
}

// Without "duration" there is no frame count to wrap at, so 2.9 s x 25 fps = 72.5 is only cut to
// 72. The track has 80 values, which keeps that index in range.
TEST(TextAnimatorGroup, TimeWithoutFrameCountPreparesTheFrameUnreduced) {
    TextAnimatorGroup group(parseJson(R"({"fps": 25, "animator": [)" + frameRevealingAnimator() + "]}"));
    group.setDuration(10.0);
    group.prepareForTime(2.9);
    EXPECT_TRUE(group.isVisible());
    EXPECT_FLOAT_EQ(preparedFrame(group), 72);
}

// "duration" and the text size are taken only as JSON integers: 12.5 and 40.0 are ignored and
// leave 0, while 20 and 40 further down are kept. "fps" accepts an integer although it is read
// back as a float. One empty animator object is enough to make the group valid.
TEST(TextAnimatorGroup, FieldsTakeOnlyTheirJsonKinds) {
    TextAnimatorGroup group(parseJson(R"({"description": "intro", "fps": 25, "duration": 12.5,
                                     "text_property": {"size": 40.0}, "animator": [{}]})"));
    EXPECT_TRUE(group.isValid());
    EXPECT_EQ(group.name(), "intro");
    EXPECT_FLOAT_EQ(group.frameRate(), 25.0f);
    EXPECT_EQ(group.frame(), 0);
    EXPECT_EQ(group.textSize(), 0);
    EXPECT_EQ(group.generateAnimationTypes(), 0);

    // An empty animator array makes the group invalid, yet its other fields are still read.
    TextAnimatorGroup empty(parseJson(R"({"animator": [], "duration": 20, "text_property": {"size": 40}})"));
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.generateAnimationTypes(), 0);
    EXPECT_EQ(empty.frame(), 20);
    EXPECT_EQ(empty.textSize(), 40);
    // Preparing by frame shows the group without looking at a time window. Preparing by time hides
    // this one at 1.0 s even though the duration is 100 s; it has neither animators nor a frame
    // rate.
    empty.prepareForFrame(3);
    EXPECT_TRUE(empty.isVisible());
    empty.setDuration(100.0);
    empty.prepareForTime(1.0);
    EXPECT_FALSE(empty.isVisible());
}

// The types of both animators are merged into one bit mask. Ten known keys give ten bits, bit 512
// is not among them, and the unknown key adds nothing.
TEST(TextAnimatorGroup, AnimationTypesAndChanged) {
    TextAnimatorGroup group(parseJson(R"({"animator": [
        {"anchor": {}, "position": {}, "scale": {}, "skew": {}, "rotate": {}},
        {"opacity": {}, "text_fill": {}, "text_stroke": {}, "text_track": {}, "line_spacing": {}, "unknown": {}}]})"));
    EXPECT_EQ(group.generateAnimationTypes(), 2 | 4 | 8 | 16 | 32 | 64 | 128 | 256 | 1024 | 2048);

    // changed() needs both a visible group and a value not yet read since it last changed. The
    // steps below switch one of these conditions at a time.
    TextAnimatorGroup moving(parseJson(R"({"animator": [{"rotate": {"value": [1, 2]}}]})"));
    EXPECT_FALSE(moving.changed()) << "not prepared yet: invisible";
    moving.prepareForFrame(0);
    EXPECT_TRUE(moving.changed());
    // The returned value is of no interest here; the read is what clears the flag.
    preparedFrame(moving);
    EXPECT_FALSE(moving.changed());
    moving.prepareForFrame(1);
    EXPECT_TRUE(moving.changed());
    // The value of frame 1 is still unread, so it is the time past the 1 s duration that turns
    // changed() off.
    moving.setDuration(1.0);
    moving.prepareForTime(5.0);
    EXPECT_FALSE(moving.changed()) << "invisible again";
}

// The copy holds the same animator pointers as the original. Its destructor must leave them alone,
// or the original would go on to use freed animators.
TEST(TextAnimatorGroup, CopySharesTheAnimatorsWithoutOwningThem) {
    auto group = std::make_unique<TextAnimatorGroup>(parseJson(R"({"animator": [{"rotate": {"value": [4, 5]}}]})"));
    {
        // The inner block destroys the copy before the original is used again, which is the moment
        // a double ownership would show.
        TextAnimatorGroup copy(*group);
        EXPECT_TRUE(copy.isValid());
        EXPECT_FALSE(copy.isVisible());
        EXPECT_EQ(copy.animations(), group->animations());
    }
    // Frame 1 picks the second value of [4, 5], so the animator is both alive and still able to
    // move.
    group->prepareForFrame(1);
    EXPECT_FLOAT_EQ(preparedFrame(*group), 5);
}

// A std::string argument is taken as a path, not as JSON text. White space after the root object
// is accepted, while other trailing text spoils the whole file.
TEST(TextAnimatorGroup, LoadsFromAFile) {
    qvtest::TempFolder folder;
    const std::string good = folder.file("group.json");
    // The stream is a temporary, closed at the end of the statement, so the content is on disk
    // before a group opens the file.
    std::ofstream(good) << R"({"fps": 30, "animator": [{"opacity": {"value": [50]}}]} )";
    const std::string trailing = folder.file("trailing.json");
    std::ofstream(trailing) << R"({"animator": [{}]} x)";
    const std::string empty = folder.file("empty.json");
    // Writing nothing still creates the file, which keeps this case apart from the missing one.
    std::ofstream(empty) << "";

    TextAnimatorGroup loaded(good);
    EXPECT_TRUE(loaded.isValid());
    EXPECT_FLOAT_EQ(loaded.frameRate(), 30.0f);
    EXPECT_EQ(loaded.generateAnimationTypes(), 64);
    // The first path would hold a valid group but for the trailing x. The last one is the folder
    // itself, which exists but cannot be read as a file. Each failure must leave no animators
    // behind.
    for (const std::string& path : {trailing, empty, folder.file("missing.json"), folder.path()}) {
        TextAnimatorGroup bad(path);
        EXPECT_FALSE(bad.isValid()) << path;
        EXPECT_TRUE(bad.animations().empty()) << path;
    }
}

// When a key appears twice the first one wins: the value read is 1 from [1, 1], and the map keeps
// a single entry.
TEST(TextAnimator, MembersAndSelectors) {
    TextAnimator twice(parseJson(R"({"position": {"value": [[1, 1]]}, "position": {"value": [[2, 2]]}})"));
    ASSERT_EQ(twice.mAnimations.size(), 1u);
    const Vec2 p = static_cast<AnimatePosition*>(twice.mAnimations.begin()->second)->readValue();
    EXPECT_FLOAT_EQ(p.x, 1);

    // The selector count is checked apart from the animation count because a malformed selector is
    // dropped without losing the animations beside it. In the table, "selector" must be an array,
    // "rotate" must be an object, "skew_axis" alone makes no animation and a selector of type 2 is
    // not kept.
    struct Case {
        const char* json;
        size_t animations;
        size_t selectors;
    };
    for (const Case& c : std::vector<Case>{{R"({"selector": {"type": 1}, "opacity": {}})", 1, 0},
                                           {R"({"skew_axis": {"value": [1]}})", 0, 0},
                                           {R"({"rotate": [0, 90]})", 0, 0},
                                           {R"({"selector": [{"type": 2}]})", 0, 0},
                                           {R"({"selector": [{"type": 1}, {"type": 1}], "scale": {}})", 1, 2},
                                           {"[1, 2]", 0, 0}}) {
        TextAnimator animator(parseJson(c.json));
        EXPECT_EQ(animator.mAnimations.size(), c.animations) << c.json;
        EXPECT_EQ(animator.mMixer.selectors().size(), c.selectors) << c.json;
        // Validity depends on the animations alone; selectors without any animation do not make an
        // animator valid.
        EXPECT_EQ(animator.isValid(), c.animations > 0) << c.json;
    }
}

// An animator can be invalid and still report a change, because changed() also looks at the
// selectors in the mixer.
TEST(TextAnimator, SelectorOnlyAnimatorReportsSelectorChanges) {
    TextAnimator animator(parseJson(R"({"selector": [{"type": 1, "end": {"value": [10, 20]}}]})"));
    EXPECT_FALSE(animator.isValid());
    EXPECT_TRUE(animator.changed());
    // Reading the mixer marks the selectors as seen. Frame 1 then moves the end from 10 to 20,
    // which counts as a new change.
    animator.mMixer.readValue(2);
    EXPECT_FALSE(animator.changed());
    animator.prepareForFrame(1);
    EXPECT_TRUE(animator.changed());
}

// The first animator covers the first half of the text only, through its selector end of 50. The
// second has no selector and so reaches every character.
const char* kFixture = R"({"text_property": {"size": 40}, "animator": [
    {"selector": [{"type": 1, "end": {"value": [50]}}], "opacity": {"value": [0]}},
    {"text_fill": {"hue": {"value": [120]}}}]})";

// Of four characters the first two fall under the 50 % end and get opacity 0. The hue of 120 turns
// the red base colour into green for all four.
TEST(ApplyTextAnimators, OpacityAndFillColourPerCharacter) {
    TextAnimatorGroup group(parseJson(kFixture));
    std::vector<TextAnimatorGroup*> groups{&group};
    const Color red(1, 0, 0, 1);
    for (long long frame = 0; frame < 4; ++frame) {
        group.prepareForFrame(frame);
        // New records for each frame, since the values are applied to whatever the records already
        // hold.
        std::vector<Record> records(4);
        const TextAnimationChanges changes = applyTextAnimators(groups, records, 40.0f, red, red);
        // The tracks have one value each, so only the first frame counts as a change. The values
        // must still reach the records on every later frame.
        EXPECT_EQ(changes.valuesChanged, frame == 0) << frame;
        EXPECT_EQ(changes.selectorsChanged, frame == 0) << frame;
        EXPECT_FALSE(changes.layoutChanged);
        const float opacities[4] = {0, 0, 1, 1};
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(records[i].opacity, opacities[i]) << "frame " << frame << " character " << i;
            EXPECT_NEAR(records[i].fillColor.r(), 0, 1e-5);
            EXPECT_NEAR(records[i].fillColor.g(), 1, 1e-5);
            EXPECT_NEAR(records[i].fillColor.b(), 0, 1e-5);
            EXPECT_TRUE(records[i].strokeColor.isNil());
            EXPECT_FLOAT_EQ(records[i].scale.x, 1);
        }
    }
}

// Lengths are scaled by the font ratio 80 / 40 = 2: position 10 becomes 20 and line spacing 6
// becomes 12. Tracking, angles and scale are not; scale is a percentage, so 200 becomes 2. With
// two characters the 50 % end selects only the first.
TEST(ApplyTextAnimators, OffsetsFollowFontRatioAndWeights) {
    TextAnimatorGroup group(parseJson(R"({"text_property": {"size": 40}, "animator": [
        {"selector": [{"type": 1, "end": {"value": [50]}}],
         "anchor": {"value": [[1, 2]]}, "position": {"value": [[10, 0]]}, "scale": {"value": [[200, 50]]},
         "skew": {"value": [10]}, "skew_axis": {"value": [20]}, "rotate": {"value": [30]},
         "text_track": {"amount": {"value": [4]}}, "line_spacing": {"value": [[0, 6]]}},
        {"opacity": {"value": [50]}},
        {"opacity": {"value": [0]}, "selector": [{"type": 1, "options": {"amount": {"value": [50]}}}]}]})"));
    // This group is never prepared and so stays invisible. If it were applied, its 90 degrees
    // would disturb the rotation of 30 expected below.
    TextAnimatorGroup hidden(parseJson(R"({"animator": [{"rotate": {"value": [90]}}]})"));
    std::vector<TextAnimatorGroup*> groups{&group, &hidden};
    group.prepareForFrame(0);
    std::vector<Record> records(2);
    const TextAnimationChanges changes = applyTextAnimators(groups, records, 80.0f, Color(), Color());
    EXPECT_TRUE(changes.layoutChanged);
    const Record& on = records[0];
    const Record& off = records[1];
    EXPECT_FLOAT_EQ(on.anchor.x, 2);
    EXPECT_FLOAT_EQ(on.anchor.y, 4);
    EXPECT_FLOAT_EQ(on.position.x, 20);
    EXPECT_FLOAT_EQ(on.scale.x, 2);
    EXPECT_FLOAT_EQ(on.scale.y, 0.5f);
    EXPECT_FLOAT_EQ(on.skew.x, 10);
    EXPECT_FLOAT_EQ(on.skew.y, 20);
    EXPECT_FLOAT_EQ(on.rotation, 30);
    // The single amount of 4 fills both sides of the character's tracking and does not take the
    // font ratio.
    EXPECT_FLOAT_EQ(on.tracking.x, 4);
    EXPECT_FLOAT_EQ(on.tracking.y, 4);
    EXPECT_FLOAT_EQ(on.lineSpacing.y, 12);
    EXPECT_FLOAT_EQ(off.position.x, 0);
    EXPECT_FLOAT_EQ(off.scale.x, 1);
    EXPECT_FLOAT_EQ(off.rotation, 0);
    // Two opacity animators blend in order: 0.5 at weight 1, then 0 at weight 0.5.
    EXPECT_FLOAT_EQ(on.opacity, 0.25f);
    EXPECT_FLOAT_EQ(off.opacity, 0.25f);

    // Nothing changes on frame 1, so all three flags are false, yet the values are applied to the
    // new records just as before.
    group.prepareForFrame(1);
    std::vector<Record> again(2);
    const TextAnimationChanges quiet = applyTextAnimators(groups, again, 80.0f, Color(), Color());
    EXPECT_FALSE(quiet.valuesChanged || quiet.selectorsChanged || quiet.layoutChanged);
    EXPECT_FLOAT_EQ(again[0].position.x, 20);
}

// A text size of 0 would make the font ratio 36 / 0. The offsets are then used unscaled, so
// position 3 stays 3 instead of becoming infinite.
TEST(ApplyTextAnimators, GroupWithoutTextSizeKeepsValuesFinite) {
    TextAnimatorGroup group(parseJson(R"({"text_property": {"size": 0}, "animator": [
        {"anchor": {"value": [[1, 2]]}, "position": {"value": [[3, 4]]}, "text_track": {"amount": {"value": [4]}},
         "line_spacing": {"value": [[5, 6]]}, "text_stroke": {"color": {"value": ["#0000FF"]}}}]})"));
    std::vector<TextAnimatorGroup*> groups{&group};
    group.prepareForFrame(0);
    std::vector<Record> records(3);
    applyTextAnimators(groups, records, 36.0f, Color(), Color(1, 0, 0, 1));
    for (const Record& r : records) {
        for (float v : {r.anchor.x, r.anchor.y, r.position.x, r.position.y, r.tracking.x, r.tracking.y, r.lineSpacing.x,
                        r.lineSpacing.y}) {
            EXPECT_TRUE(std::isfinite(v));
        }
        EXPECT_FLOAT_EQ(r.position.x, 3);
        EXPECT_FLOAT_EQ(r.strokeColor.b(), 1);
        EXPECT_TRUE(r.fillColor.isNil());
    }
}

}  // namespace
