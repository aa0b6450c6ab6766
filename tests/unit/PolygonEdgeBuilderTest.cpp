// The anti-aliasing band around a polygon outline.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gl/PolygonEdgeBuilder.h"

using namespace Quorvane::Core;

namespace {

// An absolute limit. At coordinates up to 4 one float step is about 5e-7, so rounding passes,
// while a ring built from the plain width would be 0.005 off and fail.
constexpr float kTol = 1e-5f;

// Checks both axes with EXPECT, so one wrong corner is reported and the remaining ones are still
// compared.
void expectPoint(const Vec2& got, float x, float y, const char* what) {
    EXPECT_NEAR(got.x, x, kTol) << what;
    EXPECT_NEAR(got.y, y, kTol) << what;
}

// Signed distance of p from the line a -> b, positive on the side of its left normal.
float leftDistance(const Vec2& p, const Vec2& a, const Vec2& b) {
    // The dot product of p - a with the left normal (-dy, dx), divided by the length of the line.
    // For a = (0,0), b = (4,0) and p = (1,1) it is (1 * 0 + 1 * 4) / 4 = 1. The points a and b
    // must differ, or the division is by zero.
    float dx = b.x - a.x, dy = b.y - a.y;
    float len = std::sqrt(dx * dx + dy * dy);
    return ((p.x - a.x) * -dy + (p.y - a.y) * dx) / len;
}

TEST(PolygonEdgeBuilder, UnitSquareCornersMoveAlongTheDiagonals) {
    std::vector<Vec2> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<Vec3> coords{{0, 0, 0.5f}, {1, 0, 0.5f}, {1, 1, 0.5f}, {0, 1, 0.5f}};
    PolygonEdgeBuilder builder;
    EXPECT_FLOAT_EQ(builder.edgeWidth(), 1.0f);
    // The setter stores 1.01 times what it is given, while the default of 1.0 read just before is
    // unscaled. Expected distances therefore come from the stored width: half of 1.01 is 0.505.
    builder.setEdgeWidth(1.0f);
    EXPECT_FLOAT_EQ(builder.edgeWidth(), 1.01f);
    builder.setVertexBuffer(&square);
    builder.setTextureCoordsBuffer3(&coords);
    // Three floats of the Vec3 plus the inner/outer value make 4; with the two of the position, a
    // strip vertex takes 6.
    EXPECT_EQ(builder.textureCoordSize(), 4u);
    builder.build();

    // 0.505 * sqrt(2) along each diagonal: 0.505 on each axis.
    const float d = 0.505f;
    // These stop the test on a wrong count, since the loop below indexes both rings by corner.
    ASSERT_EQ(builder.innerVertices().size(), 4u);
    ASSERT_EQ(builder.outerVertices().size(), 4u);
    const float dir[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};  // towards the centre
    for (int i = 0; i < 4; ++i) {
        // The stored width is larger than the side, so the inner corners pass one another: corner
        // 0 lands at x = 0.505 and corner 1 at x = 1 - 0.505 = 0.495. The builder is expected to
        // leave that as it is, without limiting the band to the size of the outline.
        expectPoint(builder.innerVertices()[i], square[i].x + d * dir[i][0],
                    square[i].y + d * dir[i][1], "inner");
        expectPoint(builder.outerVertices()[i], square[i].x - d * dir[i][0],
                    square[i].y - d * dir[i][1], "outer");
    }

    // Strip: outer i, inner i for every vertex, then outer 0, inner 0 again.
    const std::vector<float>& r = builder.result();
    // Four corners and the repeated first one give 5 pairs, 10 vertices of 6 floats.
    ASSERT_EQ(r.size(), 60u);
    for (int v = 0; v < 10; ++v) {
        // Vertices 8 and 9 give 4 % 4 = 0, so the closing pair is compared with corner 0.
        int i = (v / 2) % 4;
        bool inner = v % 2 == 1;
        const Vec2& p = inner ? builder.innerVertices()[i] : builder.outerVertices()[i];
        const float* f = &r[v * 6];
        EXPECT_FLOAT_EQ(f[0], p.x) << v;
        EXPECT_FLOAT_EQ(f[1], p.y) << v;
        EXPECT_FLOAT_EQ(f[2], coords[i].x) << v;
        EXPECT_FLOAT_EQ(f[3], coords[i].y) << v;
        EXPECT_FLOAT_EQ(f[4], 0.5f) << v;
        // The value is 1 on the inner ring and 0 on the outer one, so it rises across the band.
        EXPECT_FLOAT_EQ(f[5], inner ? 1.0f : 0.0f) << v;
    }
}

TEST(PolygonEdgeBuilder, TriangleBandIsCentredOnEveryEdge) {
    // Counter-clockwise in a y-up frame: the inner ring lies inside.
    std::vector<Vec2> triangle{{0, 0}, {4, 0}, {0, 3}};
    std::vector<Vec3> coords{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    PolygonEdgeBuilder builder;
    builder.setEdgeWidth(2.0f);
    builder.setVertexBuffer(&triangle);
    builder.setTextureCoordsBuffer3(&coords);
    builder.build();

    const std::vector<float>& r = builder.result();
    ASSERT_EQ(r.size(), 48u) << "8 strip vertices";
    // Three pairs of 12 floats come first, so the closing pair starts at float 36.
    for (int k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(r[36 + k], r[k]) << "closes on the first pair";

    // Each ring point lies half the stored width from both lines meeting at its corner.
    const float h = 0.5f * 2.02f;
    for (int i = 0; i < 3; ++i) {
        // p and q are the corners before and after c; adding 2 instead of subtracting 1 keeps the
        // index from going negative. At corner (0,0) the two lines are the axes, which puts the
        // inner point at (1.01, 1.01).
        const Vec2& p = triangle[(i + 2) % 3];
        const Vec2& c = triangle[i];
        const Vec2& q = triangle[(i + 1) % 3];
        EXPECT_NEAR(leftDistance(builder.innerVertices()[i], p, c), h, kTol) << i;
        EXPECT_NEAR(leftDistance(builder.innerVertices()[i], c, q), h, kTol) << i;
        EXPECT_NEAR(leftDistance(builder.outerVertices()[i], p, c), -h, kTol) << i;
        EXPECT_NEAR(leftDistance(builder.outerVertices()[i], c, q), -h, kTol) << i;
    }

    // Clearing has to empty both rings as well as the strip.
    builder.clear();
    EXPECT_TRUE(builder.result().empty());
    EXPECT_TRUE(builder.innerVertices().empty());
    EXPECT_TRUE(builder.outerVertices().empty());
}

TEST(PolygonEdgeBuilder, NothingIsBuiltFromAnUnusableOutline) {
    std::vector<Vec2> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<Vec3> four(4), three(3), none;
    std::vector<Vec2> two{{0, 0}, {1, 0}};
    struct Case {
        const char* what;
        std::vector<Vec2>* points;
        std::vector<Vec3>* coords;
        float width;
    } cases[] = {
        {"two points", &two, &three, 1.0f},
        {"count mismatch", &square, &three, 1.0f},
        {"no coordinates", &square, &none, 1.0f},
        {"zero width", &square, &four, 0.0f},
        {"no outline", nullptr, &four, 1.0f},
        {"no coordinate buffer", &square, nullptr, 1.0f},
    };
    // Each case gets its own builder, so a width or buffer set by one case can't decide the next.
    for (const Case& c : cases) {
        PolygonEdgeBuilder builder;
        // A successful build first, so stale output would show.
        builder.setVertexBuffer(&square);
        builder.setTextureCoordsBuffer3(&four);
        builder.build();
        ASSERT_FALSE(builder.result().empty());

        // All three inputs are replaced before the second build, which has to drop the earlier
        // output even when it gives up at once. Null buffers must be accepted by the setters and
        // answered by build with empty results.
        builder.setEdgeWidth(c.width);
        builder.setVertexBuffer(c.points);
        builder.setTextureCoordsBuffer3(c.coords);
        builder.build();
        EXPECT_TRUE(builder.result().empty()) << c.what;
        EXPECT_TRUE(builder.innerVertices().empty()) << c.what;
        EXPECT_TRUE(builder.outerVertices().empty()) << c.what;
    }
}

}  // namespace
