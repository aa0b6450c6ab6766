// Straight segment of the curve model and base class of Bezier: owns the
// control points, the order (1 straight, 2 quadratic, 3 cubic), the parameter
// interval t1..t2 of the curve it was cut from and the cached box and length.
// Rotation angles are in degrees.
#pragma once

#include <utility>
#include <vector>

#include "foundation/Affine.h"
#include "foundation/CacheableObject.h"
#include "foundation/Rect.h"
#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

class Line : public CacheableObject {
public:
    Line();
    Line(float x1, float y1, float x2, float y2);
    Line(Vec2 start, Vec2 end);
    // Elements 0 and 1; fewer than two raise std::out_of_range.
    explicit Line(std::vector<Vec2>* points);
    ~Line() override;

    void cache() override;
    virtual Rect getBbox();
    // t outside [0, 1] extrapolates.
    virtual Vec2 get(float t);
    virtual Vec2 point(int i);
    // A new segment owned by the caller.
    virtual Line* duplicate();
    // tolerance acts as a squared distance; *t receives the fraction along the segment.
    virtual bool on(Vec2 p, float* t, float tolerance);
    // Projection onto the infinite line through the segment (parameter not clamped).
    virtual Vec2 project(Vec2 p, float* t, float* distance);
    virtual Vec2 normal(float t);
    // Strict bounding-box overlap.
    virtual bool overlaps(Line* other);
    virtual float length();
    // Two new segments owned by the caller.
    virtual std::pair<Line*, Line*> split(float t);
    virtual void transform(Affine affine);
    virtual void offset(Vec2 v);
    virtual void rotate(Vec2 center, float degrees);
    // About the origin.
    virtual void scale(float s);
    // Smoothstep-eased parameter at abscissa x; -1 left of the segment, 2 right of it.
    virtual float getTForX(float x, int steps);
    // Appends crossing points (or, against a curve, parameter pairs) to out.
    virtual void intersects(Line* other, std::vector<Vec2>* out);

    Vec2 startPoint() const;
    Vec2 lastPoint() const;
    std::vector<Vec2>* getPoints();
    int getOrder() const;
    float getT1() const;
    void setT1(float t);
    float getT2() const;
    void setT2(float t);
    // The piece between parameters a and b, owned by the caller.
    Line* subline(float a, float b);

protected:
    std::vector<Vec2> mPoints;
    int mOrder;
    float mT1;
    float mT2;
    Rect mBbox;
    float mLength;
};

}  // namespace Core
}  // namespace Quorvane
