/*
 * Checks the 4x4 matrix class against hand-worked points, against other ways of building the same
 * matrix, and by round trips through compose and decompose. Elements are stored column by column
 * and points are column vectors, so in a product the right-hand factor acts first and the
 * translation sits in elements 12 to 14. Later tests cover projections, inversion, calls whose
 * output is also an input, and the look-at basis. A tolerance of 0 marks results that must match
 * exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "foundation/Affine.h"
#include "foundation/Euler.h"
#include "foundation/Mat4.h"
#include "foundation/Quaternion.h"

using namespace Quorvane::Core;

namespace {

const float kPi = 3.14159265358979f;

void expectVec3Near(const Vec3& a, const Vec3& b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

void expectMatNear(const Mat4& a, const Mat4& b, float tol) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

// Builds a layer's matrix: the anchor moves to the origin, then scale and rotation apply, and the
// result is placed so that the anchor lands on position.
Mat4 layerMatrix(const Vec3& anchor, const Vec3& position, const Euler& rotation,
                 const Vec3& scale) {
    Quaternion q;
    q.setWithEuler(rotation);
    Mat4 m;
    m.compose(anchor, position, q, scale);
    return m;
}

TEST(Mat4, ConstructionOrders) {
    // The last argument tells whether the numbers are listed by columns. With false, 1 2 3 4 is
    // the first row, so the stored first column reads 1, 5, 9, 13. set takes rows, without a flag.
    Mat4 rows(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, false);
    Mat4 cols(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, true);
    Mat4 viaSet(false);
    viaSet.set(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    const float firstColumnOfRows[4] = {1, 5, 9, 13};
    const float firstColumnOfCols[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows.m[i], firstColumnOfRows[i]);
        EXPECT_EQ(viaSet.m[i], firstColumnOfRows[i]);
        EXPECT_EQ(cols.m[i], firstColumnOfCols[i]);
    }

    const float data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_TRUE(Mat4(data, true) == cols);
    EXPECT_TRUE(Mat4(data, false) == rows);

    Vec4 a(1, 2, 3, 4), b(5, 6, 7, 8), c(9, 10, 11, 12), d(13, 14, 15, 16);
    // The flag has the opposite sense for four vectors: false takes them as columns and true as
    // rows.
    EXPECT_TRUE(Mat4(a, b, c, d, false) == cols);
    EXPECT_TRUE(Mat4(a, b, c, d, true) == rows);
    EXPECT_TRUE(rows.getRow(0) == a);
    EXPECT_TRUE(cols.getColumn(3) == d);

    Mat4 zero(false), ident(true);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(zero.m[i], 0.0f);
        // The diagonal is at elements 0, 5, 10 and 15, the multiples of 5.
        EXPECT_EQ(ident.m[i], (i % 5 == 0) ? 1.0f : 0.0f);
    }
}

// The comparison allows a difference of 1e-6 per element, that value included, so == on matrices
// is not an exact test.
TEST(Mat4, EqualityToleranceIsInclusive) {
    Mat4 a, b;
    b.m[7] = 1e-6f;
    EXPECT_TRUE(a == b);
    b.m[7] = 2e-6f;
    EXPECT_FALSE(a == b);
}

TEST(Mat4, TranslateAfterScaleIsScaled) {
    Mat4 m;
    m.setScale(2, 2, 2);
    // translate multiplies on the right, so it acts on the point before the scale: (0 + 10) * 2 =
    // 20.
    m.translate(10, 0, 0);
    expectVec3Near(m.mult(Vec3(0, 0, 0)), Vec3(20, 0, 0), 1e-6f);

    Mat4 t;
    t.setTranslate(5, 6, 7);
    // setScale replaces the whole matrix, translation included. Otherwise the point would come out
    // as (7, 9, 11).
    t.setScale(2, 3, 4);
    expectVec3Near(t.mult(Vec3(1, 1, 1)), Vec3(2, 3, 4), 1e-6f);
}

TEST(Mat4, RightMultipliedStepsApplyFirst) {
    Mat4 m;
    m.setTranslate(10, 0, 0);
    m.rotateZ(kPi / 2);
    // The rotation applies to the point before the translation.
    expectVec3Near(m.mult(Vec3(1, 0, 0)), Vec3(10, 1, 0), 1e-5f);

    Mat4 r;
    r.setTranslate(10, 0, 0);
    // The axis has length 5, so the result matches rotateZ only if rotate normalizes it.
    r.rotate(kPi / 2, 0, 0, 5);
    expectMatNear(r, m, 1e-6f);

    Mat4 x;
    // Positive angles are right-handed: a quarter turn about x takes y to z, and one about y takes
    // z to x.
    x.setXRotation(kPi / 2);
    expectVec3Near(x.mult(Vec3(0, 1, 0)), Vec3(0, 0, 1), 1e-6f);
    Mat4 y;
    y.setYRotation(kPi / 2);
    expectVec3Near(y.mult(Vec3(0, 0, 1)), Vec3(1, 0, 0), 1e-6f);
}

TEST(Mat4, SetRotationMatchesAxisRotations) {
    struct Case {
        Vec3 axis;
        int which;
    };
    // None of these axes has unit length, so the general form must normalize before it can equal
    // the single-axis form chosen by which.
    const Case cases[] = {{Vec3(3, 0, 0), 0}, {Vec3(0, 0.5f, 0), 1}, {Vec3(0, 0, 2), 2}};
    for (const Case& c : cases) {
        Mat4 general, axis;
        general.setRotation(0.7f, c.axis);
        if (c.which == 0) axis.setXRotation(0.7f);
        if (c.which == 1) axis.setYRotation(0.7f);
        if (c.which == 2) axis.setZRotation(0.7f);
        expectMatNear(general, axis, 1e-6f);
    }
    // A zero axis becomes the x axis.
    Mat4 zeroAxis, xAxis;
    zeroAxis.setRotation(0.7f, 0, 0, 0);
    xAxis.setXRotation(0.7f);
    expectMatNear(zeroAxis, xAxis, 1e-6f);
}

TEST(Mat4, QuaternionMatrixMatchesAxisRotation) {
    Quaternion q;
    // The axis (1, 2, 3) is given unnormalized to both paths, so each has to scale it to unit
    // length by itself.
    q.set(Vec3(1, 2, 3), 1.1f);
    Mat4 fromQ, fromAxis;
    fromQ.setWithQuaternion(q);
    fromAxis.setRotation(1.1f, 1, 2, 3);
    expectMatNear(fromQ, fromAxis, 1e-6f);
}

TEST(Mat4, ComposeIdentityRotationWithAnchor) {
    Mat4 m;
    // The anchor lands exactly on the position. A point 10 to its right ends up 10 * 2 = 20 to the
    // right of it, at x = 120.
    m.compose(Vec3(50, 50, 0), Vec3(100, 100, 0), Quaternion(), Vec3(2, 2, 1));
    expectVec3Near(m.mult(Vec3(50, 50, 0)), Vec3(100, 100, 0), 1e-4f);
    expectVec3Near(m.mult(Vec3(60, 50, 0)), Vec3(120, 100, 0), 1e-4f);
}

TEST(Mat4, ComposeLayerTransformRotated) {
    Mat4 m = layerMatrix(Vec3(50, 50, 0), Vec3(100, 100, 0), Euler(0, 0, kPi / 2),
                         Vec3(2, 2, 1));
    // The offset (10, 0) from the anchor is scaled to (20, 0), turned a quarter to (0, 20) and
    // added to (100, 100).
    expectVec3Near(m.mult(Vec3(60, 50, 0)), Vec3(100, 120, 0), 1e-4f);
    expectVec3Near(m.mult(Vec3(50, 50, 0)), Vec3(100, 100, 0), 1e-4f);
}

TEST(Mat4, ComposeWithoutAnchor) {
    Quaternion q;
    q.set(Vec3(0, 0, 1), kPi / 2);
    Mat4 m;
    m.compose(Vec3(5, 6, 7), q, Vec3(2, 3, 4));
    // S then R then T.
    expectVec3Near(m.mult(Vec3(1, 0, 0)), Vec3(5, 8, 7), 1e-5f);
    // The y unit vector is scaled to (0, 3, 0), turned to (-3, 0, 0) and moved to (2, 6, 7).
    // Rotating before scaling would use the x factor 2 instead and give (3, 6, 7).
    expectVec3Near(m.mult(Vec3(0, 1, 0)), Vec3(2, 6, 7), 1e-5f);
}

TEST(Mat4, ComposeDecomposeRoundTripPerOrder) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> coord(-500.0f, 500.0f);
    // Angles stay inside a quarter turn, about 1.57, so that each rotation has one set of Euler
    // angles in this range and the middle angle keeps clear of gimbal lock. Without that, correct
    // results could differ from the input.
    std::uniform_real_distribution<float> angle(-1.4f, 1.4f);
    // Scales are positive, since a mirrored matrix does not tell which axis was flipped; that case
    // has its own test.
    std::uniform_real_distribution<float> sc(0.2f, 3.0f);
    const Euler::RotationOrder orders[] = {
        Euler::kRotationOrderXyz, Euler::kRotationOrderYzx, Euler::kRotationOrderZxy,
        Euler::kRotationOrderXzy, Euler::kRotationOrderYxz, Euler::kRotationOrderZyx};
    for (Euler::RotationOrder order : orders) {
        for (int i = 0; i < 50; ++i) {
            Vec3 anchor(coord(rng), coord(rng), coord(rng));
            Vec3 position(coord(rng), coord(rng), coord(rng));
            Euler rotation(angle(rng), angle(rng), angle(rng), order);
            Vec3 scale(sc(rng), sc(rng), sc(rng));
            Mat4 m = layerMatrix(anchor, position, rotation, scale);

            Vec3 p, s;
            Quaternion q;
            // The anchor is folded into the translation and cannot be recovered from the matrix,
            // so decompose needs the same one that was used to compose.
            m.decompose(anchor, p, q, s);
            Euler back;
            // The angles depend on the rotation order, so the quaternion must be read back in the
            // order it was built with.
            back.setWithQuaternion(q, order);

            SCOPED_TRACE(testing::Message() << "order " << order << " case " << i);
            expectVec3Near(p, position, 1e-3f);
            expectVec3Near(s, scale, 1e-4f);
            EXPECT_EQ(back.order, order);
            EXPECT_NEAR(back.x, rotation.x, 1e-4f);
            EXPECT_NEAR(back.y, rotation.y, 1e-4f);
            EXPECT_NEAR(back.z, rotation.z, 1e-4f);
            if (HasFailure()) return;
        }
    }
}

TEST(Mat4, DecomposeRecoversPositionExactlyForSimpleLayer) {
    Mat4 m = layerMatrix(Vec3(50, 50, 0), Vec3(100, 100, 0), Euler(0, 0, kPi / 2),
                         Vec3(2, 2, 1));
    Vec3 p, s;
    Quaternion q;
    m.decompose(Vec3(50, 50, 0), p, q, s);
    expectVec3Near(p, Vec3(100, 100, 0), 1e-4f);
    expectVec3Near(s, Vec3(2, 2, 1), 1e-6f);

    // Without the anchor the position is the translation column.
    m.decompose(p, q, s);
    expectVec3Near(p, Vec3(m.m[12], m.m[13], m.m[14]), 0.0f);
}

TEST(Mat4, DecomposeMirroredGivesNegativeXScale) {
    Mat4 m;
    // The determinant is -24, which shows a mirroring but not its axis; decompose puts the sign on
    // x. As x is the flipped axis here, the remaining rotation is the identity.
    m.setScale(-2, 3, 4);
    m.m[12] = 7;
    Vec3 p, s;
    Quaternion q;
    m.decompose(p, q, s);
    EXPECT_FLOAT_EQ(s.x, -2.0f);
    EXPECT_FLOAT_EQ(s.y, 3.0f);
    EXPECT_FLOAT_EQ(s.z, 4.0f);
    expectVec3Near(p, Vec3(7, 0, 0), 0.0f);
    // q and -q are the same rotation, so only the size of w is checked.
    EXPECT_NEAR(std::fabs(q.w), 1.0f, 1e-6f);

    // Composing back gives the mirrored matrix.
    Mat4 back;
    back.compose(p, q, s);
    expectMatNear(back, m, 1e-5f);
}

TEST(Mat4, DecomposeZeroColumn) {
    Mat4 m;
    // The y column has length 0. decompose reports 1e-6 for it instead, which keeps the division
    // by the scale, and so the quaternion, finite.
    m.setScale(2, 0, 3);
    Vec3 p, s;
    Quaternion q;
    m.decompose(p, q, s);
    EXPECT_FLOAT_EQ(s.y, 1e-6f);
    EXPECT_FLOAT_EQ(s.x, 2.0f);
    EXPECT_FLOAT_EQ(s.z, 3.0f);
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) &&
                std::isfinite(q.w));
}

TEST(Mat4, AEToGLConversion) {
    Mat4 g;
    // Maps composition space, with the origin at the top left and y down, to a centred frame with
    // y up: x - 960, 540 - y and -z for this size. The call fills g and returns a reference to it.
    Mat4& self = g.getAEToGLConversionMatrix(1920, 1080);
    EXPECT_EQ(&self, &g);
    struct Case {
        Vec3 in, out;
    };
    const Case cases[] = {
        {Vec3(0, 0, 0), Vec3(-960, 540, 0)},
        {Vec3(1920, 1080, 10), Vec3(960, -540, -10)},
        {Vec3(960, 540, 0), Vec3(0, 0, 0)},
    };
    for (const Case& c : cases) expectVec3Near(g.mult(c.in), c.out, 0.0f);
    EXPECT_EQ(g.m[3], 0.0f);
    EXPECT_EQ(g.m[15], 1.0f);

    // Moving a composition-space matrix into the GL frame: G * M * G^-1.
    Mat4 gInv;
    ASSERT_TRUE(g.getInverse(gInv));
    Mat4 shift;
    shift.setTranslate(10, 20, 0);  // 20 px down in composition space
    // Read from the right: the GL origin goes back to (960, 540), shifts to (970, 560) and returns
    // as (10, -20). Downward movement in the composition is negative y in GL.
    Mat4 inGL = g * shift * gInv;
    expectVec3Near(inGL.mult(Vec3(0, 0, 0)), Vec3(10, -20, 0), 1e-4f);
}

TEST(Mat4, OrthoTakesTopBeforeBottom) {
    Mat4 m;
    // The arguments are left, right, top, bottom, near, far. Swapping top and bottom would flip
    // the picture vertically.
    m.setOrtho(-50, 50, 25, -25, -1, 100);
    Vec3 corner = m.mult(Vec3(50, 25, 3));
    EXPECT_FLOAT_EQ(corner.x, 1.0f);
    EXPECT_FLOAT_EQ(corner.y, 1.0f);
    Vec3 other = m.mult(Vec3(-50, -25, 0));
    EXPECT_FLOAT_EQ(other.x, -1.0f);
    EXPECT_FLOAT_EQ(other.y, -1.0f);
    // Depth: near maps to -1, far to 1 (the eye looks down -z).
    EXPECT_NEAR(m.mult(Vec3(0, 0, 1)).z, -1.0f, 1e-6f);
    EXPECT_NEAR(m.mult(Vec3(0, 0, -100)).z, 1.0f, 1e-6f);
    EXPECT_EQ(m.m[15], 1.0f);
}

TEST(Mat4, PerspectiveAndFrustum) {
    Mat4 p;
    // With a vertical angle of 90 degrees, m[5] is 1 / tan(45 degrees) = 1, and the aspect ratio
    // of 2 halves it to 0.5 in m[0]. Element 11 puts -z into w, so the divide by w shrinks distant
    // points.
    p.setPerspective(kPi / 2, 2.0f, 1.0f, 100.0f);
    EXPECT_EQ(p.m[15], 0.0f);
    EXPECT_EQ(p.m[11], -1.0f);
    EXPECT_NEAR(p.m[5], 1.0f, 1e-6f);
    EXPECT_NEAR(p.m[0], 0.5f, 1e-6f);
    EXPECT_NEAR(p.multAndProject(Vec3(0, 0, -1)).z, -1.0f, 1e-5f);
    EXPECT_NEAR(p.multAndProject(Vec3(0, 0, -100)).z, 1.0f, 1e-5f);

    // The symmetric frustum of the same planes equals the perspective.
    Mat4 f;
    // At near distance 1 the 90 degree view reaches tan(45 degrees) = 1 up and, by the aspect
    // ratio, 2 sideways.
    f.setFrustum(-2, 2, -1, 1, 1, 100);
    expectMatNear(f, p, 1e-6f);
    Mat4 off;
    // An off-centre window fills the third column: (2 + 0) / (2 - 0) = 1 for x and (1 + 0) / (1 -
    // 0) = 1 for y.
    off.setFrustum(0, 2, 0, 1, 1, 100);
    EXPECT_FLOAT_EQ(off.m[8], 1.0f);
    EXPECT_FLOAT_EQ(off.m[9], 1.0f);
}

TEST(Mat4, InverseAndAliasedOutputs) {
    Mat4 m = layerMatrix(Vec3(3, 4, 5), Vec3(-20, 30, 7), Euler(0.3f, -0.7f, 1.1f),
                         Vec3(2, 0.5f, 1.5f));
    Mat4 inv;
    ASSERT_TRUE(m.getInverse(inv));
    expectMatNear(m * inv, Mat4(), 1e-5f);

    Mat4 inPlace(m);
    // The output is the matrix being inverted, so no element may be overwritten while it is still
    // needed.
    ASSERT_TRUE(inPlace.getInverse(inPlace));
    expectMatNear(inPlace, inv, 0.0f);

    Mat4 zero(false), out;
    // out starts as something other than the identity, so the check below proves that a failed
    // inversion resets it instead of leaving it alone.
    out.setTranslate(1, 2, 3);
    EXPECT_FALSE(zero.getInverse(out));
    EXPECT_TRUE(out == Mat4());

    // Rotation and translation do not change the volume, so the determinant is the product of the
    // scales, 1.5.
    EXPECT_NEAR(m.determinant(), 2 * 0.5f * 1.5f, 1e-5f);
}

TEST(Mat4, StaticMultWithAliasedOutput) {
    Mat4 a = layerMatrix(Vec3(1, 2, 3), Vec3(4, 5, 6), Euler(0.1f, 0.2f, 0.3f), Vec3(1, 2, 3));
    Mat4 b;
    b.setPerspective(1.0f, 1.5f, 0.5f, 50.0f);
    Mat4 separate(false);
    Mat4::mult(a, b, separate);

    // The output may be the left factor, the right one or both. Each case must equal the product
    // written to a separate matrix, bit for bit, which fails if an element is read after being
    // overwritten.
    Mat4 outIsA(a);
    Mat4::mult(outIsA, b, outIsA);
    expectMatNear(outIsA, separate, 0.0f);

    Mat4 outIsB(b);
    Mat4::mult(a, outIsB, outIsB);
    expectMatNear(outIsB, separate, 0.0f);

    Mat4 sq(a), sqRef(false);
    Mat4::mult(a, a, sqRef);
    Mat4::mult(sq, sq, sq);
    expectMatNear(sq, sqRef, 0.0f);

    Mat4 member(a);
    // The member form multiplies on the right and stores the product in the object itself, as a *
    // b would give.
    member.mult(b);
    expectMatNear(member, separate, 0.0f);
    expectMatNear(a * b, separate, 0.0f);
}

TEST(Mat4, AffineRoundTrip) {
    Affine a(1, 2, 3, 4, 5, 6);
    Mat4 m;
    // The six values become the first two columns and the translation; z passes through unchanged.
    m.setWithAffine(a);
    EXPECT_EQ(m.m[0], 1.0f);
    EXPECT_EQ(m.m[1], 2.0f);
    EXPECT_EQ(m.m[4], 3.0f);
    EXPECT_EQ(m.m[5], 4.0f);
    EXPECT_EQ(m.m[12], 5.0f);
    EXPECT_EQ(m.m[13], 6.0f);
    EXPECT_EQ(m.m[10], 1.0f);
    EXPECT_EQ(m.m[15], 1.0f);
    EXPECT_EQ(m.m[14], 0.0f);
    EXPECT_EQ(m.m[2], 0.0f);
    EXPECT_TRUE(m.getAffine() == a);

    // Both forms map points the same way.
    Vec2 p(7, -3);
    Vec2 viaAffine = a.getTransform(p);
    // Both give (3, 8): 1 * 7 + 3 * -3 + 5 = 3 and 2 * 7 + 4 * -3 + 6 = 8.
    Vec3 viaMat = m.mult(Vec3(p, 0));
    EXPECT_FLOAT_EQ(viaMat.x, viaAffine.x);
    EXPECT_FLOAT_EQ(viaMat.y, viaAffine.y);
}

TEST(Mat4, RowsColumnsTransposeAndPosition) {
    Mat4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, true);
    Mat4 t;
    m.transpose(t);
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(t.getRow(r) == m.getColumn(r));
    // Transposing into itself must work too, although elements trade places in pairs.
    m.transpose(m);
    expectMatNear(m, t, 0.0f);

    Mat4 s;
    // Row 1 is spread over elements 1, 5, 9 and 13, whereas column 2 is the run from 8 to 11.
    s.setRow(1, Vec4(9, 8, 7, 6));
    EXPECT_EQ(s.m[1], 9.0f);
    EXPECT_EQ(s.m[13], 6.0f);
    s.setColumn(2, Vec4(1, 2, 3, 4));
    EXPECT_EQ(s.m[8], 1.0f);
    EXPECT_EQ(s.m[11], 4.0f);

    Mat4 p;
    p.setScale(2, 2, 2);
    // position overwrites the translation and keeps the rest. Unlike translate it is not scaled,
    // so the origin goes to (1, 2, 3) and not (2, 4, 6).
    p.position(Vec3(1, 2, 3));
    EXPECT_EQ(p.m[0], 2.0f);
    expectVec3Near(p.mult(Vec3(0, 0, 0)), Vec3(1, 2, 3), 0.0f);
}

TEST(Mat4, VectorProducts) {
    Mat4 m;
    m.setTranslate(1, 2, 3);
    // With this row, w is x + 1, which is 3 for x = 2. mult drops w and gives (3, 2, 3),
    // multAndProject divides by it to give (1, 2/3, 1), and the Vec4 product keeps it.
    m.m[3] = 1.0f;  // fourth row (1, 0, 0, 1)
    expectVec3Near(m.mult(Vec3(2, 0, 0)), Vec3(3, 2, 3), 0.0f);
    expectVec3Near(m.multWithoutTranslate(Vec3(2, 0, 0)), Vec3(2, 0, 0), 0.0f);
    expectVec3Near(m.multAndProject(Vec3(2, 0, 0)), Vec3(1, 2.0f / 3, 1), 1e-6f);
    Vec4 h = m * Vec4(2, 0, 0, 1);
    EXPECT_TRUE(h == Vec4(3, 2, 3, 3));
}

TEST(Mat4, ElementwiseArithmeticAndMaxScale) {
    Mat4 a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, true);
    Mat4 b = a * 2.0f;
    Mat4 sum = a + b;
    Mat4 diff = b - a;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(sum.m[i], 3.0f * (i + 1));
        EXPECT_EQ(diff.m[i], float(i + 1));
    }
    Mat4 c(a);
    c.add(a);
    expectMatNear(c, b, 0.0f);
    c.subtract(a);
    expectMatNear(c, a, 0.0f);

    Mat4 s;
    // The largest factor by size is the negative one; the result is a length, so its sign is lost.
    s.setScale(1, -5, 3);
    EXPECT_FLOAT_EQ(s.getMaxScaleOnAxis(), 5.0f);
}

TEST(Mat4, LookAt) {
    Mat4 m;
    m.setTranslate(1, 2, 3);
    // The view direction and up vector already match the axes, so the basis is the identity. The
    // translation set before must survive, as setLookAt writes only the rotation part.
    m.setLookAt(Vec3(0, 0, 10), Vec3(0, 0, 0), Vec3(0, 1, 0));
    expectMatNear(m, [] {
        Mat4 r;
        r.setTranslate(1, 2, 3);
        return r;
    }(), 1e-6f);

    // Eye equal to target: z = (0, 0, 1).
    Mat4 same(false);
    same.setLookAt(2, 2, 2, 2, 2, 2, 0, 1, 0);
    EXPECT_EQ(same.m[8], 0.0f);
    EXPECT_EQ(same.m[9], 0.0f);
    EXPECT_EQ(same.m[10], 1.0f);
    EXPECT_EQ(same.m[15], 0.0f);  // left as it was

    // Up parallel to the view direction: z.z is nudged, the basis stays finite.
    Mat4 parallel;
    // The cross product of up and view direction is zero here, so no x axis follows from it. The x
    // column must still have unit length, and the nudge of 0.0001 stays visible in element 10.
    parallel.setLookAt(Vec3(0, 0, 5), Vec3(0, 0, 0), Vec3(0, 0, 1));
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(parallel.m[i]));
    EXPECT_NEAR(parallel.m[0] * parallel.m[0] + parallel.m[1] * parallel.m[1] +
                    parallel.m[2] * parallel.m[2],
                1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(parallel.m[10], 1.0001f);
}

}  // namespace
