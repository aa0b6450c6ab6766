/*
 * Implements an event as a flag guarded by a mutex and a condition variable, so a signal given
 * before any wait is kept in the flag.
 */
#include "audio/WaitableEvent.h"

#include <chrono>

namespace Quorvane {
namespace Audio {

WaitableEvent::WaitableEvent(bool manual) : manualReset(manual) {}

bool WaitableEvent::wait(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex);
    if (!signalled) {
        if (timeoutMs < 0) {
            condition.wait(lock, [this] { return signalled; });
        } else {
            const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs);
            if (!condition.wait_until(lock, deadline, [this] { return signalled; })) return false;
        }
    }
    if (!manualReset) signalled = false;
    return true;
}

void WaitableEvent::signal() const {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = true;
    // Every waiter wakes, but with automatic reset the first to take the mutex clears the flag and
    // the rest go on waiting.
    condition.notify_all();
}

void WaitableEvent::reset() const {
    std::lock_guard<std::mutex> lock(mutex);
    signalled = false;
}

}  // namespace Audio
}  // namespace Quorvane
