/*
 * Builds shapes from mask JSON, drawing commands and ready-made outlines, then checks the paths,
 * segments, lengths and boxes that come out. Later tests move, copy and split such shapes and
 * check that the results stand apart from their source. Shapes from the JSON helper, the create
 * calls, duplicate and split are heap objects that the test deletes itself, while the command
 * tests keep theirs on the stack. Path and segment pointers are borrowed from a shape, so they are
 * read before it is deleted. Counts are mostly asserted before indexing, because a failed ASSERT
 * leaves the test at once.
 */
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/Line.h"
#include "shapes/Shape.h"

using namespace Quorvane::Core;

namespace {

// Compares each axis on its own, so the tolerance is per coordinate and not a distance. A mismatch
// is recorded without stopping the caller, and is reported at the lines in here rather than at the
// call.
void expectPoint(const Vec2& p, float x, float y, float tol = 1e-4f) {
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
}

// Returns a shape the caller must delete. The parsed document is a local that dies on return, so
// the result can be used only as far as the shape keeps its own values. A parse error marks the
// test failed but does not stop it.
Shape* fromJson(const char* text) {
    rapidjson::Document d;
    d.Parse(text);
    EXPECT_FALSE(d.HasParseError()) << text;
    Shape* s = new Shape();
    s->addPathFromJson(d);
    return s;
}

// The outer square has sides of 100 and the hole sides of 50, wound the opposite way round. The
// direction still comes from the "hole" flag, as the flags test below shows with one and the same
// outline.
const char* kSquareWithHole =
    "[ {\"lines\": [ [[0,0],[100,0]], [[100,0],[100,100]], [[100,100],[0,100]], [[0,100],[0,0]] ]},"
    "  {\"hole\": true, \"lines\": [ [[25,25],[25,75]], [[25,75],[75,75]], [[75,75],[75,25]],"
    "                               [[75,25],[25,25]] ]} ]";

TEST(Shape, MaskJsonSquareWithHole) {
    Shape* s = fromJson(kSquareWithHole);
    std::vector<Path*> paths = s->getPaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0]->getDirection(), kPathDirectionSolid);
    EXPECT_EQ(paths[1]->getDirection(), kPathDirectionHole);
    EXPECT_TRUE(paths[0]->isClosed());
    EXPECT_TRUE(paths[1]->isClosed());
    EXPECT_EQ(paths[0]->getSegments().size(), 4u);
    // Rect takes a corner and a size, not two corners. The hole lies inside the square and leaves
    // the box alone.
    EXPECT_EQ(s->getBbox(), Rect(0, 0, 100, 100));
    // The hole's outline counts towards the length: 4 * 100 + 4 * 50 = 600.
    EXPECT_FLOAT_EQ(s->getLength(), 600.0f);
    delete s;
}

// Runs one three-line outline under different flags. Without flags a path is closed and solid, and
// only a JSON true changes that: the number 1 and the string "yes" leave the defaults in place.
TEST(Shape, MaskJsonFlags) {
    struct Case {
        const char* flags;
        bool closed;
        Path2Direction dir;
    } cases[] = {
        {"", true, kPathDirectionSolid},
        {"\"open\": true,", false, kPathDirectionSolid},
        {"\"hole\": true,", true, kPathDirectionHole},
        {"\"hole\": 1, \"open\": \"yes\",", true, kPathDirectionSolid},  // not booleans
    };
    for (const Case& c : cases) {
        // The flags are pasted in front of "lines", which is why each non-empty entry in the table
        // ends with a comma.
        std::string text = std::string("[{") + c.flags +
                           "\"lines\": [[[0,0],[10,0]], [[10,0],[10,10]], [[10,10],[0,10]]]}]";
        Shape* s = fromJson(text.c_str());
        ASSERT_EQ(s->getPaths().size(), 1u) << text;
        Path* p = s->getPaths()[0];
        // Closing does not show up as a fourth segment; the count is 3 for open and closed paths
        // alike.
        EXPECT_EQ(p->getSegments().size(), 3u);
        EXPECT_EQ(p->isClosed(), c.closed) << text;
        EXPECT_EQ(p->getDirection(), c.dir) << text;
        delete s;
    }
}

TEST(Shape, MaskJsonSkipsMalformedPieces) {
    // A 3-point entry is skipped; the next entry continues from the previous end;
    // point 0 of later entries is not read; a curve entry has four points.
    Shape* s = fromJson(
        "[{\"lines\": [ \"x\", [[0,0],[10,0]], [[1,1],[2,2],[3,3]], [[99,99],[10,10]],"
        "              [[0,0],[10,20],[0,20],[0,10]] ]}]");
    ASSERT_EQ(s->getPaths().size(), 1u);
    const std::vector<Line*>& segs = s->getPaths()[0]->getSegments();
    ASSERT_EQ(segs.size(), 3u);
    // The entry written as (99,99) to (10,10) really runs from (10,0), where the last accepted
    // segment ended.
    expectPoint(segs[1]->startPoint(), 10, 0);
    expectPoint(segs[1]->lastPoint(), 10, 10);
    EXPECT_EQ(segs[2]->getOrder(), 3);
    expectPoint(segs[2]->point(1), 10, 20);
    expectPoint(segs[2]->lastPoint(), 0, 10);
    delete s;

    // Elements without usable lines add nothing and leave the previous path alone.
    s = fromJson(
        "[{\"open\": true, \"lines\": [[[0,0],[5,0]]]}, {\"hole\": true, \"lines\": []},"
        " {\"hole\": true}, {\"hole\": true, \"lines\": 3}, 7]");
    ASSERT_EQ(s->getPaths().size(), 1u);
    EXPECT_FALSE(s->getPaths()[0]->isClosed());
    // The later elements all say "hole": true, so a flag applied before the lines are checked
    // would show up here as a hole.
    EXPECT_EQ(s->getPaths()[0]->getDirection(), kPathDirectionSolid);
    delete s;

    // A frame value that is not an array adds nothing.
    s = fromJson("{\"lines\": [[[0,0],[5,0]]]}");
    EXPECT_TRUE(s->getPaths().empty());
    delete s;

    // Points that are not numbers skip their segment with an error.
    testing::internal::CaptureStdout();
    s = fromJson("[{\"lines\": [[[0,0],[\"a\",0]], [[0,0],[5,5]], [[5,5],[6]]]}]");
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(s->getPaths().size(), 1u);
    // Only the middle entry survives: the first has a string as a coordinate and the last has a
    // point with one number.
    ASSERT_EQ(s->getPaths()[0]->getSegments().size(), 1u);
    expectPoint(s->getPaths()[0]->getSegments()[0]->lastPoint(), 5, 5);
    EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
    delete s;
}

TEST(Shape, TwoElementsGiveTwoPaths) {
    Shape* s = fromJson(
        "[{\"lines\": [[[0,0],[5,0]]]}, {\"lines\": [[[5,0],[9,0]], [[9,0],[9,9]]]}]");
    ASSERT_EQ(s->getPaths().size(), 2u);
    // The second element starts exactly where the first ended, at (5,0), and still gets a path of
    // its own instead of extending the first.
    expectPoint(s->getPaths()[1]->getFirstPoint(), 5, 0);
    EXPECT_EQ(s->getPaths()[1]->getSegments().size(), 2u);
    delete s;
}

// Drawing commands act only while a path is open for them. The calls before moveTo are dropped,
// and closePath ends the path, so the line to (8,8) is dropped too and one segment remains.
TEST(Shape, CommandsNeedACurrentPath) {
    Shape s;
    EXPECT_TRUE(s.isDirty());
    s.lineTo(5, 5);
    s.bezierTo(1, 1, 2, 2, 3, 3);
    EXPECT_TRUE(s.getPaths().empty());
    s.moveTo(1, 1);
    s.lineTo(2, 2);
    s.closePath();
    s.lineTo(8, 8);
    ASSERT_EQ(s.getPaths().size(), 1u);
    EXPECT_EQ(s.getPaths()[0]->getSegments().size(), 1u);
    EXPECT_TRUE(s.getPaths()[0]->isClosed());
}

TEST(Shape, EmptyPathReachesTheOrigin) {
    Shape s;
    s.moveTo(50, 50);
    s.moveTo(60, 60);
    s.lineTo(70, 70);
    // The line alone would give a box from (60,60) to (70,70). The first moveTo left a path
    // without segments, which pulls the box to (0,0) and not to its own (50,50), yet adds nothing
    // to the length.
    EXPECT_EQ(s.getBbox(), Rect(0, 0, 70, 70));
    EXPECT_NEAR(s.getLength(), sqrtf(200.0f), 1e-4f);
}

TEST(Shape, AppendNullPathIsLogged) {
    Shape s;
    testing::internal::CaptureStdout();
    s.appendPath(nullptr);
    s.smoothLineStrip({}, false, 1.0f);
    // The capture spans both calls, so the [INFO] check does not tell which of them logged.
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(s.getPaths().empty());
    EXPECT_NE(log.find("[INFO]"), std::string::npos);
    EXPECT_NE(log.find("path is nullptr"), std::string::npos) << log;
}

TEST(Shape, RoundRectangles) {
    Shape* s = Shape::createRoundRect(0, 0, 100, 50, 80, kRoundRectAll);
    ASSERT_EQ(s->getPaths().size(), 1u);
    Path* p = s->getPaths()[0];
    // Radii clamped to 50 and 25.
    expectPoint(p->getFirstPoint(), 50, 0);
    const std::vector<Line*>& segs = p->getSegments();
    // Each rounded corner adds one segment to the three of a plain rectangle: 3 + 4 = 7 here, and
    // 3 + 1 = 4 for the single corner below.
    ASSERT_EQ(segs.size(), 7u);
    expectPoint(segs[0]->lastPoint(), 0, 25);
    EXPECT_EQ(s->getBbox(), Rect(0, 0, 100, 50));
    EXPECT_TRUE(p->isClosed());
    delete s;

    // A tiny radius, no chosen corners and a plain rectangle must all give the same three lines,
    // down the x = 0 side first. The fourth side, back to (0,0), is not stored as a segment.
    for (auto made : {Shape::createRoundRect(0, 0, 100, 50, 0.05f, kRoundRectAll),
                      Shape::createRoundRect(0, 0, 100, 50, 10, kRoundRectNone),
                      Shape::createRect(0, 0, 100, 50)}) {
        Path* q = made->getPaths()[0];
        ASSERT_EQ(q->getSegments().size(), 3u);
        expectPoint(q->getFirstPoint(), 0, 0);
        expectPoint(q->getSegments()[0]->lastPoint(), 0, 50);
        expectPoint(q->getSegments()[1]->lastPoint(), 100, 50);
        expectPoint(q->getSegments()[2]->lastPoint(), 100, 0);
        for (Line* l : q->getSegments()) EXPECT_EQ(l->getOrder(), 1);
        delete made;
    }

    // Only the bottom-right corner rounded.
    s = Shape::createRoundRect(0, 0, 40, 40, 10, kRoundRectBottomRight);
    const std::vector<Line*>& br = s->getPaths()[0]->getSegments();
    ASSERT_EQ(br.size(), 4u);
    EXPECT_EQ(br[2]->getOrder(), 3);
    // The side along y = 40 stops 10 short of the corner (40,40), and the curve rejoins the next
    // side 10 past it.
    expectPoint(br[2]->startPoint(), 30, 40);
    expectPoint(br[2]->lastPoint(), 40, 30);
    delete s;
}

// The last argument picks the way round. From angle 0 to a quarter turn, 2 takes the short way in
// one segment, and 1 goes the other way in three.
TEST(Shape, Arcs) {
    Shape* s = Shape::createArc(0, 0, 10, 0, static_cast<float>(M_PI / 2), 2);
    Path* p = s->getPaths()[0];
    ASSERT_EQ(p->getSegments().size(), 1u);
    expectPoint(p->getFirstPoint(), 10, 0);
    expectPoint(p->getLastPoint(), 0, 10);
    expectPoint(p->getSegments()[0]->get(0.5f), 10 * cosf(M_PI / 4), 10 * sinf(M_PI / 4), 0.01f);
    delete s;

    s = Shape::createArc(0, 0, 10, 0, static_cast<float>(M_PI / 2), 1);
    p = s->getPaths()[0];
    ASSERT_EQ(p->getSegments().size(), 3u);
    expectPoint(p->getLastPoint(), 0, 10);
    // The long way round passes through (0, -10).
    expectPoint(p->getSegments()[0]->lastPoint(), 0, -10, 1e-3f);
    // Three quarters of the circumference: 0.75 * 2 * pi * 10 = 47.12.
    EXPECT_NEAR(p->getLength(), 10 * 1.5f * static_cast<float>(M_PI), 0.05f);
    delete s;
}

TEST(Shape, ArcToCornersAndDegenerateCases) {
    Shape s;
    s.arcTo(1, 1, 2, 2, 3);  // no current path
    EXPECT_TRUE(s.getPaths().empty());
    s.moveTo(0, 0);
    // No circle touches both edges when the three points lie on one line, so the path stops at
    // (10,10) and does not go on to (20,20).
    s.arcTo(10, 10, 20, 20, 5);  // collinear: a straight line to the corner
    const std::vector<Line*>& segs = s.getPaths()[0]->getSegments();
    ASSERT_EQ(segs.size(), 1u);
    expectPoint(segs[0]->lastPoint(), 10, 10);

    // Rounded right-angle corners turning either way: the arc is tangent to
    // both edges and keeps the radius about the centre inside the corner.
    struct Case {
        // The second edge's end, the expected centre and the expected end of the arc. At a right
        // angle the arc starts and ends one radius from the corner: 10 - 4 = 6 gives (6,0), and 4
        // along the second edge gives (10,4).
        float x2, y2, cx, cy, ex, ey;
    } cases[] = {
        {10, 10, 6, 4, 10, 4},
        {10, -10, 6, -4, 10, -4},
    };
    for (const Case& c : cases) {
        Shape r;
        r.moveTo(0, 0);
        r.arcTo(10, 0, c.x2, c.y2, 4);
        Path* p = r.getPaths()[0];
        ASSERT_GE(p->getSegments().size(), 2u);
        expectPoint(p->getSegments()[0]->lastPoint(), 6, 0, 1e-3f);
        expectPoint(p->getLastPoint(), c.ex, c.ey, 1e-3f);
        // The first segment is the straight run up to the tangent point, so the arc is read from
        // the back.
        Line* arc = p->getSegments().back();
        for (float t : {0.25f, 0.5f, 0.75f}) {
            EXPECT_NEAR(arc->get(t).distance(Vec2(c.cx, c.cy)), 4.0f, 0.01f) << c.y2;
        }
    }
}

TEST(Shape, EllipseAndCircle) {
    Shape* c = Shape::createCircle(50, 50, 20);
    EXPECT_NEAR(c->getLength(), 2 * M_PI * 20, 0.05);
    EXPECT_EQ(c->getBbox(), Rect(30, 30, 40, 40));
    delete c;
    Shape* e = Shape::createEllipse(Vec2(0, 0), 30, 10);
    EXPECT_EQ(e->getBbox(), Rect(-30, -10, 60, 20));
    ASSERT_EQ(e->getPaths()[0]->getSegments().size(), 4u);
    expectPoint(e->getPaths()[0]->getFirstPoint(), -30, 0);
    delete e;
}

// Each step works on the result of the one before, so the order matters: scaling 10 by 20 gives 20
// by 60, the shift moves the corner to (5,-5), and the quarter turn swaps width and height.
TEST(Shape, TransformsAndDirections) {
    Shape* s = Shape::createRect(0, 0, 10, 20);
    s->scale(2, 3);
    EXPECT_EQ(s->getBbox(), Rect(0, 0, 20, 60));
    s->translate(5, -5);
    EXPECT_EQ(s->getBbox(), Rect(5, -5, 20, 60));
    s->rotate(90);
    Rect b = s->getBbox();
    EXPECT_NEAR(b.getSize().x, 60, 1e-3f);
    EXPECT_NEAR(b.getSize().y, 20, 1e-3f);
    Mat4 m;
    m.setWithAffine(Affine(1, 0, 0, 1, 100, 0));
    float left = s->getBbox().getLeft();
    s->applyMatrix(&m);
    EXPECT_NEAR(s->getBbox().getLeft(), left + 100, 1e-3f);

    EXPECT_EQ(s->getBackPathDirection(), kPathDirectionSolid);
    s->setBackPathDirection(kPathDirectionHole);
    EXPECT_EQ(s->getPaths()[0]->getDirection(), kPathDirectionHole);
    s->setPathDirection(kPathDirectionSolid, 0);
    // Index 5 is past the single path, so the call changes nothing and path 0 stays solid.
    s->setPathDirection(kPathDirectionHole, 5);
    EXPECT_EQ(s->getPaths()[0]->getDirection(), kPathDirectionSolid);
    Shape empty;
    EXPECT_EQ(empty.getBackPathDirection(), kPathDirectionSolid);
    delete s;
}

TEST(Shape, DuplicateCopyAndSplit) {
    Shape* s = fromJson(
        "[{\"open\": true, \"lines\": [[[0,0],[10,0]]]}, {\"open\": true, \"lines\": [[[0,5],[10,5]]]}]");
    // Split fractions are shares of the total length, here 10 + 10 = 20. At 0.5 the cut falls
    // between the paths, and neither half gets an empty leftover.
    auto halves = s->split(0.5f);
    ASSERT_EQ(halves.first->getPaths().size(), 1u);
    ASSERT_EQ(halves.second->getPaths().size(), 1u);
    EXPECT_FLOAT_EQ(halves.first->getLength(), 10.0f);
    EXPECT_FLOAT_EQ(halves.second->getLength(), 10.0f);
    delete halves.first;
    delete halves.second;

    auto quarter = s->split(0.25f);
    EXPECT_FLOAT_EQ(quarter.first->getLength(), 5.0f);
    EXPECT_FLOAT_EQ(quarter.second->getLength(), 15.0f);
    // The first 5 units are cut off, leaving 5 of the first path and all 10 of the second.
    EXPECT_EQ(quarter.second->getPaths().size(), 2u);
    delete quarter.first;
    delete quarter.second;

    // The two-fraction form returns only the middle, from 5 to 15 along the shape, and like the
    // other form leaves the source usable.
    Shape* mid = s->split(0.25f, 0.75f);
    EXPECT_NEAR(mid->getLength(), 10.0f, 1e-4f);
    delete mid;

    Shape* d = s->duplicate();
    Shape c;
    c.copy(s);
    // Deleting the source first shows that both the duplicate and the copy hold their own paths.
    delete s;
    EXPECT_EQ(d->getPaths().size(), 2u);
    EXPECT_FLOAT_EQ(d->getLength(), 20.0f);
    EXPECT_EQ(c.getBbox(), Rect(0, 0, 10, 5));
    delete d;
}

// Paths of no length take no share of the shape: a split passes over them and
// a shape made only of them stays whole in its first part.
TEST(Shape, SplitOverPathsOfNoLength) {
    Shape* s = fromJson("[{\"open\": true, \"lines\": [[[0,0],[10,0]]]},"
                        " {\"open\": true, \"lines\": [[[3,3],[3,3]]]},"
                        " {\"open\": true, \"lines\": [[[0,5],[10,5]]]}]");
    auto parts = s->split(0.75f);
    // The cut is at 0.75 * 20 = 15: all of the first path, the point at no cost, then half of the
    // last path, which makes three paths.
    EXPECT_EQ(parts.first->getPaths().size(), 3u);
    EXPECT_FLOAT_EQ(parts.first->getLength(), 15.0f);
    EXPECT_FLOAT_EQ(parts.second->getLength(), 5.0f);
    delete parts.first;
    delete parts.second;
    delete s;

    Shape* point = fromJson("[{\"open\": true, \"lines\": [[[3,3],[3,3]]]}]");
    parts = point->split(0.5f);
    EXPECT_EQ(parts.first->getPaths().size(), 1u);
    EXPECT_EQ(parts.first->getLength(), 0.0f);
    EXPECT_TRUE(parts.second->getPaths().empty());
    delete parts.first;
    delete parts.second;
    Shape* middle = point->split(0.25f, 0.75f);
    // With a total length of zero the shares must not become NaN, which would fail this
    // comparison.
    EXPECT_EQ(middle->getLength(), 0.0f);
    delete middle;
    delete point;
}

// The result is the squared distance: 3 * 3 = 9 beside the segment. Past either end it is measured
// to the nearer endpoint, 3 * 3 + 4 * 4 = 25, and a segment of no length counts as a point.
TEST(Shape, DistanceToSegment) {
    EXPECT_FLOAT_EQ(DeDistPtSegS(5, 3, 0, 0, 10, 0), 9.0f);
    EXPECT_FLOAT_EQ(DeDistPtSegS(-3, 4, 0, 0, 10, 0), 25.0f);
    EXPECT_FLOAT_EQ(DeDistPtSegS(13, 4, 0, 0, 10, 0), 25.0f);
    EXPECT_FLOAT_EQ(DeDistPtSegS(1, 1, 0, 0, 0, 0), 2.0f);
}

}  // namespace
