/*
 * Runs a subclass's run() on a detached POSIX thread. startThread creates the thread, sets its
 * priority and then signals startEvent, for which the new thread waits before it enters run(). A
 * nonzero handle means running: nothing is joined, and waiters poll the handle until threadBody
 * clears it. stopThread sets the exit flag, wakes the thread, waits, and cancels it as a last
 * resort. startStopLock keeps starts and stops from overlapping.
 */
#include "audio/Thread.h"

#include <cxxabi.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>

#include "common/CNumbers.h"
#include "audio/CurrentThreadHolder.h"

namespace Quorvane {
namespace Audio {

namespace {

int64_t wallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Maps 0..10 onto the policy's priority range: SCHED_RR from 1 up, the
// normal policy for 0. A zero handle means the calling thread.
bool setThreadPriority(pthread_t handle, int p) {
    if (handle == 0) handle = pthread_self();
    struct sched_param param {};
    int policy = 0;
    if (pthread_getschedparam(handle, &policy, &param) != 0) return false;
    p = std::max(0, std::min(10, p));
    policy = p == 0 ? SCHED_OTHER : SCHED_RR;
    const int minPriority = sched_get_priority_min(policy);
    const int maxPriority = sched_get_priority_max(policy);
    // On Linux SCHED_RR spans 1 to 99, so 5 gives 1 + 490 / 10 = 50 and 9 gives 89. For
    // SCHED_OTHER both limits are 0.
    param.sched_priority = minPriority + p * (maxPriority - minPriority) / 10;
    // Fails when the process may not use real-time scheduling; the thread then keeps its former
    // policy.
    return pthread_setschedparam(handle, policy, &param) == 0;
}

// Frees the calling thread's registry entry, also when the thread is cancelled.
struct RegistryGuard {
    ReferenceCountedObjectPtr<CurrentThreadHolder> holder = CurrentThreadHolder::getCurrentThreadHolder();
    bool released = false;
    void release() {
        // The flag makes a second call harmless: threadBody releases explicitly, and the
        // destructor runs afterwards.
        if (!released) holder->releaseCurrentThread();
        released = true;
    }
    ~RegistryGuard() { release(); }
};

}  // namespace

Thread::Thread(const std::string& threadName, size_t stack)
    : name(threadName), startEvent(false), wakeEvent(false), stackSize(stack) {}

Thread::~Thread() {
    // A self-deleting object gets here from the end of its own thread and has nothing left to
    // stop. Otherwise -1 waits without limit, so run() has to heed the exit request.
    if (!deleteWhenDone.load()) stopThread(-1);
}

void* Thread::threadEntryPoint(void* self) {
    // The engine's own threads write and read numbers with a point.
    const Core::CNumericScope cNumbers;
    static_cast<Thread*>(self)->threadBody();
    return nullptr;
}

void Thread::threadBody() {
    RegistryGuard registry;
    registry.holder->getForCurrentThread().store(this);
    if (!name.empty()) setCurrentThreadName(name);
    // If no start signal comes within 10 seconds, run() is skipped and the thread goes straight to
    // its cleanup.
    if (startEvent.wait(10000)) {
        if (affinityMask != 0) setCurrentThreadAffinityMask(affinityMask);
        // glibc carries out a cancellation as an exception and aborts the process if a handler
        // swallows it. Other exceptions end here, as if run() had returned.
        try {
            run();
        } catch (abi::__forced_unwind&) {
            throw;  // cancellation must unwind the whole stack
        } catch (...) {
        }
    }
    registry.release();
    // Read before the handle is cleared: once it is 0, a waiting stopThread can return and its
    // caller destroy the object, so no member may be touched after that.
    const bool deleteSelf = deleteWhenDone.load();
    threadId.store(0);
    handle.store(0);
    if (deleteSelf) delete this;
}

void Thread::launchThread() {
    handle.store(0);
    pthread_t id = 0;
    int result = 0;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        result = pthread_create(&id, nullptr, threadEntryPoint, this);
    } else {
        // The default size of 0 is below the system's minimum, so this call fails and the
        // attributes keep the usual stack size.
        pthread_attr_setstacksize(&attr, stackSize);
        result = pthread_create(&id, &attr, threadEntryPoint, this);
        pthread_attr_destroy(&attr);
    }
    if (result == 0) {
        pthread_detach(id);
        threadId.store(id);
        handle.store(id);
    }
}

void Thread::startThread() {
    ScopedLock sl(startStopLock);
    // Withdraws an earlier stop request, which would otherwise end a restarted thread at its first
    // check.
    exitRequested.store(0);
    if (handle.load() == 0) {
        launchThread();
        const pthread_t h = handle.load();
        if (h != 0) {
            setThreadPriority(h, priority.load());
            startEvent.signal();
        }
    }
}

void Thread::startThread(int newPriority) {
    // Both calls below take startStopLock again, so the lock must let its owner re-enter.
    ScopedLock sl(startStopLock);
    if (handle.load() != 0) {
        setPriority(newPriority);
    } else {
        priority.store(newPriority == -1 ? 9 : newPriority);
        startThread();
    }
}

bool Thread::stopThread(int timeoutMs) {
    ScopedLock sl(startStopLock);
    if (!isThreadRunning()) return true;
    // The flag is set before the wake-up, so a thread roused from wait() already sees it. A
    // timeout of 0 skips the waiting and leads straight to the cancel.
    signalThreadShouldExit();
    notify();
    if (timeoutMs != 0) waitForThreadToExit(timeoutMs);
    if (isThreadRunning()) {
        pthread_cancel(handle.load());
        // Cancellation unwinds past the end of threadBody, where these would be cleared, so it is
        // done here.
        handle.store(0);
        threadId.store(0);
        return false;
    }
    return true;
}

bool Thread::waitForThreadToExit(int timeoutMs) const {
    const int64_t start = wallClockMs();
    while (isThreadRunning()) {
        if (timeoutMs >= 0 && wallClockMs() > start + timeoutMs) return false;
        sleep(2);
    }
    return true;
}

void Thread::signalThreadShouldExit() { exitRequested.store(1); }

bool Thread::currentThreadShouldExit() {
    Thread* t = getCurrentThread();
    return t != nullptr && t->threadShouldExit();
}

bool Thread::wait(int timeoutMs) const { return wakeEvent.wait(timeoutMs); }

void Thread::notify() const { wakeEvent.signal(); }

bool Thread::setPriority(int newPriority) {
    if (newPriority == -1) newPriority = 9;
    // A thread changing its own priority takes no lock: another thread may hold startStopLock in
    // stopThread while waiting for this one to end.
    if (pthread_equal(pthread_self(), threadId.load()) && threadId.load() != 0)
        return setCurrentThreadPriority(newPriority);
    ScopedLock sl(startStopLock);
    const pthread_t h = handle.load();
    // Without a running thread the value is just stored for the next start. If the system refuses
    // the change, the stored value stays as it was.
    if (h != 0 && !setThreadPriority(h, newPriority)) return false;
    priority.store(newPriority);
    return true;
}

Thread* Thread::getCurrentThread() {
    ReferenceCountedObjectPtr<CurrentThreadHolder> holder = CurrentThreadHolder::getCurrentThreadHolder();
    return holder->getForCurrentThread().load();
}

pthread_t Thread::getCurrentThreadId() { return pthread_self(); }

void Thread::sleep(int ms) {
    if (ms < 0) ms = 0;
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    // nanosleep requires less than a full second here: 2500 ms becomes 2 s and 500000000 ns.
    ts.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

void Thread::yield() { sched_yield(); }

void Thread::setCurrentThreadName(const std::string& threadName) {
    // Linux allows 15 characters and a terminator and refuses longer names outright, hence the
    // cut.
    pthread_setname_np(pthread_self(), threadName.substr(0, 15).c_str());
}

bool Thread::setCurrentThreadPriority(int newPriority) { return setThreadPriority(0, newPriority); }

void Thread::setCurrentThreadAffinityMask(uint32_t) {}

}  // namespace Audio
}  // namespace Quorvane
