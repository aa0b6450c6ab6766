// Rotation quaternion (x, y, z vector part, w scalar); angles in radians.
#pragma once

#include "foundation/Vec3.h"

namespace Quorvane {
namespace Core {

class Euler;
class Mat4;

class Quaternion {
public:
    // The identity (0, 0, 0, 1).
    Quaternion();
    Quaternion(float x, float y, float z);
    Quaternion(float x, float y, float z, float w);
    // (axis * sin(angle / 2), cos(angle / 2)); the axis is used as given.
    Quaternion(const Vec3& axis, float angle);
    // The shortest rotation from one unit vector to another.
    Quaternion(const Vec3& from, const Vec3& to);
    Quaternion(const Quaternion& other) = default;
    Quaternion& operator=(const Quaternion& other) = default;

    // Sets the vector part; w is kept.
    void set(float x, float y, float z);
    void set(float x, float y, float z, float w);
    // Like the axis constructor, with a normalised copy of the axis.
    void set(const Vec3& axis, float angle);
    void setWithArray(const float* a, int i);
    void toArray(float* a, int i) const;

    // Exact comparison of all four components.
    bool operator==(const Quaternion& q) const;
    bool operator!=(const Quaternion& q) const;

    void setWithMat4(const Mat4& m);
    void setWithEuler(const Euler& e);
    void setWithDirection(const Vec3& from, const Vec3& to);

    float dot(const Quaternion& q) const;
    float lengthSq() const;
    float length() const;
    // A zero quaternion becomes the identity.
    Quaternion& normalize();
    void conjugate();
    Quaternion& setInverse();
    // this = a * b
    void multiplyQuaternions(const Quaternion& a, const Quaternion& b);
    // this = this * q
    void multiply(const Quaternion& q);
    // this = q * this
    void premultiply(const Quaternion& q);
    static Vec3 quaternionMulVec3(const Quaternion& q, const Vec3& v);

    // In degrees.
    float getRotationAngle() const;
    Vec3 getRotationAxis() const;
    void slerp(const Quaternion& qb, float t);
    static Quaternion lerp(const Quaternion& qa, const Quaternion& qb, float t);

    float x;
    float y;
    float z;
    float w;
};

}  // namespace Core
}  // namespace Quorvane
