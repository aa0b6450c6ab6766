/*
 * Solves for a point's weights in a triangle at construction, then reuses them to test containment
 * or to mix vertex values. The solver and the mixer are templates shared by the 2D, 3D, 4D and
 * colour types; the solver reaches each type through its dotOf overload.
 */
#include "foundation/Barycentric.h"

namespace Quorvane {
namespace Core {

namespace {

float dotOf(const Vec2& a, const Vec2& b) { return a.dot(b); }
float dotOf(const Vec3& a, const Vec3& b) { return a.dot(b); }
float dotOf(const Vec4& a, const Vec4& b) { return a.dot(b); }
float dotOf(const Color& a, const Color& b) {
    return a.r() * b.r() + a.g() * b.g() + a.b() * b.b() + a.a() * b.a();
}

// The third vertex is the origin: p - c = u (a - c) + v (b - c).
template <typename T>
void weights(const T& a, const T& b, const T& c, const T& p, float& u, float& v, float& w) {
    // Dotting the equation with both edges gives a 2x2 system built from dot products alone, so it
    // works in any dimension. With a = (1, 0), b = (0, 1), c = (0, 0) and p = (0.25, 0.5) the
    // result is u = 0.25, v = 0.5, w = 0.25.
    T e0 = b - c;
    T e1 = a - c;
    T e2 = p - c;
    float d00 = dotOf(e0, e0);
    float d01 = dotOf(e0, e1);
    float d02 = dotOf(e0, e2);
    float d11 = dotOf(e1, e1);
    float d12 = dotOf(e1, e2);
    // Four times the squared area of the triangle, so zero when the two edges are parallel.
    float den = d00 * d11 - d01 * d01;
    u = (d00 * d12 - d01 * d02) / den;
    v = (d11 * d02 - d01 * d12) / den;
    w = 1.0f - u - v;
}

template <typename T>
T blend(const T& a, const T& b, const T& c, float u, float v, float w) {
    return (a * u + b * v) + c * w;
}

}  // namespace

Barycentric::Barycentric(float u_, float v_, float w_) : u(u_), v(v_), w(w_) {}

Barycentric::Barycentric(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& p) {
    weights(a, b, c, p, u, v, w);
}

Barycentric::Barycentric(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p) {
    weights(a, b, c, p, u, v, w);
}

Barycentric::Barycentric(const Vec4& a, const Vec4& b, const Vec4& c, const Vec4& p) {
    weights(a, b, c, p, u, v, w);
}

Barycentric::Barycentric(const Color& a, const Color& b, const Color& c, const Color& p) {
    weights(a, b, c, p, u, v, w);
}

bool Barycentric::isInside() const {
    // w from the solver needs no upper test: with u and v not negative, 1 - u - v cannot exceed 1.
    return u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f && w >= 0.0f;
}

Vec2 Barycentric::interpolate(const Vec2& a, const Vec2& b, const Vec2& c) const {
    return blend(a, b, c, u, v, w);
}

Vec3 Barycentric::interpolate(const Vec3& a, const Vec3& b, const Vec3& c) const {
    return blend(a, b, c, u, v, w);
}

Vec4 Barycentric::interpolate(const Vec4& a, const Vec4& b, const Vec4& c) const {
    return blend(a, b, c, u, v, w);
}

Color Barycentric::interpolate(const Color& a, const Color& b, const Color& c) const {
    return blend(a, b, c, u, v, w);
}

}  // namespace Core
}  // namespace Quorvane
