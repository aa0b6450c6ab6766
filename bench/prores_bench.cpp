// ProRes 4444 output against FFmpeg's prores_ks encoder alone, on the same
// frames, in one run. The frames (a moving gradient with a changing alpha,
// RGBA) are made once and kept in a raw file. Rounds alternate:
//   (a) the `ffmpeg` program encoding the raw file with prores_ks (profile
//       4444, 8000 bits per macroblock, vendor apl0, yuva444p10le), as a
//       user would run it;
//   (b) the engine's transparent writer encoding the same frames from memory
//       in a fresh child process (conversion and encoding, as a render hands
//       them over).
// Each at the full length and at half of it: the difference gives the wall
// and CPU milliseconds of one more frame without start-up. CPU is user+sys of
// the whole process tree (the program, or the child and its threads).
//
//   prores_bench [--rounds R] [--frames N] [--size WxH]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "log/corelog.h"
#include "media/FFTransparentVideoWriter.h"
#include "media/MediaUtils.h"

using namespace Quorvane::Core;

namespace {

struct Sample {
    int ok = 0;
    double wall = 0.0;
    double cpu = 0.0;
    long rssKiB = 0;
};

std::vector<unsigned char> frame(int w, int h, int index) {
    std::vector<unsigned char> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &px[(size_t(y) * w + x) * 4];
            p[0] = (unsigned char)((x + index * 3) * 255 / w);
            p[1] = (unsigned char)((y + index * 2) * 255 / h);
            p[2] = (unsigned char)(((x ^ y) + index) & 0xFF);
            p[3] = (unsigned char)(128 + ((x + y + index) % 128));
        }
    }
    return px;
}

Sample program(const std::string& raw, int w, int h, int frames, const std::string& out) {
    const double cpu0 = treeCpuSeconds();
    const double start = steadySeconds();
    const std::vector<std::string> args{
        "ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
        std::to_string(w) + "x" + std::to_string(h), "-r", "25", "-i", raw, "-frames:v", std::to_string(frames),
        "-c:v", "prores_ks", "-profile:v", "4444", "-bits_per_mb", "8000", "-vendor", "apl0", "-pix_fmt",
        "yuva444p10le", out};
    Sample s;
    s.ok = MediaUtils::runProgram(args) == 0 ? 1 : 0;
    s.wall = steadySeconds() - start;
    s.cpu = treeCpuSeconds() - cpu0;
    return s;
}

Sample writer(const std::vector<std::vector<unsigned char>>& pictures, int w, int h, int frames,
              const std::string& out) {
    return inChild<Sample>([&]() {
        Sample s;
        const double cpu0 = treeCpuSeconds();
        const double start = steadySeconds();
        FFTransparentVideoWriter writer(out.c_str());
        int error = -1;
        if (writer.addVideoInput(w, h, 25.0f, &error) && writer.start()) {
            for (int i = 0; i < frames; ++i) {
                int got = 0;
                writer.writeVideoFrameData(const_cast<unsigned char*>(pictures[size_t(i) % pictures.size()].data()),
                                           i, 25, &got);
            }
            s.ok = writer.close() == 0 ? 1 : 0;
        }
        s.wall = steadySeconds() - start;
        s.cpu = treeCpuSeconds() - cpu0;
        return s;
    });
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3, frames = 50, w = 1920, h = 1080;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--frames")) frames = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--size")) sscanf(argv[i + 1], "%dx%d", &w, &h);
    }
    setLoggerLevel(5);
    char dirTemplate[] = "/tmp/qv_prores_XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) return 1;
    const std::string raw = std::string(dir) + "/frames.rgba";
    // A cycle of distinct pictures, written out for the program.
    std::vector<std::vector<unsigned char>> pictures;
    for (int i = 0; i < 10; ++i) pictures.push_back(frame(w, h, i));
    {
        FILE* f = fopen(raw.c_str(), "wb");
        if (!f) return 1;
        for (int i = 0; i < frames; ++i) fwrite(pictures[size_t(i) % 10].data(), 1, pictures[0].size(), f);
        fclose(f);
    }
    double loadAvg[3] = {0, 0, 0};
    getloadavg(loadAvg, 3);
    printf("%dx%d, %d frames, %d CPUs usable; load average at start %.1f\n", w, h, frames,
           int(sysconf(_SC_NPROCESSORS_ONLN)), loadAvg[0]);
    printf("%6s %-10s %7s %8s %8s\n", "round", "encoder", "frames", "wall s", "CPU s");
    const int half = frames / 2;
    std::vector<double> wallPerFrame[2], cpuPerFrame[2];
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            Sample full, part;
            const std::string out = std::string(dir) + (k == 0 ? "/program.mov" : "/writer.mov");
            for (int n : {frames, half}) {
                const Sample s = k == 0 ? program(raw, w, h, n, out) : writer(pictures, w, h, n, out);
                if (!s.ok) {
                    fprintf(stderr, "%s failed\n", k == 0 ? "ffmpeg" : "the writer");
                    return 1;
                }
                (n == frames ? full : part) = s;
                printf("%6d %-10s %7d %8.2f %8.2f\n", r, k == 0 ? "prores_ks" : "writer", n, s.wall, s.cpu);
                fflush(stdout);
            }
            wallPerFrame[k].push_back((full.wall - part.wall) * 1000.0 / (frames - half));
            cpuPerFrame[k].push_back((full.cpu - part.cpu) * 1000.0 / (frames - half));
        }
    }
    const double a = medianOf(wallPerFrame[0]), b = medianOf(wallPerFrame[1]);
    printf("medians per more frame: prores_ks alone %.1f ms wall, %.1f CPU-ms; writer %.1f ms wall, %.1f CPU-ms\n",
           a, medianOf(cpuPerFrame[0]), b, medianOf(cpuPerFrame[1]));
    if (a > 0.0) printf("writer / prores_ks: wall per frame %.2fx\n", b / a);
    getloadavg(loadAvg, 3);
    printf("load average at end %.1f\n", loadAvg[0]);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
