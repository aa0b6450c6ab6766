// Wall-clock time during which at least one of several activities was going
// on, on any thread: spans that overlap count once. The render's timings use
// it, so that drawing on several pipelines at once counts as the time it took.
#pragma once

#include <chrono>
#include <mutex>

namespace Quorvane {
namespace Core {

class BusyClock {
public:
    using Clock = std::chrono::steady_clock;

    // One activity begins or ends; every begin needs its end.
    void begin();
    void end();
    // The busy time so far; open spans count up to now.
    double seconds() const;

    // Begins on construction, ends on destruction; a null clock does nothing.
    class Span {
    public:
        explicit Span(BusyClock* clock) : mClock(clock) {
            if (mClock) mClock->begin();
        }
        ~Span() {
            if (mClock) mClock->end();
        }
        Span(const Span&) = delete;
        Span& operator=(const Span&) = delete;

    private:
        BusyClock* mClock;
    };

private:
    mutable std::mutex mMutex;
    int mOpen = 0;
    Clock::time_point mSince;
    double mSeconds = 0.0;
};

}  // namespace Core
}  // namespace Quorvane
