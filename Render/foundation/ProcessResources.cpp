/*
 * Reports what Linux lets this process use and what it is using, from system calls, /proc and the
 * cgroup files. Most failures are not reported as errors but come back as a fallback such as 0, 1,
 * -1 or a result not marked known. readStatLine() is the shared parser behind the activity and
 * per-thread figures. CPU load needs two readCpus() snapshots with time between them, which
 * idleCpus() then compares.
 */
#include "foundation/ProcessResources.h"

#include <dirent.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace Quorvane {
namespace Core {
namespace ProcessResources {

// Counts the CPUs in the affinity mask, not those in the machine. The result is at least 1, which
// lets idleCpus() divide by it.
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
    // The second figure is in pages: 1000 pages of 4096 bytes are 4096000 bytes.
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : 0;
}

bool addressSpaceFor(unsigned long long bytes) {
    // PROT_NONE with MAP_NORESERVE claims a range of addresses without committing memory, so even
    // a large trial is cheap.
    void* trial = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // Only ENOMEM counts as a no. Other errors, such as EINVAL for a size of 0, say nothing about
    // space.
    if (trial == MAP_FAILED) return errno != ENOMEM;
    munmap(trial, bytes);
    return true;
}

// Each thread has one directory here, the calling one included, so 0 means the list could not be
// read.
int threadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// Starts a thread that ends at once and returns the error code, 0 when it started. The join frees
// its resources, so the trial leaves nothing behind.
int threadStartRefused() {
    pthread_t thread;
    const int error = pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
    if (error == 0) pthread_join(thread, nullptr);
    return error;
}

// -1 means unknown, as opposed to 0 for no kills so far. Without a unified hierarchy line the path
// stays empty and the answer is -1.
long long cgroupOomKills() {
    FILE* groups = fopen("/proc/self/cgroup", "re");
    if (!groups) return -1;
    char line[PATH_MAX + 16];
    std::string path;
    while (fgets(line, sizeof(line), groups)) {
        // The unified hierarchy's line: "0::/<path>".
        if (strncmp(line, "0::", 3) != 0) continue;
        path = line + 3;
        path.erase(path.find_last_not_of('\n') + 1);
        break;
    }
    fclose(groups);
    if (path.empty()) return -1;
    // The root group's "/" is dropped to avoid a double slash; "/a/b" gives
    // /sys/fs/cgroup/a/b/memory.events.
    FILE* events = fopen(("/sys/fs/cgroup" + (path == "/" ? std::string() : path) + "/memory.events").c_str(), "re");
    if (!events) return -1;
    long long kills = -1;
    char name[64];
    long long value = 0;
    while (fscanf(events, "%63s %lld", name, &value) == 2)
        if (strcmp(name, "oom_kill") == 0) kills = value;
    fclose(events);
    return kills;
}

// Time of all threads together, so it can grow faster than the clock on the wall.
double cpuSeconds() {
    struct timespec used;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return 0.0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// Linux keeps 15 characters of a thread name; a longer one would be cut and no longer equal the
// name that namedThreadsCpuSeconds() compares.
const char kDecodingThreadName[] = "qv-decode";

StatLine readStatLine(const char* path) {
    StatLine line;
    FILE* file = fopen(path, "re");
    if (!file) return line;
    char text[1024];
    // One byte is held back for the terminator that strrchr() and sscanf() need.
    const size_t got = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[got] = '\0';
    // The name may hold anything: the fields start after its last ")"; the
    // state, then 10 more before utime and stime, 6 more before starttime.
    const char* after = strrchr(text, ')');
    unsigned long long user = 0, system = 0;
    // Skipped fields do not count: 1 means the state was read, 3 both tick counts as well, and 4
    // the start time too.
    const int fields =
        after ? sscanf(after + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %*d %*d %llu",
                       &line.state, &user, &system, &line.startTime)
              : 0;
    line.hasState = fields >= 1;
    line.hasTicks = fields >= 3;
    line.hasStartTime = fields == 4;
    if (line.hasTicks) line.ticks = user + system;
    return line;
}

Activity activityOf(pid_t pid) {
    Activity activity;
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    const StatLine process = readStatLine(path);
    // The process may have ended or be unreadable; the result then stays as constructed.
    if (!process.hasTicks) return activity;
    activity.known = true;
    activity.ticks = process.ticks;
    activity.busyOrWaitingForDisk = process.state == 'R' || process.state == 'D';
    // Another thread may run while the first one waits for it.
    snprintf(path, sizeof(path), "/proc/%d/task", static_cast<int>(pid));
    if (DIR* tasks = opendir(path)) {
        while (const dirent* entry = readdir(tasks)) {
            if (activity.busyOrWaitingForDisk) break;
            if (entry->d_name[0] == '.') continue;
            const std::string taskStat = std::string(path) + "/" + entry->d_name + "/stat";
            const StatLine task = readStatLine(taskStat.c_str());
            // A thread that ended since the listing has no state and is passed over.
            if (task.hasState && (task.state == 'R' || task.state == 'D')) activity.busyOrWaitingForDisk = true;
        }
        closedir(tasks);
    }
    return activity;
}

// Adds up the threads that exist now. One that has ended drops out, so a later call can return
// less.
double namedThreadsCpuSeconds(const char* name) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks || !name) {
        if (tasks) closedir(tasks);
        return 0.0;
    }
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double seconds = 0.0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        char comm[64] = {};
        FILE* file = fopen((task + "/comm").c_str(), "r");
        if (!file) continue;
        const bool named = fgets(comm, sizeof(comm), file) != nullptr;
        fclose(file);
        comm[strcspn(comm, "\n")] = '\0';
        if (!named || strcmp(comm, name) != 0) continue;
        // Nanoseconds on the CPU where the kernel keeps them; clock ticks else.
        file = fopen((task + "/schedstat").c_str(), "r");
        unsigned long long ns = 0;
        const bool fine = file && fscanf(file, "%llu", &ns) == 1;
        if (file) fclose(file);
        if (fine) {
            seconds += static_cast<double>(ns) / 1e9;
            continue;
        }
        const StatLine stat = readStatLine((task + "/stat").c_str());
        if (stat.hasTicks) seconds += static_cast<double>(stat.ticks) / tick;
    }
    closedir(tasks);
    return seconds;
}

// Renames the calling thread, so the scope must end on the same thread. mOld has to hold the 16
// bytes that PR_GET_NAME can write. The old name is restored only if both calls worked.
ThreadNameScope::ThreadNameScope(const char* name) {
    if (prctl(PR_GET_NAME, mOld) == 0 && prctl(PR_SET_NAME, name) == 0) mRenamed = true;
}

ThreadNameScope::~ThreadNameScope() {
    if (mRenamed) prctl(PR_SET_NAME, mOld);
}

CpuReading readCpus() {
    CpuReading reading;
    reading.own = cpuSeconds();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return reading;
    FILE* stat = fopen("/proc/stat", "r");
    if (!stat) return reading;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    char line[512];
    while (fgets(line, sizeof(line), stat)) {
        // "cpuN user nice system idle iowait irq softirq steal ..."
        int cpu = -1;
        unsigned long long v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        // Five values are the CPU number and the first four counters; later ones that are absent
        // stay 0. The guest columns are not read, as the kernel already includes them in user
        // time.
        if (sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1], &v[2], &v[3],
                   &v[4], &v[5], &v[6], &v[7]) < 5)
            continue;
        if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &set)) continue;
        unsigned long long all = 0;
        for (unsigned long long x : v) all += x;
        // Waiting for I/O counts as idle, since the CPU is free for other work meanwhile.
        const unsigned long long idle = v[3] + v[4];
        reading.total += static_cast<double>(all) / tick;
        reading.busy += static_cast<double>(all - idle) / tick;
        reading.known = true;
    }
    fclose(stat);
    return reading;
}

// Estimates how many CPUs other processes leave free; this process's own use counts as free. With
// 4 CPUs, a total of 40 s means 10 s passed; 25 s busy less 5 s own is 20 s, or 2 CPUs, so 2
// remain. Without two known readings all usable CPUs are returned.
double idleCpus(const CpuReading& from, const CpuReading& to) {
    const int usable = usableCpus();
    const double total = to.total - from.total;
    if (!from.known || !to.known || total <= 0.0) return usable;
    // Time passed: the total spread over the CPUs read.
    const double wall = total / usable;
    // The two clocks are read at slightly different moments, so the difference can dip below zero.
    const double others = std::max(0.0, (to.busy - from.busy) - (to.own - from.own));
    return std::max(0.0, std::min<double>(usable, usable - others / wall));
}

}  // namespace ProcessResources
}  // namespace Core
}  // namespace Quorvane
