// One time range in which a source is on screen, in seconds of the render's
// timeline.
#pragma once

#include <cstdint>

namespace Quorvane {
namespace Core {

struct TimeData {
    double start = 0.0;        // start on the timeline
    double end = 0.0;          // end on the timeline
    double sourceStart = 0.0;  // position inside the source at start
    double length = 0.0;       // seconds of the source shown (normally end - start)
    int32_t loop = 0;          // the source's loop flag
};

}  // namespace Core
}  // namespace Quorvane
