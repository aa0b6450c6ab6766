// Three-component float vector. Angles handled here are in radians.
#pragma once

#include "common/QVCommon.h"
#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

class Mat4;
class Quaternion;

// a - b wrapped into [-period / 2, period / 2].
float cyclicDifference(float a, float b, float period);

class VE_EXPORT Vec3 {
public:
    Vec3();
    explicit Vec3(float s);
    Vec3(const Vec2& xy, float z);
    Vec3(float x, float y, float z);
    Vec3(const Vec3& other) = default;
    Vec3& operator=(const Vec3& other) = default;

    void set(const Vec2& xy, float z);
    void set(float x, float y, float z);
    // Index 0 sets x, 1 sets y, any other index sets z.
    void set(int index, float v);
    void setZero();

    // Every component within tol, inclusive.
    bool equal(const Vec3& v, float tol) const;
    bool operator==(const Vec3& v) const;
    bool operator!=(const Vec3& v) const;
    bool isZero() const;
    // Index of the largest absolute component; ties go to the later index.
    int largestAbsComponent() const;

    void fromArray(const float* a, int i);
    void toArray(float* a, int i) const;
    Vec2 getVec2() const;
    Vec3 floor() const;

    Vec3 operator+(const Vec3& v) const;
    Vec3 operator-(const Vec3& v) const;
    // Component-wise product.
    Vec3 operator*(const Vec3& v) const;
    Vec3 operator/(const Vec3& v) const;
    Vec3 operator+(float s) const;
    Vec3 operator-(float s) const;
    Vec3 operator*(float s) const;
    Vec3 operator/(float s) const;

    Vec3& operator+=(const Vec3& v);
    Vec3& operator-=(const Vec3& v);
    Vec3& operator*=(const Vec3& v);
    Vec3& operator/=(const Vec3& v);
    Vec3& operator+=(float s);
    Vec3& operator-=(float s);
    Vec3& operator*=(float s);
    Vec3& operator/=(float s);

    Vec3& add(const Vec3& v);
    Vec3& sub(const Vec3& v);
    Vec3& mult(const Vec3& v);
    Vec3& divide(const Vec3& v);
    Vec3& add(float s);
    Vec3& sub(float s);
    Vec3& mult(float s);
    Vec3& divide(float s);

    Vec3 negate() const;
    void setNegate();
    Vec3 invert() const;
    void setInvert();

    float dot(const Vec3& v) const;
    Vec3 cross(const Vec3& v) const;
    float length() const;
    float lengthSquare() const;
    float distance(const Vec3& v) const;
    float distanceSquare(const Vec3& v) const;
    // The zero vector becomes (len, 0, 0).
    void setLength(float len);
    void normalize();
    static Vec3 lerp(const Vec3& a, const Vec3& b, float t);
    void getMin(const Vec3& v);
    void getMax(const Vec3& v);
    void clamp(const Vec3& min, const Vec3& max);
    float angleBetween(const Vec3& v) const;
    // Becomes a unit vector perpendicular to v.
    void ortho(const Vec3& v);
    Vec3 rotationalDifference(const Vec3& v) const;

    // x, y, z of m * (v, 1); the fourth row is ignored.
    void applyMatrix4(const Mat4& m);
    // x, y, z of m * (v, 1) divided by its w.
    void applyProjection(const Mat4& m);
    // Upper 3x3 of m times v, then normalised.
    void transformDirection(const Mat4& m);
    void applyQuaternion(const Quaternion& q);
    void setFromMatrixPosition(const Mat4& m);
    void setFromMatrixColumn(const Mat4& m, int i);

    float x;
    float y;
    float z;
};

}  // namespace Core
}  // namespace Quorvane
