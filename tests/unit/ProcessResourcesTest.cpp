#include <gtest/gtest.h>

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
