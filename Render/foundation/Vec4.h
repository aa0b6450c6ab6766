// Four-component float vector (homogeneous points, matrix rows and columns).
#pragma once

#include "foundation/Vec3.h"

namespace Quorvane {
namespace Core {

// A plain value type: copying copies the four floats, and the components are public with no
// invariant between them, so a vector need not have unit length. Operators taking a vector work
// component by component, and those taking a float apply it to all four.
class Vec4 {
public:
    Vec4();
    Vec4(float x, float y, float z, float w);
    Vec4(const Vec3& v, float w);
    Vec4(const Vec4& other) = default;
    Vec4& operator=(const Vec4& other) = default;

    void set(float x, float y, float z, float w);
    void setZero();

    // Squared distance strictly below 1e-12.
    bool operator==(const Vec4& v) const;
    bool operator!=(const Vec4& v) const;
    // Squared distance strictly below tol squared.
    bool equal(const Vec4& v, float tol) const;
    // Exact test, unlike operator==: (1e-7, 0, 0, 0) equals the zero vector there but is not zero
    // here.
    bool isZero() const;
    Vec3 getVec3() const;

    Vec4 operator+(const Vec4& v) const;
    Vec4 operator-(const Vec4& v) const;
    // Gives four separate products; dot is the one that sums them.
    Vec4 operator*(const Vec4& v) const;
    Vec4 operator/(const Vec4& v) const;
    Vec4 operator+(float s) const;
    Vec4 operator-(float s) const;
    Vec4 operator*(float s) const;
    Vec4 operator/(float s) const;

    Vec4& operator+=(const Vec4& v);
    Vec4& operator-=(const Vec4& v);
    Vec4& operator*=(const Vec4& v);
    Vec4& operator/=(const Vec4& v);
    Vec4& operator+=(float s);
    Vec4& operator-=(float s);
    Vec4& operator*=(float s);
    Vec4& operator/=(float s);

    // Changes this vector and returns it, so calls can be chained.
    Vec4& add(const Vec4& v);
    Vec4& sub(const Vec4& v);
    Vec4& mult(const Vec4& v);
    Vec4& divide(const Vec4& v);
    Vec4& add(float s);
    Vec4& sub(float s);
    Vec4& mult(float s);
    Vec4& divide(float s);

    Vec4 negate() const;
    // Takes the reciprocal of each component; a zero component becomes an infinity.
    Vec4 invert() const;

    float length() const;
    float lengthSquare() const;
    float lengthManhattan() const;
    float distance(const Vec4& v) const;
    float dot(const Vec4& v) const;
    // The zero vector becomes (len, 0, 0, 0).
    void setLength(float len);
    // Sets the length to 1, so the zero vector becomes (1, 0, 0, 0).
    void normalize();

    // Spherical interpolation of quaternion-like values, normalised.
    static Vec4 lerp(const Vec4& a, const Vec4& b, float t);

    float x;
    float y;
    float z;
    float w;
};

}  // namespace Core
}  // namespace Quorvane
