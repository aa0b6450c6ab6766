/*
 * Checks Path from construction to curve fitting: points and segments are added or built by the
 * static builders, then length, bounds, direction, splits and transforms are compared with values
 * worked out by hand. Paths from the builders, duplicate and split are heap objects that the test
 * deletes. The segments are reached as Line pointers through getSegments and are not deleted here.
 * The helpers below build the polylines and list the vertices that many of the tests use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/Bezier.h"
#include "foundation/Path.h"

using namespace Quorvane::Core;

namespace {

// A tolerance of 0 asks for the exact coordinates, used where a point should be stored without
// arithmetic.
void expectPoint(const Vec2& p, float x, float y, float tol = 1e-5f) {
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
}

// Vertices of a path: the first point, then every segment's end.
std::vector<Vec2> vertices(const Path& p) {
    // A path with n segments gives n + 1 vertices, so a path that has only a first point still
    // gives one.
    std::vector<Vec2> v{p.getFirstPoint()};
    for (Line* s : p.getSegments()) v.push_back(s->lastPoint());
    return v;
}

// The caller owns the result. The list must hold at least one point, since pts[0] is read
// unchecked.
Path* polyline(const std::vector<Vec2>& pts, bool close = false) {
    Path* p = new Path();
    p->moveTo(pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) p->lineTo(pts[i]);
    if (close) p->closePath();
    return p;
}

bool finite(const Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

TEST(Path, MoveToOnlyAsFirstCommand) {
    Path p;
    EXPECT_FALSE(p.isDirty());
    p.moveTo(Vec2(3, 4));
    expectPoint(p.getFirstPoint(), 3, 4, 0);
    expectPoint(p.getLastPoint(), 3, 4, 0);
    // The start point is already set, so this call is ignored and the later line starts at (3, 4),
    // not (7, 7).
    p.moveTo(Vec2(7, 7));
    expectPoint(p.getFirstPoint(), 3, 4, 0);
    p.lineTo(Vec2(5, 4));
    expectPoint(p.getLastPoint(), 5, 4, 0);
    EXPECT_EQ(p.getSegments().size(), 1u);
    // From (3, 4) to (5, 4) is 2, and after this call the path reports itself clean.
    EXPECT_FLOAT_EQ(p.getLength(), 2.0f);
    EXPECT_FALSE(p.isDirty());
    p.moveTo(Vec2(0, 0));  // a clean path that has segments ignores it too
    expectPoint(p.getFirstPoint(), 3, 4, 0);
}

TEST(Path, QuadToIsStoredAsTheEquivalentCubic) {
    Path p;
    p.moveTo(Vec2(0, 0));
    p.quadTo(Vec2(1, 1), Vec2(2, 0));
    ASSERT_EQ(p.getSegments().size(), 1u);
    Line* s = p.getSegments()[0];
    ASSERT_EQ(s->getOrder(), 3);
    // A quadratic with control point q becomes a cubic whose inner points lie two thirds of the
    // way from each end to q: from (0, 0) to (1, 1) that is (2/3, 2/3), from (2, 0) it is (4/3,
    // 2/3).
    expectPoint(s->point(1), 2.0f / 3, 2.0f / 3);
    expectPoint(s->point(2), 4.0f / 3, 2.0f / 3);
    expectPoint(s->point(3), 2, 0, 0);
}

TEST(Path, RectBuilder) {
    Path* r = Path::rect(Rect(0, 0, 10, 5));
    EXPECT_EQ(r->getSegments().size(), 4u);
    EXPECT_TRUE(r->isClosed());
    // 2 * (10 + 5) = 30, so the four stored segments include the side that returns to the start.
    EXPECT_FLOAT_EQ(r->getLength(), 30.0f);
    EXPECT_EQ(r->getBbox(), Rect(0, 0, 10, 5));
    delete r;
}

TEST(Path, SegmentCircleCounts) {
    // The count asked for is not always the count built: 2 is raised to 3, 7 becomes 8, 11 becomes
    // 12, 19 becomes 20, and 500 further down is held to 100.
    struct Case {
        int count;
        size_t vertices;
    } cases[] = {
        {2, 3}, {3, 3}, {4, 4}, {7, 8}, {8, 8}, {11, 12}, {19, 20}, {100, 100},
    };
    for (const Case& c : cases) {
        Path* p = Path::segmentCircle(Vec2(5, 5), 10, c.count);
        EXPECT_TRUE(p->isClosed());
        EXPECT_EQ(vertices(*p).size(), c.vertices) << c.count;
        for (const Vec2& v : vertices(*p)) EXPECT_NEAR(v.distance(Vec2(5, 5)), 10.0f, 1e-4f);
        delete p;
    }
    Path* big = Path::segmentCircle(Vec2(), 1, 500);
    EXPECT_EQ(vertices(*big).size(), 100u);
    delete big;

    Path* sq = Path::segmentCircle(Vec2(0, 0), 1, 4);
    std::vector<Vec2> v = vertices(*sq);
    ASSERT_EQ(v.size(), 4u);
    // Four vertices need only three stored segments: the closing edge is implied by the closed
    // flag, unlike in Path::rect.
    EXPECT_EQ(sq->getSegments().size(), 3u);
    Vec2 want = Vec2(0, -1);
    for (int i = 0; i < 4; ++i) {
        Vec2 w(0, -1);
        w.rotateAround(90.0f * i, Vec2());
        expectPoint(v[i], w.x, w.y, 1e-6f);
    }
    (void)want;
    delete sq;
}

TEST(Path, DirectionFromTheOutline) {
    // Clockwise on screen (y down), closed by an explicit return: a hole.
    Path* cw = polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    cw->setDirection();
    EXPECT_EQ(cw->getDirection(), kPathDirectionHole);
    Path* ccw = polyline({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}});
    ccw->setDirection();
    EXPECT_EQ(ccw->getDirection(), kPathDirectionSolid);
    // The implied closing edge counts when the ends differ.
    Path* open = polyline({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    // The opposite direction is set first, so a solid result can only come from the outline being
    // measured.
    open->setDirection(kPathDirectionHole);
    open->setDirection();
    EXPECT_EQ(open->getDirection(), kPathDirectionSolid);
    Path empty;
    // With no outline to measure, setDirection() keeps the value set before.
    empty.setDirection(kPathDirectionHole);
    empty.setDirection();
    EXPECT_EQ(empty.getDirection(), kPathDirectionHole);
    delete cw;
    delete ccw;
    delete open;
}

TEST(Path, PointAtLengthFraction) {
    Path* p = polyline({{0, 0}, {1, 0}, {1, 3}});
    // The total length is 1 + 3 = 4, so 0.5 means 2 units: 1 uses up the first segment and 1 of 3
    // remains on the second. Fractions outside 0 to 1, as below, give the ends.
    expectPoint(p->getPointAt(0.5f), 1, 1);  // 1/3 of the second segment
    expectPoint(p->getPointAt(-2.0f), 0, 0);
    expectPoint(p->getPointAt(5.0f), 1, 3);
    delete p;
    Path empty;
    empty.moveTo(Vec2(4, 2));
    expectPoint(empty.getPointAt(0.5f), 4, 2);
}

TEST(Path, ZeroLengthPathGivesNoNaN) {
    // A total length of 0 is the risky case, because turning a distance into a fraction of it
    // would divide by zero.
    Path* p = polyline({{2, 2}, {2, 2}});
    EXPECT_FLOAT_EQ(p->getLength(), 0.0f);
    EXPECT_TRUE(finite(p->getPointAt(0.5f)));
    auto halves = p->split(0.5f);
    for (Path* h : {halves.first, halves.second}) {
        EXPECT_TRUE(std::isfinite(h->getLength()));
        for (const Vec2& v : vertices(*h)) EXPECT_TRUE(finite(v));
    }
    // Every segment goes to the first part.
    EXPECT_EQ(halves.first->getSegments().size(), 1u);
    EXPECT_EQ(halves.second->getSegments().size(), 0u);
    delete halves.first;
    delete halves.second;
    delete p;
}

TEST(Path, AZeroLengthSegmentInsideAPathGivesItsStartPoint) {
    Path* p = polyline({{1, 1}, {1, 1}, {3, 1}});
    expectPoint(p->getPointAt(0.0f), 1, 1);
    // The empty first segment takes no share of the length of 2, so half way is 1 unit into the
    // second segment, at (2, 1).
    expectPoint(p->getPointAt(0.5f), 2, 1);
    delete p;
}

TEST(Path, SplitAtFractions) {
    Path* p = polyline({{0, 0}, {2, 0}, {2, 2}});
    // Half of the length of 4 falls exactly on the joint at (2, 0), so neither part gets an extra
    // zero-length segment.
    auto halves = p->split(0.5f);
    ASSERT_EQ(halves.first->getSegments().size(), 1u);
    ASSERT_EQ(halves.second->getSegments().size(), 1u);
    EXPECT_FLOAT_EQ(halves.first->getLength(), 2.0f);
    EXPECT_FLOAT_EQ(halves.second->getLength(), 2.0f);
    expectPoint(halves.second->getFirstPoint(), 2, 0);
    delete halves.first;
    delete halves.second;

    // The same path is split again, which works because split leaves its source unchanged. The cut
    // at 1 unit halves the first segment, so the second part holds the other half plus the whole
    // second segment, 1 + 2 = 3.
    auto quarter = p->split(0.25f);
    EXPECT_FLOAT_EQ(quarter.first->getLength(), 1.0f);
    EXPECT_FLOAT_EQ(quarter.second->getLength(), 3.0f);
    expectPoint(quarter.first->getLastPoint(), 1, 0);
    expectPoint(quarter.second->getFirstPoint(), 1, 0);
    EXPECT_EQ(quarter.second->getSegments().size(), 2u);
    delete quarter.first;
    delete quarter.second;

    auto ends = p->split(0.0f);
    EXPECT_TRUE(ends.first->getSegments().empty());
    EXPECT_EQ(ends.second->getSegments().size(), 2u);
    delete ends.first;
    delete ends.second;

    // With two fractions split returns one path, the piece between them. Equal fractions give a
    // path without segments, not null, and it still has to be deleted.
    Path* same = p->split(0.3f, 0.3f);
    EXPECT_TRUE(same->getSegments().empty());
    delete same;
    Path* mid = p->split(0.25f, 0.75f);
    EXPECT_NEAR(mid->getLength(), 2.0f, 1e-5f);
    expectPoint(mid->getFirstPoint(), 1, 0);
    expectPoint(mid->getLastPoint(), 2, 1, 1e-5f);
    delete mid;

    // The split of the last segment: the parts are open and keep the direction.
    Path* closed = polyline({{0, 0}, {4, 0}}, true);
    closed->setDirection(kPathDirectionHole);
    auto last = closed->split(0.75f);
    EXPECT_FALSE(last.first->isClosed());
    EXPECT_EQ(last.second->getDirection(), kPathDirectionHole);
    expectPoint(last.first->getLastPoint(), 3, 0);
    expectPoint(last.second->getLastPoint(), 4, 0);
    delete last.first;
    delete last.second;
    delete closed;
    delete p;
}

TEST(Path, YForX) {
    Path* p = polyline({{0, 0}, {10, 10}});
    // The starting value of -1 shows that a miss, here x = 20 beyond the line's end at 10, leaves
    // the output alone.
    float y = -1;
    EXPECT_FALSE(p->getYForX(20.0f, &y));
    EXPECT_EQ(y, -1.0f);
    ASSERT_TRUE(p->getYForX(5.0f, &y));
    EXPECT_NEAR(y, 5.0f, 1e-5f);
    delete p;
}

TEST(Path, TransformsMoveEveryPoint) {
    Path* p = polyline({{0, 0}, {10, 0}, {10, 10}});
    p->offset(Vec2(5, 5));
    EXPECT_EQ(p->getBbox(), Rect(5, 5, 10, 10));
    expectPoint(p->getFirstPoint(), 5, 5);
    // Scaling is about the origin, so the corner moves from (5, 5) to (10, 10) as well as the size
    // doubling. The bounds were already read once and must follow each change.
    p->scale(2.0f);
    EXPECT_EQ(p->getBbox(), Rect(10, 10, 20, 20));
    p->rotate(Vec2(10, 10), 90.0f);
    // The last point (30, 30) lies (20, 20) from the centre; a quarter turn makes that (-20, 20),
    // giving (-10, 30).
    expectPoint(p->getLastPoint(), -10, 30, 1e-4f);
    Affine a;
    a.setTranslate(1, 1);
    p->transform(a);
    expectPoint(p->getFirstPoint(), 11, 11, 1e-4f);
    // The two sides of 10 were doubled to 20 each; rotation and translation keep the length.
    EXPECT_FLOAT_EQ(p->getLength(), 40.0f);
    delete p;
}

TEST(Path, DuplicateIsDeep) {
    Path* p = polyline({{0, 0}, {10, 0}}, true);
    p->setDirection(kPathDirectionHole);
    Path* d = p->duplicate();
    p->offset(Vec2(100, 0));
    EXPECT_TRUE(d->isClosed());
    EXPECT_EQ(d->getDirection(), kPathDirectionHole);
    EXPECT_EQ(d->getBbox(), Rect(0, 0, 10, 0));
    // Deleting the source before the copy's length is read would expose segments shared between
    // the two.
    delete p;
    EXPECT_FLOAT_EQ(d->getLength(), 10.0f);
    delete d;
}

TEST(Path, IntersectionsOfTwoPaths) {
    Path* a = polyline({{0, 0}, {10, 10}});
    Path* b = polyline({{0, 10}, {10, 0}});
    std::vector<Vec2> out;
    a->intersects(b, &out);
    ASSERT_EQ(out.size(), 1u);
    expectPoint(out[0], 5, 5);
    delete a;
    delete b;
}

TEST(Path, LineStrip) {
    Path* p = Path::lineStrip({{0, 0}, {3, 4}, {3, 0}});
    EXPECT_EQ(p->getSegments().size(), 2u);
    EXPECT_FALSE(p->isClosed());
    // The sides are 5 (a 3-4-5 triangle) and 4.
    EXPECT_FLOAT_EQ(p->getLength(), 9.0f);
    expectPoint(p->getLastPoint(), 3, 0);
    delete p;
    EXPECT_EQ(Path::lineStrip({}), nullptr);
}

TEST(Path, SmoothLineStripSmallInputs) {
    EXPECT_EQ(Path::smoothLineStrip({}, false, 1.0f), nullptr);
    Path* one = Path::smoothLineStrip({{1, 1}}, false, 1.0f);
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(one->getSegments().empty());
    delete one;
    Path* two = Path::smoothLineStrip({{0, 0}, {9, 0}}, false, 1.0f);
    ASSERT_EQ(two->getSegments().size(), 1u);
    Line* c = two->getSegments()[0];
    ASSERT_EQ(c->getOrder(), 3);
    // Two points give one cubic whose inner points sit a third of the chord from its ends, 9 / 3 =
    // 3.
    EXPECT_NEAR(c->point(1).distance(c->point(0)), 3.0f, 1e-5f);
    EXPECT_NEAR(c->point(2).distance(c->point(3)), 3.0f, 1e-5f);
    delete two;
}

TEST(Path, SmoothLineStripFitsACircle) {
    std::vector<Vec2> pts;
    const int n = 90;
    // The loop includes i = n, so the last of the 91 points comes back to the first up to
    // rounding, yet the path stays open.
    for (int i = 0; i <= n; ++i) {
        float a = 2.0f * static_cast<float>(M_PI) * i / n;
        pts.push_back(Vec2(200 + 100 * cosf(a), 200 + 100 * sinf(a)));
    }
    // The fit prints its reduction ratio to stdout, so the output is captured around the call and
    // checked at the end.
    testing::internal::CaptureStdout();
    Path* p = Path::smoothLineStrip(pts, false, 1.0f);
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->isClosed());
    expectPoint(p->getFirstPoint(), pts.front().x, pts.front().y, 0);
    expectPoint(p->getLastPoint(), pts.back().x, pts.back().y, 0);
    size_t curves = p->getSegments().size();
    EXPECT_GE(curves, 2u);
    EXPECT_LE(curves, 12u);
    for (Line* s : p->getSegments()) EXPECT_EQ(s->getOrder(), 3);
    // Every input point lies within 1 px of the fitted outline.
    for (const Vec2& q : pts) {
        // The smallest distance over the segments counts, since a point need only be near one
        // curve. The cast relies on the segments being Bezier curves.
        float best = 1e9f;
        for (Line* s : p->getSegments()) {
            float d = 0;
            static_cast<Bezier*>(s)->project(q, nullptr, &d);
            best = std::min(best, d);
        }
        EXPECT_LT(best, 1.0f);
    }
    size_t at = log.find("C++ CODE: smoothLineStrip优化比例:");
    ASSERT_NE(at, std::string::npos) << log;
    // at + 20 lies inside the word smoothLineStrip, which starts at at + 10, so the search skips
    // the first message and would find only a second one.
    EXPECT_EQ(log.find("smoothLineStrip", at + 20), std::string::npos);
    EXPECT_NE(log.find("[INFO]"), std::string::npos);
    delete p;
}

TEST(Path, SmoothLineStripClosedWrapsAround) {
    // Closed input starts at a copy of the last point, is closed and drops its
    // last fitted curve.
    std::vector<Vec2> pts;
    for (int i = 0; i < 40; ++i) {
        float a = 2.0f * static_cast<float>(M_PI) * i / 40;
        pts.push_back(Vec2(100 * cosf(a), 100 * sinf(a)));
    }
    Path* open = Path::smoothLineStrip(
        [&] {
            // The reference input spells the wrap out: last point, the 40 points, first point, 42
            // in all, fitted as an open strip.
            std::vector<Vec2> w{pts.back()};
            w.insert(w.end(), pts.begin(), pts.end());
            w.push_back(pts.front());
            return w;
        }(),
        false, 1.0f);
    Path* closed = Path::smoothLineStrip(pts, true, 1.0f);
    EXPECT_TRUE(closed->isClosed());
    expectPoint(closed->getFirstPoint(), pts.back().x, pts.back().y, 0);
    // Having more than two curves ensures that some remain after one is dropped and keeps the
    // unsigned subtraction below from wrapping.
    ASSERT_GT(open->getSegments().size(), 2u);
    EXPECT_EQ(closed->getSegments().size(), open->getSegments().size() - 1);
    delete open;
    delete closed;
}

}  // namespace
