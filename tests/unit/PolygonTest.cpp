/*
 * Float outlines are fed to Polygon, and its area, inside test, growing, splitting and conversion
 * from and to Shape are checked against figures small enough to work out by hand. Expanding works
 * on the points in whole hundredths, cut toward zero, so some expected corners follow from those
 * integers and not from the floats. Operations that yield outlines append polygons to a list the
 * caller owns, which Out deletes at the end of its scope. Squares come in both windings where the
 * order of the points must not change the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/Path.h"
#include "shapes/Polygon.h"
#include "shapes/Shape.h"

using namespace Quorvane::Core;

namespace {

// The points run clockwise when y points down; reversing them gives the same square with the
// opposite winding.
Polygon square(float x0, float y0, float side, bool clockwise) {
    std::vector<Vec2> pts = {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
    if (!clockwise) std::reverse(pts.begin(), pts.end());
    return Polygon(pts);
}

// Owns what the polygon operations hand out.
struct Out {
    // Runs on an early return from a failed ASSERT too. A copy of Out would delete the same
    // polygons twice, so it is used in place only.
    ~Out() {
        for (Polygon* p : list) delete p;
    }
    std::vector<Polygon*> list;
};

// The corners of an axis-aligned rectangle, in any order and orientation.
void expectRect(const Polygon& p, float left, float top, float right, float bottom) {
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_EQ(p.getPointCount(), 4u);
    for (const Vec2& v : p.points()) {
        // Compared without tolerance, so the way back from hundredths must give the very float of
        // the literal, -51 giving -0.51f.
        EXPECT_TRUE(v.x == left || v.x == right) << v.x;
        EXPECT_TRUE(v.y == top || v.y == bottom) << v.y;
    }
    // The corner checks alone would accept a corner listed twice; the area rules that out.
    EXPECT_NEAR(p.getArea(), (right - left) * (bottom - top), 1e-4f);
}

TEST(Polygon, UnitSquareAreaAndInside) {
    // A shoelace sum changes sign with the winding, so the area has to be reported without it.
    for (bool cw : {true, false}) {
        Polygon p = square(0.0f, 0.0f, 1.0f, cw);
        EXPECT_FLOAT_EQ(p.getArea(), 1.0f);
        EXPECT_TRUE(p.isPointInside(Vec2(0.5f, 0.5f)));
        EXPECT_FALSE(p.isPointInside(Vec2(1.5f, 0.5f)));
        EXPECT_FALSE(p.isPointInside(Vec2(0.5f, -0.5f)));
    }
    Polygon empty;
    EXPECT_EQ(empty.getArea(), 0.0f);
    EXPECT_FALSE(empty.isPointInside(Vec2(0.0f, 0.0f)));
}

TEST(Polygon, EvenOddInsideOfAConcaveOutline) {
    // A U shape: the notch between the arms is outside.
    Polygon u({{0, 0}, {1, 0}, {1, 3}, {2, 3}, {2, 0}, {3, 0}, {3, 4}, {0, 4}});
    EXPECT_FLOAT_EQ(u.getArea(), 12.0f - 3.0f);
    // Going right from (0.5, 1) meets the edges at x = 1, 2 and 3, an odd count, so it is inside.
    // From (1.5, 1) only x = 2 and 3 are met, an even count. From (1.5, 3.5), below the notch,
    // only x = 3 is.
    EXPECT_TRUE(u.isPointInside(Vec2(0.5f, 1.0f)));
    EXPECT_FALSE(u.isPointInside(Vec2(1.5f, 1.0f)));
    EXPECT_TRUE(u.isPointInside(Vec2(1.5f, 3.5f)));
}

TEST(Polygon, ScaledPointsTruncateTowardZero) {
    Polygon p;
    p.addPoint(0.019f, -0.019f);
    p.addPoint(Vec2(12.345f, -7.899f));
    ASSERT_EQ(p.privateScaledPoints().size(), 2u);
    // 1.9 becomes 1 where rounding would give 2, and -1.9 becomes -1 where rounding down would
    // give -2. Both forms of addPoint have to fill the scaled list.
    EXPECT_EQ(p.privateScaledPoints()[0].X, 1);
    EXPECT_EQ(p.privateScaledPoints()[0].Y, -1);
    EXPECT_EQ(p.privateScaledPoints()[1].X, 1234);
    EXPECT_EQ(p.privateScaledPoints()[1].Y, -789);
    p.clear();
    EXPECT_EQ(p.getPointCount(), 0u);
    EXPECT_TRUE(p.privateScaledPoints().empty());
}

TEST(Polygon, ExpandSquareByHalf) {
    // A positive distance must grow the outline for either winding. Four result points also show
    // that the corners stay sharp and are not rounded off.
    for (bool cw : {true, false}) {
        Out out;
        square(0.0f, 0.0f, 1.0f, cw).expandPolygon(out.list, 0.5f);
        ASSERT_EQ(out.list.size(), 1u);
        expectRect(*out.list[0], -0.5f, -0.5f, 1.5f, 1.5f);
    }
}

TEST(Polygon, ExpandWorksInHundredths) {
    // -0.019 -> -1 and 0.981 -> 98 in hundredths (toward zero), then +-50.
    Out out;
    square(-0.019f, -0.019f, 1.0f, true).expandPolygon(out.list, 0.5f);
    ASSERT_EQ(out.list.size(), 1u);
    // Offsetting the floats themselves would give -0.519 and 1.481; the expected corners are -51
    // and 148 hundredths.
    expectRect(*out.list[0], -0.51f, -0.51f, 1.48f, 1.48f);

    Out shrunk;
    square(0.0f, 0.0f, 1.0f, false).expandPolygon(shrunk.list, -0.25f);
    ASSERT_EQ(shrunk.list.size(), 1u);
    expectRect(*shrunk.list[0], 0.25f, 0.25f, 0.75f, 0.75f);
}

TEST(Polygon, FigureEightSplitsIntoTwo) {
    // The two diagonals cross at (1,1), leaving a left and a right triangle, each of base 2 and
    // height 1, so of area 1. They wind in opposite directions, so their signed areas would cancel
    // in a sum over the whole outline.
    Polygon eight({{0, 0}, {2, 2}, {2, 0}, {0, 2}});
    Out out;
    out.list.push_back(new Polygon());  // results are appended
    eight.splitOverlapPolygon(out.list);
    ASSERT_EQ(out.list.size(), 3u);
    for (size_t i = 1; i < out.list.size(); ++i) {
        const Polygon& part = *out.list[i];
        EXPECT_EQ(part.getPointCount(), 3u);
        EXPECT_NEAR(part.getArea(), 1.0f, 1e-5f);
    }
    // The point lies in the right-hand triangle. Asking that exactly one part holds it leaves the
    // order of the two parts open.
    EXPECT_TRUE(out.list[1]->isPointInside(Vec2(1.5f, 1.0f)) !=
                out.list[2]->isPointInside(Vec2(1.5f, 1.0f)));
}

TEST(Polygon, UnrepresentableCoordinatesAreRefused) {
    float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN has no value in integer hundredths. One such coordinate has to refuse the whole
    // outline; dropping just that point would change the figure.
    Polygon p({{0, 0}, {nan, 0}, {1, 1}});
    Out out;
    p.expandPolygon(out.list, 0.5f);
    p.splitOverlapPolygon(out.list);
    EXPECT_TRUE(out.list.empty());
}

TEST(Polygon, FlatFromShapeReplacesThePoints) {
    Polygon p = square(5.0f, 5.0f, 1.0f, true);
    std::unique_ptr<Shape> rect(Shape::createRect(0.0f, 0.0f, 2.0f, 3.0f));
    p.flatFromShape(rect.get(), 1.0f);
    // Both lists must be replaced together. The count may exceed 4, since flattening may repeat a
    // corner, and leftovers of the old square at 5 to 6 would fail the checks below.
    ASSERT_EQ(p.getPointCount(), p.privateScaledPoints().size());
    ASSERT_GE(p.getPointCount(), 4u);
    for (const Vec2& v : p.points()) {
        EXPECT_TRUE(v.x == 0.0f || v.x == 2.0f) << v.x;
        EXPECT_TRUE(v.y == 0.0f || v.y == 3.0f) << v.y;
    }
    EXPECT_NEAR(p.getArea(), 6.0f, 1e-5f);

    p.flatFromShape(nullptr, 1.0f);  // logged; the outline stays
    EXPECT_NEAR(p.getArea(), 6.0f, 1e-5f);
}

TEST(Polygon, SmoothToShapeFollowsThePoints) {
    Polygon p({{0, 0}, {10, 5}, {20, 0}, {30, 5}});
    // The caller owns the returned shape.
    std::unique_ptr<Shape> shape(p.smoothToShape(0.5f));
    ASSERT_NE(shape, nullptr);
    ASSERT_EQ(shape->getPaths().size(), 1u);
    Path* path = shape->getPaths()[0];
    // Smoothing may bend the course between the points but has to keep both ends exactly, and the
    // path stays open although the area of a polygon treats its outline as closed.
    EXPECT_EQ(path->getFirstPoint(), Vec2(0.0f, 0.0f));
    EXPECT_EQ(path->getLastPoint(), Vec2(30.0f, 5.0f));
    EXPECT_FALSE(path->isClosed());
}

}  // namespace
