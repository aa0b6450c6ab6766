#include "shapes/ShapeFillCache.h"

#include "log/corelog.h"
#include "shapes/DrawableShape.h"
#include "shapes/Shape.h"

namespace Quorvane {
namespace Core {

const float ShapeFillCache::kFillMiterLimit = 2.4f;

ShapeFillCache::ShapeFillCache(DrawableShape* owner) : ShapeCache(owner) {}

ShapeFillCache::~ShapeFillCache() = default;

bool ShapeFillCache::cacheShape(bool force) {
    ShapeVertexBuffer* vb = vertexBuffer();
    if (!vb) return false;
    mShape = mOwner->getContentShape();
    if (mShape) {
        mShape->commitShape();
    } else {
        VELogError("ShapeFillCache: the drawable has no content shape");
    }
    const float inverseScale = mOwner->getInverseScale();
    mFringeWidth = inverseScale * mInitFringeWidth;
    if (!force && !vb->getShaderVertices()->empty()) return false;

    const bool antiAlias = mOwner->isAntiAlias();
    flattenWithJoins(inverseScale, antiAlias);
    allocateVertices(antiAlias);

    const int base = mRange.start;
    int cursor = base;
    const float fringe = inverseScale * mInitFringeWidth;
    std::vector<PathCache>& paths = *mCachedPaths;
    const bool convex = paths.size() == 1 && paths[0].convex;
    for (PathCache& path : paths) {
        PathFlattenPoint* pts = path.count > 0 ? &(*mCachedPoints)[static_cast<size_t>(path.first)] : nullptr;
        path.fillOffset = cursor - base;
        const int fillStart = cursor;
        cursor = writeFill(path, pts, cursor, antiAlias, fringe * 0.5f);
        path.fillCount = cursor - fillStart;
        if (!antiAlias) continue;
        path.strokeOffset = cursor - base;
        const int fringeStart = cursor;
        cursor = writeFringe(path, pts, cursor, convex, fringe);
        path.strokeCount = cursor - fringeStart;
    }
    writeCoverQuad(cursor);
    return true;
}

size_t ShapeFillCache::takeUnresolvedOutlines() {
    const size_t n = mUnresolved;
    mUnresolved = 0;
    return n;
}

void ShapeFillCache::flattenWithJoins(float inverseScale, bool antiAlias) {
    mFlattener->clear();
    mFlattener->flattenFill(mShape, inverseScale);
    mUnresolved += mFlattener->unresolvedOutlines();
    calculateCachedPathLengths();
    vertexBuffer()->removeShaderVertices(&mRange);
    calculateJoins(mCachedPaths, mCachedPoints, antiAlias ? mFringeWidth : 0.0f, kMiterJoin, kFillMiterLimit);
}

void ShapeFillCache::allocateVertices(bool antiAlias) {
    int budget = 6;
    for (const PathCache& p : *mCachedPaths) {
        budget += p.count;
        if (antiAlias) budget += 2 * (p.count + 6 * p.bevelCount + 1);
    }
    mRange.size = budget;
    vertexBuffer()->allocShaderVertices(&mRange);
}

int ShapeFillCache::writeFill(const PathCache& path, PathFlattenPoint* pts, int cursor, bool antiAlias,
                              float woff) {
    if (!antiAlias) {
        for (int i = 0; i < path.count; ++i) setVertex(cursor++, pts[i].x, pts[i].y, 0.5f, 1);
        return cursor;
    }
    for (int i = 0; i < path.count; ++i) {
        PathFlattenPoint* p0 = &pts[(i + path.count - 1) % path.count];
        PathFlattenPoint* p1 = &pts[i];
        if (p1->flags & kPointBevel) {
            if (p1->flags & kPointLeft) {
                setVertex(cursor++, p1->x + p1->dmx * woff, p1->y + p1->dmy * woff, 0.5f, 1);
            } else {
                setVertex(cursor++, p1->x + p0->dy * woff, p1->y - p0->dx * woff, 0.5f, 1);
                setVertex(cursor++, p1->x + p1->dy * woff, p1->y - p1->dx * woff, 0.5f, 1);
            }
        } else {
            setVertex(cursor++, p1->x + p1->dmx * woff, p1->y + p1->dmy * woff, 0.5f, 1);
        }
    }
    return cursor;
}

int ShapeFillCache::writeFringe(const PathCache& path, PathFlattenPoint* pts, int cursor, bool convex,
                                float fringe) {
    const float woff = fringe * 0.5f;
    float lw = fringe + woff;
    const float rw = fringe - woff;
    float lu = 0.0f;
    const float ru = 1.0f;
    if (convex) {
        lw = woff;
        lu = 0.5f;
    }
    const int fringeStart = cursor;
    if (path.count > 0) {
        for (int i = 0; i < path.count; ++i) {
            PathFlattenPoint* p0 = &pts[(i + path.count - 1) % path.count];
            PathFlattenPoint* p1 = &pts[i];
            if (p1->flags & (kPointBevel | kPointInnerBevel)) {
                cursor = bevelJoins(cursor, p0, p1, lw, rw, lu, ru, fringe);
            } else {
                setVertex(cursor++, p1->x + p1->dmx * lw, p1->y + p1->dmy * lw, lu, 1);
                setVertex(cursor++, p1->x - p1->dmx * rw, p1->y - p1->dmy * rw, ru, 1);
            }
        }
        // The strip closes on its first two vertices.
        Vec2 a = vertexPosition(fringeStart);
        Vec2 b = vertexPosition(fringeStart + 1);
        setVertex(cursor++, a.x, a.y, lu, 1);
        setVertex(cursor++, b.x, b.y, 1.0f, 1);
        return cursor;
    }
    // A path without points: two vertices that draw nothing, at its merged
    // point when it has one.
    const std::vector<PathFlattenPoint>& points = *mCachedPoints;
    Vec2 at;
    if (path.first >= 0 && static_cast<size_t>(path.first) < points.size())
        at = Vec2(points[static_cast<size_t>(path.first)].x, points[static_cast<size_t>(path.first)].y);
    setVertex(cursor++, at.x, at.y, lu, 1);
    setVertex(cursor++, at.x, at.y, 1.0f, 1);
    return cursor;
}

void ShapeFillCache::writeCoverQuad(int cursor) {
    mBounds = boundsOf(true, true);
    const float left = mBounds.getLeft(), right = mBounds.getRight();
    const float top = mBounds.getTop(), bottom = mBounds.getBottom();
    setVertex(cursor++, left - 1.0f, bottom + 1.0f, 0.5f, 1);
    setVertex(cursor++, right + 1.0f, bottom + 1.0f, 0.5f, 1);
    setVertex(cursor++, right + 1.0f, top - 1.0f, 0.5f, 1);
    setVertex(cursor++, left - 1.0f, bottom + 1.0f, 0.5f, 1);
    setVertex(cursor++, right + 1.0f, top - 1.0f, 0.5f, 1);
    setVertex(cursor++, left - 1.0f, top - 1.0f, 0.5f, 1);
}

}  // namespace Core
}  // namespace Quorvane
