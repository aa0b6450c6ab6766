// Per-frame transforms of a layer and the conversions of matrices between
// composition space (origin top-left, y down, z into the screen) and the GL
// frame of a composition (origin at the centre, y up, z toward the viewer).
#pragma once

#include "foundation/Mat4.h"

namespace Quorvane {
namespace Core {

class TransformManager {
public:
    // K * m * K^-1, where K maps composition points of a width x height
    // composition to its GL frame: x' = x - w/2, y' = h/2 - y, z' = -z.
    static Mat4 ConvertCoordinateFrom2DTo3D(const Mat4& m, float width, float height);
    // The reverse: K^-1 * m * K.
    static Mat4 ConvertCoordinateFrom3DTo2D(const Mat4& m, float width, float height);
};

}  // namespace Core
}  // namespace Quorvane
