/*
 * Rebuilds the stroke's slice of the shared vertex list: the content shape is committed and
 * flattened to points, the joins are prepared, a vertex budget is reserved, and each path is then
 * written as one strip. An open path runs start cap, inner points, end cap; a closed one walks all
 * its points and repeats its first pair. The join and cap writers take the index to write next and
 * return the one after their last vertex, so the cursor alone links the pieces. The half width and
 * the arc count are fixed once per rebuild, before the joins are calculated.
 */
#include "shapes/ShapeStrokeCache.h"

#include <algorithm>
#include <cmath>

#include "foundation/Numbers.h"
#include "log/corelog.h"
#include "shapes/DrawableShape.h"
#include "shapes/Shape.h"

namespace Quorvane {
namespace Core {

namespace {

const float kPi = 3.14159265358979323846f;

}  // namespace

const float ShapeStrokeCache::kMaxStrokeWidth = 200.0f;
const int ShapeStrokeCache::kMaxCurveDivs = 1024;

ShapeStrokeCache::ShapeStrokeCache(DrawableShape* owner) : ShapeCache(owner) {}

ShapeStrokeCache::~ShapeStrokeCache() = default;

// The step da is the angle at which a chord of the circle of radius r + tol dips by exactly tol.
// For r = 10, tol = 0.25 and half a turn, da is about 0.443 and 3.1416 / 0.443 = 7.1, so 8 is
// returned. The minimum of 2 matters to callers that divide by the count less one.
int ShapeStrokeCache::hvCurveDivsS(float r, float arc, float tol) {
    float da = acosf(r / (r + tol)) * 2.0f;
    float n = ceilf(arc / da);
    // A tolerance of 0 or a non-finite radius would give no usable count.
    if (!(n >= 2.0f)) return 2;
    // An infinite count ends here too, before the cast to int, which would be undefined for it.
    if (n > static_cast<float>(kMaxCurveDivs)) return kMaxCurveDivs;
    return static_cast<int>(n);
}

// The negated comparison also turns a NaN width into 0. The lower limit is applied last: a stroke
// thinner than the fringe, even one of width 0, is built as wide as the fringe.
void ShapeStrokeCache::effectiveWidth() {
    float width = mOwner->getStrokeWidth();
    if (!(width >= 0.0f)) width = 0.0f;
    if (width > kMaxStrokeWidth) width = kMaxStrokeWidth;
    mStrokeWidth = width;
    mFringeWidth = mOwner->getInverseScale() * mInitFringeWidth;
    if (width < mFringeWidth) mStrokeWidth = mFringeWidth;
}

bool ShapeStrokeCache::cacheShape(bool force) {
    ShapeVertexBuffer* vb = vertexBuffer();
    if (!vb) return false;
    effectiveWidth();
    mShape = mOwner->getContentShape();
    if (mShape) {
        mShape->commitShape();
    } else {
        VELogError("ShapeStrokeCache: the drawable has no content shape");
    }
    // Without force, any vertex in the list shared with the fill is enough to keep the present
    // vertices. The widths and the committed shape have been refreshed by then even though false
    // is returned.
    if (!force && !vb->getShaderVertices()->empty()) return false;

    const float inverseScale = mOwner->getInverseScale();
    mFlattener->clear();
    mFlattener->flatten(mShape, inverseScale);
    calculateCachedPathLengths();
    // Must come before mRange.size is changed below: the removal erases as many vertices as the
    // range still says it holds.
    vb->removeShaderVertices(&mRange);

    const bool antiAlias = mOwner->isAntiAlias();
    const DrawableShapeJoinStyle join = mOwner->getLineJoin();
    const DrawableShapeCapStyle cap = mOwner->getLineCap();
    // With antialiasing the band grows by half a fringe on each side: width 10 and fringe 1 give w
    // = 5.5.
    float w = mStrokeWidth * 0.5f;
    if (antiAlias) w += mFringeWidth * 0.5f;
    // Arc points for half a turn. The tolerance scales with inverseScale, so a larger inverse
    // scale gives coarser arcs.
    const int ncap = hvCurveDivsS(w, kPi, 0.25f * inverseScale);
    std::vector<PathCache>& paths = *mCachedPaths;
    std::vector<PathFlattenPoint>& points = *mCachedPoints;
    calculateJoins(&paths, &points, w, join, mOwner->getMiterLimit());

    // An upper estimate in vertices, two per point plus one spare pair for closing a loop or for
    // an empty path. A round join takes at most 2 * ncap + 4, two round caps take 4 * ncap + 4,
    // and two square caps take 8 + 10 = 18, which also covers the 8 of butt caps. An open path of
    // 3 points with plain joins and square caps reserves 2 * 4 + 18 = 26 and writes 8 + 2 + 10 =
    // 20.
    int budget = 0;
    for (const PathCache& p : paths) {
        if (join == kRoundJoin) {
            budget += 2 * (p.count + p.bevelCount * (ncap + 2) + 1);
        } else {
            budget += 2 * (p.count + p.bevelCount * 5 + 1);
        }
        if (!p.closed) budget += cap == kRoundCap ? 4 * ncap + 4 : 18;
    }
    mRange.size = budget;
    vb->allocShaderVertices(&mRange);

    const int base = mRange.start;
    int cursor = base;
    const float fringe = inverseScale * mInitFringeWidth;
    for (PathCache& path : paths) {
        // Kept relative to the slice, so it stays right when removing an earlier slice moves
        // mRange.start.
        path.strokeOffset = cursor - base;
        const int start = cursor;
        PathFlattenPoint* pts = path.count > 0 ? &points[static_cast<size_t>(path.first)] : nullptr;
        // Writes the join at p1; p0 is the point before it and supplies the direction of the
        // incoming segment. A point without bevel flags needs only one pair, set along its dmx,
        // dmy vector.
        auto walk = [&](PathFlattenPoint* p0, PathFlattenPoint* p1) {
            if (p1->flags & (kPointBevel | kPointInnerBevel)) {
                if (join == kRoundJoin) {
                    cursor = roundJoinS(cursor, p0, p1, w, w, 0.0f, 1.0f, ncap, fringe);
                } else {
                    cursor = bevelJoins(cursor, p0, p1, w, w, 0.0f, 1.0f, fringe);
                }
            } else {
                setVertex(cursor++, p1->x + p1->dmx * w, p1->y + p1->dmy * w, 0.0f, 1);
                setVertex(cursor++, p1->x - p1->dmx * w, p1->y - p1->dmy * w, 1.0f, 1);
            }
        };

        if (path.count < 1) {
            // A path without points: two vertices that draw nothing, at its merged point.
            Vec2 at;
            // The index is checked because a path without points may name a position outside the
            // point list.
            if (path.first >= 0 && static_cast<size_t>(path.first) < points.size()) {
                at = Vec2(points[static_cast<size_t>(path.first)].x,
                          points[static_cast<size_t>(path.first)].y);
            }
            setVertex(cursor++, at.x, at.y, 0.0f, 1);
            setVertex(cursor++, at.x, at.y, 1.0f, 1);
        } else if (path.closed) {
            // Adding count before the modulo makes the last point the predecessor of the first:
            // with 4 points, i = 0 takes 3 and i = 1 takes 0.
            for (int i = 0; i < path.count; ++i) walk(&pts[(i + path.count - 1) % path.count], &pts[i]);
            // The strip closes only if its first pair comes again at the end. The positions are
            // read back, since the first join may have been a bevel whose first pair is not a
            // plain offset of the point.
            Vec2 a = vertexPosition(start);
            Vec2 b = vertexPosition(start + 1);
            setVertex(cursor++, a.x, a.y, 0.0f, 1);
            setVertex(cursor++, b.x, b.y, 1.0f, 1);
        } else if (path.count < 2) {
            // An open path of one point has no direction for its caps: nothing is drawn.
            setVertex(cursor++, pts[0].x, pts[0].y, 0.0f, 1);
            setVertex(cursor++, pts[0].x, pts[0].y, 1.0f, 1);
        } else {
            float dx = pts[1].x - pts[0].x;
            float dy = pts[1].y - pts[0].y;
            Vec2::normalize(&dx, &dy);
            cursor = capStart(cursor, &pts[0], dx, dy, w, ncap, fringe);
            // The two end points are left to the caps; a path of 2 points has no inner join at
            // all.
            for (int i = 1; i < path.count - 1; ++i) walk(&pts[i - 1], &pts[i]);
            PathFlattenPoint* p0 = &pts[path.count - 2];
            PathFlattenPoint* p1 = &pts[path.count - 1];
            dx = p1->x - p0->x;
            dy = p1->y - p0->y;
            Vec2::normalize(&dx, &dy);
            cursor = capEnd(cursor, p1, dx, dy, w, ncap, fringe);
        }
        // Counts what was written, not what was budgeted, so the zeroed vertices left at the end
        // of the slice belong to no path.
        path.strokeCount = cursor - start;
    }

    mBounds = boundsOf(false, true);
    return true;
}

int ShapeStrokeCache::capStart(int dst, PathFlattenPoint* p, float dx, float dy, float w, int ncap,
                               float fringe) {
    switch (mOwner->getLineCap()) {
        case kButtCap:
            return buttCapStartS(dst, p, dx, dy, w, 0.0f, fringe);
        case kSquareCap:
            // Passing w for both dOff and aa puts the fan's centre on the path's end point (k = 0)
            // and gives it u = 0.5, while the cap reaches out by w.
            return squareCapStartS(dst, p, dx, dy, w, w, w);
        case kRoundCap:
            return roundCapStartS(dst, p, dx, dy, w, ncap, fringe);
    }
    return dst;
}

int ShapeStrokeCache::capEnd(int dst, PathFlattenPoint* p, float dx, float dy, float w, int ncap,
                             float fringe) {
    switch (mOwner->getLineCap()) {
        case kButtCap:
            return buttCapEndS(dst, p, dx, dy, w, 0.0f, fringe);
        case kSquareCap:
            return squareCapEndS(dst, p, dx, dy, w, w, w);
        case kRoundCap:
            return roundCapEndS(dst, p, dx, dy, w, ncap, fringe);
    }
    return dst;
}

// The inner side of the turn gets the two points from chooseBevel, and the outer side gets an arc
// around p1 from the normal of the incoming segment to that of the outgoing one. Pairing each arc
// point with p1 makes a fan out of the strip; p1 has u = 0.5, the middle of the stroke, so u
// reaches its edge value only on the rim.
int ShapeStrokeCache::roundJoinS(int dst, PathFlattenPoint* p0, PathFlattenPoint* p1, float lw,
                                 float rw, float lu, float ru, int ncap, float fringe) {
    const float dlx0 = p0->dy, dly0 = -p0->dx;
    const float dlx1 = p1->dy, dly1 = -p1->dx;
    const float px = p1->x, py = p1->y;
    const int inner = p1->flags & kPointInnerBevel;
    // Gives the arc its share of ncap: with ncap = 8, a sweep of 1.5 radians gives 3.82, so 4
    // points at u = 0, 1/3, 2/3 and 1. Fewer than 2 would divide by zero in the loops below.
    auto segments = [ncap](float sweep) {
        float k = ceilf(sweep / kPi * static_cast<float>(ncap));
        if (!(k >= 2.0f)) return 2;
        return std::min(clampToInt(k), ncap);
    };
    if (p1->flags & kPointLeft) {
        float lx0, ly0, lx1, ly1;
        chooseBevel(inner, p0, p1, lw, &lx0, &ly0, &lx1, &ly1);
        float a0 = atan2f(-dly0, -dlx0);
        float a1 = atan2f(-dly1, -dlx1);
        // atan2f jumps at half a turn. For a0 = -3.0 and a1 = 3.0 this gives a1 = -3.28, so the
        // arc sweeps 0.28 radians and not 6 the other way round.
        if (a1 > a0) a1 -= kPi * 2.0f;
        setVertex(dst++, lx0, ly0, lu, 1);
        setVertex(dst++, px - dlx0 * rw, py - dly0 * rw, ru, 1);
        const int n = segments(a0 - a1);
        for (int i = 0; i < n; ++i) {
            float u = static_cast<float>(i) / static_cast<float>(n - 1);
            float a = a0 + u * (a1 - a0);
            setVertex(dst++, px, py, 0.5f, 1);
            setVertex(dst++, px + cosf(a) * rw, py + sinf(a) * rw, ru, 1);
        }
        setVertex(dst++, lx1, ly1, lu, 1);
        setVertex(dst++, px - dlx1 * rw, py - dly1 * rw, ru, 1);
    } else {
        float rx0, ry0, rx1, ry1;
        chooseBevel(inner, p0, p1, -rw, &rx0, &ry0, &rx1, &ry1);
        float a0 = atan2f(dly0, dlx0);
        float a1 = atan2f(dly1, dlx1);
        // The mirror case turns the opposite way, so here the end angle has to lie above the start
        // angle.
        if (a1 < a0) a1 += kPi * 2.0f;
        setVertex(dst++, px + dlx0 * lw, py + dly0 * lw, lu, 1);
        setVertex(dst++, rx0, ry0, ru, 1);
        const int n = segments(a1 - a0);
        for (int i = 0; i < n; ++i) {
            float u = static_cast<float>(i) / static_cast<float>(n - 1);
            float a = a0 + u * (a1 - a0);
            setVertex(dst++, px + cosf(a) * lw, py + sinf(a) * lw, lu, 1);
            setVertex(dst++, px, py, 0.5f, 1);
        }
        setVertex(dst++, px + dlx1 * lw, py + dly1 * lw, lu, 1);
        setVertex(dst++, rx1, ry1, ru, 1);
    }
    return dst;
}

// Two pairs, from the outside in: t rises from 0 to 1 over the length aa, which gives the end its
// fade. For p = (0, 0), direction (1, 0), w = 5.5, dOff = 0 and aa = 1, the first pair lies at x =
// -1 and the second at x = 0, both at y = -5.5 and 5.5.
int ShapeStrokeCache::buttCapStartS(int dst, PathFlattenPoint* p, float dx, float dy, float w,
                                    float dOff, float aa) {
    const float px = p->x - dx * dOff, py = p->y - dy * dOff;
    const float nx = dy, ny = -dx;
    setVertex(dst++, px + nx * w - dx * aa, py + ny * w - dy * aa, 0.0f, 0.0f);
    setVertex(dst++, px - nx * w - dx * aa, py - ny * w - dy * aa, 1.0f, 0.0f);
    setVertex(dst++, px + nx * w, py + ny * w, 0.0f, 1.0f);
    setVertex(dst++, px - nx * w, py - ny * w, 1.0f, 1.0f);
    return dst;
}

// The pairs come in reverse order, body first, because the strip arrives from the path and must
// end at t = 0.
int ShapeStrokeCache::buttCapEndS(int dst, PathFlattenPoint* p, float dx, float dy, float w,
                                  float dOff, float aa) {
    const float px = p->x + dx * dOff, py = p->y + dy * dOff;
    const float nx = dy, ny = -dx;
    setVertex(dst++, px + nx * w, py + ny * w, 0.0f, 1.0f);
    setVertex(dst++, px - nx * w, py - ny * w, 1.0f, 1.0f);
    setVertex(dst++, px + nx * w + dx * aa, py + ny * w + dy * aa, 0.0f, 0.0f);
    setVertex(dst++, px - nx * w + dx * aa, py - ny * w + dy * aa, 1.0f, 0.0f);
    return dst;
}

// A fan around (kx, ky) over the half square in front of the end. With p = (0, 0), direction (1,
// 0) and dOff = aa = w = 5, the rim runs (0, 5), (-5, 5), (-5, -5), (0, -5), all at u = 0, so that
// the three outer sides fade alike.
int ShapeStrokeCache::squareCapStartS(int dst, PathFlattenPoint* p, float dx, float dy, float w,
                                      float dOff, float aa) {
    const float k = dOff - aa;
    const float kx = p->x + dx * k, ky = p->y + dy * k;
    const float cu = dOff / w / 2.0f;
    const float nx = dy, ny = -dx;
    const float lx = kx + nx * w, ly = ky + ny * w;
    const float rx = kx - nx * w, ry = ky - ny * w;
    setVertex(dst++, rx, ry, 0.0f, 1);
    setVertex(dst++, kx, ky, cu, 1);
    setVertex(dst++, rx - dx * dOff, ry - dy * dOff, 0.0f, 1);
    setVertex(dst++, kx, ky, cu, 1);
    setVertex(dst++, lx - dx * dOff, ly - dy * dOff, 0.0f, 1);
    setVertex(dst++, kx, ky, cu, 1);
    setVertex(dst++, lx, ly, 0.0f, 1);
    // The same corner as the first vertex, now with u = 1: together with the vertex before, it is
    // the pair from which the body of the stroke goes on.
    setVertex(dst++, rx, ry, 1.0f, 1);
    return dst;
}

int ShapeStrokeCache::squareCapEndS(int dst, PathFlattenPoint* p, float dx, float dy, float w,
                                    float dOff, float aa) {
    const float k = dOff - aa;
    const float kx = p->x - dx * k, ky = p->y - dy * k;
    const float cu = dOff / w / 2.0f;
    const float nx = dy, ny = -dx;
    const float lx = kx + nx * w, ly = ky + ny * w;
    const float rx = kx - nx * w, ry = ky - ny * w;
    setVertex(dst++, lx, ly, 0.0f, 1);
    setVertex(dst++, rx, ry, 1.0f, 1);
    setVertex(dst++, kx, ky, cu, 1);
    // The corner is repeated with u = 0, because the body needs it at 1 and the fan's rim at 0.
    // This repeat and one more centre make the end cap 10 vertices against 8 at the start.
    setVertex(dst++, rx, ry, 0.0f, 1);
    setVertex(dst++, kx, ky, cu, 1);
    setVertex(dst++, rx + dx * dOff, ry + dy * dOff, 0.0f, 1);
    setVertex(dst++, kx, ky, cu, 1);
    setVertex(dst++, lx + dx * dOff, ly + dy * dOff, 0.0f, 1);
    setVertex(dst++, kx, ky, cu, 1);
    setVertex(dst++, lx, ly, 0.0f, 1);
    return dst;
}

// The angle runs over half a turn from the u = 1 side, through the tip at p - d * w, to the u = 0
// side; ncap = 5 gives steps of 45 degrees. ncap must be at least 2, which hvCurveDivsS ensures.
// The closing pair hands over to the body with u back at 0 and 1.
int ShapeStrokeCache::roundCapStartS(int dst, PathFlattenPoint* p, float dx, float dy, float w,
                                     int ncap, float aa) {
    const float px = p->x, py = p->y;
    const float nx = dy, ny = -dx;
    for (int i = 0; i < ncap; ++i) {
        float a = static_cast<float>(i) / static_cast<float>(ncap - 1) * kPi;
        float ax = cosf(a) * w, ay = sinf(a) * w;
        setVertex(dst++, px - nx * ax - dx * ay, py - ny * ax - dy * ay, 0.0f, 1);
        setVertex(dst++, px, py, 0.5f, 1);
    }
    setVertex(dst++, px + nx * w, py + ny * w, 0.0f, 1);
    setVertex(dst++, px - nx * w, py - ny * w, 1.0f, 1);
    return dst;
}

// Starts with the pair that finishes the body, then fans around the end point with the tip at p +
// d * w.
int ShapeStrokeCache::roundCapEndS(int dst, PathFlattenPoint* p, float dx, float dy, float w,
                                   int ncap, float aa) {
    const float px = p->x, py = p->y;
    const float nx = dy, ny = -dx;
    setVertex(dst++, px + nx * w, py + ny * w, 0.0f, 1);
    setVertex(dst++, px - nx * w, py - ny * w, 1.0f, 1);
    for (int i = 0; i < ncap; ++i) {
        float a = static_cast<float>(i) / static_cast<float>(ncap - 1) * kPi;
        float ax = cosf(a) * w, ay = sinf(a) * w;
        setVertex(dst++, px, py, 0.5f, 1);
        setVertex(dst++, px - nx * ax + dx * ay, py - ny * ax + dy * ay, 0.0f, 1);
    }
    return dst;
}

}  // namespace Core
}  // namespace Quorvane
