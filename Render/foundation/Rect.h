// Axis-aligned rectangle of composition space (y grows downward):
// left, top, width, height.
#pragma once

#include "foundation/Vec2.h"
#include "foundation/Vec4.h"

namespace Quorvane {
namespace Core {

class Rect {
public:
    Rect();
    Rect(const Vec2& point, const Vec2& size);
    Rect(float x, float y, float width, float height);
    Rect(const Rect& other) = default;
    Rect& operator=(const Rect& other) = default;

    // All four values within 1e-6.
    bool operator==(const Rect& r) const;
    bool operator!=(const Rect& r) const;

    Vec2 getPoint() const;
    Vec2 getTopLeft() const;
    void setPoint(const Vec2& p);
    Vec2 getSize() const;
    void setSize(const Vec2& s);

    float getLeft() const;
    float getTop() const;
    // Move the edge; the size is kept.
    void setLeft(float v);
    void setTop(float v);
    float getRight() const;
    float getBottom() const;
    // Resize so that the edge lands on v.
    void setRight(float v);
    void setBottom(float v);

    float getCenterX() const;
    float getCenterY() const;
    Vec2 getCenter() const;
    void setCenterX(float v);
    void setCenterY(float v);
    void setCenter(const Vec2& c);

    Vec2 getTopRight() const;
    Vec2 getBottomLeft() const;
    Vec2 getBottomRight() const;

    float getArea() const;
    // Width or height not positive.
    bool isEmpty() const;
    // Edges included.
    bool containsPoint(const Vec2& p) const;
    bool containsRect(const Rect& r) const;
    // Overlap with positive area; shared edges do not count.
    bool intersects(const Rect& r) const;
    // Overlap or shared edges and corners.
    bool touches(const Rect& r) const;
    // Disjoint inputs give a negative width or height.
    Rect intersect(const Rect& r) const;
    Rect unite(const Rect& r) const;
    void include(const Vec2& p);
    Rect getInclude(const Vec2& p) const;
    // A margin on every side.
    Rect expand(const Vec2& d) const;
    Rect expand(float s) const;
    // Scaled about the centre.
    Rect scale(float sx, float sy) const;

private:
    Vec4 mRect;  // left, top, width, height
};

}  // namespace Core
}  // namespace Quorvane
