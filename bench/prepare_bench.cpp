// Preparation of a dynamic template against the number of the caller's files:
// a 320x180, 25 fps template of a two-slot and a one-slot segment (25 frames
// each) given N pictures. For each N, in a fresh child process: the time from
// the render task's start() to its first frame (drawing only, the render then
// cancelled), its CPU time and peak RSS, and the time and CPU time to load the
// project and lay it out without GL. The ratio to the first N's time shows how
// preparation grows: linear growth keeps it near the ratio of file counts.
//
//   prepare_bench [N ...]        (default 400 3200 5000)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "replace/RenderContext.h"
#include "tasks/RenderDelegate.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}


// A segment of `slots` picture slots side by side, each a source composition.
std::string segment(const std::string& name, int slots, std::string& sources, std::string& assets) {
    std::string layers;
    for (int i = 0; i < slots; ++i) {
        const std::string slot = name + "_slot" + std::to_string(i);
        sources += R"(, {"name": ")" + slot + R"(", "size": [160, 180], "duration": 25, "fps": 25, "layers": [
            {"uuid": "p", "type": 1, "enabled": true, "ui_key": "_dynamic_img_", "source": "ph",
             "range": [0, 0, 25], "transform": {"a": [0, 0], "p": [0, 0]}}]})";
        assets += R"(, {"key": "a_)" + slot + R"(", "type": 3, "name": ")" + slot + R"("})";
        layers += std::string(i ? ", " : "") + R"({"uuid": "l)" + std::to_string(i) +
                  R"(", "type": 1, "enabled": true, "source": "a_)" + slot +
                  R"(", "range": [0, 0, 25], "transform": {"a": [0, 0], "p": [)" + std::to_string(160 * i) +
                  ", 0]}}";
    }
    return R"({"name": ")" + name + R"(", "size": [320, 180], "duration": 25, "fps": 25, "layers": [)" + layers +
           "]}";
}

// The template and N pictures (copies of one small PNG) under `dir`.
bool writeTemplate(const std::string& dir, int files, std::vector<std::string>& paths) {
    const std::string png = std::string(QV_SOURCE_DIR) + "/examples/showcase/assets/badge.png";
    std::ifstream in(png, std::ios::binary);
    const std::string picture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (picture.empty()) return false;
    mkdir((dir + "/assets").c_str(), 0755);
    mkdir((dir + "/user").c_str(), 0755);
    if (!writeFile(dir + "/assets/ph.png", picture)) return false;
    std::string sources = R"({"name": "unused", "size": [4, 4], "duration": 1, "fps": 25, "layers": []})";
    std::string assets = R"({"key": "ph", "type": 1, "name": "ph.png", "size": [240, 240]})";
    const std::string two = segment("Two", 2, sources, assets);
    const std::string one = segment("One", 1, sources, assets);
    const std::string config = R"({"type": 2, "version": "2.0.0", "fps": 25, "size": [320, 180], "sources": [)" +
                               sources + R"(], "segments": [)" + two + ", " + one + R"(], "offsets": {}, "assets": [)" +
                               assets + "]}";
    if (!writeFile(dir + "/config.json", config)) return false;
    paths.clear();
    for (int i = 0; i < files; ++i) {
        paths.push_back(dir + "/user/f" + std::to_string(i) + ".png");
        if (!writeFile(paths.back(), picture)) return false;
    }
    return true;
}

struct Sample {
    double firstFrame = 0.0, firstFrameCpu = 0.0;  // render task, start() to the first frame
    double load = 0.0, loadCpu = 0.0;              // project and context without GL
    long rssKiB = 0;
    int ok = 0;
};

Sample inChild(const std::function<Sample()>& job) { return ::inChild<Sample>(job); }

// Cancels the render at its first frame and notes when that came.
class FirstFrame : public RenderDelegate {
public:
    void renderUpdate(float) override {
        if (at > 0.0) return;
        at = now();
        cpu = cpuSeconds();
        if (task) task->cancel();
    }
    RenderTask* task = nullptr;
    double at = 0.0, cpu = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(atoi(argv[i]));
    if (counts.empty()) counts = {400, 3200, 5000};
    setLoggerLevel(5);
    double loadAvg[3] = {0, 0, 0};
    getloadavg(loadAvg, 3);
    printf("load average at start %.1f\n", loadAvg[0]);
    printf("%8s %14s %10s %14s %10s %10s %8s\n", "files", "first frame s", "CPU s", "load+layout s", "CPU s",
           "RSS MiB", "ratio");
    double base = 0.0;
    int baseCount = 0;
    for (int n : counts) {
        char dirTemplate[] = "/tmp/qv_prepare_XXXXXX";
        const char* dir = mkdtemp(dirTemplate);
        std::vector<std::string> paths;
        if (!dir || !writeTemplate(dir, n, paths)) {
            fprintf(stderr, "cannot write the template\n");
            return 1;
        }
        const Sample s = inChild([&] {
            Sample r;
            double start = now(), cpu0 = cpuSeconds();
            {
                Config config{std::string(dir)};
                config.setReplaceableFilePaths(paths, false);
                RenderContext context(&config, nullptr, false, 0, -1);
                r.ok = context.duration() > 0 ? 1 : 0;
            }
            r.load = now() - start;
            r.loadCpu = cpuSeconds() - cpu0;
            FirstFrame clock;
            RenderTask task(dir, (std::string(dir) + "/out.mp4").c_str(), &clock);
            clock.task = &task;
            task.setUseHardwareEncoder(false);
            task.setEnableOutputFile(false);
            std::vector<std::string> files = paths;
            task.setReplaceablePaths(files, false);
            start = now();
            cpu0 = cpuSeconds();
            task.start();
            r.firstFrame = clock.at > 0.0 ? clock.at - start : -1.0;
            r.firstFrameCpu = clock.at > 0.0 ? clock.cpu - cpu0 : -1.0;
            return r;
        });
        if (!base) {
            base = s.firstFrame;
            baseCount = n;
        }
        printf("%8d %14.2f %10.2f %14.2f %10.2f %10.1f %5.1fx (files %.1fx)\n", n, s.firstFrame, s.firstFrameCpu,
               s.load, s.loadCpu, double(s.rssKiB) / 1024.0, base > 0 ? s.firstFrame / base : 0.0,
               double(n) / baseCount);
        fflush(stdout);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    getloadavg(loadAvg, 3);
    printf("load average at end %.1f\n", loadAvg[0]);
    return 0;
}
