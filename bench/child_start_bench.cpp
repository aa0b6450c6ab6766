// What starting a child costs: a render, an image batch and a cut through
// the native API, each with the library's host (its program started once by
// the caller, forking the children: the engine's default) and on the fork's
// road (the child goes on in the fork of its caller: the same library copied
// into a folder without its program), paired in each round; with --peer,
// another build's library in the same rounds (say one whose every child
// executes the program). Beside them the library's load in a fresh caller
// (dlopen), the program's start alone (executed without a record: the
// dynamic loader's work, then it exits 2), an exec of /bin/true and the fork
// of a caller that has the library loaded. With /usr/bin/convert, the image
// batch's peers: ImageMagick's one-photo look-up of the same 640x480 photo
// through the same table (-hald-clut; the engine reads it as its own tiled
// table: other colours, the same work) and through a 256x1 identity
// gradient (-clut), JPEG quality 50. --library measures another build's
// library (its program in "quorvane/" beside it).
//
// This program does not link the engine: every caller is a child of it that
// loads one of the copies with dlopen, as a Java VM does, and runs the job
// twice (a caller's first job, which starts the host, then a later one). CPU
// of the whole process tree (the caller's threads, every child waited for,
// and the host, which runs on and is not the caller's child, read from
// /proc) and wall time, rounds
// alternating, medians; "a - b" is the median of the rounds' differences.
//
//   child_start_bench [--rounds R] [--only render,image,cut,load] [--library PATH] [--peer PATH] [--keep]
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "EngineStarts.h"

namespace {

constexpr const char* kConvert = "/usr/bin/convert";

// Runs `argv` with its output to `log` and waits for it; its exit code, or
// -1. `cpu` gets the CPU seconds of its process tree from wait4.
int run(const std::vector<std::string>& args, const std::string& log, double* cpu = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    if (cpu) *cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The CPU seconds /proc/<pid>/stat counts for a process and the children it
// reaped.
double statCpu(int pid) {
    FILE* stat = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (!stat) return 0;
    char line[1024] = {};
    const bool read = fgets(line, sizeof(line), stat) != nullptr;
    fclose(stat);
    const char* after = read ? strrchr(line, ')') : nullptr;
    unsigned long long utime = 0, stime = 0;
    long long cutime = 0, cstime = 0;
    if (!after || sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld", &utime, &stime,
                         &cutime, &cstime) != 4)
        return 0;
    return (double(utime + stime) + double(cutime + cstime)) / double(sysconf(_SC_CLK_TCK));
}

// The processes listed in /proc/<pid>/task/*/children.
std::vector<int> childrenOf(const std::string& pid) {
    std::vector<int> children;
    DIR* tasks = opendir(("/proc/" + pid + "/task").c_str());
    if (!tasks) return children;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        FILE* list = fopen(("/proc/" + pid + "/task/" + task->d_name + "/children").c_str(), "re");
        if (!list) continue;
        for (int child = 0; fscanf(list, "%d", &child) == 1;) children.push_back(child);
        fclose(list);
    }
    closedir(tasks);
    return children;
}

// The engine's host of this process's children: not its child, it holds a
// pidfd of this process.
std::vector<int> hostsOfThisProcess() {
    std::vector<int> hosts;
    const std::string self = "Pid:\t" + std::to_string(getpid()) + "\n";
    DIR* proc = opendir("/proc");
    if (!proc) return hosts;
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        char name[32] = {};
        if (FILE* comm = fopen(("/proc/" + pid + "/comm").c_str(), "re")) {
            if (!fgets(name, sizeof(name), comm)) name[0] = '\0';
            fclose(comm);
        }
        if (strcmp(name, "qv-child-host\n") != 0) continue;
        DIR* fds = opendir(("/proc/" + pid + "/fdinfo").c_str());
        if (!fds) continue;
        bool ours = false;
        while (const dirent* fd = ours ? nullptr : readdir(fds)) {
            FILE* info = fopen(("/proc/" + pid + "/fdinfo/" + fd->d_name).c_str(), "re");
            if (!info) continue;
            char text[512] = {};
            const size_t n = fread(text, 1, sizeof(text) - 1, info);
            fclose(info);
            ours = n > 0 && strstr(text, self.c_str()) != nullptr;
        }
        closedir(fds);
        if (ours) hosts.push_back(std::stoi(pid));
    }
    closedir(proc);
    return hosts;
}

// CPU seconds of this process's children that still run (a render's
// watcher) and of its host, with the children they reaped: getrusage counts
// them only once this process has waited for them. A host's children are
// counted once it has reaped them (it does once this process took their
// status): it is given up to a second.
double runningChildrenCpu() {
    double seconds = 0;
    for (const int child : childrenOf("self")) seconds += statCpu(child);
    for (const int host : hostsOfThisProcess()) {
        for (int waited = 0; waited < 1000 && !childrenOf(std::to_string(host)).empty(); ++waited) usleep(1000);
        seconds += statCpu(host);
    }
    return seconds;
}

// A caller's two jobs: its first and a later one.
struct CallerRun {
    TimedRun first;
    TimedRun later;
    long rssKiB = 0;
};

struct Inputs {
    std::string dir, templatePath, photo, filter, video, hald, gradient;
};

// A fresh caller (a child of this process, which has not loaded the engine)
// loads `library` and runs the `kind` job twice; its output goes to `log`.
CallerRun caller(const std::string& library, const std::string& kind, const Inputs& in, const std::string& out,
                 const std::string& log) {
    return inChild<CallerRun>([&]() {
        CallerRun r;
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        void* engine = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!engine) {
            fprintf(stderr, "child_start_bench: %s\n", dlerror());
            return r;
        }
        const char* who = "child_start_bench";
        const hosts::EngineStart job = kind == "render" ? hosts::renderStart(engine, in.templatePath, who)
                                       : kind == "image" ? hosts::imageStart(engine, in.photo, in.filter, who)
                                                         : hosts::cutStart(engine, in.video, who);
        if (!job) return r;
        auto timed = [&](TimedRun& run, const std::string& output) {
            const double host = runningChildrenCpu();
            timeInto(run, [&] { return job(output); });
            run.cpu += runningChildrenCpu() - host;
        };
        timed(r.first, out + "-1");
        timed(r.later, out + "-2");
        return r;
    });
}

// The library's load alone in a fresh caller.
TimedRun load(const std::string& library) {
    return inChild<TimedRun>([&]() {
        TimedRun s;
        timeInto(s, [&] { return dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr; });
        return s;
    });
}

// A program run alone: `expected` is its exit code when it ran as meant.
TimedRun program(const std::vector<std::string>& args, int expected, const std::string& log) {
    TimedRun s;
    const double start = steadySeconds();
    s.ok = run(args, log, &s.cpu) == expected;
    s.wall = steadySeconds() - start;
    return s;
}

// The fork of a caller that has the library loaded, its child ending at once.
TimedRun forkOfCaller(const std::string& library) {
    return inChild<TimedRun>([&]() {
        TimedRun s;
        if (!dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL)) return s;
        timeInto(s, [&] {
            const pid_t pid = fork();
            if (pid == 0) _exit(0);
            int status = 0;
            return pid > 0 && waitpid(pid, &status, 0) == pid;
        });
        return s;
    });
}

using Row = TimedRow;

void print(const Row& row) {
    if (!row.ok())
        std::printf("%-46s failed\n", row.name.c_str());
    else
        std::printf("%-46s %8.3f %8.3f\n", row.name.c_str(), row.cpu(), row.wall());
}

// The median of the rounds' differences of CPU and wall between two rows.
void printDifference(const std::string& name, const Row& a, const Row& b) {
    if (!a.ok() || !b.ok() || a.runs.size() != b.runs.size()) return;
    std::vector<double> cpu, wall;
    for (size_t i = 0; i < a.runs.size(); ++i) {
        cpu.push_back(a.runs[i].cpu - b.runs[i].cpu);
        wall.push_back(a.runs[i].wall - b.runs[i].wall);
    }
    std::printf("%-46s %+8.3f %+8.3f\n", name.c_str(), medianOf(cpu), medianOf(wall));
}

bool writeInputs(Inputs& in) {
    const std::string& d = in.dir;
    auto ffmpeg = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/ffmpeg", "-v", "error", "-y"});
        return run(args, d + "/inputs.log") == 0;
    };
    in.templatePath = d + "/template";
    in.photo = d + "/photo.jpg";
    in.filter = d + "/filter";
    in.video = d + "/clip.mp4";
    in.hald = d + "/hald.png";
    in.gradient = d + "/gradient.ppm";
    std::filesystem::create_directories(in.templatePath);
    // A 64x48 solid for 10 frames at 25 fps.
    if (!writeFile(in.templatePath + "/config.json",
                   R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25, "comps": [{"name": "main",
  "size": [64, 48], "duration": 10, "fps": 25, "bg": "#000000",
  "layers": [{"uuid": "red", "type": 1, "source": "red", "range": [0, 0, 10], "transform": {"a": [0, 0], "p": [0, 0]}}]}],
  "assets": [{"key": "red", "type": 4, "name": "#FF0000", "size": [64, 48]}]})"))
        return false;
    // One look-up effect reading a 512x512 table: a level-8 Hald table, the
    // one ImageMagick is given too.
    if (!ffmpeg({"-f", "lavfi", "-i", "haldclutsrc=8,curves=preset=vintage", "-frames:v", "1", in.hald}) ||
        !ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=1", "-vf", "noise=alls=12:allf=u", "-frames:v",
                 "1", "-q:v", "2", in.photo}) ||
        !ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                 "-c:a", "aac", "-shortest", in.video}))
        return false;
    std::string ramp = "P6\n256 1\n255\n";
    for (int i = 0; i < 256; ++i) ramp.append(3, char(i));
    if (!writeFile(in.gradient, ramp)) return false;
    return writeLookUpFilter(in.filter, in.hald);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    bool keep = false;
    std::string only, library = QV_ENGINE_LIBRARY, peer;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc)
            library = std::filesystem::absolute(argv[++i]).string();
        else if (std::strcmp(argv[i], "--peer") == 0 && i + 1 < argc)
            peer = std::filesystem::absolute(argv[++i]).string();
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else {
            std::fprintf(stderr,
                         "child_start_bench [--rounds R] [--only render,image,cut,load] [--library PATH] [--peer PATH] "
                         "[--keep]\n");
            return 2;
        }
    }
    auto wanted = [&](const std::string& key) {
        return only.empty() || ("," + only + ",").find("," + key + ",") != std::string::npos;
    };
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv_child_start_XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    Inputs in;
    in.dir = pattern;
    const std::string& dir = in.dir;
    // The fork's road: the library alone in a folder without its program.
    const std::string alone = dir + "/alone/" + std::filesystem::path(library).filename().string();
    const std::string childProgram = std::filesystem::path(library).parent_path().string() + "/quorvane/qv-render-child";
    std::filesystem::create_directories(dir + "/alone");
    std::filesystem::create_directories(dir + "/out");
    std::filesystem::copy_file(library, alone);
    if (!writeInputs(in)) {
        std::fprintf(stderr, "cannot write the inputs into %s (see inputs.log there)\n", dir.c_str());
        return 1;
    }
    const std::string log = dir + "/callers.log";
    const bool haveConvert = access(kConvert, X_OK) == 0;
    if (!haveConvert) std::printf("ImageMagick (%s) is missing: its row is skipped\n", kConvert);

    std::map<std::string, Row> rows;
    auto add = [&](const std::string& name, const TimedRun& r) {
        rows[name].name = name;
        rows[name].add(r);
    };
    const std::vector<std::string> kinds{"render", "image", "cut"};
    std::vector<std::pair<std::string, std::string>> roads{{"host", library}, {"fork", alone}};
    if (!peer.empty()) roads.emplace_back("peer", peer);
    for (int r = 0; r < rounds; ++r) {
        for (const std::string& kind : kinds) {
            if (!wanted(kind)) continue;
            // The order of the roads turns with the rounds.
            for (size_t k = 0; k < roads.size(); ++k) {
                const auto& [road, copy] = roads[(k + static_cast<size_t>(r)) % roads.size()];
                const std::string out = dir + "/out/" + kind + "-" + road + "-" + std::to_string(r);
                const CallerRun c = caller(copy, kind, in, out, log);
                add(kind + ", " + road + ", first job", c.first);
                add(kind + ", " + road + ", later job", c.later);
            }
            if (kind == "image" && haveConvert) {
                const std::string out = dir + "/out/magick-" + std::to_string(r) + ".jpg";
                add("image, ImageMagick -hald-clut",
                    program({kConvert, in.photo, in.hald, "-hald-clut", "-quality", "50", out}, 0, log));
                add("image, ImageMagick -clut",
                    program({kConvert, in.photo, in.gradient, "-clut", "-quality", "50", out}, 0, log));
            }
        }
        if (wanted("load")) {
            add("load: dlopen of the library", load(library));
            add("load: the program alone", program({childProgram}, 2, log));
            add("load: exec of /bin/true", program({"/bin/true"}, 0, log));
            add("load: fork of a caller", forkOfCaller(library));
        }
    }

    double loadAverage[3] = {};
    getloadavg(loadAverage, 3);
    std::printf("medians of %d rounds, load %.1f\n%-46s %8s %8s\n", rounds, loadAverage[0], "", "CPU s", "wall s");
    for (const std::string& kind : kinds) {
        if (!wanted(kind)) continue;
        for (const char* job : {"first job", "later job"}) {
            for (const auto& road : roads) print(rows[kind + ", " + road.first + ", " + job]);
            for (const auto& road : roads)
                if (road.first != "fork")
                    printDifference(kind + ", " + road.first + " - fork, " + job,
                                    rows[kind + ", " + road.first + ", " + job], rows[kind + ", fork, " + job]);
        }
        if (kind == "image" && haveConvert) {
            print(rows["image, ImageMagick -hald-clut"]);
            print(rows["image, ImageMagick -clut"]);
        }
    }
    if (wanted("load"))
        for (const char* name : {"load: dlopen of the library", "load: the program alone", "load: exec of /bin/true",
                                 "load: fork of a caller"})
            print(rows[name]);
    if (keep)
        std::printf("inputs, outputs and the callers' log kept in %s\n", dir.c_str());
    else
        std::filesystem::remove_all(dir);
    return 0;
}
