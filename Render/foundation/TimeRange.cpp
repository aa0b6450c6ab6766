#include "foundation/TimeRange.h"

namespace Quorvane {
namespace Core {

TimeRange::TimeRange() {}

TimeRange::TimeRange(const TimeUnit& start, const TimeUnit& duration)
    : start(start), duration(duration) {}

TimeUnit TimeRange::outPoint() const {
    // The duration is converted to the start's rate with the rounding of +=.
    TimeUnit out(start);
    out += duration;
    return out;
}

}  // namespace Core
}  // namespace Quorvane
