/*
 * Integer counterpart of Vec2, with exact comparison instead of a tolerance. Compound operators
 * forward to the named in-place methods, except scaling by a float, which goes through the binary
 * operator and its conversion back to int. Lengths are computed in integers first and become float
 * only for the square root.
 */
#include "foundation/Vec2i.h"

#include <cmath>

#include "foundation/Numbers.h"

namespace Quorvane {
namespace Core {

Vec2i::Vec2i() : x(0), y(0) {}

Vec2i::Vec2i(int x, int y) : x(x), y(y) {}

void Vec2i::set(int nx, int ny) {
    x = nx;
    y = ny;
}

void Vec2i::set(const Vec2i& v) {
    x = v.x;
    y = v.y;
}

void Vec2i::setZero() {
    x = 0;
    y = 0;
}

void Vec2i::fromArray(const int* a, int i) {
    if (a == nullptr) return;
    x = a[i];
    y = a[i + 1];
}

Vec2i Vec2i::operator+(const Vec2i& v) const { return Vec2i(x + v.x, y + v.y); }
Vec2i Vec2i::operator-(const Vec2i& v) const { return Vec2i(x - v.x, y - v.y); }
Vec2i Vec2i::operator*(const Vec2i& v) const { return Vec2i(x * v.x, y * v.y); }
// Integer division has no infinity to fall back on, so no component of v may be zero; the same
// holds for the remainder and the scalar divisions.
Vec2i Vec2i::operator/(const Vec2i& v) const { return Vec2i(x / v.x, y / v.y); }
Vec2i Vec2i::operator%(const Vec2i& v) const { return Vec2i(x % v.x, y % v.y); }
Vec2i Vec2i::modulo(const Vec2i& v) const { return *this % v; }
Vec2i Vec2i::operator+(int s) const { return Vec2i(x + s, y + s); }
Vec2i Vec2i::operator-(int s) const { return Vec2i(x - s, y - s); }
Vec2i Vec2i::operator/(int s) const { return Vec2i(x / s, y / s); }

// The product is formed in float, so components beyond 2^24 may already be rounded before
// conversion. (5, 7) * 0.5 gives 2.5 and 3.5, stored as (2, 3).
Vec2i Vec2i::operator*(float s) const {
    return Vec2i(clampToInt(x * s), clampToInt(y * s));
}

Vec2i& Vec2i::operator+=(const Vec2i& v) { return add(v); }
Vec2i& Vec2i::operator-=(const Vec2i& v) { return sub(v); }
Vec2i& Vec2i::operator*=(const Vec2i& v) { return mult(v); }
Vec2i& Vec2i::operator/=(const Vec2i& v) { return divide(v); }
Vec2i& Vec2i::operator+=(int s) { return add(s); }
Vec2i& Vec2i::operator-=(int s) { return sub(s); }
Vec2i& Vec2i::operator/=(int s) { return divide(s); }

Vec2i& Vec2i::operator*=(float s) {
    *this = *this * s;
    return *this;
}

Vec2i& Vec2i::add(const Vec2i& v) {
    x += v.x;
    y += v.y;
    return *this;
}

Vec2i& Vec2i::sub(const Vec2i& v) {
    x -= v.x;
    y -= v.y;
    return *this;
}

Vec2i& Vec2i::mult(const Vec2i& v) {
    x *= v.x;
    y *= v.y;
    return *this;
}

Vec2i& Vec2i::divide(const Vec2i& v) {
    x /= v.x;
    y /= v.y;
    return *this;
}

Vec2i& Vec2i::add(int s) {
    x += s;
    y += s;
    return *this;
}

Vec2i& Vec2i::sub(int s) {
    x -= s;
    y -= s;
    return *this;
}

// Stays in integers throughout. Writing v *= 2 does not come here: the only scalar *= takes a
// float.
Vec2i& Vec2i::mult(int s) {
    x *= s;
    y *= s;
    return *this;
}

Vec2i& Vec2i::divide(int s) {
    x /= s;
    y /= s;
    return *this;
}

bool Vec2i::operator==(const Vec2i& v) const { return x == v.x && y == v.y; }
bool Vec2i::operator!=(const Vec2i& v) const { return !(*this == v); }
bool Vec2i::equal(const Vec2i& v) const { return *this == v; }
bool Vec2i::isZero() const { return x == 0 && y == 0; }

// The sum has to fit in an int, which limits length and distance too: (30000, 30000) gives
// 1800000000, while 32768 on both axes would already reach 2^31.
int Vec2i::lengthSquare() const { return x * x + y * y; }

float Vec2i::length() const { return sqrtf(static_cast<float>(lengthSquare())); }

float Vec2i::distance(const Vec2i& v) const { return (*this - v).length(); }

Vec2 Vec2i::toVec2() const { return Vec2(static_cast<float>(x), static_cast<float>(y)); }

}  // namespace Core
}  // namespace Quorvane
