#include "renderer/CoplanarLayers.h"

#include <algorithm>
#include <cmath>

namespace Quorvane {
namespace Core {

namespace CoplanarLayers {

namespace {

// Planes closer than this, relative to the distance of the layers from the
// eye, coincide: float matrices place a layer within about 1e-6 of that.
constexpr double kDistanceTolerance = 1e-5;
// Normals whose dot product is this close to 1 are parallel (about 4.5e-5 radian).
constexpr double kNormalTolerance = 1e-9;

struct Plane {
    double n[3] = {0, 0, 0};
    double d = 0;
    double reach = 1;  // the layer's distance from the eye, at least 1
    bool valid = false;
};

Plane eyePlane(const Mat4& m) {
    Plane plane;
    const float* e = m.m;
    // An eye matrix is affine: its last row is 0, 0, 0, 1.
    if (e[3] != 0.0f || e[7] != 0.0f || e[11] != 0.0f || e[15] != 1.0f) return plane;
    const double a[3] = {e[0], e[1], e[2]};
    const double b[3] = {e[4], e[5], e[6]};
    const double p[3] = {e[12], e[13], e[14]};
    double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (!(length > 0.0) || !std::isfinite(length)) return plane;
    double d = 0;
    for (int i = 0; i < 3; ++i) {
        n[i] /= length;
        d += n[i] * p[i];
    }
    if (!std::isfinite(d)) return plane;
    const double sign = d < 0 ? -1.0 : 1.0;
    for (int i = 0; i < 3; ++i) plane.n[i] = sign * n[i];
    plane.d = sign * d;
    plane.reach = std::max(1.0, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
    plane.valid = true;
    return plane;
}

bool coincide(const Plane& a, const Plane& b) {
    if (!a.valid || !b.valid) return false;
    const double dot = a.n[0] * b.n[0] + a.n[1] * b.n[1] + a.n[2] * b.n[2];
    return dot >= 1.0 - kNormalTolerance &&
           std::fabs(a.d - b.d) <= kDistanceTolerance * std::max(a.reach, b.reach);
}

}  // namespace

std::vector<std::optional<Vec4>> sharedPlanes(const std::vector<Mat4>& eyeFromLayer) {
    const size_t count = eyeFromLayer.size();
    std::vector<Plane> planes;
    planes.reserve(count);
    for (const Mat4& m : eyeFromLayer) planes.push_back(eyePlane(m));
    std::vector<std::optional<Vec4>> shared(count);
    // Each layer joins the first earlier one whose plane it shares.
    std::vector<size_t> leader(count);
    for (size_t i = 0; i < count; ++i) {
        leader[i] = i;
        for (size_t j = 0; j < i; ++j) {
            if (leader[j] == j && coincide(planes[j], planes[i])) {
                leader[i] = j;
                break;
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (leader[i] == i) continue;
        const Plane& p = planes[leader[i]];
        const Vec4 value(static_cast<float>(p.n[0]), static_cast<float>(p.n[1]), static_cast<float>(p.n[2]),
                         static_cast<float>(p.d));
        shared[i] = value;
        shared[leader[i]] = value;
    }
    return shared;
}

std::optional<Vec4> planeOf(const Mat4& eyeFromLayer) {
    const Plane p = eyePlane(eyeFromLayer);
    if (!p.valid) return std::nullopt;
    return Vec4(static_cast<float>(p.n[0]), static_cast<float>(p.n[1]), static_cast<float>(p.n[2]),
                static_cast<float>(p.d));
}

}  // namespace CoplanarLayers

}  // namespace Core
}  // namespace Quorvane
