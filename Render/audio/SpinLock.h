// Lock on an int taken with compare-and-swap 0 -> 1: 20 quick tries, then
// yielding the thread between further tries.
#pragma once

#include <atomic>
#include <sched.h>

namespace Quorvane {
namespace Audio {

class SpinLock {
public:
    void enter() const {
        for (int i = 0; i < 20; ++i)
            if (tryEnter()) return;
        while (!tryEnter()) sched_yield();
    }
    bool tryEnter() const {
        int expected = 0;
        return lock.compare_exchange_strong(expected, 1, std::memory_order_acquire);
    }
    void exit() const { lock.store(0, std::memory_order_release); }

private:
    mutable std::atomic<int> lock{0};
};

class ScopedSpinLock {
public:
    explicit ScopedSpinLock(const SpinLock& l) : spin(l) { spin.enter(); }
    ~ScopedSpinLock() { spin.exit(); }
    ScopedSpinLock(const ScopedSpinLock&) = delete;
    ScopedSpinLock& operator=(const ScopedSpinLock&) = delete;

private:
    const SpinLock& spin;
};

}  // namespace Audio
}  // namespace Quorvane
