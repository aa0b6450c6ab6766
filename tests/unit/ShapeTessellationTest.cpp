/*
 * Checks, mostly vertex by vertex, what a DrawableShape's fill and stroke caches write for shapes
 * small enough to work out by hand. A test attaches a shape, sets width, cap, join, anti-aliasing
 * or scale, calls cacheShape, and only then reads paths, points, bounds and vertices. Both caches
 * append to the drawable's one vertex buffer and find their part through a Range, which can move
 * when the other cache is rebuilt. The range size is a budget reserved in advance, so it may
 * exceed the vertices written, which the fill and stroke counts of each path give.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cmath>
#include <vector>

#include "shapes/DrawableShape.h"
#include "shapes/Shape.h"
#include "shapes/ShapeFillCache.h"
#include "shapes/ShapeStrokeCache.h"

using namespace Quorvane::Core;

namespace {

// An expected vertex; u is compared with the field s. The t coordinate is not covered here, so
// tests that depend on it check it themselves.
struct V {
    float x, y, u;
};

// The vertices of a cache's slice, from its start.
std::vector<ShapeBufferVertex> slice(DrawableShape& d, ShapeCache* c) {
    // A reference, so only the slice is copied below and not the whole shared buffer.
    std::vector<ShapeBufferVertex>& all = *d.getVertexBuffer()->getShaderVertices();
    Range* r = c->getRange();
    // Start and size count vertices. The result is a copy, so it keeps its values when a cache is
    // rebuilt later.
    return std::vector<ShapeBufferVertex>(all.begin() + r->start, all.begin() + r->start + r->size);
}

// Compares got from index from onward with want; from is relative to the slice, not to the shared
// buffer. Vertices after the last wanted one are not looked at.
void expectVerts(const std::vector<ShapeBufferVertex>& got, int from, const std::vector<V>& want) {
    // Guards the indexing below. A fatal failure leaves only this helper, and the calling test
    // goes on.
    ASSERT_GE(got.size(), from + want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const ShapeBufferVertex& v = got[from + i];
        EXPECT_NEAR(v.x, want[i].x, 1e-4f) << "vertex " << from + i;
        EXPECT_NEAR(v.y, want[i].y, 1e-4f) << "vertex " << from + i;
        EXPECT_FLOAT_EQ(v.s, want[i].u) << "vertex " << from + i;
        EXPECT_EQ(v.z, 0.0f);
        EXPECT_EQ(v.r, 1.0f);
    }
}

// A closed 10 x 10 square whose flattened points run (0,0), (0,10), (10,10), (10,0).
Shape* square10() { return Shape::createRect(0, 0, 10, 10); }

// Like square10, returns a new shape that the calling test must delete.
Shape* openLine(float x0, float y0, float x1, float y1) { return Shape::createLine(x0, y0, x1, y1); }

// --------------------------------------------------------------------- fill

TEST(ShapeFill, EmptyShapeIsTheCoverQuadOfTheZeroRectangle) {
    DrawableShape d(nullptr, false);
    Shape empty;
    d.setContentShape(&empty);
    ShapeFillCache* fill = d.getFillCache();
    ASSERT_TRUE(fill->cacheShape(true));
    // Only the cover quad is left: two triangles, six vertices.
    EXPECT_EQ(fill->getRange()->size, 6);
    EXPECT_TRUE(fill->getCachedPaths()->empty());
    // The quad is the bounds grown by 1 on each side, so a zero rectangle still gives a 2 x 2
    // quad.
    expectVerts(slice(d, fill), 0,
                {{-1, 1, .5f}, {1, 1, .5f}, {1, -1, .5f}, {-1, 1, .5f}, {1, -1, .5f}, {-1, -1, .5f}});
    // The growth by 1 belongs to the quad alone; the reported bounds stay exact.
    EXPECT_EQ(fill->getBounds(), Rect(0, 0, 0, 0));
}

TEST(ShapeFill, SquareWithoutAntiAliasing) {
    DrawableShape d(nullptr, false);
    Shape* s = square10();
    d.setContentShape(s);
    ShapeFillCache* fill = d.getFillCache();
    ASSERT_TRUE(fill->cacheShape(true));
    EXPECT_EQ(fill->getRange()->size, 4 + 6);
    const PathCache& p = fill->getCachedPaths()->at(0);
    EXPECT_EQ(p.fillOffset, 0);
    EXPECT_EQ(p.fillCount, 4);
    // Without anti-aliasing a fill has no fringe strip, so the quad follows the four fan vertices
    // directly.
    EXPECT_EQ(p.strokeCount, 0);
    EXPECT_TRUE(p.closed);
    EXPECT_TRUE(p.convex);
    std::vector<ShapeBufferVertex> v = slice(d, fill);
    expectVerts(v, 0, {{0, 0, .5f}, {0, 10, .5f}, {10, 10, .5f}, {10, 0, .5f}});
    EXPECT_EQ(fill->getBounds(), Rect(0, 0, 10, 10));
    expectVerts(v, 4,
                {{-1, 11, .5f}, {11, 11, .5f}, {11, -1, .5f}, {-1, 11, .5f}, {11, -1, .5f}, {-1, -1, .5f}});
    // The drawable does not own its content shape, so the test deletes it.
    delete s;
}

TEST(ShapeFill, SquareWithAntiAliasing) {
    DrawableShape d(nullptr, false);
    Shape* s = square10();
    d.setContentShape(s);
    d.setAntiAlias(true);
    ShapeFillCache* fill = d.getFillCache();
    ASSERT_TRUE(fill->cacheShape(true));
    // 6 + count + 2 * (count + 6 * bevels + 1)
    EXPECT_EQ(fill->getRange()->size, 6 + 4 + 2 * (4 + 0 + 1));
    EXPECT_FLOAT_EQ(fill->getFringeWidth(), 1.0f);
    const PathCache& p = fill->getCachedPaths()->at(0);
    EXPECT_EQ(p.bevelCount, 0);
    EXPECT_TRUE(p.convex);
    EXPECT_EQ(p.fillCount, 4);
    // The fringe strip follows the path's own fan: two vertices per corner make 8, and the first
    // pair repeated closes the loop, giving 10.
    EXPECT_EQ(p.strokeOffset, 4);
    EXPECT_EQ(p.strokeCount, 10);
    std::vector<ShapeBufferVertex> v = slice(d, fill);
    // Extrusion vectors (1,1), (1,-1), (-1,-1), (-1,1) point inside; the fan is
    // inset by woff = 0.5, the convex fringe runs from 0.5 inside (u 0.5) to 0.5 outside (u 1).
    expectVerts(v, 0, {{.5f, .5f, .5f}, {.5f, 9.5f, .5f}, {9.5f, 9.5f, .5f}, {9.5f, .5f, .5f}});
    expectVerts(v, 4,
                {{.5f, .5f, .5f},
                 {-.5f, -.5f, 1},
                 {.5f, 9.5f, .5f},
                 {-.5f, 10.5f, 1},
                 {9.5f, 9.5f, .5f},
                 {10.5f, 10.5f, 1},
                 {9.5f, .5f, .5f},
                 {10.5f, -.5f, 1},
                 {.5f, .5f, .5f},
                 {-.5f, -.5f, 1}});
    // The rectangle holds x, y, width and height: the fringe reaches from -0.5 to 10.5, so each
    // side is 11 long.
    EXPECT_EQ(fill->getBounds(), Rect(-.5f, -.5f, 11, 11));
    // Index 14 is 4 fan plus 10 fringe vertices. The quad grows the fringed bounds by 1 again,
    // from -1.5 to 11.5.
    expectVerts(v, 14,
                {{-1.5f, 11.5f, .5f},
                 {11.5f, 11.5f, .5f},
                 {11.5f, -1.5f, .5f},
                 {-1.5f, 11.5f, .5f},
                 {11.5f, -1.5f, .5f},
                 {-1.5f, -1.5f, .5f}});
    // Fill vertices have t = 1 throughout, quad included; only u fades across the fringe.
    for (const ShapeBufferVertex& x : v) EXPECT_EQ(x.t, 1.0f);
    delete s;
}

TEST(ShapeFill, NonConvexFringeStartsFartherInside) {
    DrawableShape d(nullptr, false);
    Shape s;
    s.rect(0, 0, 10, 10);
    s.rect(20, 0, 10, 10);  // two paths: the shape is not convex
    d.setContentShape(&s);
    d.setAntiAlias(true);
    ShapeFillCache* fill = d.getFillCache();
    ASSERT_TRUE(fill->cacheShape(true));
    // Each square takes 4 fan and 2 * (4 + 1) fringe vertices: 6 + 2 * 14 = 34.
    EXPECT_EQ(fill->getRange()->size, 6 + 2 * (4 + 2 * 5));
    const PathCache& p = fill->getCachedPaths()->at(0);
    std::vector<ShapeBufferVertex> v = slice(d, fill);
    // lw = fringe + woff = 1.5 with u 0, rw = 0.5 with u 1.
    expectVerts(v, p.strokeOffset, {{1.5f, 1.5f, 0}, {-.5f, -.5f, 1}});
    // Four corners with two vertices each put the closing pair at offset 8, equal to the first
    // pair.
    expectVerts(v, p.strokeOffset + 8, {{1.5f, 1.5f, 0}, {-.5f, -.5f, 1}});
    const PathCache& q = fill->getCachedPaths()->at(1);
    // Each path's fan and fringe lie together, so the second path starts after the 4 + 10 vertices
    // of the first.
    EXPECT_EQ(q.fillOffset, 14);
    // One rectangle spans both squares: 0 to 30, grown by 0.5 at each end, is 31 wide.
    EXPECT_EQ(fill->getBounds(), Rect(-.5f, -.5f, 31, 11));
}

TEST(ShapeFill, AnInverseScaleWidensTheFringe) {
    DrawableShape d(nullptr, false);
    Shape* s = square10();
    d.setContentShape(s);
    d.setAntiAlias(true);
    d.setInverseScale(2.0f);
    ShapeFillCache* fill = d.getFillCache();
    ASSERT_TRUE(fill->cacheShape(true));
    // The fringe equals the inverse scale, so the inset is half of it: the first fan vertex moves
    // to (1, 1) and the bounds grow by 1 on each side.
    EXPECT_FLOAT_EQ(fill->getFringeWidth(), 2.0f);
    expectVerts(slice(d, fill), 0, {{1, 1, .5f}});
    EXPECT_EQ(fill->getBounds(), Rect(-1, -1, 12, 12));
    delete s;
}

TEST(ShapeFill, OnlySharpCornersAreBeveled) {
    // A thin spike: the tip turns by far more than the 2.4 miter limit allows.
    Shape s;
    // At the tip (100, 1) the edges meet at about 1.1 degrees, so a miter would be some 100 times
    // the line width; at the two left corners the ratio is about 1.4.
    s.moveTo(0, 0);
    s.lineTo(0, 2);
    s.lineTo(100, 1);
    s.closePath();
    DrawableShape d(nullptr, false);
    d.setContentShape(&s);
    d.setAntiAlias(true);
    ShapeFillCache* fill = d.getFillCache();
    ASSERT_TRUE(fill->cacheShape(true));
    const PathCache& p = fill->getCachedPaths()->at(0);
    const std::vector<PathFlattenPoint>& pts = *fill->getCachedPoints();
    int beveled = 0;
    for (int i = 0; i < p.count; ++i) {
        // All paths share one point array; a path's own points run from p.first for p.count
        // entries.
        const PathFlattenPoint& q = pts[p.first + i];
        if (q.flags & kPointBevel) {
            ++beveled;
            EXPECT_NEAR(q.x, 100, 1e-4f);
        }
    }
    EXPECT_EQ(beveled, 1);
    EXPECT_GE(p.bevelCount, 1);
    // With one bevel this is 6 + 3 + 2 * (3 + 6 + 1) = 29.
    EXPECT_EQ(fill->getRange()->size, 6 + 3 + 2 * (3 + 6 * p.bevelCount + 1));
    // Every written vertex stays inside the budget: the cover quad ends the slice or earlier.
    int written = p.fillCount + p.strokeCount + 6;
    EXPECT_LE(written, fill->getRange()->size);

    // Points from curve subdivision are not corners and never beveled.
    Shape c;
    c.moveTo(0, 0);
    // Both control points sit at (100, 0), which makes the curve turn back sharply, so a missing
    // corner test would show up as a bevel.
    c.bezierTo(100, 0, 100, 0, 0, 1);
    c.closePath();
    d.setContentShape(&c);
    ASSERT_TRUE(fill->cacheShape(true));
    const PathCache& cp = fill->getCachedPaths()->at(0);
    for (int i = 0; i < cp.count; ++i) {
        const PathFlattenPoint& q = (*fill->getCachedPoints())[cp.first + i];
        // Subdivision points lack kPointCorner, so this picks exactly those; real corners may be
        // beveled or not.
        if (!(q.flags & kPointCorner)) {
            EXPECT_FALSE(q.flags & kPointBevel);
        }
    }
}

TEST(ShapeFill, RebuildsOnlyWhenForcedOrEmpty) {
    DrawableShape d(nullptr, false);
    Shape* s = square10();
    d.setContentShape(s);
    ShapeFillCache* fill = d.getFillCache();
    EXPECT_TRUE(fill->cacheShape(false));  // empty vertex list forces it
    // With vertices present and no force nothing is rebuilt, and the return value says so.
    EXPECT_FALSE(fill->cacheShape(false));
    EXPECT_TRUE(fill->cacheShape(true));
    // The old slice is dropped before the new one is appended.
    EXPECT_EQ(d.getVertexBuffer()->getShaderVertices()->size(), 10u);
    // A range left over from the earlier build would make this 2 and the vertex count above 20.
    EXPECT_EQ(d.getVertexBuffer()->getRanges().size(), 1u);
    delete s;
}

TEST(ShapeFill, DegeneratePathsAreSkipped) {
    // Mask JSON whose second outline collapses into the first one's end, and a
    // one-point outline: neither breaks the pass nor the budget.
    rapidjson::Document doc;
    doc.Parse(
        "[{\"lines\": [[[0,0],[10,0]], [[10,0],[10,10]]]},"
        " {\"lines\": [[[10,10],[10,10]]]},"
        " {\"lines\": [[[50,50],[50,50]]]},"
        " {\"lines\": [[[20,20],[30,20]], [[30,20],[30,30]]]}]");
    Shape s;
    s.addPathFromJson(doc);
    // Runs with and without the fringe, since both have to cope with points that coincide.
    for (bool aa : {false, true}) {
        DrawableShape d(nullptr, false);
        d.setContentShape(&s);
        d.setAntiAlias(aa);
        ShapeFillCache* fill = d.getFillCache();
        ASSERT_TRUE(fill->cacheShape(true));
        // Starts at 6 for the cover quad, which no path counts.
        int total = 6;
        for (const PathCache& p : *fill->getCachedPaths()) {
            EXPECT_GE(p.count, 0);
            total += p.fillCount + p.strokeCount;
        }
        EXPECT_LE(total, fill->getRange()->size);
        for (const ShapeBufferVertex& v : slice(d, fill)) {
            // Normalizing an edge of zero length could divide by zero; a resulting NaN or infinity
            // is caught here.
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
        }
    }
}

// --------------------------------------------------------------------- stroke

TEST(ShapeStroke, EffectiveWidth) {
    // The width is capped at 200 and never falls below 1 in these cases. NaN compares false with
    // every number, so an ordinary clamp could let it through; it must end as 1 as well.
    struct Case {
        float width;
        bool aa;
        float want;
    } cases[] = {{250, false, 200}, {-5, false, 1}, {0.5f, true, 1}, {3, true, 3}, {NAN, false, 1}};
    for (const Case& c : cases) {
        DrawableShape d(nullptr, false);
        Shape* s = openLine(0, 0, 10, 0);
        d.setContentShape(s);
        d.setStrokeWidth(c.width);
        d.setAntiAlias(c.aa);
        ShapeStrokeCache* stroke = d.getStrokeCache();
        // The effective width is worked out during the build, so it is read after this call.
        stroke->cacheShape(true);
        EXPECT_FLOAT_EQ(stroke->getStrokeWidth(), c.want) << c.width;
        delete s;
    }
}

TEST(ShapeStroke, ArcResolution) {
    // w = 2, tol 0.25: ceil(pi / (2 acos(2 / 2.25))) = 4; w = 10: 8.
    EXPECT_EQ(ShapeStrokeCache::hvCurveDivsS(2, static_cast<float>(M_PI), 0.25f), 4);
    // 10 / 10.25 has an arc cosine of about 0.221, and pi / 0.443 is about 7.1, rounded up to 8.
    EXPECT_EQ(ShapeStrokeCache::hvCurveDivsS(10, static_cast<float>(M_PI), 0.25f), 8);
    // 0.01 / 0.26 is close to 0, so the quotient is only about 1.02, and rounding up gives 2.
    EXPECT_EQ(ShapeStrokeCache::hvCurveDivsS(0.01f, static_cast<float>(M_PI), 0.25f), 2);
    // A zero tolerance asks for infinitely many segments: capped.
    EXPECT_EQ(ShapeStrokeCache::hvCurveDivsS(5, static_cast<float>(M_PI), 0.0f),
              ShapeStrokeCache::kMaxCurveDivs);
    // NaN has to yield a usable count, because the result sets how many vertices are reserved and
    // written.
    EXPECT_EQ(ShapeStrokeCache::hvCurveDivsS(NAN, static_cast<float>(M_PI), 0.25f), 2);
    EXPECT_LE(ShapeStrokeCache::hvCurveDivsS(100, static_cast<float>(M_PI), 1e-9f),
              ShapeStrokeCache::kMaxCurveDivs);
}

TEST(ShapeStroke, ButtCapsOfAnOpenSegment) {
    DrawableShape d(nullptr, false);
    Shape* s = openLine(0, 0, 10, 0);
    d.setContentShape(s);
    d.setStrokeWidth(4);
    ShapeStrokeCache* stroke = d.getStrokeCache();
    ASSERT_TRUE(stroke->cacheShape(true));
    const PathCache& p = stroke->getCachedPaths()->at(0);
    EXPECT_FALSE(p.closed);
    // An open segment has no joins, only four vertices for each butt cap.
    EXPECT_EQ(p.strokeCount, 8);
    // Both points are beveled (the extrusion of a reversing edge is zero): 2 * (2 + 2 * 5 + 1) + 18.
    EXPECT_EQ(p.bevelCount, 2);
    EXPECT_EQ(stroke->getRange()->size, 44);
    // w = 2, d = (1, 0), n = (0, -1), aa = fringe = 1; t is 0 on the fading strip.
    std::vector<ShapeBufferVertex> v = slice(d, stroke);
    expectVerts(v, 0, {{-1, -2, 0}, {-1, 2, 1}, {0, -2, 0}, {0, 2, 1}});
    // The end cap mirrors the start: the strip at x = 10 is solid and the one at 11 fades out.
    expectVerts(v, 4, {{10, -2, 0}, {10, 2, 1}, {11, -2, 0}, {11, 2, 1}});
    float t[8] = {0, 0, 1, 1, 1, 1, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i].t, t[i]) << i;
    // The fading strips count: x runs from -1 to 11, so the width is 12.
    EXPECT_EQ(stroke->getBounds(), Rect(-1, -2, 12, 4));
    delete s;
}

TEST(ShapeStroke, CapVertexCounts) {
    // Each count covers both caps: butt is 4 + 4, square 8 + 10. Round is 4 * ncap + 4, so 20 for
    // ncap 4 and 36 for ncap 8, with ncap taken from the arc resolution for w. The value 7 is no
    // known cap style and must write nothing, yet the build still succeeds.
    struct Case {
        DrawableShapeCapStyle cap;
        float width;
        bool aa;
        int count;
    } cases[] = {
        {kButtCap, 3, true, 8},
        {kSquareCap, 3, true, 18},
        {kRoundCap, 3, true, 4 * 4 + 4},    // w = 2, ncap 4
        {kRoundCap, 20, false, 4 * 8 + 4},  // w = 10, ncap 8
        {static_cast<DrawableShapeCapStyle>(7), 3, true, 0},
    };
    for (const Case& c : cases) {
        DrawableShape d(nullptr, false);
        Shape* s = openLine(5, 5, 25, 5);
        d.setContentShape(s);
        d.setStrokeWidth(c.width);
        d.setAntiAlias(c.aa);
        d.setLineCap(c.cap);
        ShapeStrokeCache* stroke = d.getStrokeCache();
        ASSERT_TRUE(stroke->cacheShape(true));
        const PathCache& p = stroke->getCachedPaths()->at(0);
        EXPECT_EQ(p.strokeCount, c.count) << c.cap;
        // The budget is reserved before the caps are written, so a larger count would run past the
        // slice.
        EXPECT_LE(p.strokeCount, stroke->getRange()->size);
        delete s;
    }
}

TEST(ShapeStroke, SquareAndRoundCapGeometry) {
    DrawableShape d(nullptr, false);
    Shape* s = openLine(0, 0, 10, 0);
    d.setContentShape(s);
    d.setStrokeWidth(4);  // w = 2
    d.setLineCap(kSquareCap);
    ShapeStrokeCache* stroke = d.getStrokeCache();
    ASSERT_TRUE(stroke->cacheShape(true));
    std::vector<ShapeBufferVertex> v = slice(d, stroke);
    // Start: K = p, L = (0,-2), R = (0,2), the square reaches w before the start.
    expectVerts(v, 0,
                {{0, 2, 0}, {0, 0, .5f}, {-2, 2, 0}, {0, 0, .5f}, {-2, -2, 0}, {0, 0, .5f}, {0, -2, 0},
                 {0, 2, 1}});
    // The first pair ends the body of the stroke; the rest fans around (10, 0) out to x = 12,
    // which is w past the end.
    expectVerts(v, 8,
                {{10, -2, 0}, {10, 2, 1}, {10, 0, .5f}, {10, 2, 0}, {10, 0, .5f}, {12, 2, 0}, {10, 0, .5f},
                 {12, -2, 0}, {10, 0, .5f}, {10, -2, 0}});
    // The square caps add w = 2 at each end: from -2 to 12 is 14.
    EXPECT_EQ(stroke->getBounds(), Rect(-2, -2, 14, 4));
    delete s;

    DrawableShape r(nullptr, false);
    Shape* t = openLine(0, 0, 10, 0);
    r.setContentShape(t);
    r.setStrokeWidth(4);
    r.setLineCap(kRoundCap);
    ShapeStrokeCache* rs = r.getStrokeCache();
    ASSERT_TRUE(rs->cacheShape(true));
    std::vector<ShapeBufferVertex> rv = slice(r, rs);
    const PathCache& p = rs->getCachedPaths()->at(0);
    // Every outer vertex of both caps lies on the circle of radius w about its end.
    for (int i = 0; i < p.strokeCount; ++i) {
        const ShapeBufferVertex& q = rv[i];
        // Vertices with u = 0.5 are the fan's centre on the line itself, so they are not at
        // distance w.
        if (q.s == 0.5f) continue;
        // The start cap fills the first half of the strip and the end cap the second: 20 vertices,
        // 10 for each.
        Vec2 end = i < p.strokeCount / 2 ? Vec2(0, 0) : Vec2(10, 0);
        EXPECT_NEAR(Vec2(q.x, q.y).distance(end), 2.0f, 1e-4f) << i;
    }
    delete t;
}

TEST(ShapeStroke, JoinsOfAClosedSquare) {
    // perCorner counts the vertices written at a corner, and budget is the reserved size. Written
    // are 4 * perCorner + 2: 10, 34 and 42, against budgets of 10, 50 and 66, so only the miter
    // case uses its slice fully.
    struct Case {
        DrawableShapeJoinStyle join;
        float width;
        int perCorner;
        int budget;
    } cases[] = {
        // Miter limit 10: square corners stay mitred, 2 vertices each.
        {kMiterJoin, 4, 2, 2 * (4 + 0 + 1)},
        // Every corner beveled: 8 vertices each.
        {kBevelJoin, 4, 8, 2 * (4 + 4 * 5 + 1)},
        // w = 4: ncap 5, a quarter turn takes k = ceil(5 / 2) = 3 steps: 2k + 4 vertices.
        {kRoundJoin, 8, 10, 2 * (4 + 4 * (5 + 2) + 1)},
    };
    for (const Case& c : cases) {
        DrawableShape d(nullptr, false);
        Shape* s = square10();
        d.setContentShape(s);
        d.setStrokeWidth(c.width);
        d.setLineJoin(c.join);
        ShapeStrokeCache* stroke = d.getStrokeCache();
        ASSERT_TRUE(stroke->cacheShape(true));
        const PathCache& p = stroke->getCachedPaths()->at(0);
        EXPECT_TRUE(p.closed);
        EXPECT_EQ(p.strokeCount, 4 * c.perCorner + 2) << c.join;
        EXPECT_EQ(stroke->getRange()->size, c.budget) << c.join;
        std::vector<ShapeBufferVertex> v = slice(d, stroke);
        // A closed strip repeats its first two vertices at its end.
        EXPECT_EQ(v[p.strokeCount - 2].x, v[0].x);
        EXPECT_EQ(v[p.strokeCount - 2].y, v[0].y);
        EXPECT_EQ(v[p.strokeCount - 1].x, v[1].x);
        EXPECT_EQ(v[p.strokeCount - 1].y, v[1].y);
        EXPECT_EQ(v[p.strokeCount - 2].s, 0.0f);
        EXPECT_EQ(v[p.strokeCount - 1].s, 1.0f);
        // Half the width exactly, since anti-aliasing is off and adds nothing.
        const float w = c.width / 2;
        if (c.join == kMiterJoin) {
            // The outer miter vertex of corner (0, 0) at (-w, -w), the inner at (w, w).
            expectVerts(v, 0, {{w, w, 0}, {-w, -w, 1}});
            // For width 4, w is 2: from -2 to 12, so 14 on each side.
            EXPECT_EQ(stroke->getBounds(), Rect(-w, -w, 10 + 2 * w, 10 + 2 * w));
        } else if (c.join == kRoundJoin) {
            // The arc of corner (0, 0) keeps distance w outside the corner.
            for (int i = 2; i < 2 + 2 * 3; i += 2) {
                // The arc alternates the centre line at even indices, u = 0.5, with outer vertices
                // at odd ones; the loop covers its k = 3 steps after the first pair.
                EXPECT_EQ(v[i].s, 0.5f);
                EXPECT_NEAR(Vec2(v[i + 1].x, v[i + 1].y).distance(Vec2(0, 0)), w, 1e-4f);
            }
        }
        delete s;
    }
}

// The same spike as in the fill test, now against the stroke's miter limit of 10: the ratio is
// about 100 at the tip and 1.4 elsewhere, so one corner exceeds it.
TEST(ShapeStroke, OnlyVerySharpCornersBevelUnderTheMiterLimit) {
    Shape s;
    s.moveTo(0, 0);
    s.lineTo(0, 2);
    s.lineTo(100, 1);
    s.closePath();
    DrawableShape d(nullptr, false);
    d.setContentShape(&s);
    d.setStrokeWidth(1.0f);
    ShapeStrokeCache* stroke = d.getStrokeCache();
    ASSERT_TRUE(stroke->cacheShape(true));
    const PathCache& p = stroke->getCachedPaths()->at(0);
    for (int i = 0; i < p.count; ++i) {
        const PathFlattenPoint& q = (*stroke->getCachedPoints())[p.first + i];
        // Comparing two booleans checks both directions: the tip must be beveled and the other
        // points must not.
        EXPECT_EQ(static_cast<bool>(q.flags & kPointBevel), q.x == 100.0f) << q.x << "," << q.y;
    }
}

TEST(ShapeStroke, FillAndStrokeShareOneBuffer) {
    DrawableShape d(nullptr, false);
    Shape* s = square10();
    d.setContentShape(s);
    ShapeFillCache* fill = d.getFillCache();
    ShapeStrokeCache* stroke = d.getStrokeCache();
    ASSERT_TRUE(fill->cacheShape(true));
    ASSERT_TRUE(stroke->cacheShape(true));
    EXPECT_EQ(fill->getRange()->start, 0);
    // The stroke starts behind the fill's 4 fan and 6 quad vertices.
    EXPECT_EQ(stroke->getRange()->start, 10);
    // Rebuilding the fill moves the stroke slice down and appends the fill.
    ASSERT_TRUE(fill->cacheShape(true));
    // A range read before the rebuild would now point to the wrong vertices, so callers must ask
    // for it again.
    EXPECT_EQ(stroke->getRange()->start, 0);
    EXPECT_EQ(fill->getRange()->start, stroke->getRange()->size);
    // The buffer holds exactly the two slices, so the rebuild left no gap and no remains of the
    // old fill.
    EXPECT_EQ(d.getVertexBuffer()->getShaderVertices()->size(),
              static_cast<size_t>(fill->getRange()->size + stroke->getRange()->size));
    delete s;
}

}  // namespace
