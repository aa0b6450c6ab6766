// A vector outline of several owned sub-paths with a cached bounding box and
// per-path lengths: what the shape renderer flattens, tessellates and paints.
// Masks build one per frame from JSON. rotate() takes degrees, arc() radians.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "foundation/Affine.h"
#include "foundation/CacheableObject.h"
#include "foundation/Mat4.h"
#include "foundation/Path.h"
#include "foundation/Rect.h"
#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

// Corners of roundRect (y grows downward); any combination.
enum RoundRectType : int {
    kRoundRectNone = 0,
    kRoundRectTopLeft = 1,
    kRoundRectTopRight = 2,
    kRoundRectBottomLeft = 4,
    kRoundRectBottomRight = 8,
    kRoundRectAll = 15,
};

inline RoundRectType operator|(RoundRectType a, RoundRectType b) {
    return static_cast<RoundRectType>(static_cast<int>(a) | static_cast<int>(b));
}

// Squared distance from p to the segment a-b.
float DeDistPtSegS(float px, float py, float ax, float ay, float bx, float by);

class Shape : public CacheableObject {
public:
    Shape();
    ~Shape() override;
    Shape(const Shape&) = delete;
    Shape& operator=(const Shape&) = delete;

    static Shape* create();
    void clear();

    void moveTo(Vec2 p);
    void moveTo(float x, float y);
    void lineTo(Vec2 p);
    void lineTo(float x, float y);
    void bezierTo(Vec2 c1, Vec2 c2, Vec2 end);
    void bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
    void quadTo(Vec2 c, Vec2 end);
    void quadTo(float cx, float cy, float x, float y);
    void closePath();
    // Takes ownership; a null path is logged and dropped.
    void appendPath(Path* path);
    void lineStrip(const std::vector<Vec2>& points);
    void smoothLineStrip(const std::vector<Vec2>& points, bool closed, float error);
    void segmentCircle(Vec2 center, float radius, int count);

    // Angles in radians; dir 2 sweeps with growing angle, any other value against it.
    void arc(float cx, float cy, float r, float a0, float a1, int dir);
    void arcTo(float x1, float y1, float x2, float y2, float radius);
    void rect(float x, float y, float w, float h);
    void rect(const Rect& r);
    void roundRect(float x, float y, float w, float h, float r, RoundRectType corners);
    void roundRect(const Rect& rc, float r, RoundRectType corners);
    void ellipse(float cx, float cy, float rx, float ry);
    void ellipse(Vec2 center, float rx, float ry);
    void circle(float cx, float cy, float r);
    void circle(Vec2 center, float r);

    static Shape* createRect(Rect r);
    static Shape* createRect(float x, float y, float w, float h);
    static Shape* createRoundRect(float x, float y, float w, float h, float r, RoundRectType type);
    static Shape* createArc(float cx, float cy, float r, float a0, float a1, int dir);
    static Shape* createCircle(Vec2 center, float r);
    static Shape* createCircle(float x, float y, float r);
    static Shape* createEllipse(Vec2 center, float rx, float ry);
    static Shape* createEllipse(float x, float y, float rx, float ry);
    static Shape* createSegmentCircle(Vec2 center, float r, int count);
    static Shape* createLine(Vec2 a, Vec2 b);
    static Shape* createLine(float x1, float y1, float x2, float y2);

    // Appends the outlines of one mask frame: an array of {"lines", "hole", "open"} objects.
    void addPathFromJson(const rapidjson::Value& value);

    void transform(Affine affine);
    void applyMatrix(Mat4* matrix);
    void rotate(float degrees);
    void translate(float tx, float ty);
    void scale(float sx, float sy);

    Rect getBbox();
    // Every point of every segment (control points too) is finite and within
    // `limit` of 0 on both axes.
    bool pointsWithin(float limit) const;
    // The same paths: segments of the same orders through the same points,
    // the same closing and direction.
    bool sameOutlines(const Shape& other) const;
    float getLength();
    void commitShape();
    void markShapeDirty();
    void markShapePathDirty(size_t i);
    // The paths stay owned by the shape.
    std::vector<Path*> getPaths() const;

    Path2Direction getBackPathDirection() const;
    void setBackPathDirection();
    void setBackPathDirection(Path2Direction direction);
    void setPathDirection(Path2Direction direction, unsigned i);

    // New shapes owned by the caller.
    Shape* duplicate();
    void copy(Shape* other);
    std::pair<Shape*, Shape*> split(float t);
    Shape* split(float t1, float t2);

    void cache() override;

private:
    Path* backPath() const;

    std::vector<Path*> mPaths;
    std::vector<float> mPathLengths;
    std::vector<float> mPathFractions;
    float mTotalLength;
    Rect mBbox;
    Path* mCurrentPath;
};

}  // namespace Core
}  // namespace Quorvane
