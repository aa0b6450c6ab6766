/*
 * Exercises the threading layer against real threads: string hashing, events, recursive locks,
 * thread start, stop and priority, and time-sliced clients. Small Thread and TimeSliceClient
 * subclasses publish what happens on their own thread through atomics, and the test thread polls
 * these with a deadline, so an event that never comes ends as a failure and not as a hang. The
 * Thread subclasses stop themselves in their own destructors, because run() uses members that are
 * gone by the time the base destructor begins.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/CriticalSection.h"
#include "audio/HashCode.h"
#include "audio/Thread.h"
#include "audio/TimeSliceThread.h"
#include "audio/WaitableEvent.h"

using namespace Quorvane::Audio;

namespace {

using Clock = std::chrono::steady_clock;

class CooperativeThread : public Thread {
public:
    CooperativeThread() : Thread("coop") {}
    ~CooperativeThread() override { stopThread(5000); }
    void run() override {
        // Set before ownName and the plain string osName are written, so seeing it true says
        // nothing about those two. They are read only after stopThread() has returned.
        started.store(true);
        ownName = getCurrentThread() == this;
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
        osName = buffer;
        while (!threadShouldExit()) wait(500);
    }
    std::atomic<bool> started{false};
    std::atomic<bool> ownName{false};
    std::string osName;
};

// Never checks for the exit request; only cancellation ends it.
class StubbornThread : public Thread {
public:
    StubbornThread() : Thread("stubborn") {}
    ~StubbornThread() override { stopThread(0); }
    void run() override {
        // The loop below has no way out, so this destructor runs only when cancellation unwinds
        // the stack. The flag belongs to the thread object, which outlives the stack frame.
        struct Unwound {
            std::atomic<bool>& flag;
            ~Unwound() { flag.store(true); }
        } guard{unwound};
        running.store(true);
        for (;;) Thread::sleep(10);
    }
    std::atomic<bool> running{false};
    std::atomic<bool> unwound{false};
};

bool waitFor(const std::atomic<bool>& flag, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!flag.load() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Loaded once more, so that a flag set during the last sleep still counts after the deadline.
    return flag.load();
}

TEST(AudioThread, HashCode) {
    EXPECT_EQ(hashCode(""), 0);
    EXPECT_EQ(hashCode("a"), 97);
    // The values fit a running hash * 101 + byte: 97 * 101 + 98 = 9895.
    EXPECT_EQ(hashCode("ab"), 9895);
    // Bytes are taken as signed.
    EXPECT_EQ(hashCode(std::string(1, char(0xFF))), -1);
}

TEST(AudioThread, EventAutoResetReleasesOneWait) {
    WaitableEvent event(false);
    event.signal();
    EXPECT_TRUE(event.wait(0));
    EXPECT_FALSE(event.wait(10));

    WaitableEvent manual(true);
    manual.signal();
    EXPECT_TRUE(manual.wait(10));
    EXPECT_TRUE(manual.wait(10));
    manual.reset();
    EXPECT_FALSE(manual.wait(10));

    // A waiting thread is released by a signal from another.
    WaitableEvent cross(false);
    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke.store(cross.wait(-1)); });
    // The signal may come before the waiter has begun to wait. It is kept until a wait takes it,
    // so the join ends in either order.
    cross.signal();
    waiter.join();
    EXPECT_TRUE(woke.load());
}

TEST(AudioThread, CriticalSectionIsRecursive) {
    CriticalSection cs;
    cs.enter();
    EXPECT_TRUE(cs.tryEnter());
    // Two holds less one exit leave one, so another thread must still be refused. The try needs a
    // new thread, since the owner would simply get in again.
    cs.exit();
    std::atomic<bool> other{true};
    std::thread t([&] { other.store(cs.tryEnter()); });
    t.join();
    EXPECT_FALSE(other.load());
    cs.exit();
    std::thread t2([&] {
        other.store(cs.tryEnter());
        // A lock that was taken is released on the thread that took it, before that thread ends
        // and cs is destroyed.
        if (other.load()) cs.exit();
    });
    t2.join();
    EXPECT_TRUE(other.load());
}

TEST(AudioThread, CooperativeStopReturnsTrueQuickly) {
    CooperativeThread t;
    t.startThread();
    ASSERT_TRUE(waitFor(t.started, 5000));
    EXPECT_TRUE(t.isThreadRunning());
    EXPECT_TRUE(t.stopThread(2000));
    EXPECT_FALSE(t.isThreadRunning());
    EXPECT_TRUE(t.ownName.load());
    EXPECT_EQ(t.osName, "coop");
    // Stopping a stopped thread is fine.
    EXPECT_TRUE(t.stopThread(2000));
}

TEST(AudioThread, StubbornThreadIsCancelledAfterTimeout) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer aborts inside the forced unwinding of a cancelled thread";
#endif
    StubbornThread t;
    t.startThread();
    ASSERT_TRUE(waitFor(t.running, 5000));
    const auto before = Clock::now();
    // False says that the thread did not end by itself within the timeout. The lower bound is 10
    // ms under the timeout to leave room for timer rounding.
    EXPECT_FALSE(t.stopThread(2000));
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(1990));
    EXPECT_FALSE(t.isThreadRunning());
    // Cancellation unwinds the thread's stack.
    EXPECT_TRUE(waitFor(t.unwound, 5000));
}

TEST(AudioThread, NeverStartedThreadDestroysAtOnce) {
    // The destructor still calls stopThread(5000) at the end of the scope, here with no thread to
    // stop.
    CooperativeThread t;
    EXPECT_FALSE(t.isThreadRunning());
}

TEST(AudioThread, PriorityRules) {
    CooperativeThread t;
    EXPECT_EQ(t.getPriority(), 5);
    // -1 is accepted and reads back as 9, before any thread runs.
    EXPECT_TRUE(t.setPriority(-1));
    EXPECT_EQ(t.getPriority(), 9);

    // Without the privilege for real-time scheduling the request fails,
    // but the thread still runs.
    struct sched_param param {};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    int policy = 0;
    struct sched_param original {};
    pthread_getschedparam(pthread_self(), &policy, &original);
    // Tries real-time scheduling on the test thread itself to learn whether this process may use
    // it, which decides the results expected below. The old policy is saved first and put back, so
    // later tests are scheduled as before.
    const bool privileged = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
    if (privileged) pthread_setschedparam(pthread_self(), policy, &original);

    CooperativeThread rt;
    rt.startThread(10);
    ASSERT_TRUE(waitFor(rt.started, 5000));
    EXPECT_TRUE(rt.isThreadRunning());
    if (!privileged) {
        EXPECT_FALSE(rt.setPriority(8));
        // A refused change leaves the recorded priority alone: still the 10 given to
        // startThread().
        EXPECT_EQ(rt.getPriority(), 10);
    }
    EXPECT_TRUE(rt.setPriority(0));
    EXPECT_EQ(rt.getPriority(), 0);
    EXPECT_TRUE(rt.stopThread(2000));
}

TEST(AudioThread, CurrentThreadOfForeignThreadIsNull) {
    EXPECT_EQ(Thread::getCurrentThread(), nullptr);
    EXPECT_FALSE(Thread::currentThreadShouldExit());
}

class CountingClient : public TimeSliceClient {
public:
    explicit CountingClient(int result) : answer(result) {}
    // Called on the slice thread while the test reads the counter. The tests answer 1 to be called
    // again soon, -1 to be dropped and 100000 to rest for long.
    int useTimeSlice() override {
        calls.fetch_add(1);
        return answer.load();
    }
    std::atomic<int> calls{0};
    std::atomic<int> answer;
};

TEST(AudioThread, TimeSliceClientsAreCalledAndRemoved) {
    TimeSliceThread thread("slices");
    thread.startThread();
    // Declared after the thread, the clients are destroyed before it, so both must have left the
    // queue by the end of the scope: quitter through its answer, keeper through
    // removeTimeSliceClient().
    CountingClient keeper(1), quitter(-1);
    thread.addTimeSliceClient(&keeper);
    thread.addTimeSliceClient(&quitter);
    thread.addTimeSliceClient(&keeper);  // already present: not added twice
    const auto end = Clock::now() + std::chrono::seconds(5);
    while ((keeper.calls.load() < 5 || thread.contains(&quitter)) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(keeper.calls.load(), 5);
    // A negative answer removes the client after that call.
    EXPECT_EQ(quitter.calls.load(), 1);
    EXPECT_FALSE(thread.contains(&quitter));
    EXPECT_EQ(thread.getNumClients(), 1);
    EXPECT_EQ(thread.getClient(0), &keeper);

    thread.removeTimeSliceClient(&keeper);
    // Read after the removal has returned, from when on no call may arrive. The 20 ms sleep leaves
    // time for several at an answer of 1.
    const int after = keeper.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(keeper.calls.load(), after);
    EXPECT_EQ(thread.getNumClients(), 0);
}

TEST(AudioThread, MoveToFrontWakesAnIdleClient) {
    TimeSliceThread thread("slices");
    thread.startThread();
    // The answer asks for a rest far beyond the five seconds waited below, so a second call in
    // that time is owed to moveToFrontOfQueue().
    CountingClient idle(100000);
    thread.addTimeSliceClient(&idle);
    ASSERT_TRUE([&] {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (idle.calls.load() < 1 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return idle.calls.load() == 1;
    }());
    thread.moveToFrontOfQueue(&idle);
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (idle.calls.load() < 2 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(idle.calls.load(), 2);
    thread.removeAllClients();
    EXPECT_EQ(thread.getNumClients(), 0);
}

}  // namespace
