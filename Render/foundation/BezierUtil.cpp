/*
 * Supplies the numeric side of the curve class: arc length, polynomial roots, line crossings,
 * inflections and the recursive search for points where two curves meet. The functions keep no
 * state beyond constant tables. Line crossings and inflections first go through align(), which
 * turns the points until the line in question is the x axis and so shortens the equations. roots()
 * and inflection() return parameters within 0..1, while droots() leaves the filtering to its
 * caller.
 */
#include "foundation/BezierUtil.h"

#include <cfloat>
#include <cmath>
#include <utility>

#include "foundation/Bezier.h"

namespace Quorvane {
namespace Core {

// Gauss-Legendre sample positions on -1..1, in minus and plus pairs. Entry i belongs to weight i
// of mCvalues, so the two tables must keep the same order and size.
const float BezierUtil::mTvalues[24] = {
    -0.0640568928626056f, 0.0640568928626056f, -0.1911188674736163f, 0.1911188674736163f,
    -0.3150426796961634f, 0.3150426796961634f, -0.4337935076260451f, 0.4337935076260451f,
    -0.5454214713888395f, 0.5454214713888395f, -0.6480936519369756f, 0.6480936519369756f,
    -0.7401241915785544f, 0.7401241915785544f, -0.8200019859739029f, 0.8200019859739029f,
    -0.8864155270044010f, 0.8864155270044010f, -0.9382745520027328f, 0.9382745520027328f,
    -0.9747285559713095f, 0.9747285559713095f, -0.9951872199970213f, 0.9951872199970213f};

// The weights sum to 2, the width of -1..1, which length() scales back to 0..1.
const float BezierUtil::mCvalues[24] = {
    0.1279381953467522f, 0.1279381953467522f, 0.1258374563468283f, 0.1258374563468283f,
    0.1216704729278034f, 0.1216704729278034f, 0.1155056680537256f, 0.1155056680537256f,
    0.1074442701159656f, 0.1074442701159656f, 0.0976186521041139f, 0.0976186521041139f,
    0.0861901615319533f, 0.0861901615319533f, 0.0733464814110803f, 0.0733464814110803f,
    0.0592985849154368f, 0.0592985849154368f, 0.0442774388174198f, 0.0442774388174198f,
    0.0285313886289337f, 0.0285313886289337f, 0.0123412297999872f, 0.0123412297999872f};

const int BezierUtil::mTvalueSize = 24;

// Sixteen halvings leave 1/65536 of the starting parameter range.
const int BezierUtil::kMaxPairIterationDepth = 16;

namespace {

// Real cube root through the float power, as the Cardano solution needs it.
float crt(float v) {
    // powf returns NaN for a negative base with a fractional exponent, so the sign is taken out
    // first.
    if (v < 0.0f) return -powf(-v, 0.33333334f);
    return powf(v, 0.33333334f);
}

}  // namespace

// Integrates the speed over t by a weighted sum. Each position x in -1..1 moves to 0.5x + 0.5, and
// the final factor 0.5 accounts for the narrower interval: a constant speed of 10 sums to 20 and
// gives a length of 10.
float BezierUtil::length(Vec2 (*derivative)(float, Bezier*), Bezier* curve) {
    float z = 0.5f;
    float sum = 0.0f;
    for (int i = 0; i < mTvalueSize; ++i) {
        float t = z * mTvalues[i] + z;
        sum += mCvalues[i] * arcfn(t, derivative, curve);
    }
    return z * sum;
}

float BezierUtil::arcfn(float t, Vec2 (*derivative)(float, Bezier*), Bezier* curve) {
    Vec2 d = derivative(t, curve);
    return sqrtf(d.x * d.x + d.y * d.y);
}

bool BezierUtil::approximately(float a, float b, float precision) {
    return fabsf(a - b) <= precision;
}

bool BezierUtil::between(float v, float m, float M) {
    return (m <= v && v <= M) || approximately(v, m, 1e-6f) || approximately(v, M, 1e-6f);
}

// Bezier uses just the sign of the result, which follows the cross product: for o = (0, 0), a =
// (2, 0), b = (1, 1) the cross product is 2 and the result is positive.
float BezierUtil::angle(Vec2 o, Vec2 a, Vec2 b) {
    float dx1 = a.x - o.x, dy1 = a.y - o.y;
    float dx2 = b.x - o.x, dy2 = b.y - o.y;
    float cross = dx1 * dy2 - dy1 * dx2;
    float m1 = sqrtf(dx1 * dx1 + dy1 * dy1);
    float m2 = sqrtf(dx2 * dx2 + dy2 * dy2);
    float dot = (dx1 / m1) * (dx2 / m2) + (dy1 / m1) * (dy2 / m2);
    return atan2f(cross, dot);
}

void BezierUtil::closest(std::vector<Vec2>* points, Vec2 p, float* mdist, int* mpos) {
    float best = 9223372036854775808.0f;
    int pos = 0;
    for (size_t i = 0; i < points->size(); ++i) {
        float d = (*points)[i].distance(p);
        // The strict comparison keeps the first of equally near points. An empty list returns
        // position 0 and the huge starting distance.
        if (d < best) {
            best = d;
            pos = static_cast<int>(i);
        }
    }
    *mdist = best;
    *mpos = pos;
}

// The ratio of the distances CB to BA that getABC() divides by. Halfway, a quadratic has 1 and a
// cubic 0.75 / 0.25 = 3.
float BezierUtil::abcratio(float t, int n) {
    if (t == 0.0f || t == 1.0f) return t;
    float bottom = powf(t, static_cast<float>(n)) + powf(1.0f - t, static_cast<float>(n));
    return fabsf((bottom - 1.0f) / bottom);
}

float BezierUtil::abcratio(int n) { return abcratio(0.5f, n); }

float BezierUtil::projection_ratio(float t, int n) {
    if (t == 0.0f || t == 1.0f) return t;
    // The result is the weight of the start point in C: t = 0.25 with n = 2 gives 0.5625 / 0.625 =
    // 0.9, so C lies a tenth of the way to the end.
    float top = powf(1.0f - t, static_cast<float>(n));
    float bottom = powf(t, static_cast<float>(n)) + top;
    return top / bottom;
}

float BezierUtil::projection_ratio(int n) { return projection_ratio(0.5f, n); }

bool BezierUtil::lli8(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                      float y4, Vec2* out) {
    // Zero when the lines are parallel or the same; out is then left unchanged. The lines are
    // endless, unlike the segments in lli4().
    float d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
    if (d == 0.0f) return false;
    float e = x1 * y2 - y1 * x2;
    float f = x3 * y4 - y3 * x4;
    out->x = (e * (x3 - x4) - (x1 - x2) * f) / d;
    out->y = (e * (y3 - y4) - (y1 - y2) * f) / d;
    return true;
}

bool BezierUtil::lli4(Vec2 p1, Vec2 p2, Vec2 p3, Vec2 p4, Vec2* out) {
    Vec2 r = p2 - p1;
    Vec2 s = p4 - p3;
    float den = r.cross(s);
    if (den == 0.0f) return false;
    // t and u are the fractions along the first and second segment. Both must lie in 0..1, so
    // touching at an end counts as a hit.
    float t = (p3 - p1).cross(s) / den;
    float u = (p3 - p1).cross(r) / den;
    if (t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f) {
        *out = p1 + r * t;
        return true;
    }
    return false;
}

Bezier* BezierUtil::makeline(Vec2 p1, Vec2 p2) {
    // Inner points at the thirds make the cubic run at constant speed, so t equals the fraction of
    // the distance. The caller owns the curve.
    Vec2 d = (p2 - p1) / 3.0f;
    return new Bezier(p1, p1 + d, p1 + d * 2.0f, p2);
}

Rect BezierUtil::find_bbox(std::vector<Bezier*>* curves) {
    // An empty list leaves these start values in place and gives a rectangle of negative size.
    float minX = 1e8f, minY = 1e8f, maxX = -1e8f, maxY = -1e8f;
    for (Bezier* c : *curves) {
        Rect b = c->getBbox();
        if (b.getLeft() < minX) minX = b.getLeft();
        if (b.getTop() < minY) minY = b.getTop();
        if (b.getRight() > maxX) maxX = b.getRight();
        if (b.getBottom() > maxY) maxY = b.getBottom();
    }
    return Rect(minX, minY, maxX - minX, maxY - minY);
}

// Moves p1 to the origin and turns p2 onto the positive x axis. Afterwards y is the signed
// distance from the line, so a curve crosses the line where its y is zero.
void BezierUtil::align(std::vector<Vec2>* points, Vec2 p1, Vec2 p2, std::vector<Vec2>* out) {
    float a = -atan2f(p2.y - p1.y, p2.x - p1.x);
    float c = cosf(a), s = sinf(a);
    out->resize(points->size());
    for (size_t i = 0; i < points->size(); ++i) {
        float x = (*points)[i].x - p1.x;
        float y = (*points)[i].y - p1.y;
        (*out)[i] = Vec2(x * c - y * s, x * s + y * c);
    }
}

void BezierUtil::inflection(std::vector<Vec2>* points, std::vector<float>* out) {
    out->clear();
    if (points->size() < 4) return;
    std::vector<Vec2> p;
    // With the chord on the x axis the first point is the origin and the last has y = 0. Most
    // terms of the inflection condition vanish, leaving the quadratic k1 t^2 + k2 t + k3.
    align(points, (*points)[0], (*points)[3], &p);
    float a = p[2].x * p[1].y;
    float b = p[3].x * p[1].y;
    float c = p[1].x * p[2].y;
    float d = p[3].x * p[2].y;
    float k1 = 18.0f * (-3.0f * a + 2.0f * b + 3.0f * c - d);
    if (fabsf(k1) <= 1e-6f) return;
    float k2 = 18.0f * (3.0f * a - b - 3.0f * c);
    float k3 = 18.0f * (c - a);
    // A negative value under the root gives NaN, which fails both range tests below, so nothing is
    // added.
    float sq = sqrtf(k2 * k2 - 4.0f * k1 * k3);
    float den = 2.0f * k1;
    if (fabsf(den) <= 1e-6f) return;
    float t1 = (sq - k2) / den;
    float t2 = -(k2 + sq) / den;
    if (t1 >= 0.0f && t1 <= 1.0f) out->push_back(t1);
    if (t2 >= 0.0f && t2 <= 1.0f) out->push_back(t2);
}

// Takes the control values of one coordinate, three for a quadratic and two for a straight line.
// The values 3, -5, 3 give d = 16 and s = 4, hence the roots 0.75 and 0.25. Results may lie
// outside 0..1 or be NaN, and constant values give none.
void BezierUtil::droots(std::vector<float>* p, std::vector<float>* out) {
    out->clear();
    if (p->size() == 3) {
        float a = (*p)[0], b = (*p)[1], c = (*p)[2];
        float d = a - 2.0f * b + c;
        if (d != 0.0f) {
            float s = sqrtf(b * b - a * c);
            out->push_back(-(b - a - s) / d);
            out->push_back(-(b - a + s) / d);
        } else if (b != c) {
            out->push_back((2.0f * b - c) / (2.0f * (b - c)));
        }
    } else if (p->size() == 2) {
        float a = (*p)[0], b = (*p)[1];
        if (a != b) out->push_back(a / (a - b));
    }
}

void BezierUtil::roots(std::vector<Vec2>* points, Vec2 p1, Vec2 p2, std::vector<float>* out) {
    out->clear();
    std::vector<Vec2> aligned;
    align(points, p1, p2, &aligned);
    // Also rejects NaN, since both comparisons are then false.
    auto keep = [out](float t) {
        if (t >= 0.0f && t <= 1.0f) out->push_back(t);
    };
    if (aligned.size() == 3) {
        float pa = aligned[0].y, pb = aligned[1].y, pc = aligned[2].y;
        float d = pa - 2.0f * pb + pc;
        if (d != 0.0f) {
            float s = sqrtf(pb * pb - pa * pc);
            keep(-(pb - pa - s) / d);
            keep(-(pb - pa + s) / d);
        } else if (pb != pc) {
            keep((2.0f * pb - pc) / (2.0f * (pb - pc)));
        }
        return;
    }
    if (aligned.size() != 4) return;
    float pa = aligned[0].y, pb = aligned[1].y, pc = aligned[2].y, pd = aligned[3].y;
    // Turns the control values into polynomial coefficients and divides by the cubic one, giving
    // t^3 + a t^2 + b t + c.
    float d = -pa + 3.0f * pb - 3.0f * pc + pd;
    float a = (3.0f * pa - 6.0f * pb + 3.0f * pc) / d;
    float b = (-3.0f * pa + 3.0f * pb) / d;
    float c = pa / d;
    // Substituting t = x - a / 3 removes the squared term and leaves x^3 + p x + q, which is why
    // every root below subtracts a / 3.
    float p = (3.0f * b - a * a) / 3.0f;
    float p3 = p / 3.0f;
    float q = (2.0f * a * a * a - 9.0f * a * b + 27.0f * c) / 27.0f;
    float q2 = q / 2.0f;
    float disc = q2 * q2 + p3 * p3 * p3;
    // Three distinct real roots. The trigonometric form finds them without complex numbers, with
    // angles a full turn apart before the division by 3.
    if (disc < 0.0f) {
        float mp3 = -p / 3.0f;
        float r = sqrtf(mp3 * mp3 * mp3);
        float cosphi = -q / (2.0f * r);
        // Rounding can push the cosine slightly past 1, where acosf would return NaN.
        if (cosphi < -1.0f) cosphi = -1.0f;
        if (cosphi > 1.0f) cosphi = 1.0f;
        float phi = acosf(cosphi);
        float t1 = 2.0f * crt(r);
        keep(t1 * cosf(phi / 3.0f) - a / 3.0f);
        keep(t1 * cosf((phi + 6.2831855f) / 3.0f) - a / 3.0f);
        keep(t1 * cosf((phi + 12.566371f) / 3.0f) - a / 3.0f);
    } else if (disc == 0.0f) {
        // Two of the roots coincide; the second value stands for both.
        float u1 = q2 < 0.0f ? crt(-q2) : -crt(q2);
        keep(2.0f * u1 - a / 3.0f);
        keep(-u1 - a / 3.0f);
    } else if (disc > 0.0f) {
        // One real root, the difference of two cube roots.
        float sd = sqrtf(disc);
        float u1 = crt(sd - q2);
        float w1 = crt(sd + q2);
        keep(u1 - w1 - a / 3.0f);
    }
}

void BezierUtil::pair_iteration(Bezier* c1, Bezier* c2, std::vector<Vec2>* out) {
    pairIteration(c1, c2, out, 0);
}

// Halves both curves and follows the pairs of halves whose boxes still meet. Since split() passes
// the ranges on, a tiny pair knows its place on the original curves.
void BezierUtil::pairIteration(Bezier* c1, Bezier* c2, std::vector<Vec2>* out, int depth) {
    Rect b1 = c1->getBbox();
    Rect b2 = c2->getBbox();
    Vec2 s1 = b1.getSize();
    Vec2 s2 = b2.getSize();
    // The limit is in units of the curve's coordinates, not of t, and both boxes must meet it.
    if (s1.x + s1.y < 0.5f && s2.x + s2.y < 0.5f) {
        float m1 = (c1->getT1() + c1->getT2()) * 100000.0f * 0.5f;
        float m2 = (c2->getT1() + c2->getT2()) * 100000.0f * 0.5f;
        // Takes the middle of each range; a middle below 0.00001 becomes exactly 0.
        Vec2 r(m1 >= 1.0f ? m1 / 100000.0f : 0.0f, m2 >= 1.0f ? m2 / 100000.0f : 0.0f);
        // Neighbouring halves share an end point and can reach the same crossing, which is
        // recorded once.
        for (const Vec2& v : *out) {
            if (v.equal(r, 1e-6f)) return;
        }
        out->push_back(r);
        return;
    }
    // Coincident curves keep overlapping at every halving; stop at a fixed depth.
    if (depth >= kMaxPairIterationDepth) return;

    std::pair<Line*, Line*> h1 = c1->split(0.5f);
    std::pair<Line*, Line*> h2 = c2->split(0.5f);
    Bezier* l1 = static_cast<Bezier*>(h1.first);
    Bezier* r1 = static_cast<Bezier*>(h1.second);
    Bezier* l2 = static_cast<Bezier*>(h2.first);
    Bezier* r2 = static_cast<Bezier*>(h2.second);
    std::pair<Bezier*, Bezier*> pairs[4] = {{l1, l2}, {l1, r2}, {r1, r2}, {r1, l2}};
    for (auto& pr : pairs) {
        if (pr.first->getBbox().intersects(pr.second->getBbox())) {
            pairIteration(pr.first, pr.second, out, depth + 1);
        }
    }
    // The recursion stores parameters and no pointers, so the halves can go once all four pairs
    // are done.
    delete l1;
    delete r1;
    delete l2;
    delete r2;
}

}  // namespace Core
}  // namespace Quorvane
