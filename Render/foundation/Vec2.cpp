/*
 * Arithmetic, comparison, rotation and line geometry on a pair of floats. The compound operators
 * forward to the named in-place methods, which return the vector itself so calls can be chained,
 * while the const methods build a new value. Rotation and angle methods convert between degrees
 * and radians at their edges and work in radians inside. Nothing is kept between calls; the
 * tolerance constant below is what links the comparison and line tests.
 */
#include "foundation/Vec2.h"

#include <cmath>

namespace Quorvane {
namespace Core {

namespace {
const float kDegToRad = 0.017453292f;
const float kRadToDeg = 57.29578f;
// Used as an absolute tolerance by operator==, negligible and the pointer form of normalize, but
// as a relative one by isCollinear and isOrthogonal. Changing it shifts all of them, and with them
// the parallel test in intersect.
const float kEpsilon = 1e-6f;

// Zero is a class of its own here, which oppositeQuadrant relies on to recognise points lying on
// an axis.
int signOf(float v) {
    if (v > 0.0f) return 1;
    if (v < 0.0f) return -1;
    return 0;
}
}  // namespace

Vec2::Vec2() : x(0.0f), y(0.0f) {}

Vec2::Vec2(float x, float y) : x(x), y(y) {}

void Vec2::set(float nx, float ny) {
    x = nx;
    y = ny;
}

void Vec2::set(const Vec2& v) {
    x = v.x;
    y = v.y;
}

void Vec2::setZero() {
    x = 0.0f;
    y = 0.0f;
}

void Vec2::fromArray(const float* a, int i) {
    if (a == nullptr) return;
    x = a[i];
    y = a[i + 1];
}

Vec2 Vec2::operator+(const Vec2& v) const { return Vec2(x + v.x, y + v.y); }
Vec2 Vec2::operator-(const Vec2& v) const { return Vec2(x - v.x, y - v.y); }
Vec2 Vec2::operator*(const Vec2& v) const { return Vec2(x * v.x, y * v.y); }
Vec2 Vec2::operator/(const Vec2& v) const { return Vec2(x / v.x, y / v.y); }
Vec2 Vec2::operator%(const Vec2& v) const { return modulo(v); }
Vec2 Vec2::operator+(float s) const { return Vec2(x + s, y + s); }
Vec2 Vec2::operator-(float s) const { return Vec2(x - s, y - s); }
Vec2 Vec2::operator*(float s) const { return Vec2(x * s, y * s); }
Vec2 Vec2::operator/(float s) const { return Vec2(x / s, y / s); }

Vec2& Vec2::operator+=(const Vec2& v) { return add(v); }
Vec2& Vec2::operator-=(const Vec2& v) { return sub(v); }
Vec2& Vec2::operator*=(const Vec2& v) { return mult(v); }
Vec2& Vec2::operator/=(const Vec2& v) { return divide(v); }
Vec2& Vec2::operator+=(float s) { return add(s); }
Vec2& Vec2::operator-=(float s) { return sub(s); }
Vec2& Vec2::operator*=(float s) { return mult(s); }
Vec2& Vec2::operator/=(float s) { return divide(s); }

// Each component reads only its counterpart in v, so a vector may be added to itself: (3, 4)
// becomes (6, 8).
Vec2& Vec2::add(const Vec2& v) {
    x += v.x;
    y += v.y;
    return *this;
}

Vec2& Vec2::sub(const Vec2& v) {
    x -= v.x;
    y -= v.y;
    return *this;
}

Vec2& Vec2::mult(const Vec2& v) {
    x *= v.x;
    y *= v.y;
    return *this;
}

Vec2& Vec2::divide(const Vec2& v) {
    x /= v.x;
    y /= v.y;
    return *this;
}

Vec2& Vec2::add(float s) {
    x += s;
    y += s;
    return *this;
}

Vec2& Vec2::sub(float s) {
    x -= s;
    y -= s;
    return *this;
}

Vec2& Vec2::mult(float s) {
    x *= s;
    y *= s;
    return *this;
}

Vec2& Vec2::divide(float s) {
    x /= s;
    y /= s;
    return *this;
}

Vec2 Vec2::dotProduction(const Vec2& v) const { return Vec2(x * v.x, y * v.y); }

// The remainder keeps the sign of the dividend: -5.5 modulo 2 is -1.5, not 0.5.
Vec2 Vec2::modulo(const Vec2& v) const { return Vec2(fmodf(x, v.x), fmodf(y, v.y)); }

Vec2 Vec2::negate() const { return Vec2(-x, -y); }

float Vec2::dot(const Vec2& v) const { return x * v.x + y * v.y; }

// Positive when the turn from this vector to v goes from +x towards +y: (1, 0) with (0, 1) gives
// 1. Swapping the operands flips the sign.
float Vec2::cross(const Vec2& v) const { return x * v.y - y * v.x; }

float Vec2::cross(float x1, float y1, float x2, float y2) { return x1 * y2 - y1 * x2; }

float Vec2::length() const { return sqrtf(x * x + y * y); }

float Vec2::lengthSquare() const { return x * x + y * y; }

float Vec2::distance(const Vec2& v) const { return (*this - v).length(); }

float Vec2::distanceSquared(const Vec2& a, const Vec2& b) {
    float dx = a.x - b.x;
    float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

Vec2 Vec2::normal() const { return Vec2(-y, x); }
Vec2 Vec2::perpindicularLeft() const { return Vec2(-y, x); }
Vec2 Vec2::perpindicularRight() const { return Vec2(y, -x); }

void Vec2::prepen() {
    // The old x has to survive the next assignment, because it becomes the new y.
    float ox = x;
    x = -y;
    y = ox;
}

float Vec2::slope() const { return y / x; }

void Vec2::getMin(const Vec2& v) {
    if (v.x < x) x = v.x;
    if (v.y < y) y = v.y;
}

void Vec2::getMax(const Vec2& v) {
    if (v.x > x) x = v.x;
    if (v.y > y) y = v.y;
}

// The lower bound is tested first, so it wins for a value below it even if min exceeds max.
void Vec2::clamp(const Vec2& min, const Vec2& max) {
    if (x < min.x) {
        x = min.x;
    } else if (x > max.x) {
        x = max.x;
    }
    if (y < min.y) {
        y = min.y;
    } else if (y > max.y) {
        y = max.y;
    }
}

// t is not limited to 0..1; values outside extrapolate beyond a or b.
Vec2 Vec2::lerp(const Vec2& a, const Vec2& b, float t) {
    return Vec2((1.0f - t) * a.x + t * b.x, (1.0f - t) * a.y + t * b.y);
}

int Vec2::getQuadrant() const {
    if (x >= 0.0f) return y >= 0.0f ? 1 : 4;
    return y >= 0.0f ? 2 : 3;
}

// Equality is approximate and therefore not transitive: 0 equals 0.8e-6 and that equals 1.6e-6,
// yet 0 does not equal 1.6e-6.
bool Vec2::operator==(const Vec2& v) const { return equal(v, kEpsilon); }

bool Vec2::operator!=(const Vec2& v) const { return !(*this == v); }

bool Vec2::equal(const Vec2& v, float tol) const {
    return fabsf(x - v.x) <= tol && fabsf(y - v.y) <= tol;
}

// Accepts a circle around the point, where equal accepts a square. The comparison is strict, so a
// tolerance of 0 rejects even identical points.
bool Vec2::equalWithTolerance(float x1, float y1, float x2, float y2, float tol) {
    float dx = x2 - x1;
    float dy = y2 - y1;
    return dx * dx + dy * dy < tol * tol;
}

bool Vec2::equalWithTolerance(const Vec2& a, const Vec2& b, float tol) {
    return equalWithTolerance(a.x, a.y, b.x, b.y, tol);
}

bool Vec2::isZero() const { return x == 0.0f && y == 0.0f; }

bool Vec2::negligible() const { return negligible(x) && negligible(y); }

bool Vec2::nonNegligible() const { return !negligible(); }

bool Vec2::negligible(float v) { return -kEpsilon < v && v < kEpsilon; }

bool Vec2::isDuplicate(const Vec2& a, const Vec2& b) {
    return fabsf(b.x - a.x) < 0.25f && fabsf(b.y - a.y) < 0.25f;
}

// The cross product is |a||b| times the sine of the angle, so scaling the tolerance by both
// lengths makes the test independent of length. Opposite directions count as collinear, and so
// does a zero vector, since 0 <= 0.
bool Vec2::isCollinear(const Vec2& v) const {
    return fabsf(x * v.y - y * v.x) <= kEpsilon * sqrtf((x * x + y * y) * (v.x * v.x + v.y * v.y));
}

// Same scaling as isCollinear, applied to the dot product and so to the cosine. A zero vector
// passes both tests.
bool Vec2::isOrthogonal(const Vec2& v) const {
    return fabsf(x * v.x + y * v.y) <= kEpsilon * sqrtf((x * x + y * y) * (v.x * v.x + v.y * v.y));
}

// A negative length also reverses the direction. For (3, 4) and length 10 the factor is 10 / 5 =
// 2, giving (6, 8).
void Vec2::setLength(float len) {
    if (x != 0.0f || y != 0.0f) {
        float k = len / sqrtf(x * x + y * y);
        x *= k;
        y *= k;
    } else {
        x = len;
        y = 0.0f;
    }
}

void Vec2::normalize() { setLength(1.0f); }

// Unlike the member normalize, which turns a zero vector into (1, 0), this leaves a pair of length
// 1e-6 or less as it is. The returned length lets the caller detect that case.
float Vec2::normalize(float* px, float* py) {
    float len = sqrtf(*px * *px + *py * *py);
    if (len > kEpsilon) {
        float inv = 1.0f / len;
        *px *= inv;
        *py *= inv;
    }
    return len;
}

// Dividing by the squared length of v means v need not be normalised: (3, 4) onto (2, 0) scales v
// by 6 / 4 = 1.5, giving (3, 0). A zero v would make that quotient 0 / 0, hence the early return.
Vec2 Vec2::project(const Vec2& v) const {
    if (v.x == 0.0f && v.y == 0.0f) return Vec2();
    return v * ((x * v.x + y * v.y) / (v.x * v.x + v.y * v.y));
}

void Vec2::rotate(float deg) {
    if (deg == 0.0f) return;
    float r = deg * kDegToRad;
    float c = cosf(r);
    float s = sinf(r);
    // Both results need the old x and y, so they are held in locals until both are computed.
    float nx = x * c - y * s;
    float ny = x * s + y * c;
    x = nx;
    y = ny;
}

Vec2 Vec2::rotateRound(float deg, const Vec2& center) const {
    Vec2 p(*this);
    p.rotateAround(deg, center);
    return p;
}

// Rotates the offset from the center and adds the center back: (2, 1) around (1, 1) by 90 degrees
// has offset (1, 0), which turns into (0, 1), and ends at (1, 2) up to rounding.
void Vec2::rotateAround(float deg, const Vec2& center) {
    if (deg == 0.0f) return;
    Vec2 d = *this - center;
    d.rotate(deg);
    *this = center + d;
}

float Vec2::getAngle() const {
    if (x == 0.0f && y == 0.0f) return 0.0f;
    return atan2f(y, x) * kRadToDeg;
}

// Keeps the current length, so a zero vector stays zero whatever the angle.
void Vec2::setAngle(float deg) {
    float len = length();
    float r = deg * kDegToRad;
    x = len * cosf(r);
    y = len * sinf(r);
}

// Signed angle from this vector to v within -180..180. Feeding cross and dot to atan2f cancels the
// lengths, so neither vector has to be normalised.
float Vec2::angleBetween(const Vec2& v) const {
    return atan2f(x * v.y - v.x * y, x * v.x + y * v.y) * kRadToDeg;
}

float Vec2::distanceToLine(const Vec2& a, const Vec2& b) const {
    Vec2 ab = b - a;
    // Position of the foot as a fraction of a to b, not limited to 0..1. For point (3, 4) and the
    // line (0, 0) to (10, 0) it is 30 / 100 = 0.3, so the foot is (3, 0) and the distance 4. a and
    // b must differ.
    float f = ((*this - a).dot(ab)) / ab.lengthSquare();
    Vec2 foot = a + ab * f;
    return (*this - foot).length();
}

float Vec2::lineProjectionLength(const Vec2& a, const Vec2& b) const {
    Vec2 ab = b - a;
    float f = ((*this - a).dot(ab)) / ab.lengthSquare();
    Vec2 foot = a + ab * f;
    // A length carries no sign, so a foot lying behind a gives the same value as one equally far
    // ahead.
    return (foot - a).length();
}

float Vec2::signedArea(const Vec2& a, const Vec2& b, const Vec2& c) {
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

// Compares the signs of two signedArea values. Only c and d are tested against the infinite line;
// a segment test also needs the call with the pairs swapped. A point exactly on the line counts
// with the negative side.
bool Vec2::intersecting(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& d) {
    float sc = (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y);
    float sd = (d.y - a.y) * (b.x - a.x) - (d.x - a.x) * (b.y - a.y);
    return (sc > 0.0f) != (sd > 0.0f);
}

// Solves p1 + a * d12 = p3 + b * d34. For (0, 0)->(4, 0) and (1, -1)->(1, 1), den is 8, numA 2 and
// numB 4, so a = 0.25, b = 0.5, out is (1, 0) and the result 1.
unsigned char Vec2::intersect(const Vec2& p1, const Vec2& p2, const Vec2& p3, const Vec2& p4,
                              Vec2& out, double* ua, double* ub) {
    Vec2 d12 = p2 - p1;
    Vec2 d34 = p4 - p3;
    Vec2 d31 = p1 - p3;
    float den = d34.y * d12.x - d34.x * d12.y;
    float numA = d34.x * d31.y - d34.y * d31.x;
    float numB = d12.x * d31.y - d12.y * d31.x;

    // Must come before the parallel test, because coincident lines have a negligible den too. The
    // midpoint of p1-p2 stands in for the missing single point, and ua and ub are not written here
    // or in the parallel case.
    if (negligible(numA) && negligible(numB) && negligible(den)) {
        out.set((p1.x + p2.x) * 0.5f, (p1.y + p2.y) * 0.5f);
        return 2;
    }
    if (negligible(den)) {
        out.setZero();
        return 0;
    }

    float a = numA / den;
    float b = numB / den;
    if (ua != nullptr) *ua = a;
    if (ub != nullptr) *ub = b;
    out = p1 + d12 * a;

    // Both ends are inclusive, so segments that merely touch at an endpoint count as crossing.
    bool insideA = a >= 0.0f && a <= 1.0f;
    bool insideB = b >= 0.0f && b <= 1.0f;
    if (insideA && insideB) return 1;
    if (!insideA && insideB) return 3;
    if (insideA && !insideB) return 4;
    return 5;
}

bool Vec2::oppositeQuadrant(const Vec2& a, const Vec2& b) {
    int ax = signOf(a.x), ay = signOf(a.y);
    int bx = signOf(b.x), by = signOf(b.y);
    bool sameX = ax == bx;
    bool sameY = ay == by;
    if (sameX && sameY) return false;
    // With equal x signs the points are opposite only on the y axis itself: (0, 3) and (0, -3)
    // give true, (2, 3) and (2, -3) give false.
    if (sameX) return ax == 0;
    if (sameY) return ay == 0;
    return true;
}

// Zero is grouped with the negatives: (3, 2) following (0, 5) becomes (-3, 2).
void Vec2::followSigns(const Vec2& v) {
    if ((x > 0.0f) != (v.x > 0.0f)) x = -x;
    if ((y > 0.0f) != (v.y > 0.0f)) y = -y;
}

namespace {
// Dot product of v with a - b, positive when v points from b towards a.
float anchorD(const Vec2& v, const Vec2& a, const Vec2& b) {
    return v.x * a.x - v.x * b.x + v.y * a.y - v.y * b.y;
}
}  // namespace

bool Vec2::anchorOutwardD(const Vec2& v, const Vec2& a, const Vec2& b) {
    return anchorD(v, a, b) > 0.0f;
}

// Reverses v when the sign test equals flag and reports whether it did. With v = (1, 0), a = (5,
// 0), b = (2, 0) the product is 3, so flag true yields (-1, 0) and false leaves v alone.
bool Vec2::anchorOutward(Vec2& v, const Vec2& a, const Vec2& b, bool flag) {
    bool positive = anchorD(v, a, b) > 0.0f;
    if (positive == flag) {
        v = v.negate();
        return true;
    }
    return false;
}

void Vec2::anchorInward(Vec2& v, const Vec2& a, const Vec2& b) {
    if (anchorD(v, a, b) > 0.0f) v = v.negate();
}

Vec2 Vec2::centerToTopLefetPoint(const Vec2& p, const Vec2& size) {
    return Vec2(p.x + size.x / 2.0f, size.y / 2.0f - p.y);
}

// Undoes centerToTopLefetPoint. The y formula is its own inverse: on a 100 x 80 canvas (10, 20)
// maps to (60, 20) there and back to (10, 20) here.
Vec2 Vec2::topLeftToCenterPoint(const Vec2& p, const Vec2& size) {
    return Vec2(p.x - size.x / 2.0f, size.y / 2.0f - p.y);
}

}  // namespace Core
}  // namespace Quorvane
