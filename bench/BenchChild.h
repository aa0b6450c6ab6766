// Runs a timed job in a forked child, so each run starts from a fresh process
// and its peak RSS is its own; the child's figures come back through a pipe.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Writes `bytes` as the whole file; false when it could not be written.
inline bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

// A filter template of one look-up effect reading `table` (type 1).
inline bool writeLookUpFilter(const std::string& dir, const std::string& table) {
    std::filesystem::create_directories(dir + "/assets");
    std::filesystem::copy_file(table, dir + "/assets/lut.png", std::filesystem::copy_options::overwrite_existing);
    return writeFile(dir + "/config.json", R"({"type": 4, "version": "2.0.0", "main": "main", "fps": 30,
  "comps": [{"name": "main", "size": [100, 100], "duration": 30, "fps": 30,
    "layers": [{"uuid": "tbl", "type": 1, "source": "lut", "range": [0, 0, 30],
                "transform": {"a": [0, 0], "p": [1000, 1000]}},
               {"uuid": "adj", "type": 512, "range": [0, 0, 30], "transform": {"a": [0, 0], "p": [0, 0]},
                "effects": [{"name": "VE_Look_Up_Image", "data": {"layer": "tbl", "type": 1}}]}]}],
  "assets": [{"key": "lut", "type": 1, "name": "lut.png", "size": [512, 512]}]})");
}

inline double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// User and system seconds of this process's threads and of its children that
// have been waited for.
inline double treeCpuSeconds() {
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    double total = 0.0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    return total;
}

inline double medianOf(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

inline long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One timed run: whether it succeeded, wall and process-tree CPU seconds and
// the peak RSS (filled in by inChild).
struct TimedRun {
    int ok = 0;
    double wall = 0.0;
    double cpu = 0.0;
    long rssKiB = 0;
};

// The timed runs of one row, one a round, and their medians.
struct TimedRow {
    explicit TimedRow(std::string n = "") : name(std::move(n)) {}
    std::string name;
    std::vector<TimedRun> runs;
    void add(const TimedRun& run) { runs.push_back(run); }
    double cpu() const {
        std::vector<double> v;
        for (const TimedRun& r : runs) v.push_back(r.cpu);
        return medianOf(v);
    }
    double wall() const {
        std::vector<double> v;
        for (const TimedRun& r : runs) v.push_back(r.wall);
        return medianOf(v);
    }
    bool ok() const {
        return !runs.empty() && std::all_of(runs.begin(), runs.end(), [](const TimedRun& r) { return r.ok; });
    }
};

// Runs `job` (true when it succeeded) and records in `s` whether it did, its
// wall time and the CPU of the process tree meanwhile.
template <class S, class Job>
void timeInto(S& s, const Job& job) {
    const double cpu0 = treeCpuSeconds();
    const double start = steadySeconds();
    s.ok = job() ? 1 : 0;
    s.wall = steadySeconds() - start;
    s.cpu = treeCpuSeconds() - cpu0;
}

// `S` is a plain record with a `long rssKiB`; a default one on failure.
template <class S>
S inChild(const std::function<S()>& job) {
    int fds[2];
    if (pipe(fds) != 0) return S();
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return S();
    if (pid == 0) {
        close(fds[0]);
        S s = job();
        s.rssKiB = peakRssKiB();
        const ssize_t written = write(fds[1], &s, sizeof(s));
        _exit(written == ssize_t(sizeof(s)) ? 0 : 1);
    }
    close(fds[1]);
    S s;
    if (read(fds[0], &s, sizeof(s)) != ssize_t(sizeof(s))) s = S();
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return s;
}
