/*
 * Keeps one list entry per registered thread, found by comparing thread ids, with id 0 marking a
 * free entry. getForCurrentThread() claims an entry, findForCurrentThread() only looks, and
 * releaseCurrentThread() frees it for another thread. Entries stay linked until the holder is
 * destroyed, which lets the list be walked without a lock.
 */
#include "audio/CurrentThreadHolder.h"

#include "audio/SpinLock.h"

namespace Quorvane {
namespace Audio {

namespace {
SpinLock currentThreadHolderLock;
ReferenceCountedObjectPtr<CurrentThreadHolder> currentThreadHolder;
}  // namespace

CurrentThreadHolder::~CurrentThreadHolder() {
    Entry* e = head.load();
    while (e != nullptr) {
        Entry* next = e->next;
        delete e;
        e = next;
    }
}

std::atomic<Thread*>& CurrentThreadHolder::getForCurrentThread() {
    const pthread_t self = pthread_self();
    for (Entry* e = head.load(); e != nullptr; e = e->next)
        if (e->threadId.load() == self) return e->object;

    for (Entry* e = head.load(); e != nullptr; e = e->next) {
        pthread_t expected = 0;
        // Several threads may try for the same free entry; the exchange lets one win and the
        // others move on.
        if (e->threadId.compare_exchange_strong(expected, self)) {
            e->object.store(nullptr);
            return e->object;
        }
    }

    Entry* fresh = new Entry();
    fresh->threadId.store(self);
    Entry* oldHead = head.load();
    do {
        fresh->next = oldHead;
    } while (!head.compare_exchange_weak(oldHead, fresh));
    return fresh->object;
}

Thread* CurrentThreadHolder::findForCurrentThread() const {
    const pthread_t self = pthread_self();
    for (Entry* e = head.load(); e != nullptr; e = e->next)
        if (e->threadId.load() == self) return e->object.load();
    return nullptr;
}

void CurrentThreadHolder::releaseCurrentThread() {
    const pthread_t self = pthread_self();
    for (Entry* e = head.load(); e != nullptr; e = e->next) {
        if (e->threadId.load() == self) {
            // Cleared before the id is given up; afterwards, the store could wipe the pointer of a
            // thread that had just claimed the entry.
            e->object.store(nullptr);
            pthread_t expected = self;
            e->threadId.compare_exchange_strong(expected, 0);
            return;
        }
    }
}

ReferenceCountedObjectPtr<CurrentThreadHolder> CurrentThreadHolder::getCurrentThreadHolder() {
    // The lock keeps two first callers from each creating a holder.
    ScopedSpinLock lock(currentThreadHolderLock);
    if (!currentThreadHolder) currentThreadHolder = ReferenceCountedObjectPtr<CurrentThreadHolder>(new CurrentThreadHolder());
    return currentThreadHolder;
}

}  // namespace Audio
}  // namespace Quorvane
