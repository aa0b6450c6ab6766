/*
 * Three-component float arithmetic plus the transforms that apply a Mat4 or a Quaternion to a
 * point or direction. In-place arithmetic is built on the binary operators, and both normalize and
 * the direction methods end in setLength, so they share its handling of the zero vector. Matrices
 * are read as sixteen floats in column order, with the translation in elements 12 to 14.
 */
#include "foundation/Vec3.h"

#include <cmath>

#include "foundation/Mat4.h"
#include "foundation/Quaternion.h"

namespace Quorvane {
namespace Core {

// Wraps once only, so a and b should lie within one period of each other. With a period of 360,
// 350 - 10 = 340 exceeds 180 and becomes -20, the short way round.
float cyclicDifference(float a, float b, float period) {
    float d = a - b;
    float half = period * 0.5f;
    if (d > half) return d - period;
    if (d < -half) return d + period;
    return d;
}

Vec3::Vec3() : x(0.0f), y(0.0f), z(0.0f) {}

Vec3::Vec3(float s) : x(s), y(s), z(s) {}

Vec3::Vec3(const Vec2& xy, float z) : x(xy.x), y(xy.y), z(z) {}

Vec3::Vec3(float x, float y, float z) : x(x), y(y), z(z) {}

void Vec3::set(const Vec2& xy, float nz) {
    x = xy.x;
    y = xy.y;
    z = nz;
}

void Vec3::set(float nx, float ny, float nz) {
    x = nx;
    y = ny;
    z = nz;
}

void Vec3::set(int index, float v) {
    if (index == 0) {
        x = v;
    } else if (index == 1) {
        y = v;
    } else {
        z = v;
    }
}

void Vec3::setZero() { set(0.0f, 0.0f, 0.0f); }

bool Vec3::equal(const Vec3& v, float tol) const {
    return fabsf(x - v.x) <= tol && fabsf(y - v.y) <= tol && fabsf(z - v.z) <= tol;
}

bool Vec3::operator==(const Vec3& v) const { return equal(v, 1e-6f); }

bool Vec3::operator!=(const Vec3& v) const { return !(*this == v); }

bool Vec3::isZero() const { return x == 0.0f && y == 0.0f && z == 0.0f; }

// The first comparison is strict and the last one favours z, which sends ties to the later index:
// (2, 2, 1) gives 1 and (1, 1, 1) gives 2.
int Vec3::largestAbsComponent() const {
    float a = fabsf(x);
    float b = fabsf(y);
    float c = fabsf(z);
    if (a > b) return a > c ? 0 : 2;
    return c < b ? 1 : 2;
}

// Reads a[i] to a[i + 2] without a null test, so the caller must supply an array that reaches that
// far.
void Vec3::fromArray(const float* a, int i) {
    x = a[i];
    y = a[i + 1];
    z = a[i + 2];
}

void Vec3::toArray(float* a, int i) const {
    a[i] = x;
    a[i + 1] = y;
    a[i + 2] = z;
}

Vec2 Vec3::getVec2() const { return Vec2(x, y); }

Vec3 Vec3::floor() const { return Vec3(floorf(x), floorf(y), floorf(z)); }

Vec3 Vec3::operator+(const Vec3& v) const { return Vec3(x + v.x, y + v.y, z + v.z); }
Vec3 Vec3::operator-(const Vec3& v) const { return Vec3(x - v.x, y - v.y, z - v.z); }
Vec3 Vec3::operator*(const Vec3& v) const { return Vec3(x * v.x, y * v.y, z * v.z); }
Vec3 Vec3::operator/(const Vec3& v) const { return Vec3(x / v.x, y / v.y, z / v.z); }
Vec3 Vec3::operator+(float s) const { return Vec3(x + s, y + s, z + s); }
Vec3 Vec3::operator-(float s) const { return Vec3(x - s, y - s, z - s); }
Vec3 Vec3::operator*(float s) const { return Vec3(x * s, y * s, z * s); }
Vec3 Vec3::operator/(float s) const { return Vec3(x / s, y / s, z / s); }

Vec3& Vec3::operator+=(const Vec3& v) { return add(v); }
Vec3& Vec3::operator-=(const Vec3& v) { return sub(v); }
Vec3& Vec3::operator*=(const Vec3& v) { return mult(v); }
Vec3& Vec3::operator/=(const Vec3& v) { return divide(v); }
Vec3& Vec3::operator+=(float s) { return add(s); }
Vec3& Vec3::operator-=(float s) { return sub(s); }
Vec3& Vec3::operator*=(float s) { return mult(s); }
Vec3& Vec3::operator/=(float s) { return divide(s); }

// The sum is complete before it is assigned, so v may be this same vector. The other in-place
// operations follow the same pattern.
Vec3& Vec3::add(const Vec3& v) {
    *this = *this + v;
    return *this;
}

Vec3& Vec3::sub(const Vec3& v) {
    *this = *this - v;
    return *this;
}

Vec3& Vec3::mult(const Vec3& v) {
    *this = *this * v;
    return *this;
}

Vec3& Vec3::divide(const Vec3& v) {
    *this = *this / v;
    return *this;
}

Vec3& Vec3::add(float s) {
    *this = *this + s;
    return *this;
}

Vec3& Vec3::sub(float s) {
    *this = *this - s;
    return *this;
}

Vec3& Vec3::mult(float s) {
    *this = *this * s;
    return *this;
}

Vec3& Vec3::divide(float s) {
    *this = *this / s;
    return *this;
}

Vec3 Vec3::negate() const { return Vec3(-x, -y, -z); }

void Vec3::setNegate() { *this = negate(); }

Vec3 Vec3::invert() const { return Vec3(1.0f / x, 1.0f / y, 1.0f / z); }

void Vec3::setInvert() { *this = invert(); }

float Vec3::dot(const Vec3& v) const { return x * v.x + y * v.y + z * v.z; }

// Perpendicular to both operands, with (1, 0, 0) x (0, 1, 0) = (0, 0, 1). Swapping the operands
// reverses the result, and parallel operands give zero.
Vec3 Vec3::cross(const Vec3& v) const {
    return Vec3(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
}

float Vec3::length() const { return sqrtf(lengthSquare()); }

float Vec3::lengthSquare() const { return x * x + y * y + z * z; }

float Vec3::distance(const Vec3& v) const { return sqrtf(distanceSquare(v)); }

float Vec3::distanceSquare(const Vec3& v) const { return (*this - v).lengthSquare(); }

void Vec3::setLength(float len) {
    if (x != 0.0f || y != 0.0f || z != 0.0f) {
        // The factor is fixed before any component changes; calling length() again between the
        // assignments would mix old and new values.
        float k = len / length();
        x *= k;
        y *= k;
        z *= k;
    } else {
        set(len, 0.0f, 0.0f);
    }
}

// A zero vector comes out as (1, 0, 0), so the result has unit length even then.
void Vec3::normalize() { setLength(1.0f); }

Vec3 Vec3::lerp(const Vec3& a, const Vec3& b, float t) { return a * (1.0f - t) + b * t; }

void Vec3::getMin(const Vec3& v) {
    if (v.x < x) x = v.x;
    if (v.y < y) y = v.y;
    if (v.z < z) z = v.z;
}

void Vec3::getMax(const Vec3& v) {
    if (v.x > x) x = v.x;
    if (v.y > y) y = v.y;
    if (v.z > z) z = v.z;
}

namespace {
float clampOne(float v, float lo, float hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}
}  // namespace

// As in Vec2::clamp, the lower bound is checked before the upper one.
void Vec3::clamp(const Vec3& min, const Vec3& max) {
    x = clampOne(x, min.x, max.x);
    y = clampOne(y, min.y, max.y);
    z = clampOne(z, min.z, max.z);
}

// Result in radians from 0 to pi, without a direction of turn. Both vectors must be non-zero,
// because the quotient divides by their lengths.
float Vec3::angleBetween(const Vec3& v) const {
    float q = dot(v) / (v.length() * length());
    // Rounding can lift the quotient of parallel vectors just past +-1.
    if (q > 1.0f) q = 1.0f;
    if (q < -1.0f) q = -1.0f;
    return static_cast<float>(acos(static_cast<double>(q)));
}

// The helper axis is chosen from this vector's own components, not from those of v, and is never
// its dominant axis. Called with itself, (0, 3, 0) picks (1, 0, 0), the cross product is (0, 0,
// -3) and the result (0, 0, -1).
void Vec3::ortho(const Vec3& v) {
    float ax = fabsf(x);
    float ay = fabsf(y);
    float az = fabsf(z);
    Vec3 base(0.0f, 1.0f, 0.0f);
    if (ax > ay && ax > az) {
        base.set(0.0f, 0.0f, 1.0f);
    } else if (ay >= ax && ay > az) {
        base.set(1.0f, 0.0f, 0.0f);
    }
    *this = v.cross(base);
    setLength(1.0f);
}

Vec3 Vec3::rotationalDifference(const Vec3& v) const {
    return Vec3(cyclicDifference(x, v.x, 0.0f), cyclicDifference(y, v.y, 0.0f),
                cyclicDifference(z, v.z, 0.0f));
}

void Vec3::applyMatrix4(const Mat4& mat) {
    const float* m = mat.m;
    // Each row needs the old x, y and z, so the results wait in locals until all three are ready.
    float nx = m[0] * x + m[4] * y + m[8] * z + m[12];
    float ny = m[1] * x + m[5] * y + m[9] * z + m[13];
    float nz = m[2] * x + m[6] * y + m[10] * z + m[14];
    set(nx, ny, nz);
}

void Vec3::applyProjection(const Mat4& mat) {
    const float* m = mat.m;
    // Reciprocal of the transformed w, which must not be zero. A w of 2 halves all three
    // coordinates; for a matrix whose fourth row is 0, 0, 0, 1 the result equals applyMatrix4.
    float d = 1.0f / (m[3] * x + m[7] * y + m[11] * z + m[15]);
    float nx = (m[0] * x + m[4] * y + m[8] * z + m[12]) * d;
    float ny = (m[1] * x + m[5] * y + m[9] * z + m[13]) * d;
    float nz = (m[2] * x + m[6] * y + m[10] * z + m[14]) * d;
    set(nx, ny, nz);
}

// Leaves out elements 12 to 14, since moving a direction has no meaning. Normalising afterwards
// discards any scale in the matrix.
void Vec3::transformDirection(const Mat4& mat) {
    const float* m = mat.m;
    float nx = m[0] * x + m[4] * y + m[8] * z;
    float ny = m[1] * x + m[5] * y + m[9] * z;
    float nz = m[2] * x + m[6] * y + m[10] * z;
    set(nx, ny, nz);
    normalize();
}

// Computes q * v * conjugate(q): the first four lines form q * v with v as a quaternion of w = 0,
// the last three multiply by the conjugate. q should have unit length, otherwise the vector is
// also scaled by its squared length.
void Vec3::applyQuaternion(const Quaternion& q) {
    float qx = q.x, qy = q.y, qz = q.z, qw = q.w;
    float ix = qw * x + qy * z - qz * y;
    float iy = qw * y + qz * x - qx * z;
    float iz = qw * z + qx * y - qy * x;
    float iw = -qx * x - qy * y - qz * z;
    // x can be overwritten from here on because the remaining lines read only the intermediate
    // product and the copies of q.
    x = ix * qw + iw * -qx + iy * -qz - iz * -qy;
    y = iy * qw + iw * -qy + iz * -qx - ix * -qz;
    z = iz * qw + iw * -qz + ix * -qy - iy * -qx;
}

void Vec3::setFromMatrixPosition(const Mat4& mat) { set(mat.m[12], mat.m[13], mat.m[14]); }

// Column i starts at element 4 * i, so 0 to 2 give the basis vectors and 3 gives the same
// translation as setFromMatrixPosition.
void Vec3::setFromMatrixColumn(const Mat4& mat, int i) {
    set(mat.m[4 * i], mat.m[4 * i + 1], mat.m[4 * i + 2]);
}

}  // namespace Core
}  // namespace Quorvane
