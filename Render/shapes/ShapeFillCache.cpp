/*
 * Builds the vertices of a filled shape in one pass over a freshly allocated slice. cacheShape
 * flattens the outline and works out joins and exact pixel coverage, sizes the slice from those
 * results, then moves one cursor through fan and fringe of each path, the cover quad and the
 * coverage quads. Each path's offsets and counts are recorded on the way, and ShapePainter draws
 * from them. The order matters: the quad is measured from vertices already written, and the
 * coverage runs are clipped to that quad.
 */
#include "shapes/ShapeFillCache.h"

#include <algorithm>
#include <cmath>

#include "log/corelog.h"
#include "shapes/DrawableShape.h"
#include "shapes/Shape.h"

namespace Quorvane {
namespace Core {

// A corner is bevelled when its dmr2 in calculateJoins is below 1 / 2.4², about 0.174, which means
// a turn of more than about 131 degrees.
const float ShapeFillCache::kFillMiterLimit = 2.4f;
const float ShapeFillCache::kSharpExtrusion = 2.4f;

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
    // Without force, any vertices in the owner's list count as up to date; mShape and mFringeWidth
    // have been refreshed by then all the same.
    if (!force && !vb->getShaderVertices()->empty()) return false;

    const bool antiAlias = mOwner->isAntiAlias();
    flattenWithJoins(inverseScale, antiAlias);
    allocateVertices(antiAlias);

    // Read after allocateVertices, which sets only the size of the range and passes it to the
    // vertex buffer by pointer.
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
    // writeCoverQuad takes the cursor by value, so its 6 vertices are skipped here.
    cursor += 6;
    mCoverageOffset = cursor - base;
    mCoverageCount = antiAlias ? writeCoverage(cursor) : 0;
    return true;
}

size_t ShapeFillCache::takeUnresolvedOutlines() {
    const size_t n = mUnresolved;
    mUnresolved = 0;
    return n;
}

// Lengths come before joins, which divide by and compare them. The unresolved count adds up over
// rebuilds until takeUnresolvedOutlines resets it.
void ShapeFillCache::flattenWithJoins(float inverseScale, bool antiAlias) {
    mFlattener->clear();
    mFlattener->flattenFill(mShape, inverseScale);
    mUnresolved += mFlattener->unresolvedOutlines();
    calculateCachedPathLengths();
    vertexBuffer()->removeShaderVertices(&mRange);
    calculateJoins(mCachedPaths, mCachedPoints, antiAlias ? mFringeWidth : 0.0f, kMiterJoin, kFillMiterLimit);
    if (!antiAlias) return;
    // Outlines with a sharp corner take their pixels from the outlines; the
    // corner's extrusion is kept short so that its fan and fringe stay among
    // those pixels (a mitre would reach far beyond them).
    std::vector<PathFlattenPoint>& points = *mCachedPoints;
    for (const PathCache& path : *mCachedPaths)
        for (int i = 0; i < path.count; ++i) {
            PathFlattenPoint& at = points[static_cast<size_t>(path.first + i)];
            const float length = std::hypot(at.dmx, at.dmy);
            if (length <= kSharpExtrusion ||
                !FringeCoverage::sharpCorner(points[static_cast<size_t>(path.first + (i + path.count - 1) % path.count)],
                                             at, points[static_cast<size_t>(path.first + (i + 1) % path.count)]))
                continue;
            // Shortens the vector and keeps its direction: (3,4) has length 5 and becomes
            // (1.44,1.92), length 2.4.
            at.dmx *= kSharpExtrusion / length;
            at.dmy *= kSharpExtrusion / length;
        }
    mCoverage.build(points, *mCachedPaths, mOwner->width(false), mOwner->height(false));
}

// A square with anti-aliasing and no bevels takes 6 for the quad, 4 for the fan and 2 * (4 + 1)
// for the closed strip, 20 in all. Each flagged point reserves 12 more, where fan and strip
// together use at most 8 extra. Each run takes 12: two triangles in both the plain and the
// inverted set.
void ShapeFillCache::allocateVertices(bool antiAlias) {
    int budget = 6;
    for (const PathCache& p : *mCachedPaths) {
        budget += p.count;
        if (antiAlias) budget += 2 * (p.count + 6 * p.bevelCount + 1);
    }
    if (antiAlias) budget += 12 * static_cast<int>(mCoverage.runs().size());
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
        // A bevelled right turn needs two fan vertices, one on each segment's normal, to follow
        // the cut corner; a left turn is met by its single mitre point.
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
    // With fringe 1 the strip runs from 1.5 on the left side, u 0, to 0.5 on the right, u 1. It
    // passes u 0.5 at 0.5 on the left, exactly where writeFill put the fan's edge. A convex shape
    // starts its strip at that edge, so lw is 0.5 and lu 0.5.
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
    // Writing two vertices even here keeps strokeCount above 0, so ShapePainter can find the end
    // of the last path from its fringe.
    Vec2 at;
    if (path.first >= 0 && static_cast<size_t>(path.first) < points.size())
        at = Vec2(points[static_cast<size_t>(path.first)].x, points[static_cast<size_t>(path.first)].y);
    setVertex(cursor++, at.x, at.y, lu, 1);
    setVertex(cursor++, at.x, at.y, 1.0f, 1);
    return cursor;
}

// Runs after all paths, since boundsOf reads their vertices back. mBounds stays without the margin
// of 1: bounds from 10 to 20 give a quad from 9 to 21.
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

int ShapeFillCache::writeCoverage(int cursor) {
    // Pixels whose centre lies outside the cover quad keep what the cover
    // leaves there: nothing.
    const float left = mBounds.getLeft() - 1.0f, right = mBounds.getRight() + 1.0f;
    const float top = mBounds.getTop() - 1.0f, bottom = mBounds.getBottom() + 1.0f;
    std::vector<CoverageRun> kept;
    for (CoverageRun run : mCoverage.runs()) {
        const float y = static_cast<float>(run.y) + 0.5f;
        if (y < top || y > bottom) continue;
        // Keeps the pixels whose centres lie inside, with x1 exclusive. A left of 8.7 gives
        // ceil(8.2) = 9, as centre 8.5 is outside; a right of 21.2 gives floor(20.7) + 1 = 21, so
        // pixel 20 is the last.
        run.x0 = std::max(run.x0, static_cast<int>(std::ceil(left - 0.5f)));
        run.x1 = std::min(run.x1, static_cast<int>(std::floor(right - 0.5f)) + 1);
        if (run.x0 < run.x1) kept.push_back(run);
    }
    const int count = 6 * static_cast<int>(kept.size());
    // The brush's anti-aliasing takes u = c / 2 as coverage c.
    for (int inverted = 0; inverted < 2; ++inverted)
        for (const CoverageRun& run : kept) {
            // Coverage 0.25 gives u 0.125 in the first set and 0.375 in the inverted one.
            const float u = 0.5f * (inverted ? 1.0f - run.coverage : run.coverage);
            const float x0 = static_cast<float>(run.x0), x1 = static_cast<float>(run.x1);
            const float y0 = static_cast<float>(run.y), y1 = y0 + 1.0f;
            setVertex(cursor++, x0, y0, u, 1);
            setVertex(cursor++, x1, y0, u, 1);
            setVertex(cursor++, x1, y1, u, 1);
            setVertex(cursor++, x0, y0, u, 1);
            setVertex(cursor++, x1, y1, u, 1);
            setVertex(cursor++, x0, y1, u, 1);
        }
    return count;
}

}  // namespace Core
}  // namespace Quorvane
