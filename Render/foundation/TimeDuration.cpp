/*
 * Reads the system clock in nanoseconds and divides down to whole units; durations subtract the
 * stored start before dividing, so 1,999,999 ns gives 1 ms.
 */
#include "foundation/TimeDuration.h"

#include <chrono>

namespace Quorvane {
namespace Core {

namespace {
long long nowNanos() {
    // This clock follows adjustments of the system time, and durations include them.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

TimeDuration::TimeDuration() : mStartNanos(nowNanos()) {}

void TimeDuration::restart() { mStartNanos = nowNanos(); }

long long TimeDuration::getMicroDuration() const { return (nowNanos() - mStartNanos) / 1000; }

long long TimeDuration::getMillDuration() const { return (nowNanos() - mStartNanos) / 1000000; }

long long TimeDuration::getMicroNow() { return nowNanos() / 1000; }

long long TimeDuration::getMillNow() { return nowNanos() / 1000000; }

}  // namespace Core
}  // namespace Quorvane
