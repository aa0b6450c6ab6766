// Matrices and boxes shared by the RenderAVLayer files.
#pragma once

#include <algorithm>

#include "foundation/Mat4.h"
#include "foundation/Rect.h"
#include "foundation/Vec2.h"
#include "gl/GLRenderDestination.h"

namespace Quorvane {
namespace Core {

namespace AVLayerBoxes {

inline Mat4 inverseOf(const Mat4& m) {
    Mat4 out;
    m.getInverse(out);
    return out;
}

// The box of four corners.
inline Rect boundsOf(const Vec2 c[4]) {
    float minX = c[0].x, maxX = c[0].x, minY = c[0].y, maxY = c[0].y;
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, c[i].x);
        maxX = std::max(maxX, c[i].x);
        minY = std::min(minY, c[i].y);
        maxY = std::max(maxY, c[i].y);
    }
    return Rect(minX, minY, maxX - minX, maxY - minY);
}

// The part of `box` within a width x height target.
inline GLRenderDestination::Box within(const GLRenderDestination::Box& box, int width, int height) {
    return GLRenderDestination::Box{std::max(box.x0, 0), std::max(box.y0, 0), std::min(box.x1, width),
                                    std::min(box.y1, height)};
}

}  // namespace AVLayerBoxes

}  // namespace Core
}  // namespace Quorvane
