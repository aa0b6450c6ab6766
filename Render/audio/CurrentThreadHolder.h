// Process-wide registry that maps running POSIX threads to their engine
// Thread objects; a lock-free list whose entries are reused, never removed.
#pragma once

#include <pthread.h>

#include <atomic>

#include "audio/ReferenceCountedObject.h"

namespace Quorvane {
namespace Audio {

class Thread;

class CurrentThreadHolder : public ReferenceCountedObject {
public:
    CurrentThreadHolder() = default;
    ~CurrentThreadHolder() override;

    // The entry of the calling thread, claiming a free or new one when it has none.
    std::atomic<Thread*>& getForCurrentThread();
    // Null for a thread without an entry or without an engine thread.
    Thread* findForCurrentThread() const;
    // Frees the entry that carries the calling thread's id.
    void releaseCurrentThread();

    static ReferenceCountedObjectPtr<CurrentThreadHolder> getCurrentThreadHolder();

private:
    struct Entry {
        std::atomic<pthread_t> threadId{0};
        Entry* next = nullptr;
        std::atomic<Thread*> object{nullptr};
    };

    std::atomic<Entry*> head{nullptr};
};

}  // namespace Audio
}  // namespace Quorvane
