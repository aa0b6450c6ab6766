/*
 * Checks frame counts paired with a rate, the ranges built from them, and helpers on plain double
 * seconds. Converting a count to another rate adds 0.001 frame and floors, while sums and out
 * points add the same lift but truncate toward zero, so negative values differ. The table comments
 * give the value just before it is cut to an integer. The clock test depends on system time and so
 * checks bounds, not exact values.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <ctime>

#include "foundation/TimeDuration.h"
#include "foundation/TimeRange.h"
#include "foundation/TimeUnit.h"

using namespace Quorvane::Core;

namespace {

TEST(TimeUnit, DefaultAndFields) {
    TimeUnit t;
    EXPECT_EQ(t.frameCount(), 0);
    EXPECT_EQ(t.fps(), 6000.0f);
    EXPECT_TRUE(t.isZero());

    TimeUnit u(10, 25.0f);
    u.setFps(50.0f);  // the count is not rescaled
    EXPECT_EQ(u.frameCount(), 10);
    u.setFrame(20);
    EXPECT_EQ(u.fps(), 50.0f);
    EXPECT_DOUBLE_EQ(u.seconds(), 0.4);
    EXPECT_DOUBLE_EQ(TimeUnit(3, 25.0f).milliseconds(), 120.0);
    EXPECT_EQ(TimeUnit::kMaxFrameCount, 9223372036854775807LL);
}

TEST(TimeUnit, IsZero) {
    // A zero rate makes the time zero whatever the count is.
    EXPECT_TRUE(TimeUnit(7, 0.0f).isZero());
    EXPECT_FALSE(TimeUnit(7, 25.0f).isZero());
    EXPECT_TRUE(TimeUnit(0, 25.0f).isZero());
}

TEST(TimeUnit, RateConversionFloors) {
    struct Case {
        long long frame;
        float fps, fps2;
        long long expected;
    };
    // 4 * 29.97 / 23.976 is 5 on paper but lands just below it with float rates; the lift keeps
    // the floor from giving 4. The largest count passes through unscaled, and a target rate of
    // zero gives 0.
    const Case cases[] = {
        {5, 25.0f, 30.0f, 6},
        {4, 23.976f, 29.97f, 5},  // 4.99999992 lifted over 5
        {TimeUnit::kMaxFrameCount, 25.0f, 30.0f, TimeUnit::kMaxFrameCount},
        {-1, 25.0f, 30.0f, -2},  // floor of -1.199
        {10, 25.0f, 25.0f, 10},
        {7, 30.0f, 0.0f, 0},
        {1, 30.0f, 25.0f, 0},  // 0.834
        {3, 30.0f, 25.0f, 2},  // 2.501
    };
    for (const Case& c : cases) {
        TimeUnit t(c.frame, c.fps);
        EXPECT_EQ(t.frame(c.fps2), c.expected) << c.frame << " @ " << c.fps << " -> " << c.fps2;
        EXPECT_EQ(t.frameCount(), c.frame);  // unchanged
    }
}

TEST(TimeUnit, RateConversionWithoutARate) {
    // A zero source rate keeps the count.
    EXPECT_EQ(TimeUnit(7, 0.0f).frame(30.0f), 7);
    // A result beyond 64 bits saturates.
    EXPECT_EQ(TimeUnit(TimeUnit::kMaxFrameCount - 1, 25.0f).frame(50.0f), TimeUnit::kMaxFrameCount);
}

TEST(TimeUnit, SumsTruncateAtOwnRate) {
    struct Case {
        TimeUnit a, b;
        bool add;
        long long expected;
    };
    // The right operand is converted as a fraction and only the sum is cut: 10 + 0.5 + 0.001 =
    // 10.501 gives 10. Converting it with frame() first would floor -1.2 to -2, where the sum
    // gives -1.
    const Case cases[] = {
        {TimeUnit(10, 25.0f), TimeUnit(1, 50.0f), true, 10},   // 10.501
        {TimeUnit(10, 25.0f), TimeUnit(2, 50.0f), true, 11},   // 11.001
        {TimeUnit(10, 25.0f), TimeUnit(1, 50.0f), false, 9},  // 9.501
        {TimeUnit(0, 30.0f), TimeUnit(-1, 25.0f), true, -1},   // -1.199 truncates
        {TimeUnit(0, 30.0f), TimeUnit(1, 25.0f), false, -1},
        {TimeUnit(4, 23.976f), TimeUnit(0, 29.97f), true, 4},
    };
    for (const Case& c : cases) {
        TimeUnit t(c.a);
        TimeUnit& ret = c.add ? (t += c.b) : (t -= c.b);
        EXPECT_EQ(&ret, &t);
        EXPECT_EQ(t.frameCount(), c.expected);
        EXPECT_EQ(t.fps(), c.a.fps());
    }
}

// A zero rate on either side leaves no ratio to convert by, so the left count stays as it was.
TEST(TimeUnit, SumWithZeroRateKeepsCount) {
    TimeUnit t(10, 25.0f);
    t += TimeUnit(5, 0.0f);
    EXPECT_EQ(t.frameCount(), 10);
    TimeUnit z(10, 0.0f);
    z -= TimeUnit(5, 25.0f);
    EXPECT_EQ(z.frameCount(), 10);
}

TEST(TimeUnit, AVRationalCarriedUnchanged) {
    AVRational tb = {1001, 30000};
    TimeUnit t;
    t = tb;
    EXPECT_EQ(t.frameCount(), 1001);
    EXPECT_EQ(t.fps(), 30000.0f);
    EXPECT_DOUBLE_EQ(t.seconds(), 1001.0 / 30000.0);
    AVRational back = t.getAVRational();
    EXPECT_EQ(back.num, 1001);
    EXPECT_EQ(back.den, 30000);

    // The denominator is an integer, so 29.97 loses its fraction: 5/29 is about 0.172 s, while 5
    // frames at 29.97 last about 0.167 s.
    AVRational r = TimeUnit(5, 29.97f).getAVRational();
    EXPECT_EQ(r.num, 5);
    EXPECT_EQ(r.den, 29);

    AVRational neg = {-3, 25};
    t = neg;
    EXPECT_EQ(t.frameCount(), -3);

    // Only the low 32 bits of the count travel.
    AVRational low = TimeUnit(0x100000005LL, 25.0f).getAVRational();
    EXPECT_EQ(low.num, 5);
}

TEST(TimeRange, OutPoint) {
    // 50 frames at 50 fps last 1 s, which is 25 frames at the start's rate: 10 + 25 = 35.
    TimeRange r(TimeUnit(10, 25.0f), TimeUnit(50, 50.0f));
    TimeUnit out = r.outPoint();
    EXPECT_EQ(out.frameCount(), 35);
    EXPECT_EQ(out.fps(), 25.0f);
    EXPECT_EQ(r.start.frameCount(), 10);  // fields untouched

    struct Case {
        TimeUnit start, duration;
        long long expected;
    };
    const Case cases[] = {
        {TimeUnit(0, 30.0f), TimeUnit(1, 25.0f), 1},      // 1.201 truncated
        {TimeUnit(0, 25.0f), TimeUnit(1, 30.0f), 0},      // 0.834 truncated
        {TimeUnit(-2, 25.0f), TimeUnit(1, 25.0f), 0},  // -0.999 truncated toward zero
        {TimeUnit(10, 25.0f), TimeUnit(TimeUnit::kMaxFrameCount, 25.0f),
         TimeUnit::kMaxFrameCount},  // unbounded stays unbounded
    };
    // In the last case the sum must not wrap past 64 bits into a negative out point.
    for (const Case& c : cases) {
        EXPECT_EQ(TimeRange(c.start, c.duration).outPoint().frameCount(), c.expected);
    }

    TimeRange def;
    EXPECT_EQ(def.start.fps(), 6000.0f);
    EXPECT_EQ(def.duration.frameCount(), 0);
}

TEST(VeSeconds, Predicates) {
    EXPECT_FALSE(VeSecondsIsValid(NAN));
    EXPECT_TRUE(VeSecondsIsValid(INFINITY));
    EXPECT_TRUE(VeSecondsIsValid(0.0));

    EXPECT_TRUE(VeSecondsIsMax(DBL_MAX));
    EXPECT_FALSE(VeSecondsIsMax(INFINITY));
    // The minimum here is DBL_MIN, the smallest positive normal double, not the most negative
    // value.
    EXPECT_TRUE(VeSecondsIsMin(DBL_MIN));
    EXPECT_FALSE(VeSecondsIsMin(-DBL_MAX));
    EXPECT_FALSE(VeSecondsIsMin(0.0));

    // The tolerance is a float constant widened to double, slightly below 1e-6, so the boundary
    // checks build it the same way.
    const double eps = static_cast<double>(1e-6f);
    EXPECT_TRUE(VeSecondsIsZero(1e-7, true));
    EXPECT_FALSE(VeSecondsIsZero(1e-7, false));
    EXPECT_TRUE(VeSecondsIsZero(0.0, false));
    EXPECT_FALSE(VeSecondsIsZero(eps, true));  // strictly below
    EXPECT_TRUE(VeSecondsIsZero(std::nextafter(eps, 0.0), true));
}

TEST(VeSeconds, Comparisons) {
    EXPECT_EQ(VeSecondsCompare(1.0, 1.0000005), 0);
    EXPECT_EQ(VeSecondsCompare(1.0, 1.00001), -1);
    EXPECT_EQ(VeSecondsCompare(1.00001, 1.0), 1);
    // NaN is neither equal to nor greater than a number, so -1 does not prove that the left value
    // is smaller.
    EXPECT_EQ(VeSecondsCompare(NAN, 1.0), -1);

    // The last argument turns the tolerance on: with true, a gap of 5e-7 counts as equal, so
    // neither greater nor less holds.
    EXPECT_FALSE(VeSecondsEqual(1.0, 1.0000005, false));
    EXPECT_TRUE(VeSecondsEqual(1.0, 1.0000005, true));
    EXPECT_FALSE(VeSecondsEqual(0.0, static_cast<double>(1e-6f), true));

    EXPECT_FALSE(VeSecondsGreaterThan(1.0000005, 1.0, true));
    EXPECT_TRUE(VeSecondsGreaterThan(1.0000005, 1.0, false));
    EXPECT_TRUE(VeSecondsGreaterThan(1.00001, 1.0, true));
    EXPECT_FALSE(VeSecondsLessThan(1.0, 1.0000005, true));
    EXPECT_TRUE(VeSecondsLessThan(1.0, 1.0000005, false));
    EXPECT_TRUE(VeSecondsLessThan(1.0, 1.00001, true));

    EXPECT_EQ(VeSecondsGetMax(1.0, 2.0), 2.0);
    EXPECT_EQ(VeSecondsGetMin(1.0, 2.0), 1.0);
    // With the bounds the wrong way round the upper argument wins, giving 2 and not 10.
    EXPECT_EQ(VeSecondsClamp(5, 10, 2), 2.0);
    EXPECT_EQ(VeSecondsClamp(5, 0, 10), 5.0);
    EXPECT_EQ(VeSecondsClamp(-1, 0, 10), 0.0);
    EXPECT_EQ(VeSecondsClamp(11, 0, 10), 10.0);
}

TEST(VeSeconds, Conversions) {
    // Frames use the lift and floor: 29.97 becomes 29.971 and gives 29. Milliseconds round to the
    // nearest, halves away from zero, so 1.5 gives 2 and -1.5 gives -2.
    EXPECT_EQ(VeSeconds2Frames(0.04, 25.0f), 1);
    EXPECT_EQ(VeSeconds2Frames(-0.02, 25.0f), -1);  // floor of -0.499
    EXPECT_EQ(VeSeconds2Frames(1.0, 29.97f), 29);
    EXPECT_EQ(VeSeconds2Milli(0.0015), 2);
    EXPECT_EQ(VeSeconds2Milli(-0.0015), -2);
    EXPECT_EQ(VeSeconds2Milli(1.2344), 1234);
    EXPECT_DOUBLE_EQ(VeSecondsFromMilli(1500), 1.5);
    EXPECT_DOUBLE_EQ(VeSecondsFromFrames(3, 25.0f), 0.12);
    TimeUnit t = VeSeconds2TimeUnit(0.04, 25.0f);
    EXPECT_EQ(t.frameCount(), 1);
    EXPECT_EQ(t.fps(), 25.0f);
    EXPECT_DOUBLE_EQ(VeSecondsFromTimeUnit(TimeUnit(3, 25.0f)), 0.12);
}

TEST(TimeDuration, CountsFromTheEpoch) {
    long long before = static_cast<long long>(time(nullptr));
    long long ms = TimeDuration::getMillNow();
    long long us = TimeDuration::getMicroNow();
    long long after = static_cast<long long>(time(nullptr));
    // time() counts whole seconds and may lag the finer clock, hence a second of slack on either
    // side.
    EXPECT_GE(ms / 1000, before - 1);
    EXPECT_LE(ms / 1000, after + 1);
    EXPECT_GE(us / 1000, ms);

    TimeDuration d;
    // Zero is allowed because less than one unit may have passed.
    EXPECT_GE(d.getMicroDuration(), 0);
    EXPECT_GE(d.getMillDuration(), 0);
    d.restart();
    EXPECT_GE(d.getMicroDuration(), 0);
}

}  // namespace
