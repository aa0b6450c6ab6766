#include "foundation/ProcessResources.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>

namespace Quorvane {
namespace Core {
namespace ProcessResources {

int usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
    return cpus > 0 ? cpus : 1;
}

long long residentBytes() {
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    long long size = 0, resident = 0;
    const int read = fscanf(statm, "%lld %lld", &size, &resident);
    fclose(statm);
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : 0;
}

int threadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

}  // namespace ProcessResources
}  // namespace Core
}  // namespace Quorvane
