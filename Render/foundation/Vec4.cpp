/*
 * Implements arithmetic, comparison and interpolation on four floats. The in-place operators call
 * the named methods (add, sub, mult, divide), which in turn assign the result of the matching
 * binary operator, so each formula stands in one place. Lengths, distances and the tolerant
 * comparisons all rest on lengthSquare, and normalize and lerp both finish through setLength. The
 * methods keep no state besides the four components.
 */
#include "foundation/Vec4.h"

#include <cmath>

namespace Quorvane {
namespace Core {

Vec4::Vec4() : x(0.0f), y(0.0f), z(0.0f), w(0.0f) {}

Vec4::Vec4(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}

Vec4::Vec4(const Vec3& v, float w) : x(v.x), y(v.y), z(v.z), w(w) {}

void Vec4::set(float nx, float ny, float nz, float nw) {
    x = nx;
    y = ny;
    z = nz;
    w = nw;
}

void Vec4::setZero() { set(0.0f, 0.0f, 0.0f, 0.0f); }

// Two vectors less than about 1e-6 apart count as equal, so equality is not transitive: a may
// equal b and b equal c while a differs from c. A NaN component makes a vector unequal even to
// itself.
bool Vec4::operator==(const Vec4& v) const { return (*this - v).lengthSquare() < 1e-12f; }

bool Vec4::operator!=(const Vec4& v) const { return !(*this == v); }

// The comparison is strict, so a tol of 0 rejects even identical vectors.
bool Vec4::equal(const Vec4& v, float tol) const { return (*this - v).lengthSquare() < tol * tol; }

bool Vec4::isZero() const { return x == 0.0f && y == 0.0f && z == 0.0f && w == 0.0f; }

Vec3 Vec4::getVec3() const { return Vec3(x, y, z); }

Vec4 Vec4::operator+(const Vec4& v) const { return Vec4(x + v.x, y + v.y, z + v.z, w + v.w); }
Vec4 Vec4::operator-(const Vec4& v) const { return Vec4(x - v.x, y - v.y, z - v.z, w - v.w); }
Vec4 Vec4::operator*(const Vec4& v) const { return Vec4(x * v.x, y * v.y, z * v.z, w * v.w); }
Vec4 Vec4::operator/(const Vec4& v) const { return Vec4(x / v.x, y / v.y, z / v.z, w / v.w); }
Vec4 Vec4::operator+(float s) const { return Vec4(x + s, y + s, z + s, w + s); }
Vec4 Vec4::operator-(float s) const { return Vec4(x - s, y - s, z - s, w - s); }
Vec4 Vec4::operator*(float s) const { return Vec4(x * s, y * s, z * s, w * s); }
Vec4 Vec4::operator/(float s) const { return Vec4(x / s, y / s, z / s, w / s); }

Vec4& Vec4::operator+=(const Vec4& v) { return add(v); }
Vec4& Vec4::operator-=(const Vec4& v) { return sub(v); }
Vec4& Vec4::operator*=(const Vec4& v) { return mult(v); }
Vec4& Vec4::operator/=(const Vec4& v) { return divide(v); }
Vec4& Vec4::operator+=(float s) { return add(s); }
Vec4& Vec4::operator-=(float s) { return sub(s); }
Vec4& Vec4::operator*=(float s) { return mult(s); }
Vec4& Vec4::operator/=(float s) { return divide(s); }

// The sum is built in a temporary before the assignment, so v may be this same vector; the other
// in-place methods work likewise.
Vec4& Vec4::add(const Vec4& v) {
    *this = *this + v;
    return *this;
}

Vec4& Vec4::sub(const Vec4& v) {
    *this = *this - v;
    return *this;
}

Vec4& Vec4::mult(const Vec4& v) {
    *this = *this * v;
    return *this;
}

Vec4& Vec4::divide(const Vec4& v) {
    *this = *this / v;
    return *this;
}

Vec4& Vec4::add(float s) {
    *this = *this + s;
    return *this;
}

Vec4& Vec4::sub(float s) {
    *this = *this - s;
    return *this;
}

Vec4& Vec4::mult(float s) {
    *this = *this * s;
    return *this;
}

Vec4& Vec4::divide(float s) {
    *this = *this / s;
    return *this;
}

Vec4 Vec4::negate() const { return Vec4(-x, -y, -z, -w); }

Vec4 Vec4::invert() const { return Vec4(1.0f / x, 1.0f / y, 1.0f / z, 1.0f / w); }

float Vec4::length() const { return sqrtf(lengthSquare()); }

float Vec4::lengthSquare() const { return x * x + y * y + z * z + w * w; }

float Vec4::lengthManhattan() const { return fabsf(x) + fabsf(y) + fabsf(z) + fabsf(w); }

float Vec4::distance(const Vec4& v) const { return (*this - v).length(); }

float Vec4::dot(const Vec4& v) const { return x * v.x + y * v.y + z * v.z + w * v.w; }

// Scales every component by one factor, which keeps the direction: (0, 3, 0, 4) with len 10 has
// length 5, so k is 2 and the result is (0, 6, 0, 8). A negative len reverses the direction.
void Vec4::setLength(float len) {
    if (x != 0.0f || y != 0.0f || z != 0.0f || w != 0.0f) {
        float k = len / length();
        x *= k;
        y *= k;
        z *= k;
        w *= k;
    } else {
        set(len, 0.0f, 0.0f, 0.0f);
    }
}

void Vec4::normalize() { setLength(1.0f); }

Vec4 Vec4::lerp(const Vec4& a, const Vec4& b, float t) {
    // The end points return unchanged: neither normalised nor, for b, negated.
    if (t == 0.0f) return a;
    if (t == 1.0f) return b;
    float c = a.dot(b) / (a.length() * b.length());
    // Negating b makes the cosine positive, so this recurses once at most. It takes the shorter
    // arc, as q and -q stand for the same rotation.
    if (c < 0.0f) return lerp(a, b.negate(), t);

    float wa = 1.0f - t;
    float wb = t;
    // Nearly parallel inputs keep the linear weights, because sin(theta) would be close to 0 as a
    // divisor. At a right angle with t = 0.5 both weights are sin(45°) / sin(90°), about 0.707.
    if (1.0 - static_cast<double>(c) >= static_cast<double>(0.01f)) {
        float theta = acosf(c);
        float s = sinf(theta);
        wa = sinf((1.0f - t) * theta) / s;
        wb = sinf(t * theta) / s;
    }
    Vec4 r = a * wa + b * wb;
    r.setLength(1.0f);
    return r;
}

}  // namespace Core
}  // namespace Quorvane
