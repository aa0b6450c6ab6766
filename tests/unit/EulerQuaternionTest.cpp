/*
 * Checks that Euler angles, quaternions and matrices describe the same rotations. Mat4 is the
 * common measure: one helper turns angles into a matrix by way of a quaternion, another multiplies
 * the three axis rotations directly, and the tests compare the two. Quaternions are compared
 * component by component, or up to sign where a conversion may return either of q and -q. Exact
 * comparisons mark results that must come out unchanged or unrounded, tolerances mark computed
 * ones. The tests share constants and helpers but no changing state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "foundation/Euler.h"
#include "foundation/Mat4.h"
#include "foundation/Quaternion.h"

using namespace Quorvane::Core;

namespace {

// As a float this is slightly off pi, so cos(kPi / 2) is a tiny value and not 0. Checks on half
// turns therefore need a tolerance or the same cosine call.
const float kPi = 3.14159265358979f;

// The six orders that name a real axis sequence. kRotationOrderNone is left out because it selects
// no product; tests of its own cover it.
const Euler::RotationOrder kOrders[] = {
    Euler::kRotationOrderXyz, Euler::kRotationOrderYzx, Euler::kRotationOrderZxy,
    Euler::kRotationOrderXzy, Euler::kRotationOrderYxz, Euler::kRotationOrderZyx};

// Goes through the quaternion on purpose: an error in either setWithEuler or
// Mat4::setWithQuaternion shows up as a difference from axisProduct.
Mat4 rotationOf(const Euler& e) {
    Quaternion q;
    q.setWithEuler(e);
    Mat4 m;
    m.setWithQuaternion(q);
    return m;
}

// The rotation built directly from the axis matrices in the order's product.
Mat4 axisProduct(const Euler& e) {
    Mat4 rx, ry, rz;
    rx.setXRotation(e.x);
    ry.setYRotation(e.y);
    rz.setZRotation(e.z);
    switch (e.order) {
        case Euler::kRotationOrderXyz: return rx * ry * rz;
        case Euler::kRotationOrderYzx: return ry * rz * rx;
        case Euler::kRotationOrderZxy: return rz * rx * ry;
        case Euler::kRotationOrderXzy: return rx * rz * ry;
        case Euler::kRotationOrderYxz: return ry * rx * rz;
        case Euler::kRotationOrderZyx: return rz * ry * rx;
        // Reached for kRotationOrderNone, which names no product.
        default: return Mat4();
    }
}

void expectMatNear(const Mat4& a, const Mat4& b, float tol) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

// Compares signs as well, so q against -q fails here. Use it where the sign of the result is
// fixed, and expectSameRotation where it is not.
void expectQuatNear(const Quaternion& a, const Quaternion& b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
    EXPECT_NEAR(a.w, b.w, tol);
}

// q and -q are the same rotation.
void expectSameRotation(const Quaternion& a, const Quaternion& b, float tol) {
    // A negative dot product means the two lie on opposite sides, so b is negated first. For a =
    // (0, 0, 0, 1) and b = (0, 0, 0, -1) the dot is -1 and b becomes a.
    float sign = a.dot(b) < 0 ? -1.0f : 1.0f;
    expectQuatNear(a, Quaternion(b.x * sign, b.y * sign, b.z * sign, b.w * sign), tol);
}

TEST(Euler, DefaultsAndSet) {
    Euler e;
    EXPECT_EQ(e.order, Euler::kRotationOrderXyz);
    EXPECT_EQ(Euler::mDefaultOrder, Euler::kRotationOrderXyz);
    // Pins the number behind the enumerator, so reordering the enum fails here even though the
    // named comparison above would still pass.
    EXPECT_EQ(int(Euler::mDefaultOrder), 1);
    EXPECT_EQ(e.x, 0.0f);

    Euler z(1, 2, 3, Euler::kRotationOrderZyx);
    // Passing None replaces the angles but keeps the stored order, here Zyx.
    z.set(4, 5, 6, Euler::kRotationOrderNone);
    EXPECT_EQ(z.order, Euler::kRotationOrderZyx);
    EXPECT_EQ(z.y, 5.0f);
    z.set(4, 5, 6, Euler::kRotationOrderYxz);
    EXPECT_EQ(z.order, Euler::kRotationOrderYxz);

    Euler copy(z);
    EXPECT_TRUE(copy == z);
    // The angles match z exactly; the order alone makes the two unequal.
    EXPECT_FALSE(Euler(4, 5, 6, Euler::kRotationOrderXyz) == z);
    // Equality allows a small difference per angle: 1e-6 still counts as equal, 2e-6 does not.
    EXPECT_TRUE(Euler(0, 0, 1e-6f) == Euler());
    EXPECT_FALSE(Euler(0, 0, 2e-6f) == Euler());
}

TEST(Euler, QuaternionMatchesAxisProductPerOrder) {
    for (Euler::RotationOrder order : kOrders) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        // Three different sizes and mixed signs, so a swapped axis or a lost sign changes the
        // matrix.
        Euler e(0.3f, -0.7f, 1.1f, order);
        expectMatNear(rotationOf(e), axisProduct(e), 1e-6f);
    }
}

TEST(Euler, RoundTripThroughQuaternionPerOrder) {
    for (Euler::RotationOrder order : kOrders) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        // The middle angle of an order must stay inside +-pi/2 (about 1.571) for the same angles
        // to come back. That is y = -0.7, z = 1.1 or x = 0.3 depending on the order, so one triple
        // serves all six.
        Euler e(0.3f, -0.7f, 1.1f, order);
        Quaternion q;
        q.setWithEuler(e);
        // Starts from wrong angles and a fixed order, so a value that the conversion fails to
        // write is noticed.
        Euler back(9, 9, 9, Euler::kRotationOrderXyz);
        back.setWithQuaternion(q, order);
        EXPECT_EQ(back.order, order);
        EXPECT_NEAR(back.x, e.x, 1e-5f);
        EXPECT_NEAR(back.y, e.y, 1e-5f);
        EXPECT_NEAR(back.z, e.z, 1e-5f);
    }
}

TEST(Euler, IdentityGivesZeroAnglesInEveryOrder) {
    for (Euler::RotationOrder order : kOrders) {
        Euler e(1, 2, 3, Euler::kRotationOrderXyz);
        e.setWithMat4(Mat4(), order);
        EXPECT_EQ(e.x, 0.0f);
        EXPECT_EQ(e.y, 0.0f);
        EXPECT_EQ(e.z, 0.0f);
        EXPECT_EQ(e.order, order);
    }
}

TEST(Euler, DegenerateQuarterTurnAboutY) {
    Mat4 m;
    m.setYRotation(kPi / 2);
    // The test needs this element at exactly 1 to sit on the degenerate case, so it stops here if
    // the sine rounds differently.
    ASSERT_EQ(m.m[8], 1.0f);  // m13
    Euler e;
    // With y at a quarter turn, x and z turn about the same line and just their combination is
    // determined. The conversion settles this by setting z to 0 and leaving the rest to x.
    e.setWithMat4(m, Euler::kRotationOrderXyz);
    EXPECT_FLOAT_EQ(e.y, kPi / 2);
    EXPECT_EQ(e.z, 0.0f);
    EXPECT_NEAR(e.x, 0.0f, 1e-6f);
}

TEST(Euler, DegenerateBranchRebuildsTheMatrixPerOrder) {
    struct Case {
        Euler::RotationOrder order;
        Euler angles;  // middle angle at +-pi/2
        // An index into got: 0 is x, 1 is y, 2 is z. In the cases below it is the last axis of the
        // order, such as z for Xyz and y for Zxy.
        int zeroed;    // the angle the degenerate case sets to 0
    };
    const Case cases[] = {
        {Euler::kRotationOrderXyz, Euler(0.4f, kPi / 2, 0.3f, Euler::kRotationOrderXyz), 2},
        {Euler::kRotationOrderYzx, Euler(0.4f, 0.2f, kPi / 2, Euler::kRotationOrderYzx), 0},
        {Euler::kRotationOrderZxy, Euler(-kPi / 2, 0.2f, 0.3f, Euler::kRotationOrderZxy), 1},
        {Euler::kRotationOrderXzy, Euler(0.4f, 0.2f, -kPi / 2, Euler::kRotationOrderXzy), 1},
        {Euler::kRotationOrderYxz, Euler(kPi / 2, 0.2f, 0.3f, Euler::kRotationOrderYxz), 2},
        {Euler::kRotationOrderZyx, Euler(0.4f, -kPi / 2, 0.3f, Euler::kRotationOrderZyx), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order);
        Mat4 m = axisProduct(c.angles);
        Euler back;
        back.setWithMat4(m, c.order);
        const float got[3] = {back.x, back.y, back.z};
        EXPECT_EQ(got[c.zeroed], 0.0f);
        // The angles themselves cannot be compared, since one was folded into another. For Xyz
        // with x = 0.4, y = pi/2 and z = 0.3 the result is x = 0.7 and z = 0, which gives the same
        // matrix.
        expectMatNear(axisProduct(back), m, 1e-5f);
    }
}

TEST(Euler, NoneOrderUsesCurrentOrder) {
    Euler e(0, 0, 0, Euler::kRotationOrderZxy);
    Euler source(0.1f, 0.2f, 0.3f, Euler::kRotationOrderZxy);
    // None as the argument falls back to the order the object already has, Zxy, which is also the
    // order the matrix was built in.
    e.setWithMat4(axisProduct(source), Euler::kRotationOrderNone);
    EXPECT_EQ(e.order, Euler::kRotationOrderZxy);
    EXPECT_NEAR(e.x, 0.1f, 1e-6f);
    EXPECT_NEAR(e.z, 0.3f, 1e-6f);

    Euler none(1, 2, 3, Euler::kRotationOrderNone);
    // Neither the argument nor the object names an order, so the angles stay as they were.
    none.setWithMat4(Mat4(), Euler::kRotationOrderNone);
    EXPECT_EQ(none.x, 1.0f);
    EXPECT_EQ(none.y, 2.0f);
    EXPECT_EQ(none.z, 3.0f);
}

TEST(Quaternion, ConstructionForms) {
    Quaternion id;
    EXPECT_TRUE(id == Quaternion(0, 0, 0, 1));
    // With three components given, w defaults to 1.
    EXPECT_TRUE(Quaternion(1, 2, 3) == Quaternion(1, 2, 3, 1));

    // The axis constructor keeps an unnormalised axis.
    Quaternion axis(Vec3(0, 0, 2), kPi);
    EXPECT_FLOAT_EQ(axis.z, 2.0f);
    // w is the cosine of half the angle. Repeating the call gives the same rounded value, which
    // allows an exact comparison where 0 would fail.
    EXPECT_EQ(axis.w, std::cos(kPi / 2));
    EXPECT_NEAR(axis.w, 0.0f, 1e-6f);
    // set() normalises a copy of the axis; a zero axis becomes x.
    Quaternion normed;
    normed.set(Vec3(0, 0, 2), kPi);
    EXPECT_FLOAT_EQ(normed.z, 1.0f);
    Quaternion zeroAxis;
    zeroAxis.set(Vec3(0, 0, 0), kPi);
    EXPECT_FLOAT_EQ(zeroAxis.x, 1.0f);

    Quaternion part(5, 6, 7, 8);
    // The three-argument set leaves w alone, here 8, unlike the three-argument constructor.
    part.set(1, 2, 3);
    EXPECT_TRUE(part == Quaternion(1, 2, 3, 8));

    float arr[6] = {0, 1, 2, 3, 4, 0};
    Quaternion fromArr;
    // The second argument is an offset: elements 1 to 4 are read as x, y, z, w. toArray below
    // writes the same range, so its array needs offset + 4 elements.
    fromArr.setWithArray(arr, 1);
    EXPECT_TRUE(fromArr == Quaternion(1, 2, 3, 4));
    float out[5] = {0, 0, 0, 0, 0};
    fromArr.toArray(out, 1);
    EXPECT_EQ(out[4], 4.0f);
}

TEST(Quaternion, ExactEquality) {
    Quaternion a(0.1f, 0.2f, 0.3f, 0.4f);
    Quaternion b(a);
    EXPECT_TRUE(a == b);
    // Moves w to the next float. Quaternion equality has no tolerance, in contrast to Euler's.
    b.w = std::nextafter(b.w, 1.0f);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
}

TEST(Quaternion, EulerNoneAndOutOfRangeOrders) {
    Quaternion q(1, 2, 3, 4);
    // None clears all four components to 0, which is not a rotation. An order value outside the
    // enum, tested next, leaves the quaternion untouched.
    q.setWithEuler(Euler(0.1f, 0.2f, 0.3f, Euler::kRotationOrderNone));
    EXPECT_TRUE(q == Quaternion(0, 0, 0, 0));

    Quaternion keep(1, 2, 3, 4);
    keep.setWithEuler(Euler(0.1f, 0.2f, 0.3f, static_cast<Euler::RotationOrder>(7)));
    EXPECT_TRUE(keep == Quaternion(1, 2, 3, 4));
}

TEST(Quaternion, NormalizeInverseAndQueries) {
    Quaternion z(0, 0, 0, 0);
    // A zero length cannot be divided by; the result is the identity. The returned reference is
    // the object itself, so calls can be chained.
    Quaternion& ret = z.normalize();
    EXPECT_EQ(&ret, &z);
    EXPECT_TRUE(z == Quaternion());

    Quaternion n(0, 3, 0, 4);
    n.normalize();
    expectQuatNear(n, Quaternion(0, 0.6f, 0, 0.8f), 1e-7f);
    EXPECT_FLOAT_EQ(Quaternion(1, 2, 2, 4).length(), 5.0f);
    EXPECT_FLOAT_EQ(Quaternion(1, 2, 2, 4).lengthSq(), 25.0f);

    // The identity has no axis of its own, and z is returned in its place.
    Vec3 axis = Quaternion().getRotationAxis();
    EXPECT_TRUE(axis == Vec3(0, 0, 1));
    const Vec3 axes[] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(1, 1, 1)};
    for (const Vec3& a : axes) {
        Quaternion q;
        q.set(a, kPi / 2);
        // The angle comes back in degrees although set takes radians: pi/2 gives 90.
        EXPECT_NEAR(q.getRotationAngle(), 90.0f, 1e-4f);
        Vec3 unit(a);
        unit.normalize();
        EXPECT_TRUE(q.getRotationAxis().equal(unit, 1e-6f));
    }

    Quaternion r;
    r.set(Vec3(1, 2, 3), 0.8f);
    Quaternion inv(r);
    // r has unit length because set normalised its axis, so multiplying by the inverse gives the
    // identity with a positive w.
    inv.setInverse();
    Quaternion prod;
    prod.multiplyQuaternions(r, inv);
    expectQuatNear(prod, Quaternion(), 1e-6f);
    Quaternion c(1, 2, 3, 4);
    c.conjugate();
    EXPECT_TRUE(c == Quaternion(-1, -2, -3, 4));
}

TEST(Quaternion, ProductsFollowMatrixProducts) {
    Quaternion i(1, 0, 0, 0), j(0, 1, 0, 0);
    // multiply appends on the right, i * j = k, and premultiply puts the argument on the left, j *
    // i = -k. The sign tells the two apart.
    Quaternion ij(i);
    ij.multiply(j);
    EXPECT_TRUE(ij == Quaternion(0, 0, 1, 0));
    Quaternion ji(i);
    ji.premultiply(j);
    EXPECT_TRUE(ji == Quaternion(0, 0, -1, 0));

    Quaternion a, b;
    a.set(Vec3(1, 0, 1), 0.7f);
    b.set(Vec3(0, 1, -2), 1.3f);
    Quaternion ab;
    ab.multiplyQuaternions(a, b);
    Mat4 ma, mb, mab;
    ma.setWithQuaternion(a);
    mb.setWithQuaternion(b);
    mab.setWithQuaternion(ab);
    // The quaternion product keeps the order of the matrix product: a * b matches ma * mb, so b
    // acts on a vector first.
    expectMatNear(mab, ma * mb, 1e-6f);

    Vec3 v(1, -2, 0.5f);
    Vec3 rotated = Quaternion::quaternionMulVec3(a, v);
    Vec3 viaMatrix = ma.mult(v);
    EXPECT_TRUE(rotated.equal(viaMatrix, 1e-5f));
}

TEST(Quaternion, FromMatrixEachBranch) {
    struct Case {
        Vec3 axis;
        float angle;
    };
    // The trace of a rotation is 1 + 2 cos(angle). At 0.5 it is about 2.76, at 3.0 about -0.98, so
    // the last three cases also leave the positive branch, with the largest diagonal element on
    // the dominant axis.
    const Case cases[] = {
        {Vec3(1, 2, 3), 0.5f},  // trace > 0
        {Vec3(1, 0, 0), kPi},   // m11 largest
        {Vec3(0, 1, 0), kPi},   // m22 largest
        {Vec3(0, 0, 1), kPi},   // m33 largest
        {Vec3(1, 0.2f, -0.1f), 3.0f},
        {Vec3(0.1f, 1, 0.3f), 3.0f},
        {Vec3(-0.2f, 0.1f, 1), 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.axis.x << "," << c.axis.y << "," << c.axis.z);
        Quaternion expected;
        expected.set(c.axis, c.angle);
        Mat4 m;
        m.setWithQuaternion(expected);
        Quaternion q(9, 9, 9, 9);
        q.setWithMat4(m);
        // A matrix does not record the quaternion's sign, so either one is accepted.
        expectSameRotation(q, expected, 1e-5f);
    }
}

TEST(Quaternion, SetWithDirection) {
    Quaternion half;
    // Opposite directions leave the axis of the half turn open, so a perpendicular one is picked.
    // EXPECT_EQ treats -0 and 0 as equal, which is why the sign bit of x is checked apart.
    half.setWithDirection(Vec3(1, 0, 0), Vec3(-1, 0, 0));
    EXPECT_EQ(half.x, 0.0f);
    EXPECT_TRUE(std::signbit(half.x));
    EXPECT_EQ(half.y, 1.0f);
    EXPECT_EQ(half.z, 0.0f);
    EXPECT_EQ(half.w, 0.0f);

    // |x| not above |z|: axis (0, -z, y).
    Quaternion flip(Vec3(0, 0, 1), Vec3(0, 0, -1));
    EXPECT_TRUE(flip == Quaternion(0, -1, 0, 0));

    Quaternion quarter(Vec3(1, 0, 0), Vec3(0, 1, 0));
    // A quarter turn has a half angle of 45 degrees, whose sine and cosine are both sqrt(0.5).
    float h = std::sqrt(0.5f);
    expectQuatNear(quarter, Quaternion(0, 0, h, h), 1e-6f);
    Vec3 turned = Quaternion::quaternionMulVec3(quarter, Vec3(1, 0, 0));
    EXPECT_TRUE(turned.equal(Vec3(0, 1, 0), 1e-6f));

    Quaternion same(Vec3(0, 1, 0), Vec3(0, 1, 0));
    EXPECT_TRUE(same == Quaternion());
}

TEST(Quaternion, Slerp) {
    Quaternion a;
    // The target is the identity negated, hence the same rotation, and the start must come back
    // exactly.
    a.slerp(Quaternion(0, 0, 0, -1), 0.5f);
    EXPECT_TRUE(a == Quaternion(0, 0, 0, 1));

    Quaternion b(0.1f, 0.2f, 0.3f, 0.9f);
    Quaternion before = b;
    b.slerp(Quaternion(0.5f, 0.5f, 0.5f, 0.5f), 0.0f);
    // Compares bytes: at t = 0 nothing may be rewritten or normalised, though b is not of unit
    // length (its squares sum to 0.95).
    EXPECT_EQ(std::memcmp(&b, &before, sizeof(Quaternion)), 0);

    Quaternion target;
    target.set(Vec3(0, 0, 1), kPi / 2);
    Quaternion end;
    end.slerp(target, 1.0f);
    EXPECT_TRUE(end == target);

    Quaternion mid;
    mid.slerp(target, 0.5f);
    Quaternion expected;
    expected.set(Vec3(0, 0, 1), kPi / 4);
    expectQuatNear(mid, expected, 1e-6f);

    // Towards the negated target the shorter way is taken.
    Quaternion negTarget(-target.x, -target.y, -target.z, -target.w);
    Quaternion midNeg;
    midNeg.slerp(negTarget, 0.5f);
    expectQuatNear(midNeg, expected, 1e-6f);

    // Nearly equal (sin of the half angle below 0.001): the plain average of
    // both, whatever t is.
    Quaternion close1(0, 0, 0, 1), close2(0, 0, 0.00045f, 0.9999999f);
    Quaternion avg(close1);
    // Weighting by t = 0.25 would give z near 0.00011; the average gives 0.000225, so the two
    // cannot be confused.
    avg.slerp(close2, 0.25f);
    EXPECT_EQ(avg.z, 0.5f * 0.00045f);
    EXPECT_EQ(avg.w, 0.5f * (1.0f + 0.9999999f));
    // Already equal: unchanged.
    Quaternion eq(close1);
    eq.slerp(close1, 0.25f);
    EXPECT_TRUE(eq == close1);

    // Halfway between two unit quaternions a normalised linear blend and a slerp give the same
    // rotation, so the slerp's expected value serves here too.
    Quaternion lerped = Quaternion::lerp(Quaternion(), target, 0.5f);
    expectQuatNear(lerped, expected, 1e-6f);
    Quaternion sameLerp = Quaternion::lerp(target, target, 0.3f);
    EXPECT_TRUE(sameLerp == target);
}

}  // namespace
