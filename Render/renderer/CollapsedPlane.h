// Where a 2-D layer of a collapsed precomposition is drawn: when the
// precomposition layer is 3-D, its 2-D layers lie in that layer's plane,
// placed by its whole transform and seen through the camera, as the same
// precomposition drawn as one picture would show them.
#pragma once

namespace Quorvane {
namespace Core {

class RenderLayer;

// True for a 2-D layer whose transform reaches a 3-D collapsed
// precomposition layer through the collapse link (its own, or that of 2-D
// parents); false for 3-D layers, which are seen through the camera anyway.
bool liesInCollapsed3DPlane(RenderLayer* layer);

// 3-D, or lying in a collapsed 3-D plane: drawn through the camera.
bool seenThroughCamera(RenderLayer* layer);

}  // namespace Core
}  // namespace Quorvane
