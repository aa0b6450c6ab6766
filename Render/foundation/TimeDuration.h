// Wall-clock stopwatch.
#pragma once

namespace Quorvane {
namespace Core {

class TimeDuration {
public:
    TimeDuration();

    void restart();
    // Whole units elapsed since construction or the last restart().
    long long getMicroDuration() const;
    long long getMillDuration() const;
    // Whole units since the Unix epoch.
    static long long getMicroNow();
    static long long getMillNow();

private:
    long long mStartNanos;
};

}  // namespace Core
}  // namespace Quorvane
