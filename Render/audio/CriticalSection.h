// Recursive mutex with priority inheritance.
#pragma once

#include <pthread.h>

namespace Quorvane {
namespace Audio {

// The thread that holds it may enter again, and it becomes free after as many exits as entries.
class CriticalSection {
public:
    CriticalSection();
    virtual ~CriticalSection();

    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() const;
    bool tryEnter() const;
    void exit() const;

private:
    // Mutable so that const methods of an owner can lock.
    mutable pthread_mutex_t mutex;
};

// Holds the section for its own lifetime, so early returns release it too. The section must
// outlive it.
class ScopedLock {
public:
    explicit ScopedLock(const CriticalSection& cs) : lock(cs) { lock.enter(); }
    ~ScopedLock() { lock.exit(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    const CriticalSection& lock;
};

// Opens a gap inside a locked scope: the caller must hold the lock and gets it back at the end. It
// undoes one entry only, so a lock entered twice stays held.
class ScopedUnlock {
public:
    explicit ScopedUnlock(const CriticalSection& cs) : lock(cs) { lock.exit(); }
    ~ScopedUnlock() { lock.enter(); }
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;

private:
    const CriticalSection& lock;
};

}  // namespace Audio
}  // namespace Quorvane
