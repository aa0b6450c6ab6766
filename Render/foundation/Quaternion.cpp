/*
 * Rotations held as x, y, z and w: built from an axis and angle, Euler angles, a matrix or two
 * directions, then combined, applied to vectors and blended. The rotation formulas expect unit
 * length, yet the component setters store what they are given, so raw values need normalize()
 * before use. In a product a * b the rotation b acts first. Angles go in as radians, while
 * getRotationAngle() returns degrees.
 */
#include "foundation/Quaternion.h"

#include <cmath>

#include "foundation/Euler.h"
#include "foundation/Mat4.h"

namespace Quorvane {
namespace Core {

Quaternion::Quaternion() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}

// With w fixed at 1 the length is 1 only when x, y and z are all 0; otherwise normalize() has to
// follow.
Quaternion::Quaternion(float x, float y, float z) : x(x), y(y), z(z), w(1.0f) {}

Quaternion::Quaternion(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}

// The axis must already have unit length, as it is scaled as it stands; set(axis, angle)
// normalizes a copy first. A quarter turn about z gives (0, 0, 0.7071, 0.7071).
Quaternion::Quaternion(const Vec3& axis, float angle) {
    float half = angle / 2.0f;
    float s = sinf(half);
    x = axis.x * s;
    y = axis.y * s;
    z = axis.z * s;
    w = cosf(half);
}

Quaternion::Quaternion(const Vec3& from, const Vec3& to) : Quaternion() {
    setWithDirection(from, to);
}

// w keeps its old value.
void Quaternion::set(float nx, float ny, float nz) {
    x = nx;
    y = ny;
    z = nz;
}

void Quaternion::set(float nx, float ny, float nz, float nw) {
    x = nx;
    y = ny;
    z = nz;
    w = nw;
}

void Quaternion::set(const Vec3& axis, float angle) {
    Vec3 a(axis);
    a.normalize();
    *this = Quaternion(a, angle);
}

void Quaternion::setWithArray(const float* a, int i) {
    x = a[i];
    y = a[i + 1];
    z = a[i + 2];
    w = a[i + 3];
}

void Quaternion::toArray(float* a, int i) const {
    a[i] = x;
    a[i + 1] = y;
    a[i + 2] = z;
    a[i + 3] = w;
}

// Exact comparison of components: q and -q are the same rotation but compare unequal.
bool Quaternion::operator==(const Quaternion& q) const {
    return x == q.x && y == q.y && z == q.z && w == q.w;
}

bool Quaternion::operator!=(const Quaternion& q) const { return !(*this == q); }

// Reads the upper 3x3 of a column-major matrix (m[4] is row 1, column 2), which must be a pure
// rotation without scale. Each branch first finds one component from the diagonal, then divides by
// it to get the others, so the branch is chosen to keep that component well away from 0.
void Quaternion::setWithMat4(const Mat4& mat) {
    const float* m = mat.m;
    float m11 = m[0], m12 = m[4], m13 = m[8];
    float m21 = m[1], m22 = m[5], m23 = m[9];
    float m31 = m[2], m32 = m[6], m33 = m[10];
    float trace = m11 + m22 + m33;

    if (trace > 0.0f) {
        // The trace is 4w^2 - 1, so s is 1 / (4w). The identity has trace 3, s = 0.25 and w = 1.
        float s = 0.5f / sqrtf(trace + 1.0f);
        w = 0.25f / s;
        x = (m32 - m23) * s;
        y = (m13 - m31) * s;
        z = (m21 - m12) * s;
    } else if (m11 > m22 && m11 > m33) {
        // The root is 2|x|, so s is 4|x|. A half turn about x has diagonal 1, -1, -1: s = 4, x = 1
        // and w = 0.
        float s = 2.0f * sqrtf(1.0f + m11 - m22 - m33);
        w = (m32 - m23) / s;
        x = 0.25f * s;
        y = (m12 + m21) / s;
        z = (m13 + m31) / s;
    } else if (m22 > m33) {
        float s = 2.0f * sqrtf(1.0f + m22 - m11 - m33);
        w = (m13 - m31) / s;
        x = (m12 + m21) / s;
        y = 0.25f * s;
        z = (m23 + m32) / s;
    } else {
        float s = 2.0f * sqrtf(1.0f + m33 - m11 - m22);
        w = (m21 - m12) / s;
        x = (m13 + m31) / s;
        y = (m23 + m32) / s;
        z = 0.25f * s;
    }
}

// Writes out the product of three single-axis quaternions in the order named: Xyz is qx * qy * qz,
// so z turns a vector first. The cyclic orders Xyz, Yzx and Zxy subtract the sine product in w,
// the other three add it. None stores four zeros, and an unlisted order leaves the quaternion
// unchanged.
void Quaternion::setWithEuler(const Euler& e) {
    float c1 = cosf(e.x / 2.0f), s1 = sinf(e.x / 2.0f);
    float c2 = cosf(e.y / 2.0f), s2 = sinf(e.y / 2.0f);
    float c3 = cosf(e.z / 2.0f), s3 = sinf(e.z / 2.0f);

    switch (e.order) {
        case Euler::kRotationOrderNone:
            set(0.0f, 0.0f, 0.0f, 0.0f);
            break;
        case Euler::kRotationOrderXyz:
            x = s1 * c2 * c3 + c1 * s2 * s3;
            y = c1 * s2 * c3 - s1 * c2 * s3;
            z = c1 * c2 * s3 + s1 * s2 * c3;
            w = c1 * c2 * c3 - s1 * s2 * s3;
            break;
        case Euler::kRotationOrderYzx:
            x = s1 * c2 * c3 + c1 * s2 * s3;
            y = c1 * s2 * c3 + s1 * c2 * s3;
            z = c1 * c2 * s3 - s1 * s2 * c3;
            w = c1 * c2 * c3 - s1 * s2 * s3;
            break;
        case Euler::kRotationOrderZxy:
            x = s1 * c2 * c3 - c1 * s2 * s3;
            y = c1 * s2 * c3 + s1 * c2 * s3;
            z = c1 * c2 * s3 + s1 * s2 * c3;
            w = c1 * c2 * c3 - s1 * s2 * s3;
            break;
        case Euler::kRotationOrderXzy:
            x = s1 * c2 * c3 - c1 * s2 * s3;
            y = c1 * s2 * c3 - s1 * c2 * s3;
            z = c1 * c2 * s3 + s1 * s2 * c3;
            w = c1 * c2 * c3 + s1 * s2 * s3;
            break;
        case Euler::kRotationOrderYxz:
            x = s1 * c2 * c3 + c1 * s2 * s3;
            y = c1 * s2 * c3 - s1 * c2 * s3;
            z = c1 * c2 * s3 - s1 * s2 * c3;
            w = c1 * c2 * c3 + s1 * s2 * s3;
            break;
        case Euler::kRotationOrderZyx:
            x = s1 * c2 * c3 - c1 * s2 * s3;
            y = c1 * s2 * c3 + s1 * c2 * s3;
            z = c1 * c2 * s3 - s1 * s2 * c3;
            w = c1 * c2 * c3 + s1 * s2 * s3;
            break;
        default:
            break;
    }
}

// Both vectors must have unit length. The cross product has length sin and r is 1 + cos of the
// angle between them, and normalizing that pair yields the half-angle form without trigonometry.
// From x to y: (0, 0, 1, 1) becomes (0, 0, 0.7071, 0.7071).
void Quaternion::setWithDirection(const Vec3& from, const Vec3& to) {
    float r = from.dot(to) + 1.0f;
    Vec3 axis;
    // Opposite vectors have a cross product near 0 and no unique axis, so a half turn about some
    // perpendicular of from is used.
    if (r < 1e-6f) {
        r = 0.0f;
        // Picks the perpendicular that cannot vanish: from = (1, 0, 0) gives (0, 1, 0), where the
        // other form would give zero.
        if (fabsf(from.x) > fabsf(from.z)) {
            axis.set(-from.y, from.x, 0.0f);
        } else {
            axis.set(0.0f, -from.z, from.y);
        }
    } else {
        axis = from.cross(to);
    }
    set(axis.x, axis.y, axis.z, r);
    normalize();
}

float Quaternion::dot(const Quaternion& q) const { return x * q.x + y * q.y + z * q.z + w * q.w; }

float Quaternion::lengthSq() const { return x * x + y * y + z * z + w * w; }

float Quaternion::length() const { return sqrtf(lengthSq()); }

Quaternion& Quaternion::normalize() {
    float len = length();
    // Avoids dividing by 0; a zero quaternion becomes the identity.
    if (len == 0.0f) {
        set(0.0f, 0.0f, 0.0f, 1.0f);
    } else {
        x /= len;
        y /= len;
        z /= len;
        w /= len;
    }
    return *this;
}

void Quaternion::conjugate() {
    x = -x;
    y = -y;
    z = -z;
}

// The conjugate of a unit quaternion is its inverse; normalizing keeps the result at unit length
// even if the input had drifted.
Quaternion& Quaternion::setInverse() {
    conjugate();
    return normalize();
}

// All four results are computed before anything is stored, so a or b may be this object.
void Quaternion::multiplyQuaternions(const Quaternion& a, const Quaternion& b) {
    float nx = a.x * b.w + a.w * b.x + a.y * b.z - a.z * b.y;
    float ny = a.y * b.w + a.w * b.y + a.z * b.x - a.x * b.z;
    float nz = a.z * b.w + a.w * b.z + a.x * b.y - a.y * b.x;
    float nw = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    set(nx, ny, nz, nw);
}

// this = this * q: q acts before the present rotation, whereas premultiply() makes it act after.
void Quaternion::multiply(const Quaternion& q) {
    Quaternion a(*this);
    multiplyQuaternions(a, q);
}

void Quaternion::premultiply(const Quaternion& q) {
    Quaternion b(*this);
    multiplyQuaternions(q, b);
}

// Gives q * v * conjugate(q) for a unit q with two cross products. For a quarter turn about z and
// v = (1, 0, 0), t is (0, 0.7071, 0) and t2 is (-0.5, 0, 0), so the result is (0, 1, 0).
Vec3 Quaternion::quaternionMulVec3(const Quaternion& q, const Vec3& v) {
    Vec3 u(q.x, q.y, q.z);
    Vec3 t = u.cross(v);
    Vec3 t2 = u.cross(t);
    return v + (t * q.w + t2) * 2.0f;
}

float Quaternion::getRotationAngle() const {
    float c = w;
    // Rounding can push w just past 1, where acosf returns NaN. The result lies in 0..360 degrees;
    // w = 0 gives 180.
    if (c > 1.0f) c = 1.0f;
    if (c < -1.0f) c = -1.0f;
    return 2.0f * acosf(c) * 57.29578f;
}

Vec3 Quaternion::getRotationAxis() const {
    float d = 1.0f - w * w;
    // d is the squared sine of the half angle. Near 0 there is hardly any turn and the axis is
    // undefined, so z is returned instead of dividing by almost 0.
    if (d < 1e-6f) return Vec3(0.0f, 0.0f, 1.0f);
    float s = sqrtf(d);
    return Vec3(x / s, y / s, z / s);
}

void Quaternion::slerp(const Quaternion& qb, float t) {
    if (t == 1.0f) {
        *this = qb;
        return;
    }
    if (t == 0.0f) return;

    Quaternion qa(*this);
    float cosHalf = qa.dot(qb);
    // q and -q are the same rotation, so negating the target takes the shorter way round. From
    // here on this object holds the target and qa the start.
    if (cosHalf < 0.0f) {
        set(-qb.x, -qb.y, -qb.z, -qb.w);
        cosHalf = -cosHalf;
    } else {
        *this = qb;
    }

    // Also keeps the root below from a negative argument when rounding lifts the dot product above
    // 1.
    if (cosHalf >= 1.0f) {
        *this = qa;
        return;
    }

    float sinHalf = sqrtf(1.0f - cosHalf * cosHalf);
    // Dividing by so small a sine would magnify rounding errors, so the midpoint of the two nearly
    // equal quaternions is stored.
    if (fabs(static_cast<double>(sinHalf)) < 0.001) {
        set(0.5f * (qa.x + x), 0.5f * (qa.y + y), 0.5f * (qa.z + z), 0.5f * (qa.w + w));
        return;
    }

    float half = atan2f(sinHalf, cosHalf);
    // The weights for constant turning speed. From the identity to a quarter turn, half is 45
    // degrees; t = 0.5 makes both weights 0.5412 and w 0.9239, a turn of 45 degrees.
    float ra = sinf((1.0f - t) * half) / sinHalf;
    float rb = sinf(t * half) / sinHalf;
    set(qa.x * ra + x * rb, qa.y * ra + y * rb, qa.z * ra + z * rb, qa.w * ra + w * rb);
}

// Blends along the arc through slerp() on a copy, so both inputs stay unchanged.
Quaternion Quaternion::lerp(const Quaternion& qa, const Quaternion& qb, float t) {
    Quaternion r(qa);
    if (qa == qb) return r;
    r.slerp(qb, t);
    return r;
}

}  // namespace Core
}  // namespace Quorvane
