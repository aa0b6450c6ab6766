// Named POSIX thread with a priority, a cooperative stop request and a
// wake-up event. Subclasses implement run() and should stop the thread in
// their own destructor.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/CriticalSection.h"
#include "audio/WaitableEvent.h"

namespace Quorvane {
namespace Audio {

class Thread {
public:
    explicit Thread(const std::string& name, size_t stackSize = 0);
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual void run() = 0;

    void startThread();
    // -1 means 9.
    void startThread(int priority);
    // Asks run() to return, waits up to timeoutMs (negative: no limit) and
    // cancels the thread when it is still running; false when it had to cancel.
    bool stopThread(int timeoutMs);
    bool waitForThreadToExit(int timeoutMs) const;

    void signalThreadShouldExit();
    bool threadShouldExit() const { return exitRequested.load() != 0; }
    static bool currentThreadShouldExit();

    // Waits on the wake-up event, which notify() and stopThread() signal.
    bool wait(int timeoutMs) const;
    void notify() const;

    bool setPriority(int priority);
    int getPriority() const { return priority.load(); }
    bool isThreadRunning() const { return handle.load() != 0; }
    pthread_t getThreadId() const { return threadId.load(); }
    const std::string& getThreadName() const { return name; }
    void setAffinityMask(uint32_t mask) { affinityMask = mask; }

    static Thread* getCurrentThread();
    static pthread_t getCurrentThreadId();
    static void sleep(int ms);
    static void yield();
    static void setCurrentThreadName(const std::string& name);
    static bool setCurrentThreadPriority(int priority);
    static void setCurrentThreadAffinityMask(uint32_t mask);

protected:
    // When set, the thread deletes its object once run() returns.
    void setDeleteWhenDone(bool value) { deleteWhenDone.store(value); }

private:
    static void* threadEntryPoint(void* self);
    void threadBody();
    void launchThread();

    const std::string name;
    std::atomic<pthread_t> handle{0};
    std::atomic<pthread_t> threadId{0};
    CriticalSection startStopLock;
    WaitableEvent startEvent;
    WaitableEvent wakeEvent;
    std::atomic<int> priority{5};
    const size_t stackSize;
    uint32_t affinityMask = 0;
    std::atomic<bool> deleteWhenDone{false};
    std::atomic<int> exitRequested{0};
};

}  // namespace Audio
}  // namespace Quorvane
