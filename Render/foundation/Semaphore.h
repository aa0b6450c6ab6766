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

}  // namespace Core
}  // namespace Quorvane
