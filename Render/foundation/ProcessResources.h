// What the running process may use and uses: CPUs and resident memory.
#pragma once

namespace Quorvane {
namespace Core {
namespace ProcessResources {

// CPUs the process may run on (its affinity mask), at least 1.
int usableCpus();
// Resident set size in bytes; 0 when it cannot be read.
long long residentBytes();
// Threads of the process; 0 when they cannot be counted.
int threadCount();
// CPU seconds the process has used, all its threads.
double cpuSeconds();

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
