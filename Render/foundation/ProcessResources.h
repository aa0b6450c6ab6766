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

}  // namespace ProcessResources
}  // namespace Core
}  // namespace Quorvane
