/*
 * Fixes the numeric conventions of Range, Vec2 and Vec2i by small worked cases: tolerances,
 * rounding, angle direction, signs and the results for zero vectors. The tests share no state, and
 * build their inputs locally, often as tables run through one loop. Many checks compare through
 * Vec2's own ==, which has a tolerance, so the equality test underpins the others; where exact
 * bits or the sign of zero matter, memcmp or signbit is used instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/Range.h"
#include "foundation/Vec2.h"
#include "foundation/Vec2i.h"

using namespace Quorvane::Core;

namespace {

TEST(Range, Constructors) {
    Range all(true);
    EXPECT_EQ(all.start, 0);
    EXPECT_EQ(all.size, 0x7fffffff);
    Range none(false);
    EXPECT_EQ(none.start, 0);
    EXPECT_EQ(none.size, 0);
    // A single int sets start and leaves size 0, whereas a bool picks between the full range and
    // the empty one.
    Range five(5);
    EXPECT_EQ(five.start, 5);
    EXPECT_EQ(five.size, 0);
    Range pair(3, 9);
    Range copy(pair);
    EXPECT_EQ(copy.start, 3);
    EXPECT_EQ(copy.size, 9);
}

TEST(Vec2, EqualityToleranceIsInclusive) {
    // A component may differ by up to and including 1e-6. NaN fails even against itself.
    EXPECT_TRUE(Vec2(1e-6f, 0) == Vec2(0, 0));
    EXPECT_FALSE(Vec2(2e-6f, 0) == Vec2(0, 0));
    EXPECT_TRUE(Vec2(2e-6f, 0) != Vec2(0, 0));
    EXPECT_TRUE(Vec2(NAN, 0) != Vec2(NAN, 0));
    // The tolerance applies per component: both differ by 0.5 here, while in the next line y
    // differs by 0.6.
    EXPECT_TRUE(Vec2(1, 1).equal(Vec2(1.5f, 0.5f), 0.5f));
    EXPECT_FALSE(Vec2(1, 1).equal(Vec2(1.5f, 0.4f), 0.5f));
    // equalWithTolerance is a strict distance test.
    EXPECT_FALSE(Vec2::equalWithTolerance(Vec2(0, 0), Vec2(3, 4), 5.0f));
    EXPECT_TRUE(Vec2::equalWithTolerance(0, 0, 3, 4, 5.001f));
}

TEST(Vec2, ComponentWiseProducts) {
    Vec2 a(2, 3), b(4, 5);
    EXPECT_TRUE(a * b == Vec2(8, 15));
    EXPECT_TRUE(a.dotProduction(b) == Vec2(8, 15));
    EXPECT_FLOAT_EQ(a.dot(b), 23.0f);
    EXPECT_FLOAT_EQ(a.cross(b), 2 * 5 - 3 * 4);
    EXPECT_FLOAT_EQ(Vec2::cross(2, 3, 4, 5), -2.0f);
    // The remainder takes the sign of the dividend: -7 = -2 * 3 - 1 gives -1, not 2.
    EXPECT_TRUE(Vec2(7, -7) % Vec2(3, 3) == Vec2(1, -1));
    EXPECT_TRUE(Vec2(7, -7).modulo(Vec2(3, 3)) == Vec2(1, -1));
    EXPECT_TRUE(b / a == Vec2(2, 5.0f / 3));

    Vec2 c(1, 2);
    Vec2& ret = (c += Vec2(1, 1));
    EXPECT_EQ(&ret, &c);
    c *= 2.0f;
    EXPECT_TRUE(c == Vec2(4, 6));
    // divide changes c and allows chaining: (4, 6) / (2, 3) = (2, 2), then minus 1 gives (1, 1).
    c.divide(Vec2(2, 3)).sub(1.0f);
    EXPECT_TRUE(c == Vec2(1, 1));
}

TEST(Vec2, SignedAreaIsNotHalved) {
    // This triangle has area 0.5, so the result is twice the area; counterclockwise order makes it
    // positive.
    EXPECT_FLOAT_EQ(Vec2::signedArea(Vec2(0, 0), Vec2(1, 0), Vec2(0, 1)), 1.0f);
    EXPECT_FLOAT_EQ(Vec2::signedArea(Vec2(0, 0), Vec2(0, 1), Vec2(1, 0)), -1.0f);
}

TEST(Vec2, LengthAndDirection) {
    Vec2 z;
    // A zero vector has no direction, so it normalises to (1, 0), and setLength(5) likewise gives
    // (5, 0).
    z.normalize();
    EXPECT_TRUE(z == Vec2(1, 0));
    Vec2 z5;
    z5.setLength(5);
    EXPECT_TRUE(z5 == Vec2(5, 0));
    Vec2 v(3, 4);
    v.setLength(10);
    EXPECT_TRUE(v == Vec2(6, 8));

    // Projecting onto a zero vector gives zero rather than a division by zero. The next case is
    // dot 6 over squared length 4, so 1.5 * (2, 0) = (3, 0).
    EXPECT_TRUE(Vec2(3, 4).project(Vec2(0, 0)) == Vec2(0, 0));
    EXPECT_TRUE(Vec2(3, 4).project(Vec2(2, 0)) == Vec2(3, 0));

    // The pointer form returns the length from before scaling, even when it leaves the components
    // alone.
    float x = 3, y = 4;
    EXPECT_FLOAT_EQ(Vec2::normalize(&x, &y), 5.0f);
    EXPECT_FLOAT_EQ(x, 0.6f);
    EXPECT_FLOAT_EQ(y, 0.8f);
    float tx = 1e-7f, ty = 0;
    EXPECT_FLOAT_EQ(Vec2::normalize(&tx, &ty), 1e-7f);
    EXPECT_EQ(tx, 1e-7f);  // too short: left as it is

    EXPECT_FLOAT_EQ(Vec2(3, 4).length(), 5.0f);
    EXPECT_FLOAT_EQ(Vec2(3, 4).lengthSquare(), 25.0f);
    EXPECT_FLOAT_EQ(Vec2(1, 1).distance(Vec2(4, 5)), 5.0f);
    EXPECT_FLOAT_EQ(Vec2::distanceSquared(Vec2(1, 1), Vec2(4, 5)), 25.0f);
}

TEST(Vec2, Angles) {
    struct Case {
        Vec2 v;
        float deg;
    };
    // Angles are in degrees and signed: straight down is -90, not 270.
    const Case cases[] = {
        {Vec2(0, 0), 0.0f}, {Vec2(0, 1), 90.0f}, {Vec2(-1, 0), 180.0f}, {Vec2(0, -2), -90.0f}};
    for (const Case& c : cases) EXPECT_NEAR(c.v.getAngle(), c.deg, 1e-4f) << c.v.x << "," << c.v.y;
    EXPECT_EQ(Vec2(0, 0).getAngle(), 0.0f);

    Vec2 r(1, 0);
    r.rotate(90);
    EXPECT_NEAR(r.x, 0.0f, 1e-6f);
    EXPECT_NEAR(r.y, 1.0f, 1e-6f);

    // Rotation by zero must keep the exact bits. Subtracting and adding back the pivot could
    // round, which the tolerant == might hide, hence memcmp.
    Vec2 same(0.1f, 0.7f);
    Vec2 before = same;
    same.rotate(0.0f);
    EXPECT_EQ(std::memcmp(&same, &before, sizeof(Vec2)), 0);
    same.rotateAround(0.0f, Vec2(5, 5));
    EXPECT_EQ(std::memcmp(&same, &before, sizeof(Vec2)), 0);
    Vec2 round0 = before.rotateRound(0.0f, Vec2(5, 5));
    EXPECT_EQ(std::memcmp(&round0, &before, sizeof(Vec2)), 0);

    // The offset from the pivot, (1, 0), turns to (0, 1); adding the pivot back gives (1, 2).
    // rotateRound returns its result, while rotateAround changes the object.
    Vec2 p = Vec2(2, 1).rotateRound(90, Vec2(1, 1));
    EXPECT_NEAR(p.x, 1.0f, 1e-6f);
    EXPECT_NEAR(p.y, 2.0f, 1e-6f);
    Vec2 q(2, 1);
    q.rotateAround(180, Vec2(1, 1));
    EXPECT_NEAR(q.x, 0.0f, 1e-6f);
    EXPECT_NEAR(q.y, 1.0f, 1e-6f);

    Vec2 s(3, 4);
    // setAngle keeps the length: (3, 4) has length 5, so it becomes (0, 5).
    s.setAngle(90);
    EXPECT_NEAR(s.x, 0.0f, 1e-5f);
    EXPECT_NEAR(s.y, 5.0f, 1e-5f);

    // The angle is signed: positive counterclockwise from the object to the argument.
    EXPECT_NEAR(Vec2(1, 0).angleBetween(Vec2(0, 1)), 90.0f, 1e-4f);
    EXPECT_NEAR(Vec2(0, 1).angleBetween(Vec2(1, 0)), -90.0f, 1e-4f);
}

TEST(Vec2, CollinearAndOrthogonal) {
    struct Case {
        Vec2 a, b;
        bool collinear, orthogonal;
    };
    // A zero vector counts as both collinear and orthogonal to the other. In the last row the
    // cross product is 0.1, but against lengths multiplying to about 1e6 that is a ratio near
    // 1e-7.
    const Case cases[] = {
        {Vec2(1, 1), Vec2(1, -1), false, true},
        {Vec2(1, 0), Vec2(2, 0), true, false},
        {Vec2(0, 0), Vec2(3, 7), true, true},
        {Vec2(0, 0), Vec2(0, 0), true, true},
        {Vec2(1000, 0), Vec2(1000, 1e-4f), true, false},  // relative tolerance
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.isCollinear(c.b), c.collinear) << c.a.x << "," << c.a.y;
        EXPECT_EQ(c.a.isOrthogonal(c.b), c.orthogonal) << c.a.x << "," << c.a.y;
    }
}

TEST(Vec2, NegligibleAndDuplicate) {
    // Here the 1e-6 bound is exclusive, unlike in ==. isZero has no tolerance, though -0 passes
    // since it compares equal to 0.
    EXPECT_TRUE(Vec2(9e-7f, -9e-7f).negligible());
    EXPECT_FALSE(Vec2(1e-6f, 0).negligible());
    EXPECT_TRUE(Vec2(1e-6f, 0).nonNegligible());
    EXPECT_TRUE(Vec2::negligible(-9e-7f));
    EXPECT_FALSE(Vec2(1e-30f, 0).isZero());
    EXPECT_TRUE(Vec2(-0.0f, 0).isZero());

    // The 0.25 bound is strict and applies per axis: the last pair is about 0.35 apart yet still a
    // duplicate.
    EXPECT_FALSE(Vec2::isDuplicate(Vec2(0, 0), Vec2(0.25f, 0)));
    EXPECT_FALSE(Vec2::isDuplicate(Vec2(0, 0), Vec2(0, -0.25f)));
    EXPECT_TRUE(Vec2::isDuplicate(Vec2(0, 0), Vec2(0.2499f, -0.2499f)));
}

TEST(Vec2, Intersect) {
    struct Case {
        Vec2 p1, p2, p3, p4;
        unsigned char code;
        Vec2 out;
        bool hasParams;
        double ua, ub;
    };
    // Codes: 1 crosses within both segments, 3 lies beyond the first, 4 beyond the second, 5
    // beyond both, 0 is parallel and 2 coincident. ua and ub are positions along p1-p2 and p3-p4:
    // for code 4, y runs from 1 to 3 and meets 0 at ub = -0.5.
    const Case cases[] = {
        {Vec2(0, 0), Vec2(2, 0), Vec2(1, -1), Vec2(1, 1), 1, Vec2(1, 0), true, 0.5, 0.5},
        {Vec2(0, 0), Vec2(2, 0), Vec2(3, -1), Vec2(3, 1), 3, Vec2(3, 0), true, 1.5, 0.5},
        {Vec2(0, 0), Vec2(2, 0), Vec2(1, 1), Vec2(1, 3), 4, Vec2(1, 0), true, 0.5, -0.5},
        {Vec2(0, 0), Vec2(2, 0), Vec2(3, 1), Vec2(3, 3), 5, Vec2(3, 0), true, 1.5, -0.5},
        {Vec2(0, 0), Vec2(2, 0), Vec2(0, 1), Vec2(2, 1), 0, Vec2(0, 0), false, 0, 0},
        {Vec2(0, 0), Vec2(2, 0), Vec2(0, 0), Vec2(2, 0), 2, Vec2(1, 0), false, 0, 0},
        // Segment ends count as inside.
        {Vec2(0, 0), Vec2(2, 0), Vec2(2, 0), Vec2(2, 5), 1, Vec2(2, 0), true, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        // Start values that no case expects show whether an output was written: out is set even
        // for parallel lines, while ua and ub stay untouched.
        Vec2 out(-7, -7);
        double ua = -99, ub = -99;
        unsigned char code = Vec2::intersect(c.p1, c.p2, c.p3, c.p4, out, &ua, &ub);
        SCOPED_TRACE(testing::Message() << "expected code " << int(c.code));
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(out == c.out) << out.x << "," << out.y;
        if (c.hasParams) {
            EXPECT_DOUBLE_EQ(ua, c.ua);
            EXPECT_DOUBLE_EQ(ub, c.ub);
        } else {
            EXPECT_EQ(ua, -99);  // not written
            EXPECT_EQ(ub, -99);
        }
        // Null outputs are skipped.
        Vec2 out2;
        EXPECT_EQ(Vec2::intersect(c.p1, c.p2, c.p3, c.p4, out2), c.code);
    }
}

TEST(Vec2, Intersecting) {
    Vec2 a(0, 0), b(1, 0);
    // a and b define an infinite line, so the crossing at x = 5 counts although b ends at x = 1.
    EXPECT_TRUE(Vec2::intersecting(a, b, Vec2(5, 1), Vec2(5, -1)));
    EXPECT_FALSE(Vec2::intersecting(a, b, Vec2(5, 1), Vec2(6, 2)));
    // A point on the line counts with the non-positive side.
    EXPECT_TRUE(Vec2::intersecting(a, b, Vec2(5, 1), Vec2(5, 0)));
    EXPECT_FALSE(Vec2::intersecting(a, b, Vec2(5, -1), Vec2(5, 0)));
}

TEST(Vec2, OppositeQuadrant) {
    struct Case {
        Vec2 a, b;
        bool expected;
    };
    // Opposite signs on one axis suffice if the other axis holds a zero: (0, 1) and (1, -1)
    // qualify through y. Sharing a sign on an axis rules the pair out, and two zero vectors are
    // not opposite.
    const Case cases[] = {
        {Vec2(1, 1), Vec2(-1, -1), true},  {Vec2(1, 0), Vec2(-1, 0), true},
        {Vec2(1, 1), Vec2(-1, 1), false},  {Vec2(0, 0), Vec2(0, 0), false},
        {Vec2(0, 1), Vec2(0, -1), true},   {Vec2(1, 1), Vec2(1, -1), false},
        {Vec2(0, 1), Vec2(1, -1), true},   {Vec2(1, 0), Vec2(-1, 1), true},
        {Vec2(1, 0), Vec2(1, 2), false},
        {Vec2(-2, 3), Vec2(4, -5), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vec2::oppositeQuadrant(c.a, c.b), c.expected)
            << "(" << c.a.x << "," << c.a.y << ") (" << c.b.x << "," << c.b.y << ")";
    }
}

TEST(Vec2, Quadrants) {
    // Zero counts as positive on both axes, so the origin falls in quadrant 1 and (0, -1) in 4.
    EXPECT_EQ(Vec2(0, 0).getQuadrant(), 1);
    EXPECT_EQ(Vec2(-1, 0).getQuadrant(), 2);
    EXPECT_EQ(Vec2(-1, -1).getQuadrant(), 3);
    EXPECT_EQ(Vec2(0, -1).getQuadrant(), 4);
}

TEST(Vec2, PerpendicularsAndSigns) {
    EXPECT_TRUE(Vec2(2, 3).normal() == Vec2(-3, 2));
    EXPECT_TRUE(Vec2(2, 3).perpindicularLeft() == Vec2(-3, 2));
    EXPECT_TRUE(Vec2(2, 3).perpindicularRight() == Vec2(3, -2));
    Vec2 p(2, 3);
    p.prepen();
    EXPECT_TRUE(p == Vec2(-3, 2));
    EXPECT_FLOAT_EQ(Vec2(2, 3).slope(), 1.5f);

    // A component is negated when it and its guide disagree on being positive. -3 stays because
    // its guide 0 is not positive either.
    Vec2 f(2, -3);
    f.followSigns(Vec2(-1, 0));
    EXPECT_TRUE(f == Vec2(-2, -3));
    Vec2 g(0, 5);
    g.followSigns(Vec2(1, 1));
    EXPECT_EQ(g.x, 0.0f);
    EXPECT_TRUE(std::signbit(g.x));  // zero is "not positive": negated

    Vec2 v(1, 0), a(2, 0), b(1, 0);  // d = v . (a - b) = 1
    EXPECT_TRUE(Vec2::anchorOutwardD(v, a, b));
    // Each call gets its own copy because the vector is flipped in place; the return value tells
    // whether it was. With d = 1 the flag true flips and false does not; with d = -1, false flips.
    Vec2 v1 = v;
    EXPECT_TRUE(Vec2::anchorOutward(v1, a, b, true));
    EXPECT_TRUE(v1 == Vec2(-1, 0));
    Vec2 v2 = v;
    EXPECT_FALSE(Vec2::anchorOutward(v2, a, b, false));
    EXPECT_TRUE(v2 == Vec2(1, 0));
    Vec2 v3 = v;
    EXPECT_TRUE(Vec2::anchorOutward(v3, b, a, false));  // d = -1
    EXPECT_TRUE(v3 == Vec2(-1, 0));
    Vec2 v4 = v;
    Vec2::anchorInward(v4, a, b);
    EXPECT_TRUE(v4 == Vec2(-1, 0));
}

TEST(Vec2, MinMaxClampLerp) {
    Vec2 a(1, 5);
    // getMin and getMax change the object itself, component by component.
    a.getMin(Vec2(3, 2));
    EXPECT_TRUE(a == Vec2(1, 2));
    a.getMax(Vec2(0, 4));
    EXPECT_TRUE(a == Vec2(1, 4));
    Vec2 c(-5, 50);
    c.clamp(Vec2(0, 0), Vec2(10, 10));
    EXPECT_TRUE(c == Vec2(0, 10));
    // The factor is not clamped, so 1.5 extrapolates past the end point.
    EXPECT_TRUE(Vec2::lerp(Vec2(0, 0), Vec2(10, 20), 1.5f) == Vec2(15, 30));
    Vec2 arr;
    const float values[] = {1, 2, 3, 4};
    // The offset counts array elements, not pairs: 2 picks values[2] and values[3]. A null array
    // leaves the vector as it was.
    arr.fromArray(values, 2);
    EXPECT_TRUE(arr == Vec2(3, 4));
    arr.fromArray(nullptr, 0);
    EXPECT_TRUE(arr == Vec2(3, 4));
}

TEST(Vec2, LineDistances) {
    Vec2 p(3, 4);
    EXPECT_FLOAT_EQ(p.distanceToLine(Vec2(0, 0), Vec2(10, 0)), 4.0f);
    EXPECT_FLOAT_EQ(p.lineProjectionLength(Vec2(0, 0), Vec2(10, 0)), 3.0f);
    // The line is infinite: the foot may lie behind a.
    EXPECT_FLOAT_EQ(Vec2(-3, 4).lineProjectionLength(Vec2(0, 0), Vec2(10, 0)), 3.0f);
}

TEST(Vec2, FrameConversions) {
    Vec2 size(100, 50);
    // The origin moves to the corner and y flips: x = 10 + 100 / 2 = 60, y = 50 / 2 - 5 = 20.
    Vec2 tl = Vec2::centerToTopLefetPoint(Vec2(10, 5), size);
    EXPECT_TRUE(tl == Vec2(60, 20));
    EXPECT_TRUE(Vec2::topLeftToCenterPoint(tl, size) == Vec2(10, 5));
}

TEST(Vec2i, IntegerArithmeticTowardZero) {
    // Fractions are cut toward zero, not floored: -3.5 becomes -3, and the remainder of -7 by 2 is
    // -1.
    EXPECT_TRUE(Vec2i(7, -7) * 0.5f == Vec2i(3, -3));
    EXPECT_TRUE(Vec2i(-7, 7) / Vec2i(2, 2) == Vec2i(-3, 3));
    EXPECT_TRUE(Vec2i(-7, 7) % Vec2i(2, 2) == Vec2i(-1, 1));
    EXPECT_TRUE(Vec2i(-7, 7).modulo(Vec2i(2, 2)) == Vec2i(-1, 1));
    EXPECT_TRUE(Vec2i(-7, 7) / 2 == Vec2i(-3, 3));
    Vec2i a(7, -7);
    a *= 0.5f;
    EXPECT_TRUE(a == Vec2i(3, -3));
    a.mult(3);
    EXPECT_TRUE(a == Vec2i(9, -9));
    // A scalar is added to both components: (9, -9) becomes (10, -8).
    a += 1;
    EXPECT_TRUE(a == Vec2i(10, -8));
    a *= Vec2i(2, 3);
    EXPECT_TRUE(a == Vec2i(20, -24));
}

TEST(Vec2i, ComparisonsAndLengths) {
    EXPECT_TRUE(Vec2i(1, 2) != Vec2i(1, 3));
    EXPECT_TRUE(Vec2i(1, 2).equal(Vec2i(1, 2)));
    EXPECT_TRUE(Vec2i().isZero());
    EXPECT_EQ(Vec2i(3, 4).lengthSquare(), 25);
    EXPECT_FLOAT_EQ(Vec2i(3, 4).length(), 5.0f);
    EXPECT_FLOAT_EQ(Vec2i(1, 1).distance(Vec2i(4, 5)), 5.0f);
    Vec2 f = Vec2i(-3, 8).toVec2();
    // Small integers are exact in float, so plain equality is enough here.
    EXPECT_EQ(f.x, -3.0f);
    EXPECT_EQ(f.y, 8.0f);
    Vec2i arr;
    const int values[] = {4, 5, 6};
    arr.fromArray(values, 1);
    EXPECT_TRUE(arr == Vec2i(5, 6));
    arr.fromArray(nullptr, 0);
    EXPECT_TRUE(arr == Vec2i(5, 6));
}

}  // namespace
