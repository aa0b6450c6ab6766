// What the running process may use and uses: CPUs and resident memory.
#pragma once

#include <sys/types.h>

namespace Quorvane {
namespace Core {
namespace ProcessResources {

// CPUs the process may run on (its affinity mask), at least 1.
int usableCpus();
// Resident set size in bytes; 0 when it cannot be read.
long long residentBytes();
// Whether the process may map `bytes` more of address space now (its
// RLIMIT_AS): a trial mapping that takes no memory, unmapped at once.
bool addressSpaceFor(unsigned long long bytes);
// Threads of the process; 0 when they cannot be counted.
int threadCount();
// CPU seconds the process has used, all its threads.
double cpuSeconds();
// Whether the system refuses this process another thread now (a limit on the
// user's processes, a cgroup's pids): the error of a trial start (EAGAIN),
// 0 when a thread starts.
int threadStartRefused();
// The OOM kills that the memory controller of this process's cgroup has
// counted ("oom_kill" of its memory.events); -1 when it cannot be read.
long long cgroupOomKills();
// What a /proc/<pid>/stat (or /proc/<pid>/task/<tid>/stat) file says of a
// process or thread: its state letter ('R' runs or waits for a CPU, 'D'
// waits in the kernel, for its disk say) and its CPU time in clock ticks
// (user and system).
struct StatLine {
    bool hasState = false;
    bool hasTicks = false;
    bool hasStartTime = false;
    char state = 0;
    unsigned long long ticks = 0;
    // When the process began, in clock ticks since boot: with the pid it
    // names one process of this boot.
    unsigned long long startTime = 0;
};
StatLine readStatLine(const char* path);
// What /proc says of process `pid`: its CPU time (all its threads, in clock
// ticks) and whether a thread of it runs, waits for a CPU or waits in the
// kernel for its disk (a busy disk holds back writes of its log, faults of
// its pages: a starting process is on its way, not stuck). Not `known`
// where /proc cannot be read.
struct Activity {
    bool known = false;
    unsigned long long ticks = 0;
    bool busyOrWaitingForDisk = false;
};
Activity activityOf(pid_t pid);
// CPU seconds used by the running threads of the process named `name` (as
// /proc shows it, at most 15 characters).
double namedThreadsCpuSeconds(const char* name);
// Threads that decode video pictures go by this name.
extern const char kDecodingThreadName[];

// Names the calling thread `name` while it lives, so that the threads it
// starts meanwhile take that name; the old name comes back after.
class ThreadNameScope {
public:
    explicit ThreadNameScope(const char* name);
    ~ThreadNameScope();
    ThreadNameScope(const ThreadNameScope&) = delete;
    ThreadNameScope& operator=(const ThreadNameScope&) = delete;

private:
    char mOld[16] = {};
    bool mRenamed = false;
};

// A reading of the CPUs the process may run on (/proc/stat, in seconds of
// CPU time) and of the process's own use.
struct CpuReading {
    bool known = false;
    double busy = 0.0;   // all processes' time on these CPUs, idle and waiting left out
    double total = 0.0;  // busy and idle
    double own = 0.0;    // cpuSeconds()
};
CpuReading readCpus();
// The CPUs of usableCpus() that other processes left idle between two
// readings (this process's own use counts as idle); usableCpus() when either
// reading is unknown or no time passed.
double idleCpus(const CpuReading& from, const CpuReading& to);

}  // namespace ProcessResources
}  // namespace Core
}  // namespace Quorvane
