// Nine-slice geometry of a frame picture: cut lines at the picture's margins
// split it into four corners, four edge bands and a middle. Corners keep their
// pixel size in the corners of a target rectangle; bands and middle are
// stretched or repeated at the picture's own size. The result is one triangle
// strip of (x, y, 1, u, v, 1) vertices, positions in unscaled layer pixels
// (y down) and v = 1 at the picture's top edge.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/Rect.h"
#include "foundation/Vec2.h"
#include "foundation/Vec2i.h"

namespace Quorvane {
namespace Core {

// Four widths in whole pixels: top, bottom, left, right.
struct FrameEdges {
    int32_t top = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    int32_t right = 0;

    bool operator==(const FrameEdges& o) const {
        return top == o.top && bottom == o.bottom && left == o.left && right == o.right;
    }
};

// Writes vertex `index` (six floats) of the buffer; an index outside the
// buffer writes nothing.
void DeSet2DBufferVertex(std::vector<float>& buffer, int index, const Vec2& position, const Vec2& uv);

class NineSliceMesh {
public:
    // Layouts by scale type: 3 or less stretches bands and middle, 4 repeats
    // them across, 5 down, 6 and more both ways.
    static constexpr int kTileAcross = 4;
    static constexpr int kTileDown = 5;

    // Replaces `out` with the strip of `rect` for a picture of `picture` pixels
    // cut at `margins`. A picture without area (or a non-finite rectangle)
    // gives an empty strip.
    static void build(const Rect& rect, const Vec2i& picture, const FrameEdges& margins, int scaleType,
                      std::vector<float>& out);
};

}  // namespace Core
}  // namespace Quorvane
