/*
 * Stores a 2D affine transform as two rows of three values and composes, inverts and applies it.
 * The set functions overwrite the whole transform, while translate(), scale(), skewX(), skewY()
 * and rotate() build a temporary one and pass it to premultiply(). Of several such calls in a row,
 * the last one written is therefore the first to act on a point. Both composition orders go
 * through product(), which differs only in its argument order.
 */
#include "foundation/Affine.h"

#include <cmath>

namespace Quorvane {
namespace Core {

namespace {
const float kDegToRad = 0.017453292f;

// a * b: b applies first.
Affine product(const Affine& a, const Affine& b) {
    // Collecting into a separate value lets callers assign the result over either operand.
    Affine r(false);
    r.m0 = a.m0 * b.m0 + a.m1 * b.m3;
    r.m1 = a.m0 * b.m1 + a.m1 * b.m4;
    // b's translation passes through a's linear part before a's own is added. With a scaling by 2
    // and b moving by 3, m2 is 6; swapped, it is 3.
    r.m2 = a.m0 * b.m2 + a.m1 * b.m5 + a.m2;
    r.m3 = a.m3 * b.m0 + a.m4 * b.m3;
    r.m4 = a.m3 * b.m1 + a.m4 * b.m4;
    r.m5 = a.m3 * b.m2 + a.m4 * b.m5 + a.m5;
    return r;
}
}  // namespace

Affine::Affine() : m0(1.0f), m1(0.0f), m2(0.0f), m3(0.0f), m4(1.0f), m5(0.0f) {}

Affine::Affine(bool identity)
    : m0(identity ? 1.0f : 0.0f), m1(0.0f), m2(0.0f), m3(0.0f), m4(identity ? 1.0f : 0.0f),
      m5(0.0f) {}

Affine::Affine(float a, float b, float c, float d, float e, float f) { set(a, b, c, d, e, f); }

// The arguments run column by column, the fields row by row: set(1, 2, 3, 4, 5, 6) stores m1 = 3
// and m3 = 2.
void Affine::set(float a, float b, float c, float d, float e, float f) {
    m0 = a;
    m3 = b;
    m1 = c;
    m4 = d;
    m2 = e;
    m5 = f;
}

void Affine::set(const Vec2& anchor, const Vec2& position, const Vec2& scale, float deg) {
    float r = deg * kDegToRad;
    float c = cosf(r);
    float s = sinf(r);
    m0 = c * scale.x;
    m3 = s * scale.x;
    m1 = -s * scale.y;
    m4 = c * scale.y;
    m2 = position.x;
    m5 = position.y;
    Affine t;
    t.setTranslate(-anchor.x, -anchor.y);
    // The anchor shift has to act on points first, so it is composed last. With anchor (10, 0),
    // position (100, 50), scale 2 and 90 degrees, m5 goes from 50 to 30, and the anchor maps to y
    // = 2 * 10 + 30 = 50, exactly the position.
    premultiply(t);
}

// The tolerance is absolute. Above 16, neighbouring floats lie further apart than 1e-6, so large
// translations must match exactly. A NaN makes a transform unequal even to itself.
bool Affine::operator==(const Affine& o) const {
    return fabsf(m0 - o.m0) <= 1e-6f && fabsf(m1 - o.m1) <= 1e-6f && fabsf(m2 - o.m2) <= 1e-6f &&
           fabsf(m3 - o.m3) <= 1e-6f && fabsf(m4 - o.m4) <= 1e-6f && fabsf(m5 - o.m5) <= 1e-6f;
}

void Affine::setTranslate(float tx, float ty) {
    m0 = 1.0f;
    m1 = 0.0f;
    m2 = tx;
    m3 = 0.0f;
    m4 = 1.0f;
    m5 = ty;
}

void Affine::setScale(float sx, float sy) {
    m0 = sx;
    m1 = 0.0f;
    m2 = 0.0f;
    m3 = 0.0f;
    m4 = sy;
    m5 = 0.0f;
}

void Affine::setSkewX(float deg) {
    m0 = 1.0f;
    m1 = tanf(deg * kDegToRad);
    m2 = 0.0f;
    m3 = 0.0f;
    m4 = 1.0f;
    m5 = 0.0f;
}

void Affine::setSkewY(float deg) {
    m0 = 1.0f;
    m1 = 0.0f;
    m2 = 0.0f;
    m3 = tanf(deg * kDegToRad);
    m4 = 1.0f;
    m5 = 0.0f;
}

// A positive angle turns the x axis toward the y axis: at 90 degrees (1, 0) goes to (0, 1), which
// looks clockwise where y points down.
void Affine::setRotate(float deg) {
    float r = deg * kDegToRad;
    float c = cosf(r);
    float s = sinf(r);
    m0 = c;
    m1 = -s;
    m2 = 0.0f;
    m3 = s;
    m4 = c;
    m5 = 0.0f;
}

void Affine::multiply(const Affine& o) { *this = product(o, *this); }

void Affine::premultiply(const Affine& o) { *this = product(*this, o); }

void Affine::translate(float tx, float ty) {
    Affine t;
    t.setTranslate(tx, ty);
    premultiply(t);
}

void Affine::scale(float sx, float sy) {
    Affine t;
    t.setScale(sx, sy);
    premultiply(t);
}

void Affine::skewX(float deg) {
    Affine t;
    t.setSkewX(deg);
    premultiply(t);
}

void Affine::skewY(float deg) {
    Affine t;
    t.setSkewY(deg);
    premultiply(t);
}

void Affine::rotate(float deg) {
    Affine t;
    t.setRotate(deg);
    premultiply(t);
}

bool Affine::inverse(Affine& out) const {
    // Copying the fields first allows out to be this same object; doubles limit the cancellation
    // in the products below.
    double a0 = m0, a1 = m1, a2 = m2, a3 = m3, a4 = m4, a5 = m5;
    double det = a0 * a4 - a1 * a3;
    // Small scales count as singular too: 0.0005 on both axes has a determinant of 2.5e-7 and is
    // refused.
    if (det > -1e-6 && det < 1e-6) return false;
    double k = 1.0 / det;
    out.m0 = static_cast<float>(a4 * k);
    out.m1 = static_cast<float>(-a1 * k);
    out.m2 = static_cast<float>((a1 * a5 - a2 * a4) * k);
    out.m3 = static_cast<float>(-a3 * k);
    out.m4 = static_cast<float>(a0 * k);
    out.m5 = static_cast<float>((a3 * a2 - a5 * a0) * k);
    return true;
}

Affine Affine::getInverse() const {
    Affine r;
    // A caller cannot tell this identity from a real inverse; use inverse() where the difference
    // matters.
    if (!inverse(r)) return Affine();
    return r;
}

// Rows mix both axes once rotated, so an uneven scale gives a result that depends on the angle:
// (2, 4) yields 3 at 0 degrees and 3.1623 at 45.
float Affine::averageScale() const {
    float v = (sqrtf(m0 * m0 + m1 * m1) + sqrtf(m3 * m3 + m4 * m4)) * 0.5f;
    return roundf(v * 10000.0f) / 10000.0f;
}

void Affine::transform(Vec2& p) const { p = getTransform(p); }

Vec2 Affine::getTransform(const Vec2& p) const {
    return Vec2(m0 * p.x + m1 * p.y + m2, m3 * p.x + m4 * p.y + m5);
}

void Affine::transform(float x, float y, float* ox, float* oy) const {
    float nx = m0 * x + m1 * y + m2;
    float ny = m3 * x + m4 * y + m5;
    if (ox != nullptr) *ox = nx;
    if (oy != nullptr) *oy = ny;
}

void Affine::transform(float& x, float& y) const {
    // Both results are computed before either is stored, because the second still needs the old x.
    float nx = m0 * x + m1 * y + m2;
    float ny = m3 * x + m4 * y + m5;
    x = nx;
    y = ny;
}

}  // namespace Core
}  // namespace Quorvane
