// Barycentric weights of a point in a triangle, and blending of per-vertex
// values with them. u, v, w weigh the first, second and third vertex.
#pragma once

#include "common/QVCommon.h"

#include "foundation/Color.h"
#include "foundation/Vec2.h"
#include "foundation/Vec3.h"
#include "foundation/Vec4.h"

namespace Quorvane {
namespace Core {

class VE_EXPORT Barycentric {
public:
    Barycentric(float u, float v, float w);
    // Weights of p in the triangle a, b, c. A point off the triangle's plane
    // gets the weights of its projection; a degenerate triangle gives
    // non-finite weights.
    Barycentric(const Vec2& a, const Vec2& b, const Vec2& c, const Vec2& p);
    Barycentric(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& p);
    Barycentric(const Vec4& a, const Vec4& b, const Vec4& c, const Vec4& p);
    // Over the four channels r, g, b, a.
    Barycentric(const Color& a, const Color& b, const Color& c, const Color& p);

    // 0 <= u <= 1, 0 <= v <= 1 and w >= 0; false for non-finite weights.
    bool isInside() const;

    // (a * u + b * v) + c * w
    Vec2 interpolate(const Vec2& a, const Vec2& b, const Vec2& c) const;
    Vec3 interpolate(const Vec3& a, const Vec3& b, const Vec3& c) const;
    Vec4 interpolate(const Vec4& a, const Vec4& b, const Vec4& c) const;
    Color interpolate(const Color& a, const Color& b, const Color& c) const;

    float u;
    float v;
    float w;
};

}  // namespace Core
}  // namespace Quorvane
