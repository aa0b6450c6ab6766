#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/ProcessResources.h"

using namespace Quorvane::Core;

namespace {

// Two readings one second apart on the CPUs this process may use: `others`
// and `own` CPU seconds spent by other processes and by this one.
ProcessResources::CpuReading after(double others, double own) {
    const int cpus = ProcessResources::usableCpus();
    ProcessResources::CpuReading r;
    r.known = true;
    r.total = cpus;
    r.busy = others + own;
    r.own = own;
    return r;
}

}  // namespace

// Only what other processes keep busy is taken away; this process's own use
// counts as idle, since its pipelines are what would use it.
TEST(ProcessResources, IdleCpusLeaveOutWhatOthersUse) {
    const double cpus = ProcessResources::usableCpus();
    ProcessResources::CpuReading start;
    start.known = true;
    const struct {
        double others, own, idle;
    } cases[] = {
        {0.0, 0.0, cpus},         {0.0, cpus, cpus},         {1.5, 0.0, cpus - 1.5},
        {1.0, 1.0, cpus - 1.0},   {cpus + 4.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const double expected = c.idle < 0.0 ? 0.0 : c.idle;
        EXPECT_NEAR(ProcessResources::idleCpus(start, after(c.others, c.own)), expected, 1e-9)
            << c.others << " " << c.own;
    }
    // Readings that could not be made, or no time between them: all of them.
    ProcessResources::CpuReading unknown;
    EXPECT_EQ(ProcessResources::idleCpus(unknown, after(1.0, 0.0)), cpus);
    EXPECT_EQ(ProcessResources::idleCpus(start, start), cpus);
}

TEST(ProcessResources, ReadingOfThisMachine) {
    const ProcessResources::CpuReading a = ProcessResources::readCpus();
    volatile double spin = 0.0;
    for (int i = 0; i < 20000000; ++i) spin = spin + 1.0;
    const ProcessResources::CpuReading b = ProcessResources::readCpus();
    ASSERT_TRUE(a.known && b.known);
    EXPECT_GE(b.total, a.total);
    EXPECT_GE(b.busy, a.busy);
    EXPECT_GT(b.own, a.own);
    const double idle = ProcessResources::idleCpus(a, b);
    EXPECT_GE(idle, 0.0);
    EXPECT_LE(idle, ProcessResources::usableCpus());
}

// A thread started under a name takes it; the CPU of the threads of that
// name is what they used, and the starter gets its own name back.
TEST(ProcessResources, ThreadsStartedUnderANameAreTimedByIt) {
    char before[16] = {};
    ASSERT_EQ(prctl(PR_GET_NAME, before), 0);
    std::atomic<bool> stop{false};
    std::thread busy;
    {
        ProcessResources::ThreadNameScope naming("qv-test-busy");
        busy = std::thread([&stop]() {
            volatile unsigned long spin = 0;
            while (!stop.load()) spin = spin + 1;
        });
    }
    char after[16] = {};
    ASSERT_EQ(prctl(PR_GET_NAME, after), 0);
    EXPECT_STREQ(after, before);
    const auto start = std::chrono::steady_clock::now();
    while (ProcessResources::namedThreadsCpuSeconds("qv-test-busy") < 0.2 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double used = ProcessResources::namedThreadsCpuSeconds("qv-test-busy");
    stop = true;
    busy.join();
    EXPECT_GE(used, 0.2);
    EXPECT_EQ(ProcessResources::namedThreadsCpuSeconds("qv-test-none"), 0.0);
}
