/*
 * Prepares flattened outlines for extrusion into triangles and gives derived caches index-checked
 * access to the owner's vertices. calculateCachedPathLengths has to run first, because
 * calculateJoins builds on its unit directions and lengths. chooseBevel and bevelJoins then read
 * the extrusion vectors and flags that calculateJoins left in the points. Points and paths are
 * edited in place in the flattener's own lists, and the base cacheShape builds nothing.
 */
#include "shapes/ShapeCache.h"

#include <algorithm>
#include <cmath>

#include "log/corelog.h"
#include "shapes/DrawableShape.h"

namespace Quorvane {
namespace Core {

float ShapeCache::mInitFringeWidth = 1.0f;

// The point and path lists come from mFlattener and only the flattener is deleted later, so both
// pointers are usable just as long as it lives.
ShapeCache::ShapeCache(DrawableShape* owner)
    : mShape(nullptr),
      mOwner(owner),
      mFringeWidth(0.0f),
      mStrokeWidth(0.0f),
      mFlattener(new FlattenShape()),
      mRange(0, 0) {
    mCachedPoints = mFlattener->getPoints();
    mCachedPaths = mFlattener->getPaths();
}

// The slice is handed back through the owner, so a non-null owner and its vertex buffer must
// outlive this cache.
ShapeCache::~ShapeCache() {
    ShapeVertexBuffer* vb = vertexBuffer();
    if (vb) vb->removeShaderVertices(&mRange);
    delete mFlattener;
}

bool ShapeCache::cacheShape(bool force) { return false; }

std::vector<PathFlattenPoint>* ShapeCache::getCachedPoints() { return mCachedPoints; }

std::vector<PathCache>* ShapeCache::getCachedPaths() { return mCachedPaths; }

std::vector<ShapeBufferVertex>* ShapeCache::getCachedVertices() {
    ShapeVertexBuffer* vb = vertexBuffer();
    return vb ? vb->getShaderVertices() : nullptr;
}

Range* ShapeCache::getRange() { return &mRange; }

Rect ShapeCache::getBounds() const { return mBounds; }

void ShapeCache::setBounds(const Rect& bounds) { mBounds = bounds; }

float ShapeCache::getFringeWidth() const { return mFringeWidth; }

float ShapeCache::getStrokeWidth() const { return mStrokeWidth; }

ShapeVertexBuffer* ShapeCache::vertexBuffer() const {
    return mOwner ? mOwner->getVertexBuffer() : nullptr;
}

// Needs a non-null vertex buffer. The index counts from the start of the whole list, and negatives
// are tested before the cast to size_t, which would turn them into huge values.
void ShapeCache::setVertex(int i, float x, float y, float u, float t) {
    std::vector<ShapeBufferVertex>* verts = vertexBuffer()->getShaderVertices();
    if (i < 0 || static_cast<size_t>(i) >= verts->size()) {
        VELogError("shape tessellation: vertex %d outside the %zu allocated", i, verts->size());
        return;
    }
    ShapeBufferVertex::SetVertex(&(*verts)[static_cast<size_t>(i)], x, y, u, t);
}

Vec2 ShapeCache::vertexPosition(int i) const {
    const std::vector<ShapeBufferVertex>* verts = vertexBuffer()->getShaderVertices();
    if (i < 0 || static_cast<size_t>(i) >= verts->size()) return Vec2();
    const ShapeBufferVertex& v = (*verts)[static_cast<size_t>(i)];
    return Vec2(v.x, v.y);
}

Rect ShapeCache::boundsOf(bool fill, bool stroke) const {
    const std::vector<PathCache>& paths = *mCachedPaths;
    const int base = mRange.start;
    Rect bounds;
    if (!paths.empty()) {
        const PathCache& p = paths[0];
        // The rect starts from the first vertex of the first path, so that it grows from a point
        // of the shape. When both spans are wanted, the fill gives that vertex.
        if (fill && p.fillCount > 0) {
            bounds = Rect(vertexPosition(base + p.fillOffset), Vec2(0.0f, 0.0f));
        } else if (!fill && stroke && p.strokeCount > 0) {
            bounds = Rect(vertexPosition(base + p.strokeOffset), Vec2(0.0f, 0.0f));
        }
    }
    for (const PathCache& p : paths) {
        if (fill) {
            for (int i = 0; i < p.fillCount; ++i) bounds.include(vertexPosition(base + p.fillOffset + i));
        }
        if (stroke) {
            for (int i = 0; i < p.strokeCount; ++i) {
                bounds.include(vertexPosition(base + p.strokeOffset + i));
            }
        }
    }
    return bounds;
}

// Each point gets the direction and length of the segment leaving it, the last one wrapping to the
// first. A repeated end point is dropped, as its wrapped segment would have no length: a square
// stored as 5 points ends with count 4. A single point matches itself and leaves count 0.
void ShapeCache::calculateCachedPathLengths() {
    std::vector<PathFlattenPoint>& points = *mCachedPoints;
    for (PathCache& path : *mCachedPaths) {
        if (path.count < 1) continue;
        PathFlattenPoint* pts = &points[static_cast<size_t>(path.first)];
        const PathFlattenPoint& first = pts[0];
        const PathFlattenPoint& last = pts[path.count - 1];
        if (Vec2::equalWithTolerance(last.x, last.y, first.x, first.y, 1e-6f)) {
            path.closed = true;
            path.count -= 1;
        }
        for (int i = 0; i < path.count; ++i) {
            PathFlattenPoint& p0 = pts[i];
            const PathFlattenPoint& p1 = pts[(i + 1) % path.count];
            float dx = p1.x - p0.x;
            float dy = p1.y - p0.y;
            p0.len = Vec2::normalize(&dx, &dy);
            p0.dx = dx;
            p0.dy = dy;
        }
    }
}

void ShapeCache::calculateJoins(std::vector<PathCache>* paths,
                                std::vector<PathFlattenPoint>* points, float w,
                                DrawableShapeJoinStyle lineJoin, float miterLimit) {
    const float iw = w > 0.0f ? 1.0f / w : 0.0f;
    for (PathCache& path : *paths) {
        path.bevelCount = 0;
        if (path.count <= 0) {
            path.convex = true;
            continue;
        }
        PathFlattenPoint* pts = &(*points)[static_cast<size_t>(path.first)];
        int leftTurns = 0;
        for (int i = 0; i < path.count; ++i) {
            PathFlattenPoint& p0 = pts[(i + path.count - 1) % path.count];
            PathFlattenPoint& p1 = pts[i];
            float dlx0 = p0.dy, dly0 = -p0.dx;
            float dlx1 = p1.dy, dly1 = -p1.dx;
            // The mean of the two segment normals, divided by its squared length, is a mitre
            // vector: moving by w times it shifts both edges by w. Normals (1,0) and (0,1) give
            // the mean (0.5,0.5), dmr2 0.5 and the vector (1,1).
            p1.dmx = (dlx0 + dlx1) * 0.5f;
            p1.dmy = (dly0 + dly1) * 0.5f;
            float dmr2 = p1.dmx * p1.dmx + p1.dmy * p1.dmy;
            // Near a full reversal the normals cancel. A tiny mean stays unscaled, and the cap of
            // 600 keeps the vector no longer than about 24.5.
            if (dmr2 > 0.000001f) {
                float scale = 1.0f / dmr2;
                if (scale > 600.0f) scale = 600.0f;
                p1.dmx *= scale;
                p1.dmy *= scale;
            }
            p1.flags = (p1.flags & kPointCorner) ? kPointCorner : 0;
            // Direction (1,0) followed by (0,-1) gives 1, a left turn. Collinear points give 0, so
            // a single one makes the path non-convex.
            float cross = p0.dy * p1.dx - p0.dx * p1.dy;
            if (cross > 0.0f) {
                ++leftTurns;
                p1.flags |= kPointLeft;
            }
            // Flags a mitre that is too long for the shorter neighbouring segment. dmr2 dates from
            // before the scaling, so the test is 1/sqrt(dmr2) > limit: at a right angle with w 10,
            // segments of 5 give limit 1.01 and set the flag, segments of 20 give limit 2 and do
            // not.
            float limit = std::max(1.01f, std::min(p0.len, p1.len) * iw);
            if (dmr2 * limit * limit < 1.0f) p1.flags |= kPointInnerBevel;
            if (p1.flags & kPointCorner) {
                if (dmr2 * miterLimit * miterLimit < 1.0f || lineJoin == kRoundJoin ||
                    lineJoin == kBevelJoin) {
                    p1.flags |= kPointBevel;
                }
            }
            if (p1.flags & (kPointBevel | kPointInnerBevel)) path.bevelCount++;
        }
        path.convex = leftTurns == path.count;
    }
}

// With an inner bevel the two results lie on the normals of the incoming and the outgoing segment;
// otherwise both are the mitre point. A negative w selects the opposite side.
void ShapeCache::chooseBevel(int innerBevel, PathFlattenPoint* p0, PathFlattenPoint* p1, float w,
                             float* x0, float* y0, float* x1, float* y1) {
    if (innerBevel) {
        *x0 = p1->x + p0->dy * w;
        *y0 = p1->y - p0->dx * w;
        *x1 = p1->x + p1->dy * w;
        *y1 = p1->y - p1->dx * w;
    } else {
        *x0 = p1->x + p1->dmx * w;
        *y0 = p1->y + p1->dmy * w;
        *x1 = p1->x + p1->dmx * w;
        *y1 = p1->y + p1->dmy * w;
    }
}

// Left and right edge vertices continue the caller's triangle strip. The inner side of the turn
// comes from chooseBevel, the outer side from the two segment normals. A kPointBevel corner takes
// 8 vertices and the other kind 10, which the caller must have allocated.
int ShapeCache::bevelJoins(int dst, PathFlattenPoint* p0, PathFlattenPoint* p1, float lw, float rw,
                           float lu, float ru, float fringe) {
    const float dlx0 = p0->dy, dly0 = -p0->dx;
    const float dlx1 = p1->dy, dly1 = -p1->dx;
    const float px = p1->x, py = p1->y;
    const int inner = p1->flags & kPointInnerBevel;
    if (p1->flags & kPointLeft) {
        float lx0, ly0, lx1, ly1;
        chooseBevel(inner, p0, p1, lw, &lx0, &ly0, &lx1, &ly1);
        setVertex(dst++, lx0, ly0, lu, 1);
        setVertex(dst++, px - dlx0 * rw, py - dly0 * rw, ru, 1);
        if (p1->flags & kPointBevel) {
            setVertex(dst++, lx0, ly0, lu, 1);
            setVertex(dst++, px - dlx0 * rw, py - dly0 * rw, ru, 1);
            setVertex(dst++, lx1, ly1, lu, 1);
            setVertex(dst++, px - dlx1 * rw, py - dly1 * rw, ru, 1);
        } else {
            // The outer side keeps its mitre tip here. Repeated vertices form triangles without
            // area, which lets one strip reach the tip and return through the centre point.
            float rx0 = px - p1->dmx * rw, ry0 = py - p1->dmy * rw;
            setVertex(dst++, px, py, 0.5f, 1);
            setVertex(dst++, px - dlx0 * rw, py - dly0 * rw, ru, 1);
            setVertex(dst++, rx0, ry0, ru, 1);
            setVertex(dst++, rx0, ry0, ru, 1);
            setVertex(dst++, px, py, 0.5f, 1);
            setVertex(dst++, px - dlx1 * rw, py - dly1 * rw, ru, 1);
        }
        setVertex(dst++, lx1, ly1, lu, 1);
        setVertex(dst++, px - dlx1 * rw, py - dly1 * rw, ru, 1);
    } else {
        float rx0, ry0, rx1, ry1;
        chooseBevel(inner, p0, p1, -rw, &rx0, &ry0, &rx1, &ry1);
        setVertex(dst++, px + dlx0 * lw, py + dly0 * lw, lu, 1);
        setVertex(dst++, rx0, ry0, ru, 1);
        if (p1->flags & kPointBevel) {
            setVertex(dst++, px + dlx0 * lw, py + dly0 * lw, lu, 1);
            setVertex(dst++, rx0, ry0, ru, 1);
            setVertex(dst++, px + dlx1 * lw, py + dly1 * lw, lu, 1);
            setVertex(dst++, rx1, ry1, ru, 1);
        } else {
            float lx0 = px + p1->dmx * lw, ly0 = py + p1->dmy * lw;
            setVertex(dst++, px + dlx0 * lw, py + dly0 * lw, lu, 1);
            setVertex(dst++, px, py, 0.5f, 1);
            setVertex(dst++, lx0, ly0, lu, 1);
            setVertex(dst++, lx0, ly0, lu, 1);
            setVertex(dst++, px + dlx1 * lw, py + dly1 * lw, lu, 1);
            setVertex(dst++, px, py, 0.5f, 1);
        }
        setVertex(dst++, px + dlx1 * lw, py + dly1 * lw, lu, 1);
        setVertex(dst++, rx1, ry1, ru, 1);
    }
    return dst;
}

}  // namespace Core
}  // namespace Quorvane
