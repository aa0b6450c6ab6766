/*
 * Checks the weights u, v and w that Barycentric computes for a point against a triangle's
 * corners, in that corner order. Most tests build one from three corners and a point, then compare
 * the weights or ask isInside; interpolate goes the other way, blending corner values by the
 * weights. The same checks run on two, three and four components and on colours.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/Barycentric.h"

using namespace Quorvane::Core;

namespace {

void expectWeights(const Barycentric& b, float u, float v, float w) {
    EXPECT_NEAR(b.u, u, 1e-6f);
    EXPECT_NEAR(b.v, v, 1e-6f);
    EXPECT_NEAR(b.w, w, 1e-6f);
}

// A right triangle at the origin makes weights easy to work out: v is x / 4, w is y / 3 and u is
// the rest.
const Vec2 kA(0.0f, 0.0f);
const Vec2 kB(4.0f, 0.0f);
const Vec2 kC(0.0f, 3.0f);

TEST(Barycentric, VerticesGiveUnitWeights) {
    expectWeights(Barycentric(kA, kB, kC, kA), 1.0f, 0.0f, 0.0f);
    expectWeights(Barycentric(kA, kB, kC, kB), 0.0f, 1.0f, 0.0f);
    expectWeights(Barycentric(kA, kB, kC, kC), 0.0f, 0.0f, 1.0f);
}

TEST(Barycentric, CentroidAndRoundTrip) {
    Vec2 centroid((kA.x + kB.x + kC.x) / 3.0f, (kA.y + kB.y + kC.y) / 3.0f);
    Barycentric b(kA, kB, kC, centroid);
    expectWeights(b, 1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f);
    EXPECT_TRUE(b.isInside());

    Vec2 p(1.0f, 0.5f);
    // The corners go in the same order as to the constructor, which is what brings the point back.
    Vec2 back = Barycentric(kA, kB, kC, p).interpolate(kA, kB, kC);
    EXPECT_NEAR(back.x, 1.0f, 1e-5f);
    EXPECT_NEAR(back.y, 0.5f, 1e-5f);
}

TEST(Barycentric, EdgeIsInsideAndBeyondIsOutside) {
    // Midpoint of a-b: w = 0 exactly, still inside.
    Barycentric onEdge(kA, kB, kC, Vec2(2.0f, 0.0f));
    expectWeights(onEdge, 0.5f, 0.5f, 0.0f);
    EXPECT_TRUE(onEdge.isInside());
    // Across a-b, away from c.
    Barycentric beyond(kA, kB, kC, Vec2(2.0f, -1.0f));
    // Here w is -1 / 3.
    EXPECT_LT(beyond.w, 0.0f);
    EXPECT_FALSE(beyond.isInside());
}

TEST(Barycentric, DegenerateTriangleIsNotInside) {
    Vec2 a(0.0f, 0.0f), b(1.0f, 1.0f), c(2.0f, 2.0f);
    Barycentric bc(a, b, c, Vec2(0.5f, 0.5f));
    // Corners on one line span no area, so at least one of u and v comes out non-finite.
    EXPECT_FALSE(std::isfinite(bc.u) && std::isfinite(bc.v));
    EXPECT_FALSE(bc.isInside());
    Barycentric point(a, a, a, a);
    EXPECT_FALSE(point.isInside());
}

TEST(Barycentric, ThreeAndFourComponentsProjectOntoThePlane) {
    Vec3 a(0, 0, 0), b(4, 0, 0), c(0, 3, 0);
    // Off the plane z = 0: weights of (1, 1, 0).
    Barycentric b3(a, b, c, Vec3(1.0f, 1.0f, 5.0f));
    // The depth of 5 drops out: v = 1 / 4, w = 1 / 3.
    expectWeights(b3, 1.0f - 0.25f - 1.0f / 3.0f, 0.25f, 1.0f / 3.0f);

    Vec4 a4(0, 0, 0, 1), b4(4, 0, 0, 1), c4(0, 3, 0, 1);
    Barycentric bw(a4, b4, c4, Vec4(1.0f, 1.0f, 0.0f, 1.0f));
    expectWeights(bw, b3.u, b3.v, b3.w);
    // Unit vectors as corner values return the weights themselves as x, y and z.
    Vec4 v = bw.interpolate(Vec4(1, 0, 0, 0), Vec4(0, 1, 0, 0), Vec4(0, 0, 1, 0));
    EXPECT_NEAR(v.x, b3.u, 1e-6f);
    EXPECT_NEAR(v.y, b3.v, 1e-6f);
    EXPECT_NEAR(v.z, b3.w, 1e-6f);
}

TEST(Barycentric, ColorsUseAllFourChannels) {
    Color a(0, 0, 0, 0), b(1, 0, 0, 0), c(0, 0, 0, 1);
    // Only alpha separates c from a: the weights still resolve.
    Barycentric bc(a, b, c, Color(0.25f, 0.0f, 0.0f, 0.5f));
    // Red gives v = 0.25, alpha gives w = 0.5.
    expectWeights(bc, 0.25f, 0.25f, 0.5f);
    Color mix = Barycentric(0.5f, 0.25f, 0.25f)
                    .interpolate(Color(1, 0, 0, 1), Color(0, 1, 0, 1), Color(0, 0, 1, 1));
    EXPECT_NEAR(mix.r(), 0.5f, 1e-6f);
    EXPECT_NEAR(mix.g(), 0.25f, 1e-6f);
    EXPECT_NEAR(mix.b(), 0.25f, 1e-6f);
    EXPECT_NEAR(mix.a(), 1.0f, 1e-6f);
}

}  // namespace
