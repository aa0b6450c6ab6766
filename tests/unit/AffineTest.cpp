/*
 * Checks the affine matrix through the points it maps and, where the layout matters, through its
 * fields. Whole-number cases are compared with tolerance 0; those involving angles or inversion
 * allow a small error. Several cases use transforms whose result depends on the order of the
 * steps, so a swapped multiplication shows up as a different point.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Affine.h"

using namespace Quorvane::Core;

namespace {

void expectPoint(const Vec2& p, float x, float y, float tol) {
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
}

TEST(Affine, CanvasOrderConstructor) {
    // The arguments fill the matrix column by column, while m0, m1, m2 form the first row. So x =
    // 1 + 3 + 5 = 9 and y = 2 + 4 + 6 = 12 for (1, 1).
    Affine a(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(a.m0, 1.0f);
    EXPECT_EQ(a.m3, 2.0f);
    EXPECT_EQ(a.m1, 3.0f);
    EXPECT_EQ(a.m4, 4.0f);
    EXPECT_EQ(a.m2, 5.0f);
    EXPECT_EQ(a.m5, 6.0f);
    expectPoint(a.getTransform(Vec2(1, 1)), 9, 12, 0.0f);

    Affine b(true);
    b.set(1, 2, 3, 4, 5, 6);
    EXPECT_TRUE(a == b);

    // False gives a matrix that sends points to the origin; true and the default constructor give
    // the identity.
    Affine zero(false);
    expectPoint(zero.getTransform(Vec2(3, 4)), 0, 0, 0.0f);
    expectPoint(Affine(true).getTransform(Vec2(3, 4)), 3, 4, 0.0f);
    expectPoint(Affine().getTransform(Vec2(3, 4)), 3, 4, 0.0f);
}

TEST(Affine, TransformForms) {
    Affine a(1, 2, 3, 4, 5, 6);
    Vec2 p(1, 1);
    a.transform(p);
    expectPoint(p, 9, 12, 0.0f);
    float ox = 0, oy = 0;
    a.transform(1, 1, &ox, &oy);
    EXPECT_EQ(ox, 9.0f);
    EXPECT_EQ(oy, 12.0f);
    float x = 1, y = 1;
    // Here x and y are both input and output, so y must be computed from the old x.
    a.transform(x, y);
    EXPECT_EQ(x, 9.0f);
    EXPECT_EQ(y, 12.0f);
}

TEST(Affine, BuildersAndAngles) {
    Affine r;
    // Angles are in degrees, and a positive one turns +x towards +y.
    r.setRotate(90);
    expectPoint(r.getTransform(Vec2(1, 0)), 0, 1, 1e-6f);

    Affine sx;
    // Skewing along x adds y * tan(45) to x: (0, 2) becomes (2, 2).
    sx.setSkewX(45);
    expectPoint(sx.getTransform(Vec2(0, 2)), 2, 2, 1e-6f);
    Affine sy;
    sy.setSkewY(45);
    expectPoint(sy.getTransform(Vec2(2, 0)), 2, 2, 1e-6f);

    Affine t;
    t.setTranslate(3, -4);
    expectPoint(t.getTransform(Vec2(1, 1)), 4, -3, 0.0f);
    Affine s;
    s.setScale(2, 3);
    expectPoint(s.getTransform(Vec2(1, 1)), 2, 3, 0.0f);
}

TEST(Affine, MultiplicationOrder) {
    Affine chain;
    chain.translate(10, 0);
    chain.scale(2, 2);
    expectPoint(chain.getTransform(Vec2(1, 0)), 12, 0, 0.0f);  // scale applies first

    Affine t;
    t.setTranslate(10, 0);
    Affine post;
    post.setScale(2, 2);
    // multiply() makes its argument act after what is already there: 1 * 2 + 10 = 12. The chained
    // translate() and scale() above work the other way, with the newest step acting first.
    post.multiply(t);
    expectPoint(post.getTransform(Vec2(1, 0)), 12, 0, 0.0f);

    Affine pre;
    pre.setScale(2, 2);
    // premultiply() makes its argument act first: (1 + 10) * 2 = 22.
    pre.premultiply(t);
    expectPoint(pre.getTransform(Vec2(1, 0)), 22, 0, 0.0f);

    Affine rot;
    rot.translate(5, 0);
    rot.rotate(90);
    expectPoint(rot.getTransform(Vec2(1, 0)), 5, 1, 1e-6f);

    Affine skew;
    skew.skewX(45);
    skew.skewY(45);
    // (1, 0) -> skewY -> (1, 1) -> skewX -> (2, 1)
    expectPoint(skew.getTransform(Vec2(1, 0)), 2, 1, 1e-6f);
}

TEST(Affine, LayerStyleSet) {
    Affine a;
    // The arguments are anchor, position, scale and angle; the anchor lands on the position
    // whatever the scale and angle.
    a.set(Vec2(50, 50), Vec2(100, 100), Vec2(1, 1), 0);
    expectPoint(a.getTransform(Vec2(50, 50)), 100, 100, 0.0f);

    Affine b;
    b.set(Vec2(50, 50), Vec2(100, 100), Vec2(2, 3), 90);
    expectPoint(b.getTransform(Vec2(50, 50)), 100, 100, 1e-4f);
    // (1, 0) from the anchor: scaled to (2, 0), rotated to (0, 2).
    expectPoint(b.getTransform(Vec2(51, 50)), 100, 102, 1e-4f);
    // (0, 1) from the anchor: scaled to (0, 3), rotated to (-3, 0).
    expectPoint(b.getTransform(Vec2(50, 51)), 97, 100, 1e-4f);
}

TEST(Affine, Inverse) {
    Affine small;
    small.setScale(1e-4f, 1e-4f);
    Affine out(1, 2, 3, 4, 5, 6);
    // A refused inversion must leave the output untouched, while getInverse() falls back to the
    // identity. The determinant here is 1e-8.
    const Affine before = out;
    EXPECT_FALSE(small.inverse(out));
    EXPECT_TRUE(out == before);
    EXPECT_TRUE(small.getInverse() == Affine(true));

    Affine a;
    a.set(Vec2(3, 7), Vec2(-20, 11), Vec2(2, 0.5f), 33);
    Affine inv;
    ASSERT_TRUE(a.inverse(inv));
    Vec2 p(13, -8);
    Vec2 back = inv.getTransform(a.getTransform(p));
    expectPoint(back, p.x, p.y, 1e-4f);
    EXPECT_TRUE(a.getInverse() == inv);

    // Just above the singular threshold is invertible.
    Affine edge;
    // The determinant is 1.1e-6.
    edge.setScale(1e-3f, 1.1e-3f);
    EXPECT_TRUE(edge.inverse(inv));
}

TEST(Affine, AverageScaleUsesRows) {
    Affine s;
    s.setScale(2, 3);
    EXPECT_FLOAT_EQ(s.averageScale(), 2.5f);

    // Rows (1.00004, 0) and (0, 1): mean 1.00002 rounds to 1.
    Affine near;
    near.setScale(1.00004f, 1.0f);
    EXPECT_FLOAT_EQ(near.averageScale(), 1.0f);

    // Rows, not columns: m0 = 3, m1 = 4 give a first row of length 5.
    Affine rows(3, 0, 4, 1, 0, 0);
    // The row lengths are 5 and 1, mean 3; the columns would give 3 and about 4.12, mean about
    // 3.56.
    EXPECT_FLOAT_EQ(rows.averageScale(), 3.0f);

    Affine r;
    r.setRotate(30);
    r.scale(2, 2);
    EXPECT_FLOAT_EQ(r.averageScale(), 2.0f);
}

TEST(Affine, EqualityTolerance) {
    Affine a, b;
    // A difference of 1e-6 in one field still counts as equal, 2e-6 does not.
    b.m2 = 1e-6f;
    EXPECT_TRUE(a == b);
    b.m2 = 2e-6f;
    EXPECT_FALSE(a == b);
}

}  // namespace
