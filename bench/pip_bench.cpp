// A picture-in-picture against the ffmpeg program: a 1920x1080, 30 fps H.264
// recording full frame with a second one at half width and height (a quarter
// of the frame) in the bottom right corner, 20 s, encoded with the libx264
// writer; against ffmpeg's `scale` + `overlay` on the same two files with the
// same x264 preset. Both recordings are testsrc2 made with ffmpeg (the second
// with its hues turned) unless --main and --inset name files of that size.
// Rounds alternate the two, each in a fresh child; CPU is user+sys of the
// whole process tree (the render's drawing processes and the ffmpeg program
// waited for), beside wall time and peak RSS; medians and the ratio close
// the output. --planes adds the engine with the videos' pictures drawn from
// their planes in GL whatever the renderer (where llvmpipe draws they are
// converted on the CPU); --drawn adds the engine with every frame drawn
// (the inset not scaled into the decoded picture). Each engine row names the
// frames not drawn. --only K runs only the K-th row (0 ffmpeg, 1 the
// engine, 2 the engine drawing planes, 3 drawn), for profiling one run; --seconds S
// shortens the job; --keep leaves the files (recordings, template, the
// outputs) in the folder it names.
//
//   pip_bench [--rounds R] [--seconds S] [--main PATH] [--inset PATH] [--planes] [--drawn] [--only K] [--keep]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "gl/YuvPlanesPass.h"
#include "log/corelog.h"
#include "media/MediaUtils.h"
#include "project/Config.h"
#include "project/RenderSettings.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
constexpr int kInsetX = kWidth / 2 - 40, kInsetY = kHeight / 2 - 40;  // the inset's top left corner
int seconds = 20;
bool keep = false;  // set by --keep

struct Sample : TimedRun {
    long processesKiB = 0;
    long long notDrawn = 0;
};

bool makeRecording(const std::string& path, int hue) {
    const std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc2=size=1920x1080:rate=30", "-t", std::to_string(seconds + 1),
                                        "-vf", "hue=h=" + std::to_string(hue), "-c:v", "libx264", "-preset",
                                        "veryfast", "-pix_fmt", "yuv420p", path};
    return MediaUtils::runProgram(args) == 0;
}

std::string layer(const std::string& source, const std::string& transform) {
    return R"({"uuid": ")" + source + R"(", "type": 1, "source": ")" + source + R"(", "range": [0, 0, )" +
           std::to_string(seconds * kFps) + R"(], "transform": )" + transform + "}";
}

std::string asset(const std::string& key) {
    return R"({"key": ")" + key + R"(", "type": 1, "name": ")" + key + R"(.mp4", "size": [1920, 1080]})";
}

bool writeTemplate(const std::string& dir, const std::string& main, const std::string& inset) {
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/assets").c_str(), 0755);
    const std::string n = std::to_string(seconds * kFps), fps = std::to_string(kFps);
    char insetTransform[96];
    snprintf(insetTransform, sizeof insetTransform, R"({"a": [0, 0], "p": [%d, %d], "s": [0.5, 0.5]})", kInsetX,
             kInsetY);
    // Layers are listed bottom first.
    const std::string layers = layer("main", R"({"a": [0, 0], "p": [0, 0]})") + ", " + layer("inset", insetTransform);
    return writeFile(dir + "/config.json", R"({"type": 1, "version": "2.0.0", "main": "main", "fps": )" + fps +
                                               R"(, "comps": [{"name": "main", "size": [1920, 1080], "duration": )" +
                                               n + R"(, "fps": )" + fps + R"(, "bg": "#000000", "layers": [)" +
                                               layers + R"(]}], "assets": [)" + asset("main") + ", " +
                                               asset("inset") + "]}") &&
           link(main.c_str(), (dir + "/assets/main.mp4").c_str()) == 0 &&
           link(inset.c_str(), (dir + "/assets/inset.mp4").c_str()) == 0;
}

Sample engineRun(const std::string& dir, bool planes, bool drawn) {
    return inChild<Sample>([&]() {
        Sample s;
        if (planes) YuvPlanesPass::setUse(YuvPlanesPass::Use::kAlways);
        const std::string output = dir + (planes ? "/planes.mp4" : drawn ? "/drawn.mp4" : "/engine.mp4");
        timeInto(s, [&]() {
            RenderTask task(dir.c_str(), output.c_str(), nullptr);
            task.setUseHardwareEncoder(false);
            if (drawn) task.renderConfig()->getSettings()->setStraightFootage(false);
            const bool ok = task.start();
            s.processesKiB = long(task.drawingProcessesPeakBytes() / 1024);
            s.notDrawn = task.framesNotDrawn();
            return ok;
        });
        if (!keep) unlink(output.c_str());
        return s;
    });
}

Sample ffmpegRun(const std::string& dir, const std::string& main, const std::string& inset) {
    return inChild<Sample>([&]() {
        Sample s;
        const std::string output = dir + "/ffmpeg.mp4";
        const double cpu0 = treeCpuSeconds();
        const double start = steadySeconds();
        const std::string graph = "[1:v]scale=" + std::to_string(kWidth / 2) + ":" + std::to_string(kHeight / 2) +
                                  "[inset];[0:v][inset]overlay=" + std::to_string(kInsetX) + ":" +
                                  std::to_string(kInsetY);
        const std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-t", std::to_string(seconds), "-i", main,
                                            "-t", std::to_string(seconds), "-i", inset, "-filter_complex", graph,
                                            "-an", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                            output};
        s.ok = MediaUtils::runProgram(args) == 0 ? 1 : 0;
        s.wall = steadySeconds() - start;
        s.cpu = treeCpuSeconds() - cpu0;
        if (!keep) unlink(output.c_str());
        return s;
    });
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3, only = -1;
    bool planes = false, drawn = false;
    std::string main, inset;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!strcmp(argv[i], "--rounds") && more) rounds = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--seconds") && more) seconds = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--main") && more) main = argv[++i];
        else if (!strcmp(argv[i], "--inset") && more) inset = argv[++i];
        else if (!strcmp(argv[i], "--only") && more) only = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--keep")) keep = true;
        else if (!strcmp(argv[i], "--planes")) planes = true;
        else if (!strcmp(argv[i], "--drawn")) drawn = true;
        else {
            fprintf(stderr,
                    "usage: %s [--rounds R] [--seconds S] [--main PATH] [--inset PATH] [--planes] [--drawn] [--only K] "
                    "[--keep]\n",
                    argv[0]);
            return 2;
        }
    }
    setLoggerLevel(5);
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) {
        printf("ffmpeg not found: no picture-in-picture comparison\n");
        return 0;
    }
    char pattern[] = "/tmp/pip-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string root = pattern;
    if (main.empty()) main = root + "/main.mp4";
    if (inset.empty()) inset = root + "/inset.mp4";
    if ((!std::filesystem::exists(main) && !makeRecording(main, 0)) ||
        (!std::filesystem::exists(inset) && !makeRecording(inset, 120))) {
        fprintf(stderr, "could not make the recordings with ffmpeg\n");
        return 1;
    }
    if (!writeTemplate(root + "/job", std::filesystem::absolute(main).string(),
                       std::filesystem::absolute(inset).string())) {
        fprintf(stderr, "could not write the template in %s\n", root.c_str());
        return 1;
    }
    const int frames = seconds * kFps;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    printf("picture-in-picture, %d s of 1920x1080 at 30 fps with an inset of 960x540; load average at start %.1f\n",
           seconds, load[0]);
    const char* labels[4] = {"ffmpeg scale + overlay", "engine, libx264 writer", "engine, planes drawn",
                             "engine, every frame drawn"};
    const std::function<Sample()> runs[4] = {[&]() { return ffmpegRun(root, main, inset); },
                                             [&]() { return engineRun(root + "/job", false, false); },
                                             [&]() { return engineRun(root + "/job", true, false); },
                                             [&]() { return engineRun(root + "/job", false, true); }};
    std::vector<double> wall[4], cpu[4], rss[4];
    bool failed = false;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 4; ++k) {
            if ((only >= 0 && k != only) || (only < 0 && ((k == 2 && !planes) || (k == 3 && !drawn)))) continue;
            const Sample s = runs[k]();
            if (!s.ok) {
                fprintf(stderr, "%s failed (files in %s)\n", labels[k], root.c_str());
                failed = true;
                continue;
            }
            wall[k].push_back(s.wall);
            cpu[k].push_back(s.cpu);
            rss[k].push_back(double(s.rssKiB + s.processesKiB) / 1024.0);
            printf("  round %d  %-25s wall %7.2f s  CPU %7.2f s  %6.1f CPU-ms/frame  peak RSS %6.0f MiB", r,
                   labels[k], s.wall, s.cpu, 1000.0 * s.cpu / frames, rss[k].back());
            if (k > 0) printf("  %lld of %d frames not drawn", s.notDrawn, frames);
            printf("\n");
            fflush(stdout);
        }
    }
    printf("medians:\n");
    for (int k = 0; k < 4; ++k) {
        if (cpu[k].empty()) continue;
        const double c = medianOf(cpu[k]);
        printf("  %-25s wall %7.2f s  CPU %7.2f s  %6.1f CPU-ms/frame  peak RSS %6.0f MiB", labels[k],
               medianOf(wall[k]), c, 1000.0 * c / frames, medianOf(rss[k]));
        if (k > 0 && !cpu[0].empty()) printf("  CPU %.2fx ffmpeg", c / medianOf(cpu[0]));
        printf("\n");
    }
    getloadavg(load, 3);
    printf("load average at end %.1f\n", load[0]);
    std::error_code ec;
    if (keep) printf("files kept in %s\n", root.c_str());
    else if (!failed) std::filesystem::remove_all(root, ec);
    return failed ? 1 : 0;
}
