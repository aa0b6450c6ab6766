// Layers that lie in one plane. A layer's quad lies in the z = 0 plane of its
// eye matrix (the camera's view times the layer's world transform). Layers
// whose planes coincide, to the rounding of their matrices, are given one
// shared plane, from which each computes its depth: at a pixel they then have
// the very same depth, whatever their place within the plane and however
// the plane or the camera is turned, and list order decides between them.
#pragma once

#include <optional>
#include <vector>

#include "foundation/Mat4.h"
#include "foundation/Vec4.h"

namespace Quorvane {
namespace Core {

namespace CoplanarLayers {

// For each eye matrix, in list order: the plane (unit normal xyz, distance w
// from the eye: n.p = w) it shares with at least one other, the same value
// for all of them (the first one's); nothing when no other lies in its plane
// or it has no plane (a zero scale, a value that is not finite).
std::vector<std::optional<Vec4>> sharedPlanes(const std::vector<Mat4>& eyeFromLayer);

// The plane of one eye matrix, as above; nothing when it has none.
std::optional<Vec4> planeOf(const Mat4& eyeFromLayer);

}  // namespace CoplanarLayers

}  // namespace Core
}  // namespace Quorvane
