// The values the text animators give one laid-out character in one frame.
// Record i belongs to layout record i: the builder's animated layout reads
// tracking and line spacing, the text quads read the rest.
#pragma once

#include "foundation/Color.h"
#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

struct AnimationData {
    Vec2 anchor{0.0f, 0.0f};    // layout pixels
    Vec2 position{0.0f, 0.0f};  // layout pixels
    Vec2 scale{1.0f, 1.0f};     // 1 = 100 %
    Vec2 skew{0.0f, 0.0f};      // x: skew angle, y: skew axis, degrees
    float rotation = 0.0f;      // degrees
    float opacity = 1.0f;       // 0..1
    // Nil (all components -1) when no animator touches the colour.
    Color fillColor{-1.0f, -1.0f, -1.0f, -1.0f};
    Color strokeColor{-1.0f, -1.0f, -1.0f, -1.0f};
    Vec2 tracking{0.0f, 0.0f};     // leading and trailing shift, layout pixels
    Vec2 lineSpacing{0.0f, 0.0f};  // layout pixels
};

}  // namespace Core
}  // namespace Quorvane
