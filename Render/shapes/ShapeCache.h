// Shared base of the fill and stroke tessellators of a DrawableShape: it
// flattens the owner's content shape, completes the flattened points with
// directions, lengths and join data, and writes triangles into one slice
// (mRange) of the owner's vertex buffer. Vertex offsets stored in the
// PathCache records are relative to the start of that slice.
#pragma once

#include <vector>

#include "foundation/Range.h"
#include "foundation/Rect.h"
#include "shapes/FlattenShape.h"
#include "shapes/ShapeVertexBuffer.h"

namespace Quorvane {
namespace Core {

class DrawableShape;
class Shape;

enum DrawableShapeJoinStyle : int {
    kRoundJoin = 0,
    kBevelJoin = 1,
    kMiterJoin = 2,
};

enum DrawableShapeCapStyle : int {
    kRoundCap = 0,
    kSquareCap = 1,
    kButtCap = 2,
};

class ShapeCache {
public:
    explicit ShapeCache(DrawableShape* owner);
    virtual ~ShapeCache();
    ShapeCache(const ShapeCache&) = delete;
    ShapeCache& operator=(const ShapeCache&) = delete;

    // Rebuilds the slice; true when it did.
    virtual bool cacheShape(bool force);

    std::vector<PathFlattenPoint>* getCachedPoints();
    std::vector<PathCache>* getCachedPaths();
    std::vector<ShapeBufferVertex>* getCachedVertices();
    Range* getRange();
    // Bounds of the vertices written by the last rebuild.
    Rect getBounds() const;
    void setBounds(const Rect& bounds);
    float getFringeWidth() const;
    float getStrokeWidth() const;

    // Closes paths whose ends coincide and computes dx, dy and len.
    void calculateCachedPathLengths();
    // Extrusion vectors, turn and bevel flags, bevelCount and convex.
    void calculateJoins(std::vector<PathCache>* paths, std::vector<PathFlattenPoint>* points,
                        float w, DrawableShapeJoinStyle lineJoin, float miterLimit);
    void chooseBevel(int innerBevel, PathFlattenPoint* p0, PathFlattenPoint* p1, float w, float* x0,
                     float* y0, float* x1, float* y1);
    // Writes a beveled or mitred corner strip at vertex dst; returns the next free index.
    int bevelJoins(int dst, PathFlattenPoint* p0, PathFlattenPoint* p1, float lw, float rw,
                   float lu, float ru, float fringe);

    // Width of the anti-aliasing fringe at inverse scale 1.
    static float mInitFringeWidth;

protected:
    ShapeVertexBuffer* vertexBuffer() const;
    // Writes vertex i of the owner's list; an index outside the list is logged and skipped.
    void setVertex(int i, float x, float y, float u, float t);
    Vec2 vertexPosition(int i) const;
    // Bounds over the given vertex spans of every path, seeded as the tessellators need.
    Rect boundsOf(bool fill, bool stroke) const;

    Shape* mShape;
    DrawableShape* mOwner;
    float mFringeWidth;
    float mStrokeWidth;
    FlattenShape* mFlattener;
    Range mRange;
    std::vector<PathFlattenPoint>* mCachedPoints;
    std::vector<PathCache>* mCachedPaths;
    Rect mBounds;
};

}  // namespace Core
}  // namespace Quorvane
