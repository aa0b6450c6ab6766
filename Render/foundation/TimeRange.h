// A start and a duration, each at its own frame rate.
#pragma once

#include "common/QVCommon.h"
#include "foundation/TimeUnit.h"

namespace Quorvane {
namespace Core {

class VE_EXPORT TimeRange {
public:
    TimeRange();
    TimeRange(const TimeUnit& start, const TimeUnit& duration);
    TimeRange(const TimeRange& other) = default;
    TimeRange& operator=(const TimeRange& other) = default;

    // start + duration at the start's rate (truncating).
    TimeUnit outPoint() const;

    TimeUnit start;
    TimeUnit duration;
};

}  // namespace Core
}  // namespace Quorvane
