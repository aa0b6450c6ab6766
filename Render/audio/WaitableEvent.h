// Event that threads wait on; with automatic reset a successful wait
// consumes the signal.
#pragma once

#include <condition_variable>
#include <mutex>

namespace Quorvane {
namespace Audio {

class WaitableEvent {
public:
    explicit WaitableEvent(bool manualReset = false);

    WaitableEvent(const WaitableEvent&) = delete;
    WaitableEvent& operator=(const WaitableEvent&) = delete;

    // Negative timeout: wait until signalled. False when the time ran out.
    bool wait(int timeoutMs = -1) const;
    void signal() const;
    void reset() const;

private:
    const bool manualReset;
    mutable std::mutex mutex;
    mutable std::condition_variable condition;
    mutable bool signalled = false;
};

}  // namespace Audio
}  // namespace Quorvane
