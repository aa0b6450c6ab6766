// Axis-aligned box in three dimensions.
#pragma once

#include "foundation/Vec3.h"

namespace Quorvane {
namespace Core {

class Box3 {
public:
    // The empty box: min at the largest float, max at its negation.
    Box3();
    Box3(const Vec3& min, const Vec3& max);
    Box3(const Box3& other) = default;
    Box3& operator=(const Box3& other) = default;

    void set(const Vec3& min, const Vec3& max);
    void makeEmpty();
    bool operator==(const Box3& b) const;
    // min above max on some axis, or both corners exactly zero.
    bool isEmpty() const;

    // count floats read as (x, y, z) triples.
    void setFromArray(const float* a, int count);
    void setFromPoints(const Vec3* p, int n);
    void setFromCenterAndSize(const Vec3& center, const Vec3& size);
    Vec3 getCenter() const;
    Vec3 getSize() const;

    void expandByPoint(const Vec3& p);
    void expandByVector(const Vec3& v);
    void expandByScalar(float s);
    void translate(const Vec3& v);

    bool containsPoint(const Vec3& p) const;
    bool containsBox(const Box3& b) const;
    bool intersectsBox(const Box3& b) const;
    Vec3 getParameter(const Vec3& p) const;
    Vec3 clampPoint(const Vec3& p) const;
    float distanceToPoint(const Vec3& p) const;
    // In place: the overlap of both boxes, made empty when there is none.
    void intersects(const Box3& b);
    void unionBox(const Box3& b);

    Vec3 min;
    Vec3 max;
};

}  // namespace Core
}  // namespace Quorvane
