/*
 * Evaluates, measures, moves, cuts and intersects a segment held as a list of points. The box and
 * length are computed in cache() and read behind updateCache(), while the moving methods end in
 * markDirty(), so new code that changes mPoints must do the same. The default constructor leaves
 * the list empty, and the geometry methods index it directly, so points have to be filled in
 * first. split() and subline() carry the t1..t2 interval into the pieces they create.
 */
#include "foundation/Line.h"

#include <cmath>

#include "foundation/Bezier.h"

namespace Quorvane {
namespace Core {

Line::Line() : mOrder(1), mT1(0.0f), mT2(1.0f), mLength(0.0f) {}

Line::Line(float x1, float y1, float x2, float y2) : Line(Vec2(x1, y1), Vec2(x2, y2)) {}

Line::Line(Vec2 start, Vec2 end) : Line() {
    mPoints.push_back(start);
    mPoints.push_back(end);
}

Line::Line(std::vector<Vec2>* points) : Line() {
    Vec2 a = points->at(0);
    Vec2 b = points->at(1);
    mPoints.push_back(a);
    mPoints.push_back(b);
}

Line::~Line() = default;

void Line::cache() {
    const Vec2& a = mPoints[0];
    const Vec2& b = mPoints[1];
    // fmin and fabsf keep the size non-negative whichever way the segment runs: (5, 2) to (1, 6)
    // gives left 1, top 2, size 4 by 4.
    mBbox = Rect(std::fmin(a.x, b.x), std::fmin(a.y, b.y), fabsf(b.x - a.x), fabsf(b.y - a.y));
    mLength = mPoints.front().distance(mPoints.back());
}

Rect Line::getBbox() {
    updateCache();
    return mBbox;
}

Vec2 Line::get(float t) {
    // The ends are returned as stored, so they carry no rounding from the interpolation.
    if (t == 0.0f) return mPoints[0];
    if (t == 1.0f) return point(mOrder);
    return mPoints[0] * (1.0f - t) + mPoints[1] * t;
}

Vec2 Line::point(int i) { return mPoints[i]; }

Line* Line::duplicate() {
    Line* l = new Line();
    l->mPoints = mPoints;
    l->mOrder = mOrder;
    l->mT1 = mT1;
    l->mT2 = mT2;
    l->mBbox = mBbox;
    l->mLength = mLength;
    // The cached box and length were copied as they stood, so the dirty state must go with them.
    l->markDirty(isDirty());
    return l;
}

// The distances to both ends add up to the length only on the segment itself, so the excess is
// what gets compared. For (0, 0) to (10, 0) and p = (5, 1) the excess is about 0.198, which a
// tolerance of 0.04 (root 0.2) accepts, with *t about 0.51.
bool Line::on(Vec2 p, float* t, float tolerance) {
    float a = p.distance(startPoint());
    float b = p.distance(lastPoint());
    float d = length();
    if (fabsf(a + b - d) < sqrtf(tolerance)) {
        if (t) *t = a / d;
        return true;
    }
    return false;
}

Vec2 Line::project(Vec2 p, float* t, float* distance) {
    Vec2 first = startPoint();
    Vec2 v = lastPoint() - first;
    Vec2 w = p - first;
    // For (0, 0) to (10, 0) and p = (15, 3), k is 150 / 100 = 1.5, the result (15, 0) and the
    // distance 3.
    float k = v.dot(w) / v.dot(v);
    if (t) *t = k;
    if (distance) *distance = (w - v * k).length();
    return first + v * k;
}

// The direction turned by a quarter and scaled to length 1, the same for every t: a direction of
// (3, 4) gives (-0.8, 0.6).
Vec2 Line::normal(float t) {
    Vec2 d = lastPoint() - startPoint();
    float len = d.length();
    return Vec2(-d.y / len, d.x / len);
}

bool Line::overlaps(Line* other) {
    Rect a = getBbox();
    Rect b = other->getBbox();
    return b.getLeft() + b.getSize().x > a.getLeft() && b.getTop() + b.getSize().y > a.getTop() &&
           a.getLeft() + a.getSize().x > b.getLeft() && a.getTop() + a.getSize().y > b.getTop();
}

float Line::length() {
    updateCache();
    return mLength;
}

std::pair<Line*, Line*> Line::split(float t) {
    Vec2 p = get(t);
    Line* first = new Line(startPoint(), p);
    Line* second = new Line(p, lastPoint());
    // t is relative to this piece, so it is mapped into t1..t2: an interval of 0.2 to 0.6 split at
    // 0.5 gives 0.2 to 0.4 and 0.4 to 0.6.
    float d = mT2 - mT1;
    first->mT1 = mT1;
    first->mT2 = mT1 + d * t;
    second->mT1 = mT1 + d * t;
    second->mT2 = mT1 + d;
    return {first, second};
}

void Line::transform(Affine affine) {
    for (Vec2& p : mPoints) affine.transform(p);
    markDirty();
}

void Line::offset(Vec2 v) {
    if (v.x == 0.0f && v.y == 0.0f) return;
    for (Vec2& p : mPoints) p += v;
    markDirty();
}

void Line::rotate(Vec2 center, float degrees) {
    if (degrees == 0.0f) return;
    for (Vec2& p : mPoints) p.rotateAround(degrees, center);
    markDirty();
}

void Line::scale(float s) {
    if (s == 1.0f) return;
    for (Vec2& p : mPoints) p *= s;
    markDirty();
}

float Line::getTForX(float x, int steps) {
    float a = startPoint().x;
    float b = lastPoint().x;
    if (a <= b) {
        if (x < a) return -1.0f;
        if (x > b) return 2.0f;
        float f = (x - a) / (b - a);
        if (f < 0.0f) f = 0.0f;
        if (f > 1.0f) f = 1.0f;
        return (3.0f - 2.0f * f) * f * f;
    }
    // The segment runs right to left here, so f is measured from its end and the eased value is
    // inverted. From x = 10 to 0, x = 2.5 gives f = 0.25 and 1 - 0.15625 = 0.84375.
    if (x < b) return -1.0f;
    if (x > a) return 2.0f;
    float f = (x - b) / (a - b);
    if (f < 0.0f) return 1.0f;
    if (f > 1.0f) return 0.0f;
    return 1.0f - (3.0f - 2.0f * f) * f * f;
}

void Line::intersects(Line* other, std::vector<Vec2>* out) {
    // The order serves as the type tag: the cast relies on every line of another order being a
    // Bezier.
    if (other->getOrder() != 1) {
        static_cast<Bezier*>(other)->lineCurveIntersects(startPoint(), lastPoint(), out);
        return;
    }
    Vec2 p0 = point(0);
    Vec2 r = point(1) - p0;
    Vec2 q0 = other->point(0);
    Vec2 s = other->point(1) - q0;
    float den = r.cross(s);
    // Parallel segments add nothing, even when they lie on top of each other.
    if (den == 0.0f) return;
    // t and u are the positions along this segment and the other; both must lie in [0, 1]. (0,
    // 0)-(4, 4) against (0, 4)-(4, 0) gives 0.5 for both and the point (2, 2).
    float t = (q0 - p0).cross(s) / den;
    float u = (q0 - p0).cross(r) / den;
    if (t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f) out->push_back(p0 + r * t);
}

Vec2 Line::startPoint() const { return mPoints.front(); }

Vec2 Line::lastPoint() const { return mPoints.back(); }

std::vector<Vec2>* Line::getPoints() { return &mPoints; }

int Line::getOrder() const { return mOrder; }

float Line::getT1() const { return mT1; }

void Line::setT1(float t) { mT1 = t; }

float Line::getT2() const { return mT2; }

void Line::setT2(float t) { mT2 = t; }

Line* Line::subline(float a, float b) {
    std::pair<Line*, Line*> fs = split(a);
    // b is restated relative to the piece that starts at a, so a must be below 1: for a = 0.25 and
    // b = 0.75 the second cut is at 0.5 / 0.75, about 0.667. The three pieces not returned are
    // deleted here.
    std::pair<Line*, Line*> fs2 = fs.second->split((b - a) / (1.0f - a));
    delete fs.first;
    delete fs.second;
    delete fs2.second;
    return fs2.first;
}

}  // namespace Core
}  // namespace Quorvane
