#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "shapes/FlattenShape.h"
#include "shapes/Shape.h"

using namespace Quorvane::Core;

namespace {

const float kCircle = 0.5522848f;

struct Flat {
    FlattenShape f;
    std::vector<PathFlattenPoint>& pts() { return *f.getPoints(); }
    std::vector<PathCache>& paths() { return *f.getPaths(); }
    Vec2 at(const PathCache& p, int i) {
        const PathFlattenPoint& q = pts()[p.first + i];
        return Vec2(q.x, q.y);
    }
};

Shape* square(bool clockwiseOnScreen, bool hole = false) {
    Shape* s = new Shape();
    s->moveTo(0, 0);
    if (clockwiseOnScreen) {
        s->lineTo(10, 0);
        s->lineTo(10, 10);
        s->lineTo(0, 10);
    } else {
        s->lineTo(0, 10);
        s->lineTo(10, 10);
        s->lineTo(10, 0);
    }
    s->lineTo(0, 0);
    if (hole) s->setBackPathDirection(kPathDirectionHole);
    return s;
}

TEST(FlattenShape, ClosedSquareDropsTheRepeatedStart) {
    for (bool cw : {true, false}) {
        Shape* s = square(cw);
        Flat fl;
        fl.f.flatten(s, 1.0f);
        EXPECT_EQ(fl.pts().size(), 5u);
        ASSERT_EQ(fl.paths().size(), 1u);
        const PathCache& p = fl.paths()[0];
        EXPECT_EQ(p.count, 4);
        EXPECT_TRUE(p.closed);
        EXPECT_EQ(p.winding, 1);
        // Solid outlines end counter-clockwise on screen (area >= 0).
        EXPECT_FLOAT_EQ(fl.f.polyAreaS(p.first, p.count), 100.0f);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(fl.pts()[i].flags & kPointCorner);
        delete s;
    }
    // The clockwise square is reversed, the other order kept.
    Shape* cw = square(true);
    Flat a;
    EXPECT_FLOAT_EQ([&] {
        a.f.addPath();
        for (Vec2 v : {Vec2(0, 0), Vec2(10, 0), Vec2(10, 10), Vec2(0, 10)}) a.f.addPoint(v, 0);
        return a.f.polyAreaS(0, 4);
    }(), -100.0f);
    Flat b;
    b.f.flatten(cw, 1.0f);
    // Swapped end for end: (0, 10), (10, 10), (10, 0), (0, 0).
    EXPECT_EQ(b.at(b.paths()[0], 0), Vec2(0, 10));
    EXPECT_EQ(b.at(b.paths()[0], 1), Vec2(10, 10));
    EXPECT_EQ(b.at(b.paths()[0], 3), Vec2(0, 0));
    delete cw;
}

// Filled even-odd, what an outline bounds follows from how many others hold
// it, not from its direction or its "hole" mark: inside an odd number it is a
// hole (area <= 0), otherwise solid (area >= 0).
TEST(FlattenShape, OutlinesInsideAnOddNumberOfOthersAreHolesWhateverTheirDirectionOrMark) {
    // Squares of sides 60, 40 and 20 about one centre.
    const auto addSquare = [](Shape& s, float from, float to, bool clockwiseOnScreen, bool hole) {
        s.moveTo(from, from);
        if (clockwiseOnScreen) {
            s.lineTo(to, from);
            s.lineTo(to, to);
            s.lineTo(from, to);
        } else {
            s.lineTo(from, to);
            s.lineTo(to, to);
            s.lineTo(to, from);
        }
        s.lineTo(from, from);
        if (hole) s.setBackPathDirection(kPathDirectionHole);
    };
    const struct {
        int nested;  // squares, outermost first
        std::vector<int> want;
    } kCases[] = {
        {1, {kPathDirectionSolid}},
        {2, {kPathDirectionSolid, kPathDirectionHole}},
        {3, {kPathDirectionSolid, kPathDirectionHole, kPathDirectionSolid}},
    };
    for (const auto& c : kCases)
        for (bool cw : {true, false})
            for (bool marked : {true, false}) {
                SCOPED_TRACE(std::to_string(c.nested) + (cw ? " clockwise" : " counter-clockwise") +
                             (marked ? ", marked holes" : ", unmarked"));
                Shape s;
                for (int i = 0; i < c.nested; ++i) addSquare(s, 10.0f * i, 60.0f - 10.0f * i, cw, marked);
                Flat fl;
                fl.f.flatten(&s, 1.0f);
                ASSERT_EQ(fl.paths().size(), static_cast<size_t>(c.nested));
                for (int i = 0; i < c.nested; ++i) {
                    const PathCache& p = fl.paths()[i];
                    EXPECT_EQ(p.winding, c.want[i]) << "square " << i;
                    const float area = fl.f.polyAreaS(p.first, p.count);
                    if (c.want[i] == kPathDirectionHole)
                        EXPECT_LT(area, 0.0f) << "square " << i;
                    else
                        EXPECT_GT(area, 0.0f) << "square " << i;
                }
            }
    // A lone outline marked as a hole through mask JSON bounds what it holds.
    rapidjson::Document d;
    d.Parse("[{\"hole\": true, \"lines\": [[[0,0],[0,10]], [[0,10],[10,10]], [[10,10],[10,0]]]}]");
    Shape s;
    s.addPathFromJson(d);
    Flat fl;
    fl.f.flatten(&s, 1.0f);
    ASSERT_EQ(fl.paths().size(), 1u);
    EXPECT_GE(fl.f.polyAreaS(fl.paths()[0].first, fl.paths()[0].count), 0.0f);
    EXPECT_TRUE(fl.paths()[0].closed);
}

// For a fill, outlines that cross or touch become outlines that do not, with
// the same even-odd area: solid ones wound counter-clockwise on screen, holes
// the other way. Outlines that meet nowhere are kept as flatten gives them.
TEST(FlattenShape, FillOutlinesThatCrossAreResolvedIntoOnesThatDoNot) {
    using Points = std::vector<Vec2>;
    const auto square = [](float x, float y, float side) {
        return Points{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    };
    const struct {
        const char* name;
        std::vector<Points> outlines;
        float shown;  // even-odd area
        bool resolved;
        int loops = -1;  // outlines after resolving, when given
    } kCases[] = {
        {"two squares crossing", {square(0, 0, 36), square(16, 16, 36)}, 2 * 36 * 36 - 2 * 20 * 20, true},
        {"a square crossing a nested pair", {square(0, 0, 40), square(10, 10, 20), square(20, 20, 30)},
         // the areas, less twice each pair's overlap, plus four times the three's
         40 * 40 + 20 * 20 + 30 * 30 - 2 * (20 * 20 + 20 * 20 + 10 * 10) + 4 * 10 * 10, true},
        {"a bow tie", {Points{{0, 0}, {10, 10}, {10, 0}, {0, 10}}}, 50, true},
        {"squares meeting at a corner", {square(0, 0, 10), square(10, 10, 10)}, 200, true},
        // Shared and overlapping edges bound nothing: what is left is one
        // outline around the union, or none.
        {"triangles sharing a sloped edge", {Points{{0, 0}, {30, 40}, {-40, 30}}, Points{{0, 0}, {30, 40}, {40, -30}}},
         2500, true, 1},
        {"a square drawn twice", {square(0, 0, 10), square(0, 0, 10)}, 0, true, 0},
        {"a square drawn three times", {square(0, 0, 10), square(0, 0, 10), square(0, 0, 10)}, 100, true, 1},
        {"a square in another sharing three edges", {square(0, 0, 40), Points{{0, 0}, {30, 0}, {30, 40}, {0, 40}}},
         400, true, 1},
        {"squares side by side, one edge shared in part", {square(0, 0, 20), square(20, 5, 10)}, 500, true, 1},
        {"nested squares", {square(0, 0, 60), square(10, 10, 40), square(20, 20, 20)}, 3600 - 1600 + 400, false},
        {"apart", {square(0, 0, 10), square(20, 0, 10)}, 200, false},
    };
    for (const auto& c : kCases)
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reversed ? ", second outline reversed" : ""));
            Shape s;
            for (size_t i = 0; i < c.outlines.size(); ++i) {
                Points outline = c.outlines[i];
                if (reversed && i == 1) std::reverse(outline.begin(), outline.end());
                s.moveTo(outline[0].x, outline[0].y);
                for (size_t k = 1; k < outline.size(); ++k) s.lineTo(outline[k].x, outline[k].y);
                s.lineTo(outline[0].x, outline[0].y);
            }
            Flat fill, plain;
            fill.f.flattenFill(&s, 1.0f);
            plain.f.flatten(&s, 1.0f);
            float area = 0.0f;
            for (const PathCache& p : fill.paths()) {
                EXPECT_TRUE(p.closed);
                const float a = fill.f.polyAreaS(p.first, p.count);
                EXPECT_EQ(p.winding, a > 0.0f ? kPathDirectionSolid : kPathDirectionHole) << "area " << a;
                area += a;
            }
            EXPECT_NEAR(area, c.shown, 1e-3f);
            if (c.loops >= 0) {
                EXPECT_EQ(fill.paths().size(), static_cast<size_t>(c.loops));
            }
            if (c.resolved) continue;
            ASSERT_EQ(fill.pts().size(), plain.pts().size());
            for (size_t i = 0; i < plain.pts().size(); ++i) {
                EXPECT_EQ(fill.pts()[i].x, plain.pts()[i].x);
                EXPECT_EQ(fill.pts()[i].y, plain.pts()[i].y);
                EXPECT_EQ(fill.pts()[i].flags, plain.pts()[i].flags);
            }
            ASSERT_EQ(fill.paths().size(), plain.paths().size());
            for (size_t i = 0; i < plain.paths().size(); ++i) {
                EXPECT_EQ(fill.paths()[i].first, plain.paths()[i].first);
                EXPECT_EQ(fill.paths()[i].count, plain.paths()[i].count);
                EXPECT_EQ(fill.paths()[i].winding, plain.paths()[i].winding);
            }
        }
}

// Outlines the resolver gives up on (here: no round of splitting allowed)
// are kept as given and wound by nesting among all: the even-odd area stays
// whole and the count says how many were kept.
TEST(FlattenShape, FillOutlinesThatCannotBeResolvedAreKeptAsGiven) {
    Shape s;
    const auto square = [&s](float x, float y, float side) {
        s.moveTo(x, y);
        s.lineTo(x + side, y);
        s.lineTo(x + side, y + side);
        s.lineTo(x, y + side);
        s.lineTo(x, y);
    };
    square(0, 0, 36);     // crosses the next: needs splitting
    square(16, 16, 36);
    square(100, 0, 40);   // shares an edge with the next: no splitting
    square(140, 0, 40);
    Flat fill;
    fill.f.setSplitRounds(0);
    fill.f.flattenFill(&s, 1.0f);
    EXPECT_EQ(fill.f.unresolvedOutlines(), 2u);
    ASSERT_EQ(fill.paths().size(), 3u);  // the pair merged into one, then the two kept
    float area = 0.0f;
    for (const PathCache& p : fill.paths()) {
        const float a = fill.f.polyAreaS(p.first, p.count);
        EXPECT_EQ(p.winding, a > 0.0f ? kPathDirectionSolid : kPathDirectionHole) << "area " << a;
        EXPECT_EQ(p.count, 4);
        area += std::fabs(a);
    }
    // The kept squares are drawn even-odd by the fill: their own areas here.
    EXPECT_NEAR(area, 80 * 40 + 2 * 36 * 36, 1e-3f);
    fill.f.clear();
    EXPECT_EQ(fill.f.unresolvedOutlines(), 0u);
}

TEST(FlattenShape, CurvesSubdivideWithinTolerance) {
    // Control points on the chord: only the end point.
    Shape line;
    line.moveTo(0, 0);
    line.bezierTo(3, 0, 7, 0, 10, 0);
    Flat a;
    a.f.flatten(&line, 1.0f);
    EXPECT_EQ(a.pts().size(), 2u);

    // Quarter circle of radius 100: the polyline stays within 0.5 px of the arc.
    Shape arc;
    arc.moveTo(100, 0);
    arc.bezierTo(100, 100 * kCircle, 100 * kCircle, 100, 0, 100);
    Flat b;
    b.f.flatten(&arc, 1.0f);
    const std::vector<PathFlattenPoint>& pts = b.pts();
    ASSERT_GT(pts.size(), 4u);
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        for (float t : {0.0f, 0.25f, 0.5f, 0.75f}) {
            float x = pts[i].x + (pts[i + 1].x - pts[i].x) * t;
            float y = pts[i].y + (pts[i + 1].y - pts[i].y) * t;
            EXPECT_LT(fabsf(sqrtf(x * x + y * y) - 100.0f), 0.5f);
        }
    }
    // Only the segment's ends are corners.
    EXPECT_TRUE(pts.front().flags & kPointCorner);
    EXPECT_TRUE(pts.back().flags & kPointCorner);
    for (size_t i = 1; i + 1 < pts.size(); ++i) EXPECT_EQ(pts[i].flags, 0);
    // A larger scale means a coarser tolerance.
    Flat c;
    c.f.flatten(&arc, 8.0f);
    EXPECT_LT(c.pts().size(), pts.size());

    // A quadratic piece flattens too.
    Flat q;
    q.f.addPath();
    q.f.addPoint(Vec2(0, 0), kPointCorner);
    q.f.tesselateBezierS(Vec2(0, 0), Vec2(50, 100), Vec2(100, 0), 0, kPointCorner, 1.0f);
    EXPECT_GT(q.pts().size(), 3u);
    EXPECT_EQ(q.pts().back().x, 100.0f);
}

TEST(FlattenShape, DegenerateCubicAddsNothingAfterTheDepthLimit) {
    Shape s;
    s.moveTo(5, 5);
    s.bezierTo(5, 5, 5, 5, 5, 5);
    Flat fl;
    fl.f.flatten(&s, 1.0f);
    // Only the start point: one-point path, closed with count 0 after the pass.
    EXPECT_EQ(fl.pts().size(), 1u);
    ASSERT_EQ(fl.paths().size(), 1u);
    EXPECT_EQ(fl.paths()[0].count, 0);
    EXPECT_TRUE(fl.paths()[0].closed);
}

TEST(FlattenShape, MergingPoints) {
    // A zero-length addition adds no point but ORs its flags in.
    Flat fl;
    fl.f.addPath();
    fl.f.addPoint(Vec2(1, 1), 0);
    fl.f.addPoint(Vec2(1, 1.0000001f), kPointCorner);
    ASSERT_EQ(fl.pts().size(), 1u);
    EXPECT_EQ(fl.pts()[0].flags, kPointCorner);
    EXPECT_EQ(fl.paths()[0].count, 1);

    // The second path starts where the first ended: it keeps its first point.
    Shape s;
    s.moveTo(0, 0);
    s.lineTo(10, 0);
    s.lineTo(10, 10);
    s.moveTo(10, 10);
    s.lineTo(20, 10);
    s.lineTo(20, 20);
    Flat two;
    two.f.flatten(&s, 1.0f);
    ASSERT_EQ(two.paths().size(), 2u);
    EXPECT_EQ(two.pts().size(), 6u);
    EXPECT_EQ(two.paths()[1].first, 3);
    EXPECT_EQ(two.paths()[1].count, 3);
    bool keepsItsStart = false;  // wherever winding puts it
    for (int i = 0; i < two.paths()[1].count; ++i) keepsItsStart = keepsItsStart || two.at(two.paths()[1], i) == Vec2(10, 10);
    EXPECT_TRUE(keepsItsStart);
}

TEST(FlattenShape, EmptyAndFullyMergedPathsGetNoRecord) {
    Shape s;
    s.moveTo(0, 0);
    s.lineTo(10, 0);
    s.moveTo(3, 3);  // no segment: no record
    s.moveTo(10, 0);
    s.lineTo(10, 0);  // every point merges into the previous path's end
    s.moveTo(0, 5);
    s.lineTo(0, 9);
    s.lineTo(4, 9);
    Flat fl;
    fl.f.flatten(&s, 1.0f);
    ASSERT_EQ(fl.paths().size(), 2u);
    for (const PathCache& p : fl.paths()) {
        EXPECT_GT(p.count, 0);
        EXPECT_LE(p.first + p.count, static_cast<int>(fl.pts().size()));
    }
    EXPECT_EQ(fl.at(fl.paths()[1], 0), Vec2(0, 5));

    // The all-merged path last in the shape.
    Shape t;
    t.moveTo(0, 0);
    t.lineTo(10, 0);
    t.moveTo(10, 0);
    t.lineTo(10, 0);
    Flat f2;
    f2.f.flatten(&t, 1.0f);
    EXPECT_EQ(f2.paths().size(), 1u);

    Shape none;
    Flat f3;
    f3.f.flatten(&none, 1.0f);
    EXPECT_TRUE(f3.paths().empty());
    EXPECT_TRUE(f3.pts().empty());
}

TEST(FlattenShape, OpenPathsAndClearing) {
    Shape s;
    s.moveTo(0, 0);
    s.lineTo(10, 0);
    s.lineTo(10, 10);
    Flat fl;
    fl.f.flatten(&s, 1.0f);
    ASSERT_EQ(fl.paths().size(), 1u);
    EXPECT_FALSE(fl.paths()[0].closed);
    EXPECT_EQ(fl.paths()[0].count, 3);
    // Open paths are brought to the solid winding too.
    EXPECT_GE(fl.f.polyAreaS(0, 3), 0.0f);
    // The flattener appends until cleared.
    fl.f.flatten(&s, 1.0f);
    EXPECT_EQ(fl.paths().size(), 2u);
    fl.f.clear();
    EXPECT_TRUE(fl.paths().empty());
    EXPECT_TRUE(fl.pts().empty());
}

}  // namespace
