/*
 * Evaluates, measures, splits and intersects quadratic and cubic curve segments. Construction
 * stores the control points and fixes the order; cache() then derives the derivative control
 * points first, because the extrema, bounding box and arc length are computed from them.
 * Projection and hit tests work on a table of samples instead of solving equations. Curve
 * intersection cuts both curves into simple pieces, pairs the pieces whose boxes overlap and hands
 * each pair to BezierUtil for repeated halving. Each piece carries its parameter range on the
 * curve it was cut from, which is how the results come out as parameters of the whole curve.
 */
#include "foundation/Bezier.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "foundation/BezierUtil.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// Counts intervals, not samples: the table holds 151 points and sample i sits at t = i / 150.
const int kLutSteps = 150;
const float kReduceStep = 0.01f;

}  // namespace

Bezier::Bezier(float x0, float y0, float x1, float y1, float x2, float y2)
    : Bezier(Vec2(x0, y0), Vec2(x1, y1), Vec2(x2, y2)) {}

Bezier::Bezier(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3)
    : Bezier(Vec2(x0, y0), Vec2(x1, y1), Vec2(x2, y2), Vec2(x3, y3)) {}

Bezier::Bezier(Vec2 p0, Vec2 p1, Vec2 p2) {
    mPoints = {p0, p1, p2};
    init();
}

Bezier::Bezier(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3) {
    mPoints = {p0, p1, p2, p3};
    init();
}

// Leaves three or four control points whatever the input, since the other methods index them
// without checks. A null pointer counts as an empty list. Short lists are padded with their last
// point, so {a, b} becomes a, b, b; an empty one is filled with default points.
Bezier::Bezier(std::vector<Vec2>* points) {
    size_t n = points ? points->size() : 0;
    if (n == 3 || n == 4) {
        mPoints = *points;
    } else if (n > 4) {
        VELogError("Bezier: %zu control points given, the first four are used", n);
        mPoints.assign(points->begin(), points->begin() + 4);
    } else {
        VELogError("Bezier: %zu control points given, at least three are needed", n);
        Vec2 fill = n > 0 ? points->back() : Vec2();
        if (n > 0) mPoints = *points;
        while (mPoints.size() < 3) mPoints.push_back(fill);
    }
    init();
}

Bezier::~Bezier() = default;

void Bezier::init() {
    // The order must be set before the cache is computed, because compute() and extrema() branch
    // on it.
    mOrder = static_cast<int>(mPoints.size()) - 1;
    updateCache();
}

Bezier* Bezier::quadraticFromPoints(Vec2 p1, Vec2 p2, Vec2 p3, float t) {
    // At either end the curve can meet p2 only by starting or finishing there, so p2 replaces p1
    // or p3. At t = 0 getABC would also divide by a zero ratio.
    if (t == 0.0f) return new Bezier(p2, p2, p3);
    if (t == 1.0f) return new Bezier(p1, p2, p2);
    Vec2 a, b, c;
    // The point a is the middle control point. For (0, 0), (1, 1), (2, 0) and t = 0.5 the baseline
    // point c is (1, 0) and the ratio is 1, so a = (1, 2), and that curve passes through (1, 1)
    // halfway.
    getABC(2, p1, p2, p3, &a, &b, &c, t);
    return new Bezier(p1, a, p3);
}

// Runs the de Casteljau construction backwards from a chosen tangent at B. It needs t strictly
// between 0 and 1 and S different from E, because t, 1 - t and the chord length are all divisors.
// The caller owns the result.
Bezier* Bezier::cubicFromPoints(Vec2 S, Vec2 B, Vec2 E, float t) {
    Vec2 A, Bo, C;
    getABC(3, S, B, E, &A, &Bo, &C, t);
    float d1 = (B - C).length();
    float d2 = d1 * (1.0f - t) / t;
    float L = (E - S).length();
    Vec2 l = (E - S) / L;
    // e1 and e2 lie on the line through B parallel to the chord. Their distances have the ratio t
    // to 1 - t, so interpolating between them at t lands exactly on B.
    Vec2 e1 = B - l * d1;
    Vec2 e2 = B + l * d2;
    // Each step undoes one interpolation: e1 lies between v1 and A, and v1 lies between S and the
    // first inner control point. The other side mirrors this from E.
    Vec2 v1 = A + (e1 - A) / (1.0f - t);
    Vec2 v2 = A + (e2 - A) / t;
    return new Bezier(S, S + (v1 - S) / t, E + (v2 - E) / (1.0f - t), E);
}

// C is where the line from A through B meets the chord S-E. Its place on the chord and the ratio
// of CB to BA depend on t and n alone, so A follows from B without knowing the curve.
void Bezier::getABC(int n, Vec2 S, Vec2 B, Vec2 E, Vec2* A, Vec2* Bout, Vec2* C, float t) {
    float u = BezierUtil::projection_ratio(t, n);
    float s = BezierUtil::abcratio(t, n);
    Vec2 c = S * u + E * (1.0f - u);
    *C = c;
    *A = B + (B - c) / s;
    *Bout = B;
}

void Bezier::cache() {
    mDerivativePoints.clear();
    std::vector<Vec2> p = mPoints;
    int n = static_cast<int>(p.size());
    // Level k holds the control points of derivative k + 1: differences of neighbouring points
    // times the current order. A cubic gives lists of 3, 2 and 1 points with factors 3, 2 and 1.
    for (int k = 0; k < n - 1; ++k) {
        float c = static_cast<float>(n - 1 - k);
        std::vector<Vec2> list;
        for (size_t j = 0; j + 1 < p.size(); ++j) list.push_back((p[j + 1] - p[j]) * c);
        mDerivativePoints.push_back(list);
        p = list;
    }

    std::vector<float> xy[2];
    // Reads the derivative points filled just above, so this cannot move ahead of the loop.
    extrema(xy, nullptr);
    float mins[2], maxs[2];
    for (int axis = 0; axis < 2; ++axis) {
        std::vector<float> ts = xy[axis];
        // A coordinate reaches its smallest and largest value at a root of its derivative or at an
        // end of the curve, so both ends have to be among the candidates.
        if (std::find(ts.begin(), ts.end(), 0.0f) == ts.end()) ts.insert(ts.begin(), 0.0f);
        if (std::find(ts.begin(), ts.end(), 1.0f) == ts.end()) ts.push_back(1.0f);
        float lo = FLT_MAX, hi = -FLT_MAX;
        for (float t : ts) {
            Vec2 v = get(t);
            float c = axis == 0 ? v.x : v.y;
            if (c < lo) lo = c;
            if (c > hi) hi = c;
        }
        mins[axis] = lo;
        maxs[axis] = hi;
    }
    mBbox = Rect(mins[0], mins[1], maxs[0] - mins[0], maxs[1] - mins[1]);
    // The cast picks the static two-argument overload, which can be passed as a plain function
    // pointer.
    mLength = BezierUtil::length(static_cast<Vec2 (*)(float, Bezier*)>(&Bezier::derivative), this);
}

void Bezier::rebuildCache() {
    markDirty();
    updateCache();
}

Rect Bezier::getBbox() {
    updateCache();
    return mBbox;
}

Vec2 Bezier::get(float t) { return compute(t); }

Vec2 Bezier::compute(float t) {
    // The end points are returned as stored, free of rounding, so curves that share a control
    // point there meet exactly.
    if (t == 0.0f) return mPoints.front();
    if (t == 1.0f) return mPoints.back();
    float s = 1.0f - t;
    if (mOrder == 2) {
        float a = s * s, b = 2.0f * s * t, c = t * t;
        return Vec2(a * mPoints[0].x + b * mPoints[1].x + c * mPoints[2].x,
                    a * mPoints[0].y + b * mPoints[1].y + c * mPoints[2].y);
    }
    // Bernstein weights, which sum to 1; at t = 0.5 they are 1/8, 3/8, 3/8 and 1/8.
    float a = s * s * s, b = 3.0f * s * s * t, c = 3.0f * s * t * t, d = t * t * t;
    return Vec2(a * mPoints[0].x + b * mPoints[1].x + c * mPoints[2].x + d * mPoints[3].x,
                a * mPoints[0].y + b * mPoints[1].y + c * mPoints[2].y + d * mPoints[3].y);
}

// The index must lie in 0..mOrder; it is not checked.
Vec2 Bezier::point(int i) { return mPoints[i]; }

Line* Bezier::duplicate() { return new Bezier(&mPoints); }

Vec2 Bezier::derivative(float t) {
    // Evaluates the derivative as a curve one order lower: two points for a quadratic, three for a
    // cubic. The cache must be filled, or there is no first list to index.
    const std::vector<Vec2>& d = mDerivativePoints[0];
    float s = 1.0f - t;
    if (d.size() == 2) return d[0] * s + d[1] * t;
    return d[0] * (s * s) + d[1] * (2.0f * s * t) + d[2] * (t * t);
}

Vec2 Bezier::derivative(float t, Bezier* curve) { return curve->derivative(t); }

// The tangent turned by a quarter and scaled to length 1: a derivative of (3, 0) gives (0, 1).
// Where the derivative is zero, for example at t = 0 with the first two control points equal, both
// components are NaN.
Vec2 Bezier::normal(float t) {
    Vec2 d = derivative(t);
    float q = sqrtf(d.x * d.x + d.y * d.y);
    return Vec2(-d.y / q, d.x / q);
}

bool Bezier::computeDirection() {
    // The sign tells on which side of the chord the first inner control point lies; (0, 0), (1,
    // 1), (2, 0) gives true.
    return BezierUtil::angle(mPoints[0], mPoints[mOrder], mPoints[1]) > 0.0f;
}

bool Bezier::simple() {
    // Inner control points on opposite sides of the chord make an S shape, which is not simple. A
    // point exactly on the chord counts for neither side.
    if (mOrder == 3) {
        float a1 = BezierUtil::angle(mPoints[0], mPoints[3], mPoints[1]);
        float a2 = BezierUtil::angle(mPoints[0], mPoints[3], mPoints[2]);
        if ((a1 > 0.0f && a2 < 0.0f) || (a1 < 0.0f && a2 > 0.0f)) return false;
    }
    Vec2 n0 = normal(0.0f);
    Vec2 n1 = normal(1.0f);
    // Unit normals can give a dot product a rounding step above 1.
    float c = n0.dot(n1);
    if (c > 1.0f) c = 1.0f;
    if (c < -1.0f) c = -1.0f;
    float s = acosf(c);
    // The end normals must differ by less than a third of pi, 60 degrees. A NaN normal fails this
    // comparison, so such a curve is reported as not simple.
    return fabsf(s) < 1.0471976f;
}

// Collects parameters, not coordinates. The list of an axis is in the order the roots were found
// and may hold duplicates, while values is sorted and keeps the duplicates of both axes.
void Bezier::extrema(std::vector<float>* xy, std::vector<float>* values) {
    if (values) values->clear();
    for (int axis = 0; axis < 2; ++axis) {
        std::vector<float>& result = xy[axis];
        result.clear();
        std::vector<float> coeffs, found;
        for (const Vec2& v : mDerivativePoints[0]) coeffs.push_back(axis == 0 ? v.x : v.y);
        BezierUtil::droots(&coeffs, &found);
        std::vector<float> all = found;
        // Roots of the second derivative are not extrema. They give reduce() further cuts and
        // leave the box in cache() correct, since they too are points on the curve.
        if (mOrder == 3) {
            coeffs.clear();
            for (const Vec2& v : mDerivativePoints[1]) coeffs.push_back(axis == 0 ? v.x : v.y);
            BezierUtil::droots(&coeffs, &found);
            all.insert(all.end(), found.begin(), found.end());
        }
        for (float t : all) {
            // Also drops the NaN roots droots() yields when there is no real solution; they would
            // break the sort below.
            if (t >= 0.0f && t <= 1.0f) result.push_back(t);
        }
    }
    if (values) {
        values->insert(values->end(), xy[0].begin(), xy[0].end());
        values->insert(values->end(), xy[1].begin(), xy[1].end());
        std::sort(values->begin(), values->end());
    }
}

void Bezier::inflections(std::vector<float>* out) { BezierUtil::inflection(&mPoints, out); }

// Appends the points of every de Casteljau level without clearing the list. A quadratic adds 6
// points: 0-2 the control points, 3-4 the first level, 5 the curve point. A cubic adds 10: 0-3,
// 4-6, 7-8 and 9. split() depends on this order.
void Bezier::hull(float t, std::vector<Vec2>* out) {
    std::vector<Vec2> q = mPoints;
    out->insert(out->end(), q.begin(), q.end());
    while (q.size() > 1) {
        std::vector<Vec2> next;
        for (size_t i = 0; i + 1 < q.size(); ++i) {
            Vec2 p = q[i] * (1.0f - t) + q[i + 1] * t;
            out->push_back(p);
            next.push_back(p);
        }
        q = next;
    }
}

// Both halves are new curves owned by the caller. Their control points are the outer edges of the
// hull triangle, with the right half read backwards from the shared curve point.
std::pair<Line*, Line*> Bezier::split(float t) {
    std::vector<Vec2> q;
    hull(t, &q);
    Bezier* left;
    Bezier* right;
    if (mOrder == 2) {
        left = new Bezier(q[0], q[3], q[5]);
        right = new Bezier(q[5], q[4], q[2]);
    } else {
        left = new Bezier(q[0], q[4], q[7], q[9]);
        right = new Bezier(q[9], q[8], q[6], q[3]);
    }
    // The halves divide this curve's own range, so a piece covering 0.5..1 split at 0.5 gives
    // 0.5..0.75 and 0.75..1.
    float d = mT2 - mT1;
    left->mT1 = mT1;
    left->mT2 = mT1 + d * t;
    right->mT1 = mT1 + d * t;
    right->mT2 = mT2;
    return {left, right};
}

Bezier* Bezier::sub(float a, float b) { return static_cast<Bezier*>(subline(a, b)); }

std::vector<Vec2>* Bezier::getLut(int steps) {
    if (static_cast<int>(mLut.size()) == steps) return &mLut;
    if (steps < 0) steps = 0;
    mLut.clear();
    // The loop includes both ends, so 4 steps give the samples t = 0, 0.25, 0.5, 0.75 and 1. A
    // negative count becomes zero and yields the single sample t = 0.
    for (int i = 0; i <= steps; ++i) {
        float t = steps > 0 ? static_cast<float>(i) / static_cast<float>(steps) : 0.0f;
        mLut.push_back(compute(t));
    }
    return &mLut;
}

// Finds the nearest sample, then scans between its two neighbours at a tenth of the sample
// spacing, so t is resolved to about 1/1500. When the nearest sample is an end of the curve it is
// taken as it is. Both t and dist may be null.
Vec2 Bezier::project(Vec2 p, float* t, float* dist) {
    std::vector<Vec2>* lut = getLut(kLutSteps);
    float d;
    int m;
    BezierUtil::closest(lut, p, &d, &m);
    const float steps = static_cast<float>(kLutSteps);
    float best = static_cast<float>(m) / steps;
    if (m != 0 && m != kLutSteps) {
        // The scan starts with best at its lower bound, so some point has to beat d. Loosening d
        // ensures this even when rounding keeps the scan from hitting sample m exactly.
        d += 1.0f;
        float step = 0.1f / steps;
        float lo = static_cast<float>(m - 1) / steps;
        float hi = static_cast<float>(m + 1) / steps + step;
        best = lo;
        for (float u = lo; u < hi; u += step) {
            float ud = compute(u).distance(p);
            if (ud < d) {
                d = ud;
                best = u;
            }
        }
    }
    if (t) *t = best;
    if (dist) *dist = d;
    return compute(best);
}

// Averages the parameters of the samples closer than error: hits at samples 74, 75 and 76 give t =
// 0.5. Without a hit t is left untouched.
bool Bezier::on(Vec2 p, float* t, float error) {
    std::vector<Vec2>* lut = getLut(kLutSteps);
    int hits = 0;
    float sum = 0.0f;
    for (size_t i = 0; i < lut->size(); ++i) {
        if ((*lut)[i].distance(p) < error) {
            ++hits;
            sum += static_cast<float>(i) / static_cast<float>(kLutSteps);
        }
    }
    if (hits == 0) return false;
    if (t) *t = sum / static_cast<float>(hits);
    return true;
}

bool Bezier::overlaps(Line* other) {
    Rect a = getBbox();
    Rect b = other->getBbox();
    // The comparisons are strict, so boxes that merely share an edge do not overlap.
    return b.getRight() > a.getLeft() && b.getBottom() > a.getTop() && a.getRight() > b.getLeft() &&
           a.getBottom() > b.getTop();
}

float Bezier::length() {
    updateCache();
    return mLength;
}

void Bezier::transform(Affine affine) {
    Line::transform(affine);
    updateCache();
    mLut.clear();
}

void Bezier::offset(Vec2 v) {
    // Both tables describe the old control points. The rebuild restores the derivative points,
    // while the samples wait for the next getLut().
    mDerivativePoints.clear();
    mLut.clear();
    Line::offset(v);
    rebuildCache();
}

void Bezier::rotate(Vec2 center, float degrees) {
    mDerivativePoints.clear();
    mLut.clear();
    Line::rotate(center, degrees);
    rebuildCache();
}

void Bezier::scale(float s) {
    mDerivativePoints.clear();
    mLut.clear();
    Line::scale(s);
    rebuildCache();
}

// Finds the first sample interval that brackets x and treats it as a straight segment. With 100
// steps, a fraction of 0.5 between samples 40 and 41 gives 0.405.
float Bezier::getTForX(float x, int steps) {
    std::vector<Vec2>* lut = getLut(steps);
    size_t m = lut->size();
    if (m <= 1) return 2.0f;
    for (size_t n = 1; n < m; ++n) {
        const Vec2& prev = (*lut)[n - 1];
        const Vec2& cur = (*lut)[n];
        // The start of an interval is included and its end excluded, in both directions, so an x
        // equal to a shared sample belongs to the interval that begins there.
        if ((prev.x <= x && x < cur.x) || (cur.x < x && x <= prev.x)) {
            Line seg(prev, cur);
            float u = seg.getTForX(x, 200);
            return (static_cast<float>(n - 1) + u) / static_cast<float>(steps);
        }
    }
    // Without a bracketing interval, -1 means that every sample lies to the right of x; otherwise
    // the result is 2. Both are outside the valid range 0..1.
    for (const Vec2& s : *lut) {
        if (!(s.x > x)) return 2.0f;
    }
    return -1.0f;
}

void Bezier::intersects(Line* other, std::vector<Vec2>* out) {
    if (!other) {
        selfIntersects(out);
        return;
    }
    // A line of any order but 1 is cast to Bezier below, so other line types must report order 1.
    // Results are appended to out.
    if (other->getOrder() == 1) {
        lineCurveIntersects(other->point(0), other->point(1), out);
        return;
    }
    std::vector<Bezier*> these, those;
    reduce(&these);
    static_cast<Bezier*>(other)->reduce(&those);
    curveIntersects(&these, &those, out);
    for (Bezier* b : these) delete b;
    for (Bezier* b : those) delete b;
}

Bezier* Bezier::raise() {
    if (mOrder != 2) {
        VELogError("Bezier::raise: only a quadratic curve can be raised");
        return nullptr;
    }
    const std::vector<Vec2>& p = mPoints;
    const int k = static_cast<int>(p.size());
    std::vector<Vec2> np;
    np.push_back(p[0]);
    // Each inner point mixes two neighbours by thirds, and the ends stay: x values 0, 3, 6 become
    // 0, 2, 4, 6.
    for (int i = 1; i < k; ++i) {
        float a = static_cast<float>(k - i) / static_cast<float>(k);
        float b = static_cast<float>(i) / static_cast<float>(k);
        np.push_back(p[i] * a + p[i - 1] * b);
    }
    np.push_back(p[k - 1]);
    return new Bezier(&np);
}

void Bezier::lineCurveIntersects(Vec2 p1, Vec2 p2, std::vector<Vec2>* out) {
    float mx = std::min(p1.x, p2.x), Mx = std::max(p1.x, p2.x);
    float my = std::min(p1.y, p2.y), My = std::max(p1.y, p2.y);
    std::vector<float> ts;
    // The roots belong to the endless line through p1 and p2; the box test below keeps the
    // crossings within the segment. Its small tolerance matters for horizontal and vertical
    // segments, whose box has no thickness.
    BezierUtil::roots(&mPoints, p1, p2, &ts);
    for (float t : ts) {
        Vec2 p = get(t);
        if (BezierUtil::between(p.x, mx, Mx) && BezierUtil::between(p.y, my, My)) {
            out->push_back(Vec2(t, (p - p1).length() / (p1 - p2).length()));
        }
    }
}

void Bezier::curveIntersects(std::vector<Bezier*>* a, std::vector<Bezier*>* b,
                             std::vector<Vec2>* out) {
    std::vector<LinePair> pairs;
    for (Bezier* l : *a) {
        for (Bezier* r : *b) {
            if (l->overlaps(r)) pairs.push_back({l, r});
        }
    }
    for (const LinePair& pr : pairs) {
        // Each pair gets its own list, so duplicates are removed within a pair but not between
        // pairs.
        std::vector<Vec2> found;
        BezierUtil::pair_iteration(pr.first, pr.second, &found);
        out->insert(out->end(), found.begin(), found.end());
    }
}

void Bezier::selfIntersects(std::vector<Vec2>* out) {
    std::vector<Bezier*> pieces;
    reduce(&pieces);
    const size_t m = pieces.size();
    // Neighbouring pieces share an end point that would be reported as a crossing, so piece i is
    // compared from i + 2 on. Five pieces give 0 with 2, 3, 4, then 1 with 3, 4, then 2 with 4.
    for (size_t i = 0; i + 2 < m; ++i) {
        std::vector<Bezier*> left{pieces[i]};
        std::vector<Bezier*> right(pieces.begin() + static_cast<long>(i) + 2, pieces.end());
        curveIntersects(&left, &right, out);
    }
    for (Bezier* p : pieces) delete p;
}

// Cuts first at the extrema, then steps through each of those pieces and cuts again wherever it
// stops being simple. The ranges stored in the results refer to this curve as 0..1, whatever range
// it has itself.
void Bezier::reduce(std::vector<Bezier*>* out) {
    out->clear();
    std::vector<float> xy[2];
    std::vector<float> values;
    extrema(xy, &values);
    if (std::find(values.begin(), values.end(), 0.0f) == values.end()) {
        values.insert(values.begin(), 0.0f);
    }
    if (std::find(values.begin(), values.end(), 1.0f) == values.end()) values.push_back(1.0f);

    std::vector<Bezier*> pass1;
    for (size_t i = 0; i + 1 < values.size(); ++i) {
        // An extremum shared by both axes appears twice; a zero-width piece
        // is never simple and would end the reduction early.
        if (values[i] == values[i + 1]) continue;
        Bezier* piece = sub(values[i], values[i + 1]);
        piece->setT1(values[i]);
        piece->setT2(values[i + 1]);
        pass1.push_back(piece);
    }

    bool stop = false;
    for (Bezier* P : pass1) {
        if (stop) break;
        const float pt1 = P->getT1();
        const float span = P->getT2() - pt1;
        float t1 = 0.0f;
        bool finished = false;
        while (!finished && !stop) {
            bool cut = false;
            float t2;
            // Grows the candidate from t1 in steps of 0.01 until it is no longer simple. The bound
            // lies a step past 1 because the repeated additions drift.
            for (t2 = t1 + kReduceStep; t2 <= 1.01f; t2 += kReduceStep) {
                Bezier* test = P->sub(t1, t2);
                bool isSimple = test->simple();
                delete test;
                if (isSimple) continue;
                cut = true;
                // Goes back to the last length that passed. If that is less than a step from t1
                // there is no progress, and the whole reduction ends with the pieces found so far.
                t2 -= kReduceStep;
                if (fabsf(t1 - t2) < kReduceStep) {
                    stop = true;
                    break;
                }
                Bezier* piece = P->sub(t1, t2);
                // Maps the position inside P to this curve: for a P covering 0.5..1, a cut from 0
                // to 0.4 gets the range 0.5..0.7.
                piece->setT1(pt1 + span * t1);
                piece->setT2(pt1 + span * t2);
                out->push_back(piece);
                if (t2 < 1.0f) {
                    t1 = t2;
                } else {
                    finished = true;
                }
                break;
            }
            // All that remained was simple, so it becomes one piece, and it takes P's end
            // parameter directly to avoid rounding.
            if (!cut) {
                Bezier* tail = P->sub(t1, 1.0f);
                tail->setT1(pt1 + span * t1);
                tail->setT2(P->getT2());
                out->push_back(tail);
                finished = true;
            }
        }
    }
    for (Bezier* p : pass1) delete p;
}

}  // namespace Core
}  // namespace Quorvane
