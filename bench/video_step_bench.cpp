// Stepping through a video of a higher rate than the composition, as a video
// layer does: frame k of a 25 fps composition shows the file's frame
// trunc(60 k / 25) of a 1920x1080, 60 fps H.264 clip (10 s, made with the
// ffmpeg program unless --file names one), read through the video frame
// provider into its RGBA picture, told the next frame ahead as a layer tells
// it. Each round runs in a fresh child process: wall and CPU ms per
// composition frame (user+sys of all threads), and their medians.
//
//   video_step_bench [--file PATH] [--rate 25] [--frames N] [--rounds R]
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "log/corelog.h"
#include "media/MediaUtils.h"
#include "media/VideoSourceProvider.h"

using namespace Quorvane::Core;

namespace {

struct Sample {
    int ok = 0;
    int frames = 0;
    double wall = 0.0;
    double cpu = 0.0;
    long rssKiB = 0;
};

Sample step(const std::string& path, double rate, int frames) {
    return inChild<Sample>([&]() {
        Sample s;
        const double cpu0 = treeCpuSeconds();
        const double start = steadySeconds();
        VideoSourceProvider provider(path, nullptr);
        const double fps = provider.getMetadata()->mFps;
        if (!provider.isValid() || !(fps > 0.0)) return s;
        int read = 0;
        const auto indexOf = [fps, rate](int k) { return long(std::trunc(fps * (double(k) / rate) + 0.001)); };
        for (int k = 0; k < frames; ++k) {
            // As a video layer: the next frame's picture is asked for ahead.
            provider.expectFrame(indexOf(k + 1));
            if (provider.readNextFrame(nullptr, indexOf(k))) read += 1;
        }
        s.wall = steadySeconds() - start;
        s.cpu = treeCpuSeconds() - cpu0;
        s.frames = read;
        s.ok = read == frames ? 1 : 0;
        return s;
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    double rate = 25.0;
    int frames = 240, rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--file")) file = argv[i + 1];
        else if (!strcmp(argv[i], "--rate")) rate = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--frames")) frames = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[i + 1]);
    }
    setLoggerLevel(5);
    std::string made;
    if (file.empty()) {
        char dirTemplate[] = "/tmp/qv_video_step_XXXXXX";
        const char* dir = mkdtemp(dirTemplate);
        if (!dir) return 1;
        made = dir;
        file = made + "/clip60.mp4";
        const std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc2=size=1920x1080:rate=60", "-t", "10", "-c:v", "libx264",
                                            "-preset", "veryfast", "-pix_fmt", "yuv420p", file};
        if (MediaUtils::runProgram(args) != 0) {
            fprintf(stderr, "could not make the clip with ffmpeg\n");
            return 1;
        }
    }
    printf("%s at %.2f fps, %d frames a round\n", file.c_str(), rate, frames);
    printf("%6s %8s %14s %14s %10s\n", "round", "wall s", "wall ms/frame", "CPU ms/frame", "RSS MiB");
    std::vector<double> wall, cpu;
    for (int r = 0; r < rounds; ++r) {
        const Sample s = step(file, rate, frames);
        if (!s.ok) {
            fprintf(stderr, "round %d: %d of %d frames read\n", r, s.frames, frames);
            continue;
        }
        wall.push_back(s.wall * 1000.0 / frames);
        cpu.push_back(s.cpu * 1000.0 / frames);
        printf("%6d %8.2f %14.2f %14.2f %10.1f\n", r, s.wall, wall.back(), cpu.back(), double(s.rssKiB) / 1024.0);
        fflush(stdout);
    }
    printf("medians: %.2f wall ms and %.2f CPU ms a frame\n", medianOf(wall), medianOf(cpu));
    if (!made.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    }
    return 0;
}
