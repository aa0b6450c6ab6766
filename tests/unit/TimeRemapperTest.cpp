/*
 * Checks how output time is mapped to source time through a table with one entry per output frame.
 * The table is filled by a freeze, a speed curve or explicit animation data, and the lookup holds
 * its first and last entries outside the table's length. With an empty table the mapping is the
 * identity, whatever type is set. The tests fill a remapper, read it back through the lookup, then
 * change its duration or reset it to see which state survives.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <memory>
#include <vector>

#include "foundation/Path.h"
#include "foundation/TimeRemapper.h"

using namespace Quorvane::Core;

namespace {

// Entry i of the table, read back through the frame lookup.
double entry(const TimeRemapper& r, int i) { return r.map2Seconds(i / double(r.getFps())); }

// Builds a constant speed curve: x is source time in seconds and y is the speed. The unique_ptr
// takes ownership of the path that Path::line returns.
std::unique_ptr<Path> flatSpeed(float speed, float sourceSeconds) {
    return std::unique_ptr<Path>(Path::line(Vec2(0.0f, speed), Vec2(sourceSeconds, speed)));
}

TEST(TimeRemapper, NewRemapperIsIdentity) {
    TimeRemapper r(25.0f);
    EXPECT_EQ(r.getRemapType(), TimeRemapper::kRemapNone);
    EXPECT_EQ(r.getFps(), 25.0f);
    EXPECT_DOUBLE_EQ(r.map2Seconds(1.3), 1.3);
    // 1.3 s at 25 fps is 32.5 frames, and the expected result is 32, not 33.
    EXPECT_EQ(r.map2Frame(1.3), 32);
    EXPECT_EQ(r.getDuration(), 0.0);
}

TEST(TimeRemapper, FreezeTables) {
    struct Case {
        int type;
        // expected entry i of freeze(1.0, 2.0) at 25 fps
        double (*expected)(int i);
    };
    // At 25 fps an entry covers 0.04 s, so the held time of 1.0 s is entry 25. Freezing the end
    // counts up to that entry and then holds; freezing the beginning holds through it and then
    // continues with 26 * 0.04 = 1.04. The lambdas capture nothing, so they convert to plain
    // function pointers.
    const Case cases[] = {
        {TimeRemapper::kRemapFreezeFrame, [](int) { return 1.0; }},
        {TimeRemapper::kRemapFreezeEnd, [](int i) { return i < 25 ? i * 0.04 : 1.0; }},
        {TimeRemapper::kRemapFreezeBeginning, [](int i) { return i <= 25 ? 1.0 : i * 0.04; }},
    };
    for (const Case& c : cases) {
        TimeRemapper r(25.0f);
        bool filled = c.type == TimeRemapper::kRemapFreezeFrame  ? r.freezeFrame(1.0, 2.0)
                      : c.type == TimeRemapper::kRemapFreezeEnd ? r.freezeEnd(1.0, 2.0)
                                                                : r.freezeBeginning(1.0, 2.0);
        ASSERT_TRUE(filled) << c.type;
        EXPECT_EQ(r.getRemapType(), c.type);
        EXPECT_DOUBLE_EQ(r.getDuration(), 2.0) << c.type;  // 50 entries
        for (int i = 0; i < 50; ++i) EXPECT_NEAR(entry(r, i), c.expected(i), 1e-9) << c.type << " " << i;
        // Outside the table: first and last entries.
        EXPECT_NEAR(r.map2Seconds(-1.0), c.expected(0), 1e-9) << c.type;
        // The last entry is 49, so a frozen beginning gives 49 * 0.04 = 1.96 past the end, not
        // 2.0.
        EXPECT_NEAR(r.map2Seconds(10.0), c.expected(49), 1e-9) << c.type;
    }
    TimeRemapper r(25.0f);
    r.freezeFrame(1.0, 2.0);
    EXPECT_EQ(r.map2Seconds(0.5), 1.0);
    // The frame number is taken from the mapped time: 0.3 s maps to 1.0 s, which is frame 25.
    EXPECT_EQ(r.map2Frame(0.3), 25);
}

TEST(TimeRemapper, InvalidFreezeKeepsIdentity) {
    struct Case {
        double t;
        double duration;
    };
    // Past the length, before 0, at the length, and a negative length.
    const Case cases[] = {{3.0, 2.0}, {-0.5, 2.0}, {2.0, 2.0}, {0.0, -1.0}};
    for (const Case& c : cases) {
        TimeRemapper r(25.0f);
        EXPECT_FALSE(r.freezeFrame(c.t, c.duration)) << c.t;
        // A rejected freeze still sets the type, but the table stays empty, so callers must use
        // the return value and not the type to tell whether it worked.
        EXPECT_EQ(r.getRemapType(), TimeRemapper::kRemapFreezeFrame);
        EXPECT_EQ(r.getDuration(), 0.0);
        EXPECT_DOUBLE_EQ(r.map2Seconds(1.3), 1.3);
        EXPECT_FALSE(r.freezeEnd(c.t, c.duration));
        EXPECT_FALSE(r.freezeBeginning(c.t, c.duration));
        EXPECT_DOUBLE_EQ(r.map2Seconds(0.7), 0.7);
    }
}

TEST(TimeRemapper, FlatDoubleSpeed) {
    auto curve = flatSpeed(2.0f, 4.0f);
    // 4 s of source at speed 2 lasts 2 s.
    EXPECT_NEAR(TimeRemapper::MapDurationWithStretchCurve(curve.get(), 4.0, 25.0), 2.0, 1e-9);
    TimeRemapper r(25.0f);
    r.updateTimeStretchCurve(*curve, 4.0);
    EXPECT_EQ(r.getRemapType(), TimeRemapper::kRemapSpeedCurve);
    EXPECT_DOUBLE_EQ(r.getDuration(), 2.0);
    // Two seconds make 50 entries, each advancing 0.04 * 2 = 0.08 s of source, so the last one is
    // 49 * 0.08 = 3.92.
    for (int i = 0; i < 50; ++i) EXPECT_NEAR(entry(r, i), 0.08 * i, 1e-6) << i;
    EXPECT_NEAR(r.map2Seconds(5.0), 3.92, 1e-6);

    // The remapper keeps its own copy: changing the caller's curve later
    // does not reach a rebuild.
    curve->offset(Vec2(0.0f, 2.0f));
    // For a speed curve the length follows from the curve, so the requested 10 s is not taken
    // over. Had the offset to speed 4 reached the remapper, a rebuild would give 1 s.
    r.setDuration(10.0);
    EXPECT_DOUBLE_EQ(r.getDuration(), 2.0);
    EXPECT_NEAR(entry(r, 49), 3.92, 1e-6);
}

TEST(TimeRemapper, SpeedCurveWithChangingSpeed) {
    // A 2 s source sampled at 10 fps: speed 1 for the ten samples below the
    // step, 0.5 for the ten above it: 1 s + 2 s of output.
    std::unique_ptr<Path> curve(new Path());
    curve->moveTo(Vec2(0.0f, 1.0f));
    // The step at 0.95 lies between the samples at 0.9 and 1.0, so no sample falls on it and
    // rounding can't change the split of ten and ten.
    curve->lineTo(Vec2(0.95f, 1.0f));
    curve->lineTo(Vec2(0.95f, 0.5f));
    curve->lineTo(Vec2(2.0f, 0.5f));
    EXPECT_NEAR(TimeRemapper::MapDurationWithStretchCurve(curve.get(), 2.0, 10.0), 3.0, 1e-6);
}

TEST(TimeRemapper, StandingCurveIsBounded) {
    // Speed 0 counts as the smallest speed when measuring: 1 s of source
    // lasts 1 / 0.01 = 100 s, and the source time stands still.
    auto curve = flatSpeed(0.0f, 1.0f);
    double expected = 1.0 / TimeRemapper::kMinStretchSpeed;
    EXPECT_NEAR(TimeRemapper::MapDurationWithStretchCurve(curve.get(), 1.0, 25.0), expected, 1e-3);
    TimeRemapper r(25.0f);
    r.updateTimeStretchCurve(*curve, 1.0);
    EXPECT_NEAR(r.getDuration(), expected, 1e-3);
    // Halfway through the 100 s the source is still at 0: the minimum speed bounds the length but
    // does not move the source.
    EXPECT_EQ(r.map2Seconds(50.0), 0.0);
}

TEST(TimeRemapper, EmptyCurveChangesNothing) {
    TimeRemapper r(25.0f);
    ASSERT_TRUE(r.freezeFrame(1.0, 2.0));
    Path empty;
    // An empty path is ignored before any state changes, so the earlier freeze keeps both its type
    // and its 50 entries.
    r.updateTimeStretchCurve(empty, 4.0);
    EXPECT_EQ(r.getRemapType(), TimeRemapper::kRemapFreezeFrame);
    EXPECT_DOUBLE_EQ(r.getDuration(), 2.0);
    // 0.03 s is shorter than one 0.04 s frame, so the measured duration is 0. The temporary path
    // lives until the end of the full expression, which keeps the raw pointer valid during the
    // call.
    EXPECT_EQ(TimeRemapper::MapDurationWithStretchCurve(flatSpeed(1.0f, 1.0f).get(), 0.03, 25.0), 0.0);
}

TEST(TimeRemapper, SetDurationAdaptsTheTable) {
    TimeRemapper r(2.0f);
    r.setDuration(3.0);  // type 0: nothing
    EXPECT_EQ(r.getDuration(), 0.0);

    r.updateAnimationData(std::vector<double>{0.0, 0.5, 1.0});
    r.setDuration(3.0);
    // At 2 fps, 3 s needs six entries, so the last of the three given values is repeated.
    const double grown[] = {0.0, 0.5, 1.0, 1.0, 1.0, 1.0};
    EXPECT_DOUBLE_EQ(r.getDuration(), 3.0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(entry(r, i), grown[i]) << i;
    r.setDuration(0.5);
    EXPECT_DOUBLE_EQ(r.getDuration(), 0.5);
    // Half a second leaves one entry, 0.0, which then answers for later times too.
    EXPECT_EQ(r.map2Seconds(7.0), 0.0);

    // An empty table has nothing to repeat.
    r.updateAnimationData(std::vector<double>{});
    r.setDuration(3.0);
    EXPECT_EQ(r.getDuration(), 0.0);

    TimeRemapper f(25.0f);
    ASSERT_TRUE(f.freezeEnd(1.0, 2.0));
    // A freeze is extended with its held time unchanged: 3 s gives 75 entries, and those from 25
    // to 74 stay at 1.0.
    f.setDuration(3.0);
    EXPECT_EQ(f.getRemapType(), TimeRemapper::kRemapFreezeEnd);
    EXPECT_DOUBLE_EQ(f.getDuration(), 3.0);
    EXPECT_NEAR(entry(f, 24), 0.96, 1e-9);
    EXPECT_EQ(entry(f, 74), 1.0);

    ASSERT_TRUE(f.freezeBeginning(1.0, 2.0));
    f.setDuration(0.5);  // the held time now lies past the length
    EXPECT_EQ(f.getRemapType(), TimeRemapper::kRemapFreezeBeginning);
    // The 1.0 s hold doesn't fit into 0.5 s, so the table ends up empty while the type remains.
    EXPECT_EQ(f.getDuration(), 0.0);
}

TEST(TimeRemapper, AnimationDataFromJson) {
    rapidjson::Document doc;
    // Non-numbers are skipped without leaving a gap, so 2.5 becomes entry 2. The value 3000000000
    // doesn't fit a signed 32-bit integer and must still arrive intact, and negative numbers are
    // kept.
    doc.Parse("[0, 1, \"x\", 2.5, 3000000000, -1, null]");
    // At 1 fps entry i sits at second i, and the duration equals the number of entries.
    TimeRemapper r(1.0f);
    r.updateAnimationData(doc);
    EXPECT_EQ(r.getRemapType(), TimeRemapper::kRemapAnimationData);
    const double expected[] = {0.0, 1.0, 2.5, 3000000000.0, -1.0};
    EXPECT_DOUBLE_EQ(r.getDuration(), 5.0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(entry(r, i), expected[i]) << i;

    rapidjson::Document obj;
    obj.Parse("{\"a\": 1}");
    // Anything but an array, here an object, clears the old entries but keeps the animation data
    // type, so the mapping falls back to the identity.
    r.updateAnimationData(obj);
    EXPECT_EQ(r.getRemapType(), TimeRemapper::kRemapAnimationData);
    EXPECT_EQ(r.getDuration(), 0.0);
    EXPECT_DOUBLE_EQ(r.map2Seconds(4.2), 4.2);
}

TEST(TimeRemapper, ResetRemap) {
    TimeRemapper r(25.0f);
    auto curve = flatSpeed(2.0f, 4.0f);
    r.updateTimeStretchCurve(*curve, 4.0);
    // Drops the type and the table but keeps the frame rate. With the curve still active, 1.5 s
    // would map to about 3 s.
    r.resetRemap();
    EXPECT_EQ(r.getRemapType(), TimeRemapper::kRemapNone);
    EXPECT_EQ(r.getDuration(), 0.0);
    EXPECT_EQ(r.getFps(), 25.0f);
    EXPECT_DOUBLE_EQ(r.map2Seconds(1.5), 1.5);
}

}  // namespace
