// The nine-slice strip of the super frame: vertex counts of every layout, the
// middle and corner texture extents, partial last tiles, one-sided snapping of
// the tile counts, and margins wider than the rectangle.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/NineSliceMesh.h"

using namespace Quorvane::Core;

namespace {

struct Vertex {
    float x, y, u, v;
};

std::vector<float> strip(const Rect& rect, int type, FrameEdges margins = {10, 10, 10, 10},
                         Vec2i picture = Vec2i(40, 40)) {
    std::vector<float> out(1000, 7.0f);
    NineSliceMesh::build(rect, picture, margins, type, out);
    return out;
}

Vertex vertex(const std::vector<float>& s, size_t i) {
    return {s[i * 6], s[i * 6 + 1], s[i * 6 + 3], s[i * 6 + 4]};
}

// Area covered by the strip's triangles, each counted with its size.
double coveredArea(const std::vector<float>& s) {
    double area = 0.0;
    for (size_t i = 0; i + 2 < s.size() / 6; ++i) {
        const Vertex a = vertex(s, i), b = vertex(s, i + 1), c = vertex(s, i + 2);
        area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0;
    }
    return area;
}

// The texture span [u0, u1] x [v0, v1] of the triangle pair starting at vertex i.
void expectTile(const std::vector<float>& s, size_t i, float u0, float v0, float u1, float v1) {
    EXPECT_NEAR(vertex(s, i).u, u0, 1e-5) << i;
    EXPECT_NEAR(vertex(s, i).v, v0, 1e-5) << i;
    EXPECT_NEAR(vertex(s, i + 3).u, u1, 1e-5) << i;
    EXPECT_NEAR(vertex(s, i + 3).v, v1, 1e-5) << i;
}

TEST(NineSliceMeshTest, VertexCountsAndFullCoverByLayout) {
    const struct {
        float w, h;
        int type;
        size_t vertices;
    } cases[] = {
        {100, 80, 3, 34}, {100, 80, 0, 34}, {100, 80, 6, 124}, {100, 80, 9, 124},
        {100, 80, 4, 72}, {100, 80, 5, 64}, {90, 70, 6, 124},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " type " << c.type);
        const std::vector<float> s = strip(Rect(0, 0, c.w, c.h), c.type);
        ASSERT_EQ(s.size(), c.vertices * 6) << "exactly six floats per vertex, whatever it held";
        for (size_t i = 0; i < c.vertices; ++i) {
            EXPECT_EQ(s[i * 6 + 2], 1.0f);
            EXPECT_EQ(s[i * 6 + 5], 1.0f);
        }
        EXPECT_NEAR(coveredArea(s), c.w * c.h, 1e-2) << "the rectangle is covered once";
    }
}

TEST(NineSliceMeshTest, StretchMiddleAndCorners) {
    const std::vector<float> s = strip(Rect(0, 0, 100, 80), 3);
    const Vertex middle[4] = {{10, 10, 0.25f, 0.75f}, {90, 10, 0.75f, 0.75f}, {10, 70, 0.25f, 0.25f},
                              {90, 70, 0.75f, 0.25f}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(vertex(s, i).x, middle[i].x) << i;
        EXPECT_FLOAT_EQ(vertex(s, i).y, middle[i].y) << i;
        EXPECT_FLOAT_EQ(vertex(s, i).u, middle[i].u) << i;
        EXPECT_FLOAT_EQ(vertex(s, i).v, middle[i].v) << i;
    }
    // Every position lies on the cut lines of a 10-pixel border and carries
    // the texture coordinate of that line: the corners show the picture's.
    for (size_t i = 0; i < 34; ++i) {
        const Vertex p = vertex(s, i);
        const float ux = p.x == 0 ? 0 : p.x == 10 ? 0.25f : p.x == 90 ? 0.75f : 1;
        const float vy = p.y == 0 ? 1 : p.y == 10 ? 0.75f : p.y == 70 ? 0.25f : 0;
        EXPECT_TRUE(p.x == 0 || p.x == 10 || p.x == 90 || p.x == 100) << i;
        EXPECT_TRUE(p.y == 0 || p.y == 10 || p.y == 70 || p.y == 80) << i;
        EXPECT_FLOAT_EQ(p.u, ux) << i;
        EXPECT_FLOAT_EQ(p.v, vy) << i;
    }
}

TEST(NineSliceMeshTest, TiledMiddleRepeatsTheWholeMiddleSlice) {
    const std::vector<float> s = strip(Rect(0, 0, 100, 80), 6);
    // Three rows of four 20 x 20 tiles, each row opened and closed by a copy.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            const size_t i = static_cast<size_t>(r * 18 + 1 + c * 4);
            SCOPED_TRACE(::testing::Message() << "tile " << r << "," << c);
            EXPECT_FLOAT_EQ(vertex(s, i).x, 10.0f + 20 * c);
            EXPECT_FLOAT_EQ(vertex(s, i).y, 10.0f + 20 * r);
            EXPECT_FLOAT_EQ(vertex(s, i + 3).x, 30.0f + 20 * c);
            EXPECT_FLOAT_EQ(vertex(s, i + 3).y, 30.0f + 20 * r);
            expectTile(s, i, 0.25f, 0.75f, 0.75f, 0.25f);
        }
}

TEST(NineSliceMeshTest, PartialLastTilesAndTheCornersNextToThem) {
    // nx = 4.5, ny = 3.5: the last column and row show half the middle slice.
    const std::vector<float> s = strip(Rect(0, 0, 90, 70), 6);
    expectTile(s, 1 + 3 * 4, 0.25f, 0.75f, 0.5f, 0.25f);   // row 0, last column
    expectTile(s, 2 * 18 + 1, 0.25f, 0.75f, 0.75f, 0.5f);  // last row, column 0
    EXPECT_FLOAT_EQ(vertex(s, 2 * 18 + 1 + 3).y, 60.0f) << "the last row ends on the inner edge";
    // The top band's last tile, then the top-right corner from u 0.5 to 1.
    const size_t topBand = 54 + 1 + 16 + 3;
    const Vertex last = vertex(s, topBand + 3 * 4 + 2), corner = vertex(s, topBand + 16);
    EXPECT_FLOAT_EQ(last.x, 80.0f);
    EXPECT_FLOAT_EQ(last.y, 0.0f);
    EXPECT_FLOAT_EQ(last.u, 0.5f);
    EXPECT_FLOAT_EQ(corner.x, 90.0f);
    EXPECT_FLOAT_EQ(corner.u, 1.0f);
}

TEST(NineSliceMeshTest, SnappingIsOneSided) {
    // Inner width over the middle width: 2.0005 snaps to whole tiles (three
    // grid columns), 1.9995 keeps a partial last one; both give two tile columns.
    const std::vector<float> snapped = strip(Rect(0, 0, 60.01f, 80), 4);
    const std::vector<float> partial = strip(Rect(0, 0, 59.99f, 80), 4);
    ASSERT_EQ(snapped.size(), 48u * 6);
    ASSERT_EQ(partial.size(), 48u * 6);
    EXPECT_FLOAT_EQ(vertex(snapped, 1 + 4 + 3).u, 0.75f);
    EXPECT_NEAR(vertex(partial, 1 + 4 + 3).u, 0.25f + 0.9995f * 0.5f, 1e-4);
}

TEST(NineSliceMeshTest, NarrowRectanglesAndDegeneratePictures) {
    // Margins wider than the rectangle: one hair-thin tile per short axis,
    // every write inside the vector.
    for (int type : {4, 5, 6, 9}) {
        SCOPED_TRACE(type);
        const std::vector<float> s = strip(Rect(0, 0, 15, 12), type);
        ASSERT_EQ(s.size() % 6, 0u);
        const size_t n = s.size() / 6;
        EXPECT_EQ(n, 36u) << "one tile each way";
        for (float f : s) EXPECT_TRUE(std::isfinite(f));
    }
    const std::vector<float> across = strip(Rect(0, 0, 15, 80), 4);
    EXPECT_EQ(across.size(), 36u * 6) << "one column of tiles (K = 1)";
    EXPECT_NEAR(vertex(across, 1 + 3).x - vertex(across, 1).x, 0.0001f, 2e-6);

    EXPECT_EQ(strip(Rect(0, 0, 100, 80), 6, {20, 20, 20, 20}).size(), 34u * 6)
        << "a picture that is all margin stretches";
    EXPECT_EQ(strip(Rect(0, 0, 100, 80), 5, {20, 20, 20, 20}).size(), 34u * 6);
    EXPECT_TRUE(strip(Rect(0, 0, 100, 80), 3, {10, 10, 10, 10}, Vec2i(0, 40)).empty());
}

}  // namespace
