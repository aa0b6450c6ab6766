// Two-dimensional affine transform:
//   x' = m0 * x + m1 * y + m2
//   y' = m3 * x + m4 * y + m5
// Rotation and skew angles are in degrees.
#pragma once

#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

class Affine {
public:
    // The identity.
    Affine();
    // The identity when true, all zeros when false.
    explicit Affine(bool identity);
    // Canvas order: x' = a * x + c * y + e, y' = b * x + d * y + f.
    Affine(float a, float b, float c, float d, float e, float f);
    Affine(const Affine& other) = default;
    Affine& operator=(const Affine& other) = default;

    void set(float a, float b, float c, float d, float e, float f);
    // p -> position + R(deg) * S(scale) * (p - anchor)
    void set(const Vec2& anchor, const Vec2& position, const Vec2& scale, float deg);
    // All six values within 1e-6 each.
    bool operator==(const Affine& o) const;

    void setTranslate(float tx, float ty);
    void setScale(float sx, float sy);
    void setSkewX(float deg);
    void setSkewY(float deg);
    void setRotate(float deg);

    // this = o * this: o applies after the current transform.
    void multiply(const Affine& o);
    // this = this * o: o applies before the current transform.
    void premultiply(const Affine& o);

    // Each step applies to points before the existing transform.
    void translate(float tx, float ty);
    void scale(float sx, float sy);
    void skewX(float deg);
    void skewY(float deg);
    void rotate(float deg);

    // False, out untouched, when the determinant is within 1e-6 of zero.
    bool inverse(Affine& out) const;
    // The inverse, or the identity for a singular transform.
    Affine getInverse() const;
    // Mean length of the two rows, rounded to four decimals.
    float averageScale() const;

    void transform(Vec2& p) const;
    Vec2 getTransform(const Vec2& p) const;
    void transform(float x, float y, float* ox, float* oy) const;
    void transform(float& x, float& y) const;

    float m0, m1, m2;
    float m3, m4, m5;
};

}  // namespace Core
}  // namespace Quorvane
