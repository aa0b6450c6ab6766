/*
 * Checks straight segments, quadratic and cubic curves and the numeric helpers beneath them.
 * Expected values come from hand calculation, from dense sampling of the same curve, or from
 * evaluating a reported parameter and measuring how far apart the points are. Two conventions run
 * through the tests: a piece cut from a segment remembers which parameter range of the original it
 * covers, and curve intersections are reported as pairs of parameters, not as positions. Segments
 * handed out as pointers by splitting, reducing, fitting or duplicating are deleted by the test
 * that asked for them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "foundation/Bezier.h"
#include "foundation/BezierUtil.h"
#include "foundation/Line.h"

using namespace Quorvane::Core;

namespace {

// The usual handle length, as a fraction of the radius, for approximating a quarter circle with
// one cubic: 4/3 * (sqrt(2) - 1).
const float kCircle = 0.5522848f;

void expectPoint(const Vec2& p, float x, float y, float tol = 1e-5f) {
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
}

// Quarter circle of radius 100 about the origin, from (100, 0) to (0, 100).
Bezier quarterCircle() {
    return Bezier(Vec2(100, 0), Vec2(100, 100 * kCircle), Vec2(100 * kCircle, 100), Vec2(0, 100));
}

// Crosses itself where 7t^2 - 7t + 1 = 0 (x(t) = x(1 - t), y symmetric).
Bezier loopedCubic() { return Bezier(Vec2(0, 0), Vec2(150, 100), Vec2(-50, 100), Vec2(100, 0)); }

// ---------------------------------------------------------------- CacheableObject / Line

TEST(Line, CacheIsLazyAndClearedOnlyAfterComputing) {
    // Runs from the larger coordinates to the smaller, so the box has to sort them to come out as
    // origin (0, 0) and size 3 x 4.
    Line l(Vec2(3, 4), Vec2(0, 0));
    EXPECT_TRUE(l.isDirty());
    Rect b = l.getBbox();
    EXPECT_FALSE(l.isDirty());
    EXPECT_EQ(b, Rect(0, 0, 3, 4));
    EXPECT_FLOAT_EQ(l.length(), 5.0f);
    // A clean object runs nothing and reports false.
    EXPECT_FALSE(l.updateCache());
    l.markDirty();
    EXPECT_TRUE(l.updateCache());
}

TEST(Line, NeutralEditsKeepTheDirtyFlag) {
    Line l(Vec2(0, 0), Vec2(1, 1));
    // Asking for the box computes the cache and clears the flag, so an edit that marks the line
    // dirty without need would show below.
    l.getBbox();
    l.offset(Vec2(0, 0));
    l.rotate(Vec2(5, 5), 0.0f);
    l.scale(1.0f);
    EXPECT_FALSE(l.isDirty());
    l.scale(2.0f);
    EXPECT_TRUE(l.isDirty());
    // Scaling is about the origin, so (1, 1) moves to (2, 2).
    expectPoint(l.lastPoint(), 2, 2, 0.0f);
}

TEST(Line, EvaluationExactEndsAndExtrapolation) {
    Line l(Vec2(0.1f, 0.7f), Vec2(10.3f, -2.9f));
    // Compared exactly: the ends must be the stored points, because computing them as a + (b - a)
    // * t can miss the end point by a rounding error.
    EXPECT_EQ(l.get(0).x, 0.1f);
    EXPECT_EQ(l.get(1).y, -2.9f);
    expectPoint(l.get(0.5f), 5.2f, -1.1f);
    Line m(Vec2(0, 0), Vec2(2, 4));
    expectPoint(m.get(2.0f), 4, 8);
}

TEST(Line, GetTForXIsSmoothstepEased) {
    struct Case {
        Vec2 a, b;
        // The position f of x between the ends is eased to f * f * (3 - 2f): x = 2.5 of 10 gives
        // 0.0625 * 2.5 = 0.15625. On the reversed line the same x is at f = 0.75 and gives
        // 0.84375. An x left of the line yields the marker -1 and one right of it 2, whichever way
        // the line runs.
        float x, want;
    } cases[] = {
        {{0, 0}, {10, 0}, 5.0f, 0.5f},      {{0, 0}, {10, 0}, 2.5f, 0.15625f},
        {{0, 0}, {10, 0}, -1.0f, -1.0f},    {{0, 0}, {10, 0}, 11.0f, 2.0f},
        {{10, 0}, {0, 0}, 2.5f, 0.84375f},  {{10, 0}, {0, 0}, -1.0f, -1.0f},
        {{10, 0}, {0, 0}, 11.0f, 2.0f},
    };
    for (const Case& c : cases) {
        Line l(c.a, c.b);
        EXPECT_FLOAT_EQ(l.getTForX(c.x, 0), c.want) << c.x;
    }
    Line vertical(Vec2(3, 0), Vec2(3, 10));
    // A vertical line has no extent in x, so the position becomes 0 / 0. Callers have to expect
    // NaN from such a line.
    EXPECT_TRUE(std::isnan(vertical.getTForX(3.0f, 0)));
}

TEST(Line, SegmentIntersections) {
    std::vector<Vec2> out;
    Line a(Vec2(0, 0), Vec2(2, 2));
    Line b(Vec2(0, 2), Vec2(2, 0));
    a.intersects(&b, &out);
    ASSERT_EQ(out.size(), 1u);
    expectPoint(out[0], 1, 1);

    Line touching(Vec2(2, 2), Vec2(4, 0));  // meets a at its end point
    a.intersects(&touching, &out);
    // Results are appended, so the first crossing is still at index 0. Two lines report the
    // position where they meet, unlike the parameter pairs of the curve tests.
    ASSERT_EQ(out.size(), 2u);
    expectPoint(out[1], 2, 2);

    Line collinear(Vec2(1, 1), Vec2(3, 3));
    a.intersects(&collinear, &out);
    // Overlapping collinear lines share countless points and none is reported, so the count stays
    // at 2.
    EXPECT_EQ(out.size(), 2u);
}

TEST(Line, SplitMapsTheParameterInterval) {
    Line l(Vec2(0, 0), Vec2(8, 0));
    // The line now stands for the range 0.5 to 1 of some longer original. A cut at 0.25 of it maps
    // to 0.5 + 0.25 * 0.5 = 0.625, while the position is still taken on the line itself: 0.25 * 8
    // = 2.
    l.setT1(0.5f);
    auto pieces = l.split(0.25f);
    EXPECT_FLOAT_EQ(pieces.first->getT1(), 0.5f);
    EXPECT_FLOAT_EQ(pieces.first->getT2(), 0.625f);
    EXPECT_FLOAT_EQ(pieces.second->getT1(), 0.625f);
    EXPECT_FLOAT_EQ(pieces.second->getT2(), 1.0f);
    expectPoint(pieces.first->lastPoint(), 2, 0);
    expectPoint(pieces.second->startPoint(), 2, 0);
    delete pieces.first;
    delete pieces.second;

    Line* mid = Line(Vec2(0, 0), Vec2(10, 0)).subline(0.2f, 0.6f);
    expectPoint(mid->startPoint(), 2, 0);
    expectPoint(mid->lastPoint(), 6, 0);
    EXPECT_NEAR(mid->getT1(), 0.2f, 1e-6f);
    EXPECT_NEAR(mid->getT2(), 0.6f, 1e-6f);
    delete mid;
}

TEST(Line, OnProjectAndNormal) {
    Line l(Vec2(0, 0), Vec2(10, 0));
    float t = -1.0f;
    // The tolerance is a squared distance: a detour below 0.1 passes 0.01.
    EXPECT_TRUE(l.on(Vec2(5, 0.3f), &t, 0.01f));  // detour ~0.018
    EXPECT_NEAR(t, 0.5f, 1e-3f);
    EXPECT_FALSE(l.on(Vec2(5, 1.0f), &t, 0.01f));  // detour ~0.2
    float d = 0;
    // Projection uses the infinite line: x = 12 on a line of length 10 gives t = 1.2 and a point
    // past its end, not one held at (10, 0).
    expectPoint(l.project(Vec2(12, 3), &t, &d), 12, 0);
    EXPECT_FLOAT_EQ(t, 1.2f);
    EXPECT_FLOAT_EQ(d, 3.0f);
    expectPoint(l.normal(0.3f), 0, 1);
}

TEST(Line, NeedsTwoPoints) {
    std::vector<Vec2> one{Vec2(1, 1)};
    // Two points are the minimum, and a shorter list is refused by the constructor with an
    // exception.
    EXPECT_THROW(Line l(&one), std::out_of_range);
}

// ---------------------------------------------------------------- Bezier

TEST(Bezier, ArcLengths) {
    Bezier* straight = BezierUtil::makeline(Vec2(0, 0), Vec2(3, 4));
    EXPECT_NEAR(straight->length(), 5.0f, 1e-5f);
    delete straight;

    Bezier q = quarterCircle();
    // A quarter of the circumference is 50 * pi = 157.08. The cubic only approximates the circle,
    // hence the relative tolerance.
    EXPECT_NEAR(q.length(), 157.08f, 157.08f * 0.0003f);
}

TEST(Bezier, QuadratureTableIsTheGaussLegendreRule) {
    // The 24-point rule integrates every polynomial of degree <= 47 exactly on [-1, 1].
    double wsum = 0;
    // The weights must add up to the integral of 1 over [-1, 1], which is 2.
    for (int i = 0; i < 24; ++i) wsum += BezierUtil::mCvalues[i];
    EXPECT_NEAR(wsum, 2.0, 1e-6);
    // Odd powers integrate to zero over a symmetric interval, so the even ones carry the check;
    // the exact value is 2 / (k + 1), for example 2/3 for k = 2.
    for (int k = 2; k <= 46; k += 2) {
        double s = 0;
        for (int i = 0; i < 24; ++i) s += BezierUtil::mCvalues[i] * std::pow(BezierUtil::mTvalues[i], k);
        EXPECT_NEAR(s, 2.0 / (k + 1), 2e-6) << "x^" << k;
    }
    // Nodes are stored as pairs of opposite sign, the second of each pair being the negated first.
    // The second entries must rise from pair to pair, which rules out a repeated or misplaced
    // node.
    for (int i = 0; i < 24; i += 2) {
        EXPECT_EQ(BezierUtil::mTvalues[i], -BezierUtil::mTvalues[i + 1]);
        if (i > 0) {
            EXPECT_GT(BezierUtil::mTvalues[i + 1], BezierUtil::mTvalues[i - 1]);
        }
    }
}

TEST(Bezier, BoundingBoxesOfRandomCubicsAreTight) {
    // A fixed seed makes the engine repeat its sequence, so a failing n can be looked at again.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> coord(-500.0f, 500.0f);
    for (int n = 0; n < 200; ++n) {
        Bezier c(Vec2(coord(rng), coord(rng)), Vec2(coord(rng), coord(rng)),
                 Vec2(coord(rng), coord(rng)), Vec2(coord(rng), coord(rng)));
        Rect b = c.getBbox();
        // The limits start inside out so that the first sample replaces all four.
        float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
        for (int i = 0; i <= 20000; ++i) {
            Vec2 p = c.get(i / 20000.0f);
            // Two demands are made of the box: no sample may lie outside it, and further down the
            // extremes of the samples must come close to its edges. A box around the control
            // points would pass the first and usually fail the second.
            EXPECT_GE(p.x, b.getLeft() - 1e-3f);
            EXPECT_LE(p.x, b.getRight() + 1e-3f);
            EXPECT_GE(p.y, b.getTop() - 1e-3f);
            EXPECT_LE(p.y, b.getBottom() + 1e-3f);
            left = std::min(left, p.x);
            right = std::max(right, p.x);
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
        EXPECT_NEAR(left, b.getLeft(), 1e-2f) << n;
        EXPECT_NEAR(right, b.getRight(), 1e-2f) << n;
        EXPECT_NEAR(top, b.getTop(), 1e-2f) << n;
        EXPECT_NEAR(bottom, b.getBottom(), 1e-2f) << n;
    }
    // All control points left of zero: the right edge is the largest x.
    Bezier neg(Vec2(-10, 0), Vec2(-1, 5), Vec2(-3, -5), Vec2(-8, 1));
    // A maximum that started at 0 would never be replaced on this curve and would put the right
    // edge at 0, hence the final check that it is negative.
    float right = -1e9f;
    for (int i = 0; i <= 1000; ++i) right = std::max(right, neg.get(i / 1000.0f).x);
    EXPECT_NEAR(neg.getBbox().getRight(), right, 1e-3f);
    EXPECT_LT(neg.getBbox().getRight(), 0.0f);
}

TEST(Bezier, ExactEndPointsAndQuadraticEvaluation) {
    Bezier c(Vec2(0.1f, 0.3f), Vec2(7, 1), Vec2(2, 9), Vec2(5.7f, 3.3f));
    EXPECT_EQ(c.get(0).x, 0.1f);
    EXPECT_EQ(c.get(0).y, 0.3f);
    EXPECT_EQ(c.get(1).x, 5.7f);
    EXPECT_EQ(c.get(1).y, 3.3f);
    Bezier q(0, 0, 2, 4, 4, 0);
    EXPECT_EQ(q.getOrder(), 2);
    // Half way, a quadratic weighs its points 1/4, 1/2, 1/4: x = 1 + 1 = 2 and y = 2.
    expectPoint(q.get(0.5f), 2, 2);
}

TEST(Bezier, SplitIsContinuousAndMapsRanges) {
    Bezier c(Vec2(0, 0), Vec2(10, 30), Vec2(40, -20), Vec2(50, 10));
    auto halves = c.split(0.5f);
    // split() hands out base class pointers; the cast is valid because the pieces of a curve are
    // curves too.
    auto* left = static_cast<Bezier*>(halves.first);
    auto* right = static_cast<Bezier*>(halves.second);
    EXPECT_EQ(left->lastPoint(), right->startPoint());
    expectPoint(left->lastPoint(), c.get(0.5f).x, c.get(0.5f).y);
    EXPECT_FLOAT_EQ(left->getT2(), 0.5f);
    EXPECT_FLOAT_EQ(right->getT1(), 0.5f);
    EXPECT_FLOAT_EQ(right->getT2(), 1.0f);
    // The pieces trace the original curve.
    for (float t : {0.1f, 0.4f, 0.8f}) {
        // A piece has its own parameter from 0 to 1, so t on the left half is t / 2 on the
        // original, and on the right half it is 0.5 + t / 2.
        Vec2 a = left->get(t), b = c.get(t * 0.5f);
        expectPoint(a, b.x, b.y, 1e-3f);
        a = right->get(t);
        b = c.get(0.5f + t * 0.5f);
        expectPoint(a, b.x, b.y, 1e-3f);
    }
    // Ranges stay relative to the first curve through repeated splits: the left half covers 0 to
    // 0.5, so cutting it in the middle gives 0.25.
    auto quarters = left->split(0.5f);
    EXPECT_FLOAT_EQ(quarters.first->getT1(), 0.0f);
    EXPECT_FLOAT_EQ(quarters.first->getT2(), 0.25f);
    EXPECT_FLOAT_EQ(quarters.second->getT1(), 0.25f);
    EXPECT_FLOAT_EQ(quarters.second->getT2(), 0.5f);
    Line* dup = quarters.second->duplicate();
    // A duplicate starts as a curve of its own with the full range 0 to 1; the 0.25 to 0.5 of its
    // source is not carried over.
    EXPECT_EQ(dup->getT1(), 0.0f);
    EXPECT_EQ(dup->getT2(), 1.0f);
    delete dup;
    delete quarters.first;
    delete quarters.second;
    delete left;
    delete right;
}

TEST(Bezier, RaiseQuadratic) {
    Bezier q(0, 0, 3, 3, 6, 0);
    Bezier* c = q.raise();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->getOrder(), 3);
    expectPoint(c->point(0), 0, 0);
    // The inner points of the cubic lie two thirds of the way from each end to the old middle
    // point: (0 + 2 * 3) / 3 = 2 and (2 * 3 + 6) / 3 = 4, both at height 2.
    expectPoint(c->point(1), 2, 2);
    expectPoint(c->point(2), 4, 2);
    expectPoint(c->point(3), 6, 0);
    for (float t : {0.2f, 0.5f, 0.9f}) expectPoint(c->get(t), q.get(t).x, q.get(t).y, 1e-4f);
    // There is no step beyond order 3, so a cubic answers null and callers must check before using
    // the result.
    EXPECT_EQ(c->raise(), nullptr);
    delete c;
}

TEST(Bezier, ReducedPiecesAreSimpleAndTileTheCurve) {
    Bezier c(Vec2(0, 0), Vec2(100, 200), Vec2(200, -150), Vec2(300, 60));
    std::vector<Bezier*> pieces;
    c.reduce(&pieces);
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_FLOAT_EQ(pieces.front()->getT1(), 0.0f);
    EXPECT_NEAR(pieces.back()->getT2(), 1.0f, 1e-5f);
    for (size_t i = 0; i < pieces.size(); ++i) {
        Bezier* p = pieces[i];
        EXPECT_TRUE(p->simple()) << i;
        EXPECT_LT(p->getT1(), p->getT2());
        if (i > 0) {
            // Each piece has to start where the one before it ended, so that the ranges cover the
            // curve without gap or overlap.
            EXPECT_NEAR(pieces[i - 1]->getT2(), p->getT1(), 1e-5f);
        }
        // The piece's ends lie on the curve at its recorded range.
        Vec2 a = c.get(p->getT1()), b = c.get(p->getT2());
        expectPoint(p->startPoint(), a.x, a.y, 0.05f);
        expectPoint(p->lastPoint(), b.x, b.y, 0.05f);
    }
    for (Bezier* p : pieces) delete p;

    // Already simple, no inner extremum: one piece covering 0..1.
    Bezier gentle(Vec2(0, 0), Vec2(10, 1), Vec2(20, 3), Vec2(30, 6));
    // The vector still holds the pointers deleted above. A size of 1 afterwards shows that
    // reduce() replaces the old contents instead of adding to them.
    gentle.reduce(&pieces);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_FLOAT_EQ(pieces[0]->getT1(), 0.0f);
    EXPECT_FLOAT_EQ(pieces[0]->getT2(), 1.0f);
    delete pieces[0];
}

TEST(Bezier, LoopedCubicFindsItsSelfIntersection) {
    Bezier c = loopedCubic();
    std::vector<Vec2> out;
    c.selfIntersects(&out);
    ASSERT_FALSE(out.empty());
    // The two roots of the equation given at loopedCubic(), about 0.173 and 0.827; they add up to
    // 1.
    const float ta = (7.0f - sqrtf(21.0f)) / 14.0f, tb = 1.0f - ta;
    bool sawCrossing = false;
    for (const Vec2& pr : out) {
        // Both members of a pair are parameters on the same curve, so evaluating them has to lead
        // to nearly the same point.
        EXPECT_LT(c.get(pr.x).distance(c.get(pr.y)), 0.5f);
        // The order within a pair is not relied on, so it is sorted before comparing. Several
        // pairs may describe the same crossing, and one close match is enough.
        float lo = std::min(pr.x, pr.y), hi = std::max(pr.x, pr.y);
        if (fabsf(lo - ta) < 0.01f && fabsf(hi - tb) < 0.01f) sawCrossing = true;
    }
    EXPECT_TRUE(sawCrossing);

    // The same query through intersects(nullptr).
    std::vector<Vec2> again;
    c.intersects(nullptr, &again);
    EXPECT_EQ(again.size(), out.size());

    // A curve that reduces to fewer than three pieces finds nothing.
    Bezier gentle(Vec2(0, 0), Vec2(10, 1), Vec2(20, 3), Vec2(30, 6));
    out.clear();
    gentle.selfIntersects(&out);
    EXPECT_TRUE(out.empty());
}

TEST(Bezier, SampleTableProjectionAndOn) {
    Bezier c = quarterCircle();
    std::vector<Vec2>* lut = c.getLut(150);
    // The argument counts steps, so 150 of them need 151 samples to include both ends.
    ASSERT_EQ(lut->size(), 151u);
    EXPECT_EQ(lut->front(), c.get(0));
    EXPECT_EQ(lut->back(), c.get(1));

    float t = -1, d = -1;
    // The point lies at radius 200 and angle 0.6 rad. The nearest point of the arc is at the same
    // angle and radius 100, which leaves a distance of 100.
    Vec2 p = c.project(Vec2(200 * cosf(0.6f), 200 * sinf(0.6f)), &t, &d);
    EXPECT_NEAR(p.length(), 100.0f, 0.05f);
    EXPECT_NEAR(atan2f(p.y, p.x), 0.6f, 2e-3f);
    EXPECT_NEAR(d, 100.0f, 0.05f);
    EXPECT_NEAR(c.get(t).distance(p), 0.0f, 1e-4f);

    t = -1;
    EXPECT_TRUE(c.on(c.lastPoint(), &t, 0.5f));
    EXPECT_FLOAT_EQ(t, 1.0f);
    EXPECT_FALSE(c.on(Vec2(0, 0), &t, 1.0f));
}

TEST(Bezier, GetTForXMarkersAndInterior) {
    Bezier c(Vec2(0, 0), Vec2(30, 50), Vec2(60, 50), Vec2(90, 0));
    // Uses the same markers as a straight line: -1 left of the curve and 2 right of it. An x
    // exactly at the start is inside the range and gives 0.
    EXPECT_EQ(c.getTForX(-5.0f, 200), -1.0f);
    EXPECT_EQ(c.getTForX(95.0f, 200), 2.0f);
    EXPECT_EQ(c.getTForX(0.0f, 200), 0.0f);
    // x is linear in t for this curve, so the answer is within one eased sample of x / 90.
    float t = c.getTForX(45.0f, 200);
    EXPECT_NEAR(t, 0.5f, 1.0f / 200);
}

TEST(Bezier, ThreePointFitting) {
    Vec2 p1(0, 0), p2(5, 5), p3(10, 0);
    // With the middle point required at t = 0 it becomes the start of the curve, and p1 drops out.
    // At t = 1 it becomes the end in the same way and p3 drops out.
    Bezier* q0 = Bezier::quadraticFromPoints(p1, p2, p3, 0.0f);
    EXPECT_EQ(q0->point(0), p2);
    EXPECT_EQ(q0->point(1), p2);
    EXPECT_EQ(q0->point(2), p3);
    Bezier* q1 = Bezier::quadraticFromPoints(p1, p2, p3, 1.0f);
    EXPECT_EQ(q1->point(0), p1);
    EXPECT_EQ(q1->point(2), p2);
    Bezier* qh = Bezier::quadraticFromPoints(p1, p2, p3, 0.5f);
    // For a quadratic from p1 to p3 the middle control point has to be (5, 10): its weight of 1/2
    // adds (2.5, 5) to the (2.5, 0) that comes from the ends, which gives p2.
    expectPoint(qh->get(0.5f), 5, 5, 1e-4f);
    Bezier* ch = Bezier::cubicFromPoints(p1, p2, p3, 0.5f);
    EXPECT_EQ(ch->getOrder(), 3);
    expectPoint(ch->get(0.5f), 5, 5, 1e-4f);
    Bezier* c3 = Bezier::cubicFromPoints(p1, Vec2(2, 4), p3, 0.3f);
    expectPoint(c3->get(0.3f), 2, 4, 1e-3f);
    delete q0;
    delete q1;
    delete qh;
    delete ch;
    delete c3;
}

TEST(Bezier, EditsKeepTheCacheCurrent) {
    Bezier c = quarterCircle();
    Rect box = c.getBbox();
    float len = c.length();
    c.offset(Vec2(0, 0));
    EXPECT_EQ(c.getBbox(), box);
    EXPECT_FLOAT_EQ(c.length(), len);
    c.offset(Vec2(10, -5));
    // A curve refreshes its cache as part of the edit and is clean at once, whereas a Line stays
    // dirty after scale() until something is asked of it.
    EXPECT_FALSE(c.isDirty());
    // The quarter circle's box of 100 x 100 at the origin, shifted by (10, -5).
    EXPECT_EQ(c.getBbox(), Rect(10, -5, 100, 100));
    c.scale(2.0f);
    EXPECT_NEAR(c.length(), 2 * len, 0.01f);
    Affine a;
    // Scaling by 2 took the box corner from (10, -5) to (20, -10), so this shift brings it back to
    // the origin.
    a.setTranslate(-20, 10);
    c.transform(a);
    EXPECT_FALSE(c.isDirty());
    EXPECT_NEAR(c.getBbox().getLeft(), 0.0f, 1e-4f);
    EXPECT_NEAR(c.getBbox().getTop(), 0.0f, 1e-4f);
}

TEST(Bezier, StraightLineAgainstCurve) {
    Bezier c(Vec2(0, 0), Vec2(10, 100), Vec2(100, 120), Vec2(100, 0));
    const Vec2 p1(-10, 40), p2(110, 60);
    std::vector<Vec2> out;
    c.lineCurveIntersects(p1, p2, &out);
    ASSERT_EQ(out.size(), 2u);
    for (const Vec2& r : out) {
        // x: the curve parameter, y: the fraction along the segment.
        Vec2 onCurve = c.get(r.x);
        Vec2 onLine = p1 + (p2 - p1) * r.y;
        EXPECT_LT(onCurve.distance(onLine), 1e-2f);
    }
    // Line::intersects hands a curve over to the same test.
    Line l(p1, p2);
    std::vector<Vec2> viaLine;
    l.intersects(&c, &viaLine);
    EXPECT_EQ(viaLine.size(), 2u);
    // A segment that ends before the curve finds nothing.
    out.clear();
    // The segment stops at x = -5 and the curve begins at x = 0. Extended as an infinite line it
    // would meet the curve, so this checks the limit on the segment's own fraction.
    c.lineCurveIntersects(p1, Vec2(-5, 41), &out);
    EXPECT_TRUE(out.empty());
}

TEST(Bezier, CurveAgainstCurve) {
    Bezier a(Vec2(0, 0), Vec2(30, 100), Vec2(70, 100), Vec2(100, 0));
    Bezier b(Vec2(0, 80), Vec2(30, -20), Vec2(70, -20), Vec2(100, 80));
    std::vector<Vec2> out;
    a.intersects(&b, &out);
    // The number of pairs is left open; each pair has to name nearly the same point on both
    // curves, first the parameter on a and then the one on b.
    ASSERT_FALSE(out.empty());
    for (const Vec2& r : out) EXPECT_LT(a.get(r.x).distance(b.get(r.y)), 0.5f);
}

// ---------------------------------------------------------------- BezierUtil

TEST(BezierUtil, SmallFunctions) {
    // The limits are tested with a small tolerance, so a parameter that rounding pushed just past
    // 1 still counts as inside.
    EXPECT_TRUE(BezierUtil::between(1.0000005f, 0, 1));
    EXPECT_FALSE(BezierUtil::between(1.01f, 0, 1));
    std::vector<Vec2> none;
    float d = 0;
    int pos = -1;
    BezierUtil::closest(&none, Vec2(), &d, &pos);
    // An empty list reports index 0, which is not a valid index there, together with a huge
    // distance. Callers must check for emptiness themselves.
    EXPECT_EQ(pos, 0);
    EXPECT_FLOAT_EQ(d, 9.223372e18f);
    std::vector<Vec2> pts{Vec2(5, 0), Vec2(1, 0), Vec2(-1, 0)};
    BezierUtil::closest(&pts, Vec2(0, 0), &d, &pos);
    EXPECT_EQ(pos, 1);  // first of the equally near
    EXPECT_FLOAT_EQ(d, 1.0f);

    // The values follow |(s - 1) / s| with s = t^n + (1 - t)^n: for order 2 at the middle s = 0.5
    // gives 1, and for order 3 s = 0.25 gives 3. The form with one argument takes the order and
    // gives the value for the middle.
    EXPECT_FLOAT_EQ(BezierUtil::abcratio(0.5f, 2), 1.0f);
    EXPECT_FLOAT_EQ(BezierUtil::abcratio(0.5f, 3), 3.0f);
    EXPECT_FLOAT_EQ(BezierUtil::abcratio(3), 3.0f);
    for (int n = 2; n <= 4; ++n) EXPECT_FLOAT_EQ(BezierUtil::projection_ratio(n), 0.5f);
    EXPECT_EQ(BezierUtil::abcratio(0.0f, 3), 0.0f);
    // At the ends t itself is returned. The formula would give 0 here, since s is 1.
    EXPECT_EQ(BezierUtil::abcratio(1.0f, 3), 1.0f);
    EXPECT_EQ(BezierUtil::projection_ratio(0.0f, 3), 0.0f);
    EXPECT_EQ(BezierUtil::projection_ratio(1.0f, 3), 1.0f);

    EXPECT_NEAR(BezierUtil::angle(Vec2(0, 0), Vec2(1, 0), Vec2(0, 2)), M_PI / 2, 1e-6);
    // The angle at the first point is signed, so mirroring the third point flips the sign.
    EXPECT_NEAR(BezierUtil::angle(Vec2(0, 0), Vec2(1, 0), Vec2(0, -2)), -M_PI / 2, 1e-6);
}

TEST(BezierUtil, LineIntersections) {
    Vec2 out;
    EXPECT_FALSE(BezierUtil::lli4(Vec2(0, 0), Vec2(2, 2), Vec2(1, 1), Vec2(3, 3), &out));
    ASSERT_TRUE(BezierUtil::lli4(Vec2(0, 0), Vec2(2, 2), Vec2(0, 2), Vec2(2, 0), &out));
    expectPoint(out, 1, 1);
    // The infinite lines meet at (1.5, 1.5), past the end of the first segment at (1, 1), so the
    // segment test fails where the line test below succeeds.
    EXPECT_FALSE(BezierUtil::lli4(Vec2(0, 0), Vec2(1, 1), Vec2(3, 0), Vec2(4, -1), &out));
    ASSERT_TRUE(BezierUtil::lli8(0, 0, 1, 1, 3, 0, 4, -1, &out));  // infinite lines meet
    expectPoint(out, 1.5f, 1.5f);
    // Parallel lines have no crossing, even when treated as infinite.
    EXPECT_FALSE(BezierUtil::lli8(0, 0, 1, 1, 0, 1, 1, 2, &out));
}

TEST(BezierUtil, BoxAroundCurves) {
    Bezier* a = BezierUtil::makeline(Vec2(0, 0), Vec2(10, 10));
    Bezier* b = BezierUtil::makeline(Vec2(20, -5), Vec2(25, 0));
    std::vector<Bezier*> curves{a, b};
    // Both boxes are joined: x from 0 to 25 and y from -5 to 10, so the height is 15.
    EXPECT_EQ(BezierUtil::find_bbox(&curves), Rect(0, -5, 25, 15));
    std::vector<Bezier*> empty;
    // Minima start at 1e8 and maxima at -1e8: size = -1e8 - 1e8.
    EXPECT_EQ(BezierUtil::find_bbox(&empty), Rect(1e8f, 1e8f, -2e8f, -2e8f));
    delete a;
    delete b;
}

TEST(BezierUtil, DerivativeRootsTable) {
    struct Case {
        // The inputs are Bernstein coefficients, not powers of t. Two values a, b have their root
        // at a / (a - b), so 1 and -1 give 0.5. Three values 0, 1, 0 stand for 2t(1 - t), which is
        // zero at both ends. Constant input gives no root.
        std::vector<float> in, want;
    } cases[] = {
        {{1, -1}, {0.5f}},
        {{2, 2}, {}},
        {{0, 1, 0}, {0.0f, 1.0f}},
        {{1, 0, -1}, {0.5f}},  // d = 0, b != c
        {{3, 3, 3}, {}},
        {{1}, {}},
    };
    for (const Case& c : cases) {
        // The output starts with a stray 42, so a function that appended its roots would fail the
        // size check.
        std::vector<float> in = c.in, out{42.0f};
        BezierUtil::droots(&in, &out);
        ASSERT_EQ(out.size(), c.want.size());
        for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.want[i]);
    }
}

TEST(BezierUtil, QuadraticRootsAgainstALine) {
    // Aligned y values 1, 0, -1 against the x axis: one root at 0.5.
    std::vector<Vec2> q{Vec2(0, 1), Vec2(1, 0), Vec2(2, -1)};
    std::vector<float> out;
    // Here the squared term 1 - 2 * 0 + (-1) vanishes, so the usual quadratic formula would divide
    // by zero and the remaining linear equation has to be solved.
    BezierUtil::roots(&q, Vec2(0, 0), Vec2(1, 0), &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    std::vector<Vec2> flat{Vec2(0, 2), Vec2(1, 2), Vec2(2, 2)};
    BezierUtil::roots(&flat, Vec2(0, 0), Vec2(1, 0), &out);
    EXPECT_TRUE(out.empty());
}

// Sign changes of the signed distance to the line, found by dense sampling.
std::vector<float> bruteRoots(Bezier& c, Vec2 p1, Vec2 p2) {
    Vec2 dir = p2 - p1;
    // The sign of the cross product tells on which side of the infinite line through p1 and p2 the
    // curve point lies.
    auto side = [&](float t) { return dir.cross(c.get(t) - p1); };
    std::vector<float> r;
    const int n = 20000;
    float prev = side(0);
    for (int i = 1; i <= n; ++i) {
        float t = static_cast<float>(i) / n;
        float cur = side(t);
        // The change happened somewhere within the last step, so its middle is recorded; the error
        // is at most 0.000025, far below the 0.002 allowed later. A curve that touches the line
        // without crossing it leaves no sign change.
        if ((prev < 0) != (cur < 0)) r.push_back(t - 0.5f / n);
        prev = cur;
    }
    return r;
}

TEST(BezierUtil, CubicRootsAgreeWithSampling) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
    int checked = 0;
    for (int n = 0; n < 300; ++n) {
        Bezier c(Vec2(coord(rng), coord(rng)), Vec2(coord(rng), coord(rng)),
                 Vec2(coord(rng), coord(rng)), Vec2(coord(rng), coord(rng)));
        Vec2 p1(coord(rng), coord(rng)), p2(coord(rng), coord(rng));
        std::vector<float> want = bruteRoots(c, p1, p2);
        // Skip near-tangent cases where sampling and the formula may disagree on a double root.
        bool close = false;
        for (size_t i = 1; i < want.size(); ++i) close |= want[i] - want[i - 1] < 0.02f;
        // Roots close to an end are left out as well, because rounding can decide whether they
        // fall inside 0 to 1.
        if (close || want.empty() || want.front() < 0.01f || want.back() > 0.99f) continue;
        std::vector<float> got;
        BezierUtil::roots(c.getPoints(), p1, p2, &got);
        // Sampling finds roots in rising order, while the solver's order is not relied on.
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got.size(), want.size()) << n;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 2e-3f) << n;
        ++checked;
    }
    // Makes sure the filter above did not skip nearly every case and leave the test passing
    // without checking much.
    EXPECT_GT(checked, 100);
}

TEST(BezierUtil, InflectionsAgreeWithSampling) {
    // Asymmetric S-shaped cubic: one inflection where the curvature changes sign.
    Bezier s(Vec2(0, 0), Vec2(30, 100), Vec2(80, -100), Vec2(100, 0));
    auto curvature = [&](float t) {
        // The second derivative is estimated from first derivatives 0.001 to either side. Only the
        // sign of the product with d1 is used, so it need not be scaled to a true curvature.
        Vec2 d1 = s.derivative(t);
        float h = 1e-3f;
        Vec2 d2 = (s.derivative(t + h) - s.derivative(t - h)) / (2 * h);
        return d1.cross(d2);
    };
    float brute = -1;
    for (int i = 1; i < 1000; ++i) {
        if ((curvature(i / 1000.0f) < 0) != (curvature((i + 1) / 1000.0f) < 0)) brute = i / 1000.0f;
    }
    ASSERT_GT(brute, 0.0f);
    std::vector<float> out;
    BezierUtil::inflection(s.getPoints(), &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0], brute, 2e-3f);
    std::vector<Vec2> quad{Vec2(0, 0), Vec2(1, 1), Vec2(2, 0)};
    BezierUtil::inflection(&quad, &out);
    // A quadratic bends one way throughout. The vector still held the earlier result, so being
    // empty also shows that it was cleared.
    EXPECT_TRUE(out.empty());
}

TEST(BezierUtil, PairIterationOfCrossingStraightCubics) {
    Bezier* a = BezierUtil::makeline(Vec2(0, 0), Vec2(100, 100));
    Bezier* b = BezierUtil::makeline(Vec2(0, 100), Vec2(100, 0));
    std::vector<Vec2> out;
    BezierUtil::pair_iteration(a, b, &out);
    // The lines cross in the middle of both curves. A search by halving can meet that point from
    // neighbouring pieces, yet a single pair has to come out.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].x, 0.5f, 0.005f);
    EXPECT_NEAR(out[0].y, 0.5f, 0.005f);
    delete a;
    delete b;
}

TEST(BezierUtil, PairIterationOfCoincidentCurvesEnds) {
    Bezier a(Vec2(0, 0), Vec2(3000, 9000), Vec2(6000, -9000), Vec2(9000, 0));
    Bezier b(Vec2(0, 0), Vec2(3000, 9000), Vec2(6000, -9000), Vec2(9000, 0));
    std::vector<Vec2> out;
    // Identical curves overlap at every level of subdivision, so the pieces never separate. The
    // main check is that the call returns at all; an empty result would pass too.
    BezierUtil::pair_iteration(&a, &b, &out);
    // Whatever was found lies on both curves.
    for (const Vec2& r : out) EXPECT_LT(a.get(r.x).distance(b.get(r.y)), 1.0f);
}

}  // namespace
