// Counting semaphore over a process-private POSIX unnamed semaphore.
#pragma once

#include <semaphore.h>

namespace Quorvane {
namespace Core {

class Semaphore {
public:
    explicit Semaphore(unsigned long count);
    virtual ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Waits for one count; interrupted waits are retried, other failures
    // return without waiting.
    void wait();
    // Posts n counts; nothing for n < 1.
    void signal(int n);

protected:
    sem_t* mSem = nullptr;
};

// Holds a semaphore of count 1 as a lock for one scope.
class SemaphoreLock {
public:
    explicit SemaphoreLock(Semaphore& semaphore) : mSemaphore(semaphore) { mSemaphore.wait(); }
    ~SemaphoreLock() { mSemaphore.signal(1); }
    SemaphoreLock(const SemaphoreLock&) = delete;
    SemaphoreLock& operator=(const SemaphoreLock&) = delete;

private:
    Semaphore& mSemaphore;
};

}  // namespace Core
}  // namespace Quorvane
