/*
 * Checks the arithmetic of Vec3, Vec4 and Box3 against hand-worked numbers, together with the
 * matrix and quaternion calls that act on vectors. Tests share no changing state and can run in
 * any order, but inside a test many calls change the object in place and later expectations build
 * on that result. Vector == allows a small tolerance, whereas EXPECT_EQ on a single component
 * demands the exact float.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "foundation/Box3.h"
#include "foundation/Mat4.h"
#include "foundation/Quaternion.h"
#include "foundation/Vec3.h"
#include "foundation/Vec4.h"

using namespace Quorvane::Core;

namespace {

const float kPi = 3.14159265358979f;

// Compares each axis separately, so tol bounds the error per component, not the distance between a
// and b.
void expectVec3Near(const Vec3& a, const Vec3& b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Vec3, ConstructionAndSet) {
    EXPECT_TRUE(Vec3(2.5f) == Vec3(2.5f, 2.5f, 2.5f));
    EXPECT_TRUE(Vec3(Vec2(1, 2), 3) == Vec3(1, 2, 3));
    Vec3 v;
    EXPECT_TRUE(v.isZero());
    v.set(0, 1.0f);
    v.set(1, 2.0f);
    v.set(7, 3.0f);  // any other index sets z
    EXPECT_TRUE(v == Vec3(1, 2, 3));
    // A negative index also lands in z, which goes from 3 to 9.
    v.set(-1, 9.0f);
    EXPECT_EQ(v.z, 9.0f);
    v.set(Vec2(4, 5), 6);
    EXPECT_TRUE(v == Vec3(4, 5, 6));
    EXPECT_TRUE(v.getVec2() == Vec2(4, 5));

    float arr[5] = {0, 0, 0, 0, 0};
    // The second argument is the start offset: 4, 5, 6 go to arr[1] to arr[3], so the array must
    // hold at least offset + 3 floats.
    v.toArray(arr, 1);
    EXPECT_EQ(arr[1], 4.0f);
    EXPECT_EQ(arr[3], 6.0f);
    Vec3 w;
    w.fromArray(arr, 1);
    EXPECT_TRUE(w == v);
    // Rounds towards minus infinity: -1.5 becomes -2, where truncation would give -1.
    EXPECT_TRUE(Vec3(1.5f, -1.5f, 2.0f).floor() == Vec3(1, -2, 2));
}

TEST(Vec3, EqualityTolerance) {
    EXPECT_TRUE(Vec3(0, 0, 0) == Vec3(0, 0, 1e-6f));
    EXPECT_TRUE(Vec3(0, 0, 0) != Vec3(0, 2e-6f, 0));
    // The limit is inclusive and applies per component: differences of 0.5 and 0.5 pass although
    // the distance is about 0.71.
    EXPECT_TRUE(Vec3(1, 1, 1).equal(Vec3(1.5f, 0.5f, 1), 0.5f));
    EXPECT_FALSE(Vec3(1, 1, 1).equal(Vec3(1.5f, 0.5f, 1.6f), 0.5f));
}

TEST(Vec3, LargestAbsComponent) {
    struct Case {
        Vec3 v;
        int index;
    };
    // On a tie the later axis wins, so (1, -1, 0) gives 1 and a zero vector gives 2.
    const Case cases[] = {{Vec3(1, -1, 0), 1}, {Vec3(2, 0, -2), 2}, {Vec3(3, 1, 2), 0},
                          {Vec3(0, -5, 5), 2}, {Vec3(1, 1, 1), 2},  {Vec3(0, 0, 0), 2},
                          {Vec3(0, 4, 1), 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.v.largestAbsComponent(), c.index) << c.v.x << "," << c.v.y << "," << c.v.z;
    }
}

TEST(Vec3, LengthsAndProducts) {
    Vec3 z;
    // A zero vector has no direction; it becomes the x axis instead of being divided by zero, and
    // setLength below follows the same rule.
    z.normalize();
    EXPECT_TRUE(z == Vec3(1, 0, 0));
    Vec3 z4;
    z4.setLength(4);
    EXPECT_TRUE(z4 == Vec3(4, 0, 0));
    Vec3 v(2, 3, 6);
    EXPECT_FLOAT_EQ(v.length(), 7.0f);
    EXPECT_FLOAT_EQ(v.lengthSquare(), 49.0f);
    // The length is 7, so each component is scaled by 14 / 7 = 2.
    v.setLength(14);
    EXPECT_TRUE(v == Vec3(4, 6, 12));
    EXPECT_FLOAT_EQ(Vec3(1, 1, 1).distance(Vec3(3, 4, 7)), 7.0f);
    EXPECT_FLOAT_EQ(Vec3(1, 1, 1).distanceSquare(Vec3(3, 4, 7)), 49.0f);

    // Right-handed cross product.
    EXPECT_TRUE(Vec3(1, 0, 0).cross(Vec3(0, 1, 0)) == Vec3(0, 0, 1));
    EXPECT_FLOAT_EQ(Vec3(1, 2, 3).dot(Vec3(4, 5, 6)), 32.0f);
    EXPECT_TRUE(Vec3(1, 2, 3) * Vec3(4, 5, 6) == Vec3(4, 10, 18));
    EXPECT_TRUE(Vec3(2, 4, 8).invert() == Vec3(0.5f, 0.25f, 0.125f));
    Vec3 n(1, -2, 3);
    n.setNegate();
    EXPECT_TRUE(n == Vec3(-1, 2, -3));
    n.setInvert();
    EXPECT_TRUE(n == Vec3(-1, 0.5f, -1.0f / 3));
    // The factor is not clamped to 0..1: -0.5 extrapolates backwards past the first vector.
    EXPECT_TRUE(Vec3::lerp(Vec3(0, 0, 0), Vec3(2, 4, 6), -0.5f) == Vec3(-1, -2, -3));

    Vec3 c(-5, 5, 0.5f);
    c.clamp(Vec3(0, 0, 0), Vec3(1, 1, 1));
    EXPECT_TRUE(c == Vec3(0, 1, 0.5f));
    Vec3 mn(1, 5, 3);
    // getMin and getMax change the vector itself, so the getMax below starts from (1, 4, 3).
    mn.getMin(Vec3(2, 4, 3));
    EXPECT_TRUE(mn == Vec3(1, 4, 3));
    mn.getMax(Vec3(0, 9, 0));
    EXPECT_TRUE(mn == Vec3(1, 9, 3));
}

TEST(Vec3, AngleBetween) {
    EXPECT_NEAR(Vec3(1, 0, 0).angleBetween(Vec3(0, 3, 0)), kPi / 2, 1e-6f);
    EXPECT_NEAR(Vec3(1, 0, 0).angleBetween(Vec3(-2, 0, 0)), kPi, 1e-6f);
    // The quotient of this vector with itself rounds to just above 1.
    Vec3 v(0.74f, 1.0f, 0.5f);
    // acos of a value above 1 is NaN, so the exact 0 needs the quotient limited to 1 first; the
    // next check covers the same edge at -1.
    EXPECT_EQ(v.angleBetween(v), 0.0f);
    EXPECT_FLOAT_EQ(v.angleBetween(v * -1.0f), kPi);
}

TEST(Vec3, OrthoGivesUnitPerpendicular) {
    const Vec3 cases[] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 1, 1),
                          Vec3(-3, 2, 0.5f), Vec3(0.1f, -7, 7)};
    for (const Vec3& c : cases) {
        Vec3 o(c);
        // The argument is the object being overwritten, so the result must not depend on
        // components already replaced. c keeps the input for the dot product.
        o.ortho(o);
        EXPECT_NEAR(o.length(), 1.0f, 1e-6f);
        EXPECT_NEAR(o.dot(c), 0.0f, 1e-5f);
    }
    // The base axis comes from this vector, not from the argument.
    Vec3 o(1, 0, 0);  // base (0, 0, 1)
    // The argument crossed with the base, (0, 1, 0) x (0, 0, 1), gives (1, 0, 0); the opposite
    // order would give (-1, 0, 0).
    o.ortho(Vec3(0, 1, 0));
    EXPECT_TRUE(o == Vec3(1, 0, 0));
}

TEST(Vec3, CyclicDifference) {
    struct Case {
        float a, b, period, expected;
    };
    // A difference beyond half a period is shifted by one period: 350 - 10 = 340 becomes -20.
    // Exactly half keeps its sign, so both 180 and -180 can come back.
    const Case cases[] = {{350, 10, 360, -20}, {10, 350, 360, 20},  {180, 0, 360, 180},
                          {0, 180, 360, -180}, {190, 0, 360, -170}, {5, 3, 360, 2}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(cyclicDifference(c.a, c.b, c.period), c.expected) << c.a << " " << c.b;
    }
    // Here the result is the plain difference per component: x stays 340 and is not wrapped to
    // -20.
    EXPECT_TRUE(Vec3(350, 1, 2).rotationalDifference(Vec3(10, 3, -2)) == Vec3(340, -2, 4));
}

TEST(Vec3, MatrixOperations) {
    Mat4 m;
    m.setTranslate(1, 2, 3);
    // Storage is column by column, so m[3] is the fourth row of the first column and w = 1 * x +
    // 1, which is 2 for x = 1.
    m.m[3] = 1.0f;  // fourth row (1, 0, 0, 1)
    Vec3 a(1, 0, 0);
    a.applyMatrix4(m);
    EXPECT_TRUE(a == Vec3(2, 2, 3));  // fourth row ignored
    Vec3 p(1, 0, 0);
    p.applyProjection(m);
    EXPECT_TRUE(p == Vec3(1, 1, 1.5f));  // divided by w = 2

    Mat4 s;
    s.setScale(3, 1, 1);
    // m[12] is the x translation, which a direction must ignore: (1, 1, 0) scales to (3, 1, 0) and
    // is then normalised by sqrt(10).
    s.m[12] = 100;
    Vec3 d(1, 1, 0);
    d.transformDirection(s);
    expectVec3Near(d, Vec3(3 / std::sqrt(10.0f), 1 / std::sqrt(10.0f), 0), 1e-6f);

    // With the last argument true the numbers fill the matrix column by column, so column 1 starts
    // with 5, 6, 7 and the position is 13, 14, 15.
    Mat4 c(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, true);
    Vec3 pos;
    pos.setFromMatrixPosition(c);
    EXPECT_TRUE(pos == Vec3(13, 14, 15));
    Vec3 col;
    col.setFromMatrixColumn(c, 1);
    EXPECT_TRUE(col == Vec3(5, 6, 7));
}

TEST(Vec3, ApplyQuaternion) {
    Quaternion q(Vec3(0, 0, 1), kPi / 2);
    Vec3 v(1, 0, 0);
    v.applyQuaternion(q);
    expectVec3Near(v, Vec3(0, 1, 0), 1e-6f);

    // Agrees with the static rotation helper and with the rotation matrix.
    Quaternion r;
    r.set(Vec3(1, -2, 0.5f), 0.9f);
    Vec3 w(3, -1, 2);
    // applyQuaternion works in place, so a copy is rotated and w stays the input for the other two
    // routes.
    Vec3 viaApply(w);
    viaApply.applyQuaternion(r);
    Mat4 rm;
    rm.setWithQuaternion(r);
    expectVec3Near(viaApply, Quaternion::quaternionMulVec3(r, w), 1e-5f);
    expectVec3Near(viaApply, rm.mult(w), 1e-5f);

    // A non-unit quaternion also scales by its squared length.
    Vec3 scaled(1, 2, 3);
    // The squared length is 2 * 2 = 4, so (1, 2, 3) becomes (4, 8, 12) without turning.
    scaled.applyQuaternion(Quaternion(0, 0, 0, 2));
    EXPECT_TRUE(scaled == Vec3(4, 8, 12));
}

TEST(Vec4, EqualityUsesSquaredDistance) {
    EXPECT_TRUE(Vec4(0, 0, 0, 0) == Vec4(1e-7f, 0, 0, 0));
    // The squared distance of 1e-10 is already too large, while the 1e-14 of the line above
    // passes.
    EXPECT_FALSE(Vec4(0, 0, 0, 0) == Vec4(1e-5f, 0, 0, 0));
    EXPECT_TRUE(Vec4(0, 0, 0, 0) != Vec4(1e-5f, 0, 0, 0));
    EXPECT_TRUE(Vec4(1, 1, 1, 1).equal(Vec4(1, 1, 1, 1.09f), 0.1f));
    // The limit itself is excluded, unlike in Vec3::equal.
    EXPECT_FALSE(Vec4(0, 0, 0, 0).equal(Vec4(3, 4, 0, 0), 5.0f));  // distance exactly 5
}

TEST(Vec4, Arithmetic) {
    Vec4 z;
    z.normalize();
    EXPECT_TRUE(z == Vec4(1, 0, 0, 0));
    Vec4 z3;
    z3.setLength(3);
    EXPECT_TRUE(z3 == Vec4(3, 0, 0, 0));
    Vec4 v(1, -2, 3, -4);
    EXPECT_FLOAT_EQ(v.lengthManhattan(), 10.0f);
    EXPECT_FLOAT_EQ(v.lengthSquare(), 30.0f);
    EXPECT_FLOAT_EQ(v.dot(Vec4(1, 1, 1, 1)), -2.0f);
    EXPECT_TRUE(v.negate() == Vec4(-1, 2, -3, 4));
    EXPECT_TRUE(Vec4(2, 4, 5, 10).invert() == Vec4(0.5f, 0.25f, 0.2f, 0.1f));
    EXPECT_TRUE(Vec4(Vec3(1, 2, 3), 4).getVec3() == Vec3(1, 2, 3));
    Vec4 a(1, 2, 3, 4);
    a += Vec4(1, 1, 1, 1);
    a *= 2.0f;
    EXPECT_TRUE(a == Vec4(4, 6, 8, 10));
    EXPECT_FLOAT_EQ(Vec4(1, 1, 1, 1).distance(Vec4(2, 2, 2, 2)), 2.0f);
}

TEST(Vec4, SphericalLerp) {
    Vec4 a(2, 0, 0, 0), b(0, 3, 0, 0);
    Vec4 start = Vec4::lerp(a, b, 0.0f);
    EXPECT_TRUE(start == a);  // unnormalised copy
    // Both ends return the input with its own length, 2 or 3, while the values between come out
    // with length 1.
    EXPECT_TRUE(Vec4::lerp(a, b, 1.0f) == b);

    // Equal weights on the unnormalised inputs: the direction of (2, 3).
    Vec4 mid = Vec4::lerp(a, b, 0.5f);
    EXPECT_NEAR(mid.x, 2 / std::sqrt(13.0f), 1e-6f);
    EXPECT_NEAR(mid.y, 3 / std::sqrt(13.0f), 1e-6f);
    // A third of the 90 degrees between the axes is 30 degrees, hence kPi / 6 below.
    Vec4 third = Vec4::lerp(Vec4(1, 0, 0, 0), Vec4(0, 1, 0, 0), 1.0f / 3);
    EXPECT_NEAR(third.x, std::cos(kPi / 6), 1e-6f);
    EXPECT_NEAR(third.y, std::sin(kPi / 6), 1e-6f);

    // Opposite values: b is negated first.
    Vec4 opp = Vec4::lerp(Vec4(0, 0, 0, 1), Vec4(0, 0, 0, -1), 0.5f);
    EXPECT_TRUE(opp == Vec4(0, 0, 0, 1));

    // Nearly equal values use linear weights, then normalise.
    Vec4 near1(1, 0, 0, 0), near2(0.99f, 0.1f, 0, 0);
    Vec4 n = Vec4::lerp(near1, near2, 0.5f);
    Vec4 expected = near1 * 0.5f + near2 * 0.5f;
    // The sum (0.995, 0.05, 0, 0) is only about 0.996 long, so without this step the comparison
    // would fail.
    expected.normalize();
    EXPECT_TRUE(n == expected);
}

TEST(Box3, EmptyStates) {
    Box3 b;
    EXPECT_TRUE(b.isEmpty());
    // The limits start inverted so that the first point added replaces both of them.
    EXPECT_EQ(b.min.x, FLT_MAX);
    EXPECT_EQ(b.max.z, -FLT_MAX);
    // A box of zero size counts as empty at the origin, but not at (1, 1, 1).
    EXPECT_TRUE(Box3(Vec3(0, 0, 0), Vec3(0, 0, 0)).isEmpty());
    EXPECT_FALSE(Box3(Vec3(1, 1, 1), Vec3(1, 1, 1)).isEmpty());
    // One inverted axis is enough: min.y = 2 lies above max.y = 1.
    EXPECT_TRUE(Box3(Vec3(0, 2, 0), Vec3(1, 1, 1)).isEmpty());

    // A negative point shows that max does not start at 0, which would leave it there.
    b.expandByPoint(Vec3(-5, -5, -5));
    EXPECT_TRUE(b.min == Vec3(-5, -5, -5));
    EXPECT_TRUE(b.max == Vec3(-5, -5, -5));
    EXPECT_FALSE(b.isEmpty());
    b.makeEmpty();
    EXPECT_TRUE(b.isEmpty());
}

TEST(Box3, BuildFromArraysAndPoints) {
    Box3 b;
    const float one[] = {-1, -2, -3};
    // The count is in floats, not points: 3 means one point.
    b.setFromArray(one, 3);
    EXPECT_TRUE(b.min == Vec3(-1, -2, -3));
    EXPECT_TRUE(b.max == Vec3(-1, -2, -3));
    const float two[] = {1, 5, -1, -2, 0, 4};
    // The old box is discarded first; otherwise its y of -2 would remain in min.
    b.setFromArray(two, 6);
    EXPECT_TRUE(b.min == Vec3(-2, 0, -1));
    EXPECT_TRUE(b.max == Vec3(1, 5, 4));
    b.setFromArray(two, 0);
    EXPECT_TRUE(b.isEmpty());

    const Vec3 pts[] = {Vec3(1, 1, 1), Vec3(-1, 3, 0), Vec3(0, 0, 2)};
    b.setFromPoints(pts, 3);
    EXPECT_TRUE(b.min == Vec3(-1, 0, 0));
    EXPECT_TRUE(b.max == Vec3(1, 3, 2));
    // A null array empties the box even with a count of 3, rather than keeping the previous
    // limits.
    b.setFromPoints(nullptr, 3);
    EXPECT_TRUE(b.isEmpty());
    b.setFromPoints(pts, 0);
    EXPECT_TRUE(b.isEmpty());

    b.setFromCenterAndSize(Vec3(1, 1, 1), Vec3(2, 4, 6));
    EXPECT_TRUE(b.min == Vec3(0, -1, -2));
    EXPECT_TRUE(b.max == Vec3(2, 3, 4));
    EXPECT_TRUE(b.getCenter() == Vec3(1, 1, 1));
    EXPECT_TRUE(b.getSize() == Vec3(2, 4, 6));
}

TEST(Box3, ContainmentAndIntersection) {
    Box3 a(Vec3(0, 0, 0), Vec3(1, 1, 1));
    Box3 face(Vec3(1, 0, 0), Vec3(2, 1, 1));
    Box3 far(Vec3(3, 3, 3), Vec3(4, 4, 4));
    EXPECT_TRUE(a.containsPoint(Vec3(1, 0.5f, 0)));
    EXPECT_FALSE(a.containsPoint(Vec3(1.01f, 0.5f, 0)));
    // The boxes share only the plane x = 1; touching counts as intersecting.
    EXPECT_TRUE(a.intersectsBox(face));
    EXPECT_FALSE(a.intersectsBox(far));
    EXPECT_TRUE(a.containsBox(Box3(Vec3(0, 0.5f, 0.5f), Vec3(1, 1, 1))));
    EXPECT_FALSE(a.containsBox(face));

    Box3 disjoint(a);
    // intersects shrinks the box to the common part, in place; with nothing in common it resets to
    // the inverted empty limits.
    disjoint.intersects(far);
    EXPECT_TRUE(disjoint.isEmpty());
    EXPECT_EQ(disjoint.min.x, FLT_MAX);

    Box3 overlap(a);
    overlap.intersects(Box3(Vec3(0.5f, -1, 0.5f), Vec3(3, 0.5f, 3)));
    EXPECT_TRUE(overlap == Box3(Vec3(0.5f, 0, 0.5f), Vec3(1, 0.5f, 1)));

    Box3 u(a);
    u.unionBox(far);
    EXPECT_TRUE(u == Box3(Vec3(0, 0, 0), Vec3(4, 4, 4)));

    EXPECT_TRUE(a.clampPoint(Vec3(2, -1, 0.5f)) == Vec3(1, 0, 0.5f));
    // The point lies 3 outside in x, 4 in y and 0 in z, so the distance is 5.
    EXPECT_FLOAT_EQ(a.distanceToPoint(Vec3(4, 5, 0.5f)), 5.0f);
    EXPECT_EQ(a.distanceToPoint(Vec3(0.5f, 0.5f, 0.5f)), 0.0f);
    // Gives the position inside the box as a fraction of its size per axis: 1/2, 1/4, 2/8.
    EXPECT_TRUE(Box3(Vec3(0, 0, 0), Vec3(2, 4, 8)).getParameter(Vec3(1, 1, 2)) ==
                Vec3(0.5f, 0.25f, 0.25f));

    Box3 e(a);
    e.expandByScalar(1);
    EXPECT_TRUE(e == Box3(Vec3(-1, -1, -1), Vec3(2, 2, 2)));
    // Each amount is applied on both sides, so x grows from -1..2 to -2..3.
    e.expandByVector(Vec3(1, 0, 0));
    EXPECT_TRUE(e == Box3(Vec3(-2, -1, -1), Vec3(3, 2, 2)));
    e.translate(Vec3(1, 1, 1));
    EXPECT_TRUE(e == Box3(Vec3(-1, 0, 0), Vec3(4, 3, 3)));
}

}  // namespace
