/*
 * Wraps a pthread mutex whose attributes are set before it is initialised.
 */
#include "audio/CriticalSection.h"

namespace Quorvane {
namespace Audio {

CriticalSection::CriticalSection() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // A low-priority thread holding the lock is raised to the priority of a waiting one, so
    // threads in between cannot keep the waiter out.
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&mutex); }

void CriticalSection::enter() const { pthread_mutex_lock(&mutex); }

// Also succeeds when the calling thread already holds the lock; that entry needs its own exit().
bool CriticalSection::tryEnter() const { return pthread_mutex_trylock(&mutex) == 0; }

void CriticalSection::exit() const { pthread_mutex_unlock(&mutex); }

}  // namespace Audio
}  // namespace Quorvane
