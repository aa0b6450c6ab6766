/*
 * Counts open activities under one mutex and times only the stretch from the first begin to the
 * last end.
 */
#include "foundation/BusyClock.h"

namespace Quorvane {
namespace Core {

void BusyClock::begin() {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mOpen++ == 0) mSince = Clock::now();
}

void BusyClock::end() {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mOpen <= 0) return;
    // Spans at 0-4 s and 2-6 s add 6 s, once, when the second ends.
    if (--mOpen == 0) mSeconds += std::chrono::duration<double>(Clock::now() - mSince).count();
}

double BusyClock::seconds() const {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mOpen == 0) return mSeconds;
    return mSeconds + std::chrono::duration<double>(Clock::now() - mSince).count();
}

}  // namespace Core
}  // namespace Quorvane
