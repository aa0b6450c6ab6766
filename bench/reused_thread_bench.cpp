// Memory of a caller that renders many short blank clips, one after another,
// on one thread, in process, into a frame buffer. Every --every renders it
// prints the process's resident memory, glibc's heap (in use, and the arena
// it holds), the size and resident part of the largest anonymous mapping
// (Mesa's executable code heaps lie side by side and merge into it) and the
// thread count, then the growth per render since the first checkpoint.
// Run it with MALLOC_ARENA_MAX=1 to take
// glibc's per-thread arenas out of the figures; the CPU time per render is
// printed beside the wall time.
//
//   reused_thread_bench [--renders N] [--every K] [--size S] [--frames F]
#include <malloc.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "log/corelog.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace {

struct Sample {
    long rssKb = 0;
    long heapInUseKb = 0;
    long heapArenaKb = 0;
    long largestAnonSizeKb = 0;
    long largestAnonRssKb = 0;
    long anonRssKb = 0;  // every anonymous mapping but the largest
    int threads = 0;
};

Sample sample() {
    Sample s;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            s.rssKb = std::atol(line.c_str() + 6);
        else if (line.rfind("Threads:", 0) == 0)
            s.threads = std::atoi(line.c_str() + 8);
    const struct mallinfo2 info = mallinfo2();
    s.heapInUseKb = static_cast<long>(info.uordblks / 1024);
    s.heapArenaKb = static_cast<long>(info.arena / 1024);
    // smaps: a header line per mapping, then "Key: value kB" lines.
    std::ifstream smaps("/proc/self/smaps");
    bool anonymous = false;
    long size = 0;
    for (std::string line; std::getline(smaps, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
            line.find(':') > line.find(' ')) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode, path;
            fields >> range >> perms >> offset >> device >> inode >> path;
            anonymous = path.empty();
            size = 0;
        } else if (anonymous && line.rfind("Size:", 0) == 0) {
            size = std::atol(line.c_str() + 5);
        } else if (anonymous && line.rfind("Rss:", 0) == 0) {
            const long rss = std::atol(line.c_str() + 4);
            if (size > s.largestAnonSizeKb) {
                s.anonRssKb += s.largestAnonRssKb;
                s.largestAnonSizeKb = size;
                s.largestAnonRssKb = rss;
            } else {
                s.anonRssKb += rss;
            }
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int renders = 400, every = 100, size = 64;
    unsigned long frames = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--renders")) renders = std::atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--every")) every = std::atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--size")) size = std::atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--frames")) frames = std::strtoul(argv[i + 1], nullptr, 10);
    }
    if (renders < 1 || every < 1 || size < 2 || frames < 1) {
        std::fprintf(stderr, "usage: %s [--renders N] [--every K] [--size S] [--frames F]\n", argv[0]);
        return 2;
    }
    initLogger();
    setLoggerLevel(4);
    std::vector<unsigned char> buffer(static_cast<size_t>(size) * size * 4 * frames);
    std::printf("%8s %9s %9s %9s %11s %10s %9s %8s %8s %7s\n", "renders", "rss_kb", "heap_kb", "arena_kb", "jit_size_kb",
                "jit_rss_kb", "anon_kb", "wall_ms", "cpu_ms", "threads");
    Sample first;
    double wall = steadySeconds(), cpu = treeCpuSeconds();
    for (int n = 1; n <= renders; ++n) {
        RenderTask task("/dev/null", size, size, 25.0f, frames, nullptr);
        task.setEnableOutputFile(false);
        task.setEnableVideoBuffer(true);
        task.setVideoBuffer(buffer.data());
        task.commit();
        if (!task.start()) {
            std::fprintf(stderr, "render %d failed\n", n);
            return 1;
        }
        if (n == 1 || n % every == 0) {
            const Sample s = sample();
            if (n == 1) first = s;
            const double w = steadySeconds(), c = treeCpuSeconds();
            const int done = n == 1 ? 1 : every;
            std::printf("%8d %9ld %9ld %9ld %11ld %10ld %9ld %8.2f %8.2f %7d\n", n, s.rssKb, s.heapInUseKb, s.heapArenaKb,
                        s.largestAnonSizeKb, s.largestAnonRssKb, s.anonRssKb, (w - wall) * 1e3 / done,
                        (c - cpu) * 1e3 / done, s.threads);
            if (n > 1) {
                const double per = 1024.0 / (n - 1);
                std::printf("         per render since the first: rss %.0f B, heap %.0f B, jit %.0f B, other anon %.0f B\n",
                            (s.rssKb - first.rssKb) * per, (s.heapInUseKb - first.heapInUseKb) * per,
                            (s.largestAnonRssKb - first.largestAnonRssKb) * per, (s.anonRssKb - first.anonRssKb) * per);
            }
            std::fflush(stdout);
            wall = w;
            cpu = c;
        }
    }
    return 0;
}
