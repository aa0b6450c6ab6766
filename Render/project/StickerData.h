// Sticker settings of a sticker template ("sticker" in config.json) and the
// run-time state the sticker overlay keeps in them.
#pragma once

#include <cstdint>

#include "foundation/Vec2.h"

namespace Quorvane {
namespace Core {

struct StickerData {
    bool absolute = true;  // position in pixels, else percent of the main composition
    int anchor = 0;        // 1..9: grid points in reading order, otherwise the centre
    Vec2 position{0.0f, 0.0f};
    int startTime = 0;  // frames
    int endTime = 0;    // frames
    int loopNum = 0;
    int loopsLeft = 0;
    bool loop = false;
    int interval = 0;  // frames between repetitions
    int frameCounter = -1;
    int loopType = 1;
    int64_t reserved = 0;
    bool lastLoop = false;
    bool paused = false;
    Vec2 anchorPoint{0.0f, 0.0f};
    int64_t lastTime = -1;
    bool positionInPixels = false;  // a percent position has been converted
};

}  // namespace Core
}  // namespace Quorvane
