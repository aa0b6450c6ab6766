/*
 * Holds an ordered chain of heap segments and answers length, box, point and split queries from
 * measurements cached over them. Edits append or change segments and mark the path dirty; queries
 * that need the measurements call updateCache() first, which relies on cache(). A position t is a
 * fraction of the total length, and mFractions turns it into a segment plus a local position. The
 * static builders return new paths for the caller to delete. The fitting half turns a point list
 * into cubics: parameters from chord lengths, a least-squares fit, then either better parameters
 * or a split at the worst point and recursion.
 */
#include "foundation/Path.h"

#include <algorithm>
#include <cmath>

#include "foundation/Bezier.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

Path::Path()
    : mClosed(false), mDirection(kPathDirectionSolid), mTotalLength(0.0f) {
    // moveTo() ignores a dirty path, so a new one has to start clean for its first point to be
    // accepted.
    markDirty(false);
}

// The segments die with the path, so pointers taken from getSegments() must not outlive it.
Path::~Path() {
    for (Line* s : mSegments) delete s;
}

// Takes ownership of the segment. The current point moves to its end, which is where the next
// drawing command starts.
void Path::appendSegment(Line* segment) {
    mSegments.push_back(segment);
    mCurrentPoint = segment->lastPoint();
    markDirty();
}

void Path::moveTo(Vec2 p) {
    // The first moveTo() marks the path dirty, so a second one straight after it is dropped
    // without notice, as is one after any segment.
    if (isDirty() || !mSegments.empty()) return;
    mFirstPoint = p;
    mCurrentPoint = p;
    markDirty();
}

void Path::lineTo(Vec2 p) { appendSegment(new Line(mCurrentPoint, p)); }

void Path::bezierTo(Vec2 c1, Vec2 c2, Vec2 end) {
    appendSegment(new Bezier(mCurrentPoint, c1, c2, end));
}

// Each cubic control point lies two thirds of the way from an end to c. On one axis, a start of 0,
// c = 3 and an end of 6 give controls 2 and 4.
void Path::quadTo(Vec2 c, Vec2 end) {
    const float k = 0.6666667f;
    Vec2 p = mCurrentPoint;
    bezierTo(p + (c - p) * k, end + (c - end) * k, end);
}

// Sets the flag alone: lengths, boxes and getPointAt() still cover just the stored segments.
void Path::closePath() {
    mClosed = true;
    markDirty();
}

Vec2 Path::getFirstPoint() const { return mFirstPoint; }

Vec2 Path::getLastPoint() const { return mCurrentPoint; }

bool Path::isClosed() const { return mClosed; }

Path2Direction Path::getDirection() const { return mDirection; }

void Path::setDirection(Path2Direction direction) { mDirection = direction; }

// Sums (x2 - x1) * (y2 + y1) over the segments, with a curve counted as its chord. The outline
// (0,0), (1,0), (1,1), (0,1) gives -2 and so kPathDirectionHole; a sum of zero gives the same. An
// empty path keeps its direction.
void Path::setDirection() {
    if (mSegments.empty()) return;
    float sum = 0.0f;
    for (Line* s : mSegments) {
        Vec2 a = s->startPoint();
        Vec2 e = s->lastPoint();
        sum += (e.x - a.x) * (e.y + a.y);
    }
    Vec2 f = mSegments.front()->startPoint();
    Vec2 l = mSegments.back()->lastPoint();
    // An open chain still needs its closing edge in the sum, or the sign would depend on where the
    // outline sits.
    if (!f.equal(l, 1e-6f)) sum += (f.x - l.x) * (f.y + l.y);
    mDirection = sum > 0.0f ? kPathDirectionSolid : kPathDirectionHole;
}

const std::vector<Line*>& Path::getSegments() const { return mSegments; }

void Path::transform(const Affine& affine) {
    for (Line* s : mSegments) s->transform(affine);
    // The path's own end points are copies, not references into the segments, so each edit of the
    // segments has to be repeated on them.
    affine.transform(mFirstPoint);
    affine.transform(mCurrentPoint);
    markDirty();
}

void Path::offset(Vec2 v) {
    for (Line* s : mSegments) s->offset(v);
    mFirstPoint += v;
    mCurrentPoint += v;
    markDirty();
}

void Path::rotate(Vec2 center, float degrees) {
    for (Line* s : mSegments) s->rotate(center, degrees);
    mFirstPoint.rotateAround(degrees, center);
    mCurrentPoint.rotateAround(degrees, center);
    markDirty();
}

void Path::scale(float s) {
    for (Line* seg : mSegments) seg->scale(s);
    mFirstPoint *= s;
    mCurrentPoint *= s;
    markDirty();
}

float Path::getLength() {
    updateCache();
    return mTotalLength;
}

// Without segments this is the box as last stored, since cache() returns before setting it.
Rect Path::getBbox() {
    updateCache();
    return mBbox;
}

// Walks the fractions until they reach t. Segments of length 1 and 3 have fractions 0.25 and 0.75,
// so t = 0.5 falls (0.5 - 0.25) / 0.75, a third, into the second. A t exactly on a joint belongs
// to the earlier segment.
Vec2 Path::getPointAt(float t) {
    updateCache();
    if (mSegments.empty()) return mFirstPoint;
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    float sum = 0.0f;
    for (size_t i = 0; i < mSegments.size(); ++i) {
        if (sum + mFractions[i] >= t) {
            // A segment of no length is its start point.
            if (!(mFractions[i] > 0.0f)) return mSegments[i]->startPoint();
            return mSegments[i]->get((t - sum) / mFractions[i]);
        }
        sum += mFractions[i];
    }
    // Rounding can leave the fractions adding up to slightly less than 1, so t = 1 may pass every
    // segment; the end of the last one is the answer then.
    return mSegments.back()->get(1.0f);
}

// The first segment in path order with a parameter in 0 to 1 wins, so a path that crosses x
// several times still gives one y. *y is written only when the result is true.
bool Path::getYForX(float x, float* y) {
    updateCache();
    for (Line* s : mSegments) {
        float u = s->getTForX(x, 200);
        if (u >= 0.0f && u <= 1.0f) {
            *y = s->get(u).y;
            return true;
        }
    }
    return false;
}

void Path::intersects(Path* other, std::vector<Vec2>* out) {
    updateCache();
    for (Line* a : mSegments) {
        for (Line* b : other->mSegments) a->intersects(b, out);
    }
}

// For segments changed from outside through getSegments(): their own state is marked too, because
// cache() builds on their lengths and boxes.
void Path::markPathDirty() {
    for (Line* s : mSegments) s->markDirty();
    markDirty();
}

void Path::markPathSegmentDirty(size_t i) {
    if (i < mSegments.size()) mSegments[i]->markDirty();
    markDirty();
}

void Path::cache() {
    // The arrays grow but do not shrink, so they can be longer than mSegments; loops must go by
    // mSegments.size().
    if (mLengths.size() < mSegments.size()) mLengths.resize(mSegments.size());
    if (mFractions.size() < mSegments.size()) mFractions.resize(mSegments.size());
    mTotalLength = 0.0f;
    if (mSegments.empty()) return;
    mBbox = mSegments[0]->getBbox();
    for (size_t i = 1; i < mSegments.size(); ++i) mBbox = mBbox.unite(mSegments[i]->getBbox());
    for (size_t i = 0; i < mSegments.size(); ++i) {
        mLengths[i] = mSegments[i]->length();
        mTotalLength += mLengths[i];
    }
    // Needs the complete total, hence a second loop. If every segment has zero length this is 0/0,
    // a NaN, which fails the >= tests in getPointAt() and split(), and both then take their
    // fall-through case.
    for (size_t i = 0; i < mSegments.size(); ++i) mFractions[i] = mLengths[i] / mTotalLength;
}

Path* Path::duplicate() const {
    Path* p = new Path();
    for (Line* s : mSegments) p->mSegments.push_back(s->duplicate());
    p->mFractions = mFractions;
    p->mLengths = mLengths;
    p->mFirstPoint = mFirstPoint;
    p->mCurrentPoint = mCurrentPoint;
    p->mTotalLength = mTotalLength;
    p->mClosed = mClosed;
    p->mDirection = mDirection;
    p->mBbox = mBbox;
    // The measurements were copied along with the dirty state, so a copy of a clean path need not
    // be measured again.
    p->markDirty(isDirty());
    return p;
}

// Both results are new and belong to the caller. A t within 1e-6 of an end gives an empty path and
// a full duplicate, which keeps the closed flag; the pieces built further down start open.
std::pair<Path*, Path*> Path::split(float t) {
    updateCache();
    if (t < 0.0f || t <= 1e-6f) return {new Path(), duplicate()};
    if (t > 1.0f || 1.0f - t <= 1e-6f) return {duplicate(), new Path()};

    Path* a = new Path();
    Path* b = new Path();
    a->mDirection = mDirection;
    b->mDirection = mDirection;
    a->mFirstPoint = mFirstPoint;

    const size_t n = mSegments.size();
    size_t k = n;
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        if (sum + mFractions[i] >= t) {
            k = i;
            break;
        }
        sum += mFractions[i];
    }

    // No segment reached t, through rounding or NaN fractions: everything goes to the first part
    // and the second stays empty.
    if (k == n) {
        for (Line* s : mSegments) a->mSegments.push_back(s->duplicate());
        a->mCurrentPoint = n > 0 ? mSegments.back()->lastPoint() : mCurrentPoint;
    } else {
        // A segment of zero length would divide by zero here, so it counts as cut at its start.
        float local = mFractions[k] > 0.0f ? (t - sum) / mFractions[k] : 0.0f;
        for (size_t i = 0; i < k; ++i) a->mSegments.push_back(mSegments[i]->duplicate());
        // The last segment is cut whatever the local value is, because no later segment exists to
        // give the second part its end point.
        if (k + 1 == n) {
            std::pair<Line*, Line*> pieces = mSegments[k]->split(local);
            a->mSegments.push_back(pieces.first);
            b->mSegments.push_back(pieces.second);
            a->mCurrentPoint = pieces.first->lastPoint();
            b->mFirstPoint = a->mCurrentPoint;
            b->mCurrentPoint = b->mSegments.back()->lastPoint();
        } else {
            if (local > 0.0f && local < 1.0f) {
                std::pair<Line*, Line*> pieces = mSegments[k]->split(local);
                a->mSegments.push_back(pieces.first);
                b->mSegments.push_back(pieces.second);
                a->mCurrentPoint = pieces.first->lastPoint();
                b->mFirstPoint = pieces.second->startPoint();
            } else if (local >= 1.0f) {
                Line* whole = mSegments[k]->duplicate();
                a->mSegments.push_back(whole);
                a->mCurrentPoint = whole->lastPoint();
                b->mFirstPoint = a->mCurrentPoint;
            } else {
                // Rounding left nothing of segment k for the first part.
                Line* whole = mSegments[k]->duplicate();
                a->mCurrentPoint = whole->startPoint();
                b->mFirstPoint = a->mCurrentPoint;
                b->mSegments.push_back(whole);
            }
            for (size_t i = k + 1; i < n; ++i) b->mSegments.push_back(mSegments[i]->duplicate());
            b->mCurrentPoint = b->mSegments.back()->lastPoint();
        }
    }
    // The segments were pushed without appendSegment(), so the new paths still count as clean;
    // without this mark updateCache() would have no sign that they need measuring.
    a->markDirty();
    a->updateCache();
    b->markDirty();
    b->updateCache();
    return {a, b};
}

Path* Path::split(float t1, float t2) {
    if (t1 == t2) return new Path();
    std::pair<Path*, Path*> ab = split(t1);
    // The second cut is a fraction of what remains after t1: for 0.25 and 0.75 it is 0.5 / 0.75,
    // two thirds of the rest. A t2 below a t1 under 1 makes it negative and yields an empty path.
    std::pair<Path*, Path*> cd = ab.second->split((t2 - t1) / (1.0f - t1));
    delete ab.first;
    delete ab.second;
    delete cd.second;
    return cd.first;
}

void Path::reversePath() {
    size_t i = 0;
    size_t j = mSegments.size();
    // j is unsigned, so the j > 0 test must come first: on an empty list j - 1 would wrap to a
    // huge value.
    while (j > 0 && i < j - 1) {
        std::swap(mSegments[i], mSegments[j - 1]);
        ++i;
        --j;
    }
    markPathDirty();
}

Path* Path::line(Vec2 a, Vec2 b) {
    Path* p = new Path();
    p->moveTo(a);
    p->lineTo(b);
    return p;
}

Path* Path::bezier(Vec2 a, Vec2 c1, Vec2 c2, Vec2 b) {
    Path* p = new Path();
    p->moveTo(a);
    p->bezierTo(c1, c2, b);
    return p;
}

Path* Path::rect(Rect r) {
    float x = r.getLeft(), y = r.getTop();
    float w = r.getSize().x, h = r.getSize().y;
    Path* p = new Path();
    p->moveTo(Vec2(x, y));
    p->lineTo(Vec2(x + w, y));
    p->lineTo(Vec2(x + w, y + h));
    p->lineTo(Vec2(x, y + h));
    p->lineTo(Vec2(x, y));
    p->closePath();
    return p;
}

Path* Path::segmentCircle(Vec2 center, float radius, int count) {
    float c = static_cast<float>(count);
    if (c < 3.0f) c = 3.0f;
    if (c > 100.0f) c = 100.0f;
    count = static_cast<int>(c);
    float step = 360.0f / static_cast<float>(count);
    Path* p = new Path();
    Vec2 first = center + Vec2(0.0f, -radius);
    p->moveTo(first);
    // The vertex at 360 degrees is the first one again and is left out. A count of 4 steps by 90
    // and stores three segments; the closed flag stands for the fourth side.
    for (float a = step; a < 360.0f; a += step) {
        Vec2 v = first;
        v.rotateAround(a, center);
        p->lineTo(v);
    }
    p->mClosed = true;
    p->markDirty();
    return p;
}

Path* Path::lineStrip(const std::vector<Vec2>& points) {
    if (points.empty()) {
        VELogError("Path::lineStrip: no points");
        return nullptr;
    }
    Path* p = new Path();
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        p->mSegments.push_back(new Line(points[i], points[i + 1]));
    }
    // Filling mSegments directly skips the point tracking of appendSegment(), so both ends are set
    // by hand. A single point gives a path with no segments whose ends are that point.
    p->mFirstPoint = points.front();
    p->mCurrentPoint = points.back();
    p->markDirty();
    return p;
}

// Drops consecutive duplicates, fits cubics with fitCubic() and replays the resulting list as
// moveTo() and bezierTo(). The caller owns the result, which has no segments when just one
// distinct point is left.
Path* Path::smoothLineStrip(const std::vector<Vec2>& points, bool closed, float error) {
    if (points.empty()) return nullptr;
    Path* path = new Path();

    std::vector<Vec2> pts;
    for (const Vec2& p : points) {
        // Equal neighbours would give a zero tangent and a zero chord, and parameters that do not
        // increase.
        if (pts.empty() || !(p == pts.back())) pts.push_back(p);
    }
    // A single distinct point has nothing to wrap around.
    if (closed && pts.size() > 1) {
        if (pts.front() == pts.back()) pts.pop_back();
        // Both ends are read before the insert shifts the list. A, B, C becomes C, A, B, C, A, so
        // the fit runs through the seam.
        Vec2 last = pts.back();
        Vec2 first = pts.front();
        pts.insert(pts.begin(), last);
        pts.push_back(first);
    }

    const int n = static_cast<int>(pts.size());
    std::vector<Vec2> list{pts[0]};
    if (n > 1) {
        // Both end tangents point into the strip, the last one backwards; the fitting code relies
        // on that for its handles.
        path->fitCubic(pts, list, error, 0, n - 1, pts[1] - pts[0], pts[n - 2] - pts[n - 1]);
    }
    if (list.size() >= 4) {
        path->moveTo(list[0]);
        // The list is the start point plus three points per curve: two curves make 7 entries, read
        // at k = 1 and 4.
        for (size_t k = 1; k + 2 < list.size(); k += 3) path->bezierTo(list[k], list[k + 1], list[k + 2]);
    }
    if (closed) {
        path->mClosed = true;
        path->markDirty();
        if (path->mSegments.size() > 2) {
            delete path->mSegments.back();
            path->mSegments.pop_back();
        }
    }
    // Logs the share of points saved: 100 points fitted as 7 give 0.93. It can be negative, as
    // when 2 points become 4.
    float inCount = static_cast<float>(points.size());
    VELogInfo("C++ CODE: smoothLineStrip优化比例:%f",
              (inCount - static_cast<float>(list.size())) / inCount);
    return path;
}

// Fits points[first..last] with one cubic, or splits at the worst point and fits both halves. The
// halves share that point, so the curves join, and the first half must run first because the list
// is built in order.
void Path::fitCubic(std::vector<Vec2>& points, std::vector<Vec2>& list, float error, int first,
                    int last, Vec2 tan1, Vec2 tan2) {
    // Two points leave nothing to fit: the handles follow the tangents for a third of the
    // distance.
    if (last - first == 1) {
        Vec2 p1 = points[first];
        Vec2 p2 = points[last];
        float d = p1.distance(p2) / 3.0f;
        Vec2 h1 = tan1;
        h1.setLength(d);
        Vec2 h2 = tan2;
        h2.setLength(d);
        addCurve(list, p1, p1 + h1, p2 + h2, p2);
        return;
    }
    std::vector<float> u;
    chordLengthParameterize(points, u, first, last);
    // findMaxError() returns squared distances, so an error of 4 accepts deviations under 2 units.
    // A worst value from 4 up to 16 is worth new parameters; beyond that the range is split at
    // once. With an error of 1 or less both limits coincide.
    float maxError = std::max(error, error * error);
    bool parametersInOrder = true;
    int split = first + (last - first) / 2;
    for (int i = 0; i < 5; ++i) {
        std::vector<Vec2> curve;
        generateBezier(points, curve, first, last, u, tan1, tan2);
        Vec2 me = findMaxError(points, first, last, curve, u);
        if (me.x < error && parametersInOrder) {
            addCurve(list, curve[0], curve[1], curve[2], curve[3]);
            return;
        }
        split = static_cast<int>(me.y);
        if (me.x >= maxError) break;
        parametersInOrder = reparameterize(points, first, last, curve, u);
        // Each round has to beat the one before, or the loop stops and splits.
        maxError = me.x;
    }
    // The split must fall strictly inside the range for the recursion to shrink.
    if (split <= first || split >= last) split = first + (last - first) / 2;
    // The direction through the neighbours of the split point, pointing back to the start. One
    // half gets it as is and the other negated, so the two curves leave the joint along one line.
    Vec2 tanCenter = points[split - 1] - points[split + 1];
    fitCubic(points, list, error, first, split, tan1, tanCenter);
    fitCubic(points, list, error, split, last, tanCenter.negate(), tan2);
}

// The end points and handle directions are fixed; only the handle lengths alpha1 and alpha2 are
// solved for, as a 2x2 least-squares system. The curve is returned as four control points.
void Path::generateBezier(std::vector<Vec2>& points, std::vector<Vec2>& curve, int first,
                          int last, const std::vector<float>& u, Vec2 tan1, Vec2 tan2) {
    const float epsilon = 1e-6f;
    Vec2 p1 = points[first];
    Vec2 p2 = points[last];
    float c00 = 0.0f, c01 = 0.0f, c11 = 0.0f, x0 = 0.0f, x1 = 0.0f;
    for (int i = 0; i <= last - first; ++i) {
        float s = u[i];
        float r = 1.0f - s;
        float b = 3.0f * s * r;
        float b0 = r * r * r;
        float b1 = b * r;
        float b2 = b * s;
        float b3 = s * s * s;
        Vec2 a1 = tan1;
        a1.setLength(b1);
        Vec2 a2 = tan2;
        a2.setLength(b2);
        // What remains of the point once both handles are assumed to have no length; the handles
        // have to explain this rest.
        Vec2 tmp = points[first + i] - p1 * (b0 + b1) - p2 * (b2 + b3);
        c00 += a1.dot(a1);
        c01 += a1.dot(a2);
        c11 += a2.dot(a2);
        x0 += a1.dot(tmp);
        x1 += a2.dot(tmp);
    }
    float det = c00 * c11 - c01 * c01;
    float alpha1, alpha2;
    // With a determinant near zero the two equations do not tell the lengths apart, so both are
    // taken as equal and one equation is used.
    if (fabsf(det) > epsilon) {
        alpha1 = (c11 * x0 - x1 * c01) / det;
        alpha2 = (x1 * c00 - c01 * x0) / det;
    } else {
        float c0 = c00 + c01;
        float c1 = c11 + c01;
        if (fabsf(c0) > epsilon) {
            alpha1 = alpha2 = x0 / c0;
        } else if (fabsf(c1) > epsilon) {
            alpha1 = alpha2 = x1 / c1;
        } else {
            alpha1 = alpha2 = 0.0f;
        }
    }
    float segLength = p2.distance(p1);
    float eps = epsilon * segLength;
    Vec2 h1, h2;
    bool fallback = false;
    // A handle that is negative or almost nil would point the wrong way or sit on its end point.
    if (alpha1 < eps || alpha2 < eps) {
        fallback = true;
    } else {
        h1 = tan1;
        h1.setLength(alpha1);
        h2 = tan2;
        h2.setLength(alpha2);
        Vec2 line = p2 - p1;
        // h2 points backwards, so this adds both handles' reach along the chord. On a chord of 3,
        // two handles of 2 give 6 + 6 = 12 > 9: they overlap, and both fall back to length 1.
        if (h1.dot(line) - h2.dot(line) > segLength * segLength) fallback = true;
    }
    if (fallback) {
        alpha1 = alpha2 = segLength / 3.0f;
        h1 = tan1;
        h1.setLength(alpha1);
        h2 = tan2;
        h2.setLength(alpha2);
    }
    curve.resize(4);
    curve[0] = p1;
    curve[1] = p1 + h1;
    curve[2] = p2 + h2;
    curve[3] = p2;
}

// Returns the largest squared distance in x and the index of its point in y. The end points are
// skipped because the curve passes through them.
Vec2 Path::findMaxError(std::vector<Vec2>& points, int first, int last,
                        const std::vector<Vec2>& curve, const std::vector<float>& u) {
    int index = (last - first + 1) / 2;
    float maxDist = 0.0f;
    for (int i = first + 1; i < last; ++i) {
        Vec2 p = evaluate(3, curve, u[i - first]);
        float d = Vec2::distanceSquared(p, points[i]);
        if (d >= maxDist) {
            maxDist = d;
            index = i;
        }
    }
    return Vec2(maxDist, static_cast<float>(index));
}

// Moves each parameter one Newton step nearer to its point. A false result means they no longer
// increase, and fitCubic() then refuses the next curve fitted with them.
bool Path::reparameterize(std::vector<Vec2>& points, int first, int last,
                          const std::vector<Vec2>& curve, std::vector<float>& u) {
    for (int i = first; i <= last; ++i) u[i - first] = findRoot(curve, points[i], u[i - first]);
    for (size_t i = 1; i < u.size(); ++i) {
        // Written as a negated test so that a NaN counts as out of order too.
        if (!(u[i] > u[i - 1])) return false;
    }
    return true;
}

// One Newton step towards the u where the line from the curve to p is perpendicular to the
// tangent. q1 and q2 are the control points of the first and second derivative. The result is not
// clamped to 0 to 1.
float Path::findRoot(const std::vector<Vec2>& curve, Vec2 p, float u) {
    std::vector<Vec2> q1(3), q2(2);
    for (int i = 0; i < 3; ++i) q1[i] = (curve[i + 1] - curve[i]) * 3.0f;
    for (int i = 0; i < 2; ++i) q2[i] = (q1[i + 1] - q1[i]) * 2.0f;
    Vec2 pt = evaluate(3, curve, u);
    Vec2 pt1 = evaluate(2, q1, u);
    Vec2 pt2 = evaluate(1, q2, u);
    Vec2 diff = pt - p;
    float df = pt1.dot(pt1) + diff.dot(pt2);
    // Dividing by a slope this small would throw u far away, so it stays.
    if (fabsf(df) < 1e-6f) return u;
    return u - diff.dot(pt1) / df;
}

// Gives each point its share of the distance travelled: gaps of 1 and 3 become 0, 0.25 and 1. u is
// indexed from first, not from 0 of the point list. The range needs some length, or the division
// is 0/0.
void Path::chordLengthParameterize(std::vector<Vec2>& points, std::vector<float>& u, int first,
                                   int last) {
    u.assign(static_cast<size_t>(last - first + 1), 0.0f);
    for (int i = first + 1; i <= last; ++i) {
        u[i - first] = u[i - first - 1] + points[i].distance(points[i - 1]);
    }
    if (first != last) {
        float total = u[last - first];
        for (int i = 1; i <= last - first; ++i) u[i] /= total;
    }
}

// De Casteljau's scheme: neighbours are blended until one point is left. It works on a copy and
// needs degree + 1 points.
Vec2 Path::evaluate(int degree, const std::vector<Vec2>& points, float t) {
    std::vector<Vec2> tmp = points;
    for (int i = 1; i <= degree; ++i) {
        for (int j = 0; j <= degree - i; ++j) tmp[j] = tmp[j] * (1.0f - t) + tmp[j + 1] * t;
    }
    return tmp[0];
}

// p0 is not stored, because it is already the last entry of the list: the start point or the
// previous curve's end.
void Path::addCurve(std::vector<Vec2>& list, Vec2 p0, Vec2 c1, Vec2 c2, Vec2 end) {
    list.push_back(c1);
    list.push_back(c2);
    list.push_back(end);
}

}  // namespace Core
}  // namespace Quorvane
