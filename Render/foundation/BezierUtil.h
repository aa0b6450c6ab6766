// Static helpers of the curve class: arc-length quadrature, interval tests,
// signed angles, nearest samples, three-point fitting ratios, line
// intersections, alignment, inflections, root finding and curve-curve
// intersection by recursive halving. Single-precision throughout.
#pragma once

#include <vector>

#include "foundation/Rect.h"
#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

class Bezier;

class BezierUtil {
public:
    // 24-point Gauss-Legendre rule on [-1, 1], pairs of opposite abscissae with |x| ascending.
    static const float mTvalues[24];
    static const float mCvalues[24];
    static const int mTvalueSize;

    // Arc length over [0, 1]: the quadrature of |derivative(t, curve)|.
    static float length(Vec2 (*derivative)(float, Bezier*), Bezier* curve);
    static float arcfn(float t, Vec2 (*derivative)(float, Bezier*), Bezier* curve);
    static bool approximately(float a, float b, float precision);
    // m <= v <= M, or within 1e-6 of either end.
    static bool between(float v, float m, float M);
    // Signed angle in radians from o->a to o->b.
    static float angle(Vec2 o, Vec2 a, Vec2 b);
    // Nearest entry; the first of equally near entries wins.
    static void closest(std::vector<Vec2>* points, Vec2 p, float* mdist, int* mpos);
    static float abcratio(float t, int n);
    static float abcratio(int n);
    static float projection_ratio(float t, int n);
    static float projection_ratio(int n);
    // Intersection of the infinite lines (x1,y1)-(x2,y2) and (x3,y3)-(x4,y4).
    static bool lli8(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                     Vec2* out);
    // Intersection of the segments p1-p2 and p3-p4.
    static bool lli4(Vec2 p1, Vec2 p2, Vec2 p3, Vec2 p4, Vec2* out);
    // A new cubic tracing the straight segment, owned by the caller.
    static Bezier* makeline(Vec2 p1, Vec2 p2);
    static Rect find_bbox(std::vector<Bezier*>* curves);
    // Moves and rotates the points so that p1->p2 becomes the positive x axis.
    static void align(std::vector<Vec2>* points, Vec2 p1, Vec2 p2, std::vector<Vec2>* out);
    static void inflection(std::vector<Vec2>* points, std::vector<float>* out);
    // Roots of a derivative given by two or three Bernstein coefficients (no range filter).
    static void droots(std::vector<float>* p, std::vector<float>* out);
    // Parameters in [0, 1] where the curve crosses the infinite line through p1 and p2.
    static void roots(std::vector<Vec2>* points, Vec2 p1, Vec2 p2, std::vector<float>* out);
    // Appends the parameter pairs where the two curves meet.
    static void pair_iteration(Bezier* c1, Bezier* c2, std::vector<Vec2>* out);

    // Halving depth at which pair_iteration gives up (coincident curves never separate).
    static const int kMaxPairIterationDepth;

private:
    static void pairIteration(Bezier* c1, Bezier* c2, std::vector<Vec2>* out, int depth);
};

}  // namespace Core
}  // namespace Quorvane
