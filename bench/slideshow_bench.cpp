// A slideshow through a dynamic template, the engine's choice of drawing
// pipelines against one: 24 photos, four of them 6000x4000 JPEGs and the rest
// 1920x1080, one a segment of 25 frames in a 1280x720, 25 fps template, drawn
// without an output file. Rounds alternate the two, each run in a fresh child
// process: wall and CPU seconds (the render process and its children), CPU ms
// per frame, the peak RSS of the render process and of its drawing processes
// added to it, and the pipelines that drew. Medians and the ratios of the
// engine's choice to one pipeline close the output.
//
//   slideshow_bench [--rounds R] [--photos N] [--large N]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "log/corelog.h"
#include "media/MediaUtils.h"
#include "tasks/RenderDelegate.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace {

constexpr int kFramesPerPhoto = 25;

// A test picture of w x h written by the ffmpeg program.
bool makePhoto(const std::string& path, int w, int h, int seed) {
    const std::string source = "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=1";
    const std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                                        "-vf", "hue=h=" + std::to_string(seed * 15), "-frames:v", "1",
                                        "-q:v", "3", path};
    return MediaUtils::runProgram(args) == 0;
}

bool writeTemplate(const std::string& dir, int photos, int large, std::vector<std::string>& paths) {
    const std::string config = R"({"type": 2, "version": "2.1.0", "fps": 25, "size": [1280, 720], "bg": "#000000",
  "sources": [{"name": "src", "duration": 25, "layers": [
    {"type": 1, "source": "user", "ui_key": "_dynamic_img_", "enabled": true, "range": [0, 0, 25]}]}],
  "segments": [{"name": "S", "duration": 25, "layers": [
    {"type": 1, "source": "slot", "enabled": true, "range": [0, 0, 25]}]}],
  "assets": [{"key": "slot", "type": 3, "name": "src"}]})";
    if (!writeFile(dir + "/config.json", config)) return false;
    mkdir((dir + "/user").c_str(), 0755);
    paths.clear();
    for (int i = 0; i < photos; ++i) {
        // The large ones spread over the list.
        const bool big = large > 0 && i % std::max(1, photos / large) == 0 && i / std::max(1, photos / large) < large;
        paths.push_back(dir + "/user/p" + std::to_string(i) + ".jpg");
        if (!makePhoto(paths.back(), big ? 6000 : 1920, big ? 4000 : 1080, i)) return false;
    }
    return true;
}

struct Sample {
    int ok = 0;
    int error = 0;
    int drawn = 0;
    int pipelines = 0;
    double wall = 0.0;
    double cpu = 0.0;
    long rssKiB = 0;        // the render process
    long processesKiB = 0;  // its drawing processes, added up
};

// Counts the frames drawn: a render that only draws answers false from
// start() and leaves the task's error at its initial value, the same as a
// failure's, so its progress tells whether every frame came.
class FrameCounter : public RenderDelegate {
public:
    void renderUpdate(float progress) override {
        if (progress < 1.0f) ++frames;
    }
    int frames = 0;
};

Sample render(const std::string& dir, const std::vector<std::string>& paths, int pipelines, int frames) {
    return inChild<Sample>([&]() {
        Sample s;
        FrameCounter counter;
        RenderTask task(dir.c_str(), (dir + "/out.mp4").c_str(), &counter);
        task.setEnableOutputFile(false);
        task.setDrawingPipelines(pipelines);
        std::vector<std::string> files = paths;
        task.setReplaceablePaths(files, false);
        const double cpu0 = treeCpuSeconds();
        const double start = steadySeconds();
        task.start();
        s.wall = steadySeconds() - start;
        s.cpu = treeCpuSeconds() - cpu0;
        s.ok = counter.frames == frames ? 1 : 0;
        s.error = task.error();
        s.drawn = counter.frames;
        s.pipelines = task.drawingPipelinesUsed();
        s.processesKiB = long(task.drawingProcessesPeakBytes() / 1024);
        return s;
    });
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3, photos = 24, large = 4;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--photos")) photos = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--large")) large = atoi(argv[i + 1]);
    }
    setLoggerLevel(5);
    char dirTemplate[] = "/tmp/qv_slideshow_XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    std::vector<std::string> paths;
    if (!dir || !writeTemplate(dir, photos, large, paths)) {
        fprintf(stderr, "cannot write the template and photos (is ffmpeg on the PATH?)\n");
        return 1;
    }
    const int frames = photos * kFramesPerPhoto;
    double loadAvg[3] = {0, 0, 0};
    getloadavg(loadAvg, 3);
    printf("%d photos (%d of 6000x4000), %d frames; load average at start %.1f\n", photos, large, frames,
           loadAvg[0]);
    printf("%6s %10s %4s %8s %8s %12s %12s %12s\n", "round", "pipelines", "N", "wall s", "CPU s", "CPU ms/frame",
           "RSS MiB", "tree MiB");
    const int settings[2] = {0, 1};
    std::vector<double> wall[2], cpu[2], tree[2];
    bool failed = false;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            const Sample s = render(dir, paths, settings[k], frames);
            if (!s.ok) {
                fprintf(stderr, "render failed: %d of %d frames drawn, error %d (template in %s)\n", s.drawn, frames,
                        s.error, dir);
                failed = true;
                continue;
            }
            const double treeMiB = double(s.rssKiB + s.processesKiB) / 1024.0;
            wall[k].push_back(s.wall);
            cpu[k].push_back(s.cpu);
            tree[k].push_back(treeMiB);
            printf("%6d %10s %4d %8.2f %8.2f %12.1f %12.1f %12.1f\n", r, k == 0 ? "engine" : "one", s.pipelines,
                   s.wall, s.cpu, s.cpu * 1000.0 / frames, double(s.rssKiB) / 1024.0, treeMiB);
            fflush(stdout);
        }
    }
    printf("medians: engine %.2f s, %.1f CPU-ms/frame, tree %.0f MiB; one pipeline %.2f s, %.1f CPU-ms/frame, "
           "tree %.0f MiB\n",
           medianOf(wall[0]), medianOf(cpu[0]) * 1000.0 / frames, medianOf(tree[0]), medianOf(wall[1]),
           medianOf(cpu[1]) * 1000.0 / frames, medianOf(tree[1]));
    if (medianOf(wall[1]) > 0.0 && medianOf(tree[1]) > 0.0)
        printf("engine / one: time %.2fx, tree peak %.2fx\n", medianOf(wall[0]) / medianOf(wall[1]),
               medianOf(tree[0]) / medianOf(tree[1]));
    getloadavg(loadAvg, 3);
    printf("load average at end %.1f\n", loadAvg[0]);
    // A failed render's log stays with its template.
    std::error_code ec;
    if (!failed) std::filesystem::remove_all(dir, ec);
    return 0;
}
