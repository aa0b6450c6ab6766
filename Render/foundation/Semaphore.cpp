/*
 * Wraps a heap-allocated semaphore whose pointer doubles as its validity flag: if creation fails
 * it is null, and wait() and signal() then return at once.
 */
#include "foundation/Semaphore.h"

#include <cerrno>
#include <climits>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

Semaphore::Semaphore(unsigned long count) {
    mSem = new sem_t;
    // The range test comes first because the cast to unsigned int could drop high bits.
    if (count > SEM_VALUE_MAX || sem_init(mSem, 0, static_cast<unsigned int>(count)) != 0) {
        VELogError("Semaphore: cannot create a semaphore with count %lu ", count);
        delete mSem;
        mSem = nullptr;
    }
}

Semaphore::~Semaphore() {
    if (mSem) {
        sem_destroy(mSem);
        delete mSem;
    }
}

void Semaphore::wait() {
    if (!mSem) return;
    while (sem_wait(mSem) != 0 && errno == EINTR) {
    }
}

void Semaphore::signal(int n) {
    if (!mSem) return;
    for (int i = 0; i < n; ++i) sem_post(mSem);
}

}  // namespace Core
}  // namespace Quorvane
