// A slideshow through a dynamic template, the engine's choice of drawing
// pipelines against one: 24 photos, four of them 6000x4000 JPEGs and the rest
// 1920x1080, one a segment of 25 frames in a 1280x720, 25 fps template, drawn
// without an output file. Rounds alternate the two, each run in a fresh child
// process: wall and CPU seconds (the render process and its children), CPU ms
// per frame, the peak RSS of the render process and of its drawing processes
// added to it, and the pipelines that drew. Medians and the ratios of the
// engine's choice to one pipeline close the output.
//
// --mode zoom: the slideshow a user would make with ffmpeg instead: 10
// 1920x1080 photos, 3 s each with a slow zoom (100 % to 110 % about the
// centre), 0.5 s crossfades, 1920x1080 at 30 fps written to MP4 by the
// libx264 writer, against ffmpeg's `zoompan` + `xfade` doing the same with
// the writer's x264 settings (preset, rate, key-frame interval, references,
// threads). Rounds alternate; CPU is that of the whole process tree.
//
//   slideshow_bench [--rounds R] [--photos N] [--large N]
//   slideshow_bench --mode zoom [--rounds R] [--photos N] [--only K]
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
#include "media/FFEncodeUtil.h"
#include "media/FFMediaWriter.h"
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

// The zoom mode: each photo shown kShowFrames with kFadeFrames of them
// crossfading into the next, at kZoomFps.
constexpr int kZoomFps = 30;
constexpr int kShowFrames = 3 * kZoomFps;
constexpr int kFadeFrames = kZoomFps / 2;
constexpr int kZoomWidth = 1920, kZoomHeight = 1080;
constexpr double kZoomEnd = 1.1;

int zoomFrames(int photos) { return photos * kShowFrames - (photos - 1) * kFadeFrames; }

// Photo i's zoom at its own frame n (0 to kShowFrames - 1).
double zoomAt(int n) { return 1.0 + (kZoomEnd - 1.0) * n / (kShowFrames - 1); }

// The template: photo i from frame i * (kShowFrames - kFadeFrames), over the
// one before, fading in over its first kFadeFrames (but the first), zooming
// about the frame's centre; its rows in a data file.
bool writeZoomTemplate(const std::string& dir, int photos, std::vector<std::string>& paths) {
    mkdir((dir + "/assets").c_str(), 0755);
    mkdir((dir + "/datas").c_str(), 0755);
    const int total = zoomFrames(photos);
    std::string layers, assets;
    paths.clear();
    for (int i = 0; i < photos; ++i) {
        const std::string key = "p" + std::to_string(i);
        paths.push_back(dir + "/assets/" + key + ".jpg");
        if (!makePhoto(paths.back(), kZoomWidth, kZoomHeight, i)) return false;
        const int start = i * (kShowFrames - kFadeFrames);
        std::string rows = "[";
        for (int f = 0; f < total; ++f) {
            const int n = std::min(std::max(f - start, 0), kShowFrames - 1);
            const double alpha = i == 0 ? 1.0 : std::min(1.0, double(n) / kFadeFrames);
            char row[160];
            snprintf(row, sizeof row, R"(%s{"a": [%d, %d], "p": [%d, %d], "s": [%.6f, %.6f], "t": %.6f})",
                     f ? ", " : "", kZoomWidth / 2, kZoomHeight / 2, kZoomWidth / 2, kZoomHeight / 2, zoomAt(n),
                     zoomAt(n), alpha);
            rows += row;
        }
        if (!writeFile(dir + "/datas/" + key + ".json", rows + "]")) return false;
        char layer[200];
        snprintf(layer, sizeof layer,
                 R"(%s{"uuid": "%s", "type": 1, "source": "%s", "range": [%d, %d, %d], "transform": "%s.json"})",
                 i ? ", " : "", key.c_str(), key.c_str(), start, start, kShowFrames, key.c_str());
        layers += layer;
        assets += (i ? ", " : "") + std::string(R"({"key": ")") + key + R"(", "type": 1, "name": ")" + key +
                  R"(.jpg", "size": [1920, 1080]})";
    }
    const std::string fps = std::to_string(kZoomFps);
    return writeFile(dir + "/config.json", R"({"type": 1, "version": "2.0.0", "main": "main", "fps": )" + fps +
                                               R"(, "comps": [{"name": "main", "size": [1920, 1080], "duration": )" +
                                               std::to_string(total) + R"(, "fps": )" + fps +
                                               R"(, "bg": "#000000", "layers": [)" + layers + R"(]}], "assets": [)" +
                                               assets + "]}");
}

Sample engineZoom(const std::string& dir) {
    return inChild<Sample>([&]() {
        Sample s;
        const std::string output = dir + "/engine.mp4";
        timeInto(s, [&]() {
            RenderTask task(dir.c_str(), output.c_str(), nullptr);
            task.setUseHardwareEncoder(false);
            const bool ok = task.start();
            s.error = task.error();
            s.pipelines = task.drawingPipelinesUsed();
            s.processesKiB = long(task.drawingProcessesPeakBytes() / 1024);
            return ok;
        });
        return s;
    });
}

// ffmpeg's zoompan on each photo (the same zoom about the centre) and a chain
// of xfade fades, encoded with the libx264 writer's settings.
Sample ffmpegZoom(const std::string& dir, const std::vector<std::string>& paths) {
    return inChild<Sample>([&]() {
        Sample s;
        const int photos = int(paths.size());
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-y"};
        for (const std::string& p : paths) args.insert(args.end(), {"-i", p});
        char zoom[320];
        snprintf(zoom, sizeof zoom,
                 "zoompan=z='1+%.6f*on/%d':d=%d:x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':s=%dx%d:fps=%d,"
                 "format=yuv420p",
                 kZoomEnd - 1.0, kShowFrames - 1, kShowFrames, kZoomWidth, kZoomHeight, kZoomFps);
        std::string graph;
        for (int i = 0; i < photos; ++i) graph += "[" + std::to_string(i) + ":v]" + zoom + "[z" + std::to_string(i) + "];";
        std::string last = "z0";
        for (int i = 1; i < photos; ++i) {
            char fade[160];
            const std::string out = i + 1 < photos ? "x" + std::to_string(i) : "out";
            snprintf(fade, sizeof fade, "[%s][z%d]xfade=transition=fade:duration=%.4f:offset=%.4f[%s]%s",
                     last.c_str(), i, double(kFadeFrames) / kZoomFps,
                     double(i * (kShowFrames - kFadeFrames)) / kZoomFps, out.c_str(), i + 1 < photos ? ";" : "");
            graph += fade;
            last = out;
        }
        if (photos == 1) graph += "[z0]null[out]";
        const int bitRate = int(FFMediaWriter::videoBitRate(kZoomWidth, kZoomHeight, kZoomFps, 0.25f));
        const std::vector<std::string> tail{"-filter_complex", graph, "-map", "[out]", "-an", "-c:v", "libx264",
                                            "-preset", "ultrafast", "-b:v", std::to_string(bitRate), "-g",
                                            std::to_string(kZoomFps), "-refs", "4", "-threads",
                                            std::to_string(FFEncodeUtil::encoderThreadCount()), "-pix_fmt",
                                            "yuv420p", dir + "/ffmpeg.mp4"};
        args.insert(args.end(), tail.begin(), tail.end());
        const double cpu0 = treeCpuSeconds();
        const double start = steadySeconds();
        s.ok = MediaUtils::runProgram(args) == 0 ? 1 : 0;
        s.wall = steadySeconds() - start;
        s.cpu = treeCpuSeconds() - cpu0;
        return s;
    });
}

// Frames of a written file, counted by ffprobe; -1 when it cannot tell.
int framesOf(const std::string& file) {
    const std::string list = file + ".frames";
    const std::vector<std::string> args{"sh", "-c",
                                        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                        "stream=nb_read_frames -of csv=p=0 '" + file + "' > '" + list + "'"};
    if (MediaUtils::runProgram(args) != 0) return -1;
    std::ifstream in(list);
    int frames = -1;
    in >> frames;
    return frames;
}

int zoomMode(int rounds, int photos, int only) {
    // ffmpeg makes the photos and is the peer.
    const std::vector<std::string> probe{"ffmpeg", "-v", "quiet", "-f", "lavfi", "-i", "nullsrc", "-frames:v", "1",
                                         "-f", "null", "-"};
    if (MediaUtils::runProgram(probe) != 0) {
        printf("zoom: skipped, the ffmpeg program is missing\n");
        return 0;
    }
    char dirTemplate[] = "/tmp/qv_slideshow_zoom_XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    std::vector<std::string> paths;
    if (!dir || !writeZoomTemplate(dir, photos, paths)) {
        fprintf(stderr, "cannot write the template and photos (is ffmpeg on the PATH?)\n");
        return 1;
    }
    const int frames = zoomFrames(photos);
    double loadAvg[3] = {0, 0, 0};
    getloadavg(loadAvg, 3);
    printf("zoom: %d photos of %dx%d, %d s each, %.1f s crossfades, %d frames at %d fps; load average at start "
           "%.1f\n",
           photos, kZoomWidth, kZoomHeight, kShowFrames / kZoomFps, double(kFadeFrames) / kZoomFps, frames, kZoomFps,
           loadAvg[0]);
    printf("%6s %22s %8s %8s %12s %10s\n", "round", "run", "wall s", "CPU s", "CPU ms/frame", "RSS MiB");
    const char* const names[2] = {"ffmpeg zoompan + xfade", "engine, libx264 writer"};
    std::vector<double> wall[2], cpu[2];
    bool failed = false;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            if (only >= 0 && k != only) continue;
            const Sample s = k == 0 ? ffmpegZoom(dir, paths) : engineZoom(dir);
            const std::string out = std::string(dir) + (k == 0 ? "/ffmpeg.mp4" : "/engine.mp4");
            const int written = s.ok ? framesOf(out) : -1;
            if (!s.ok || written != frames) {
                fprintf(stderr, "%s failed: %d of %d frames written, error %d (template in %s)\n", names[k], written,
                        frames, s.error, dir);
                failed = true;
                continue;
            }
            wall[k].push_back(s.wall);
            cpu[k].push_back(s.cpu);
            printf("%6d %22s %8.2f %8.2f %12.1f %10.1f\n", r, names[k], s.wall, s.cpu, s.cpu * 1000.0 / frames,
                   double(s.rssKiB) / 1024.0);
            fflush(stdout);
        }
    }
    getloadavg(loadAvg, 3);
    printf("medians; load average at end %.1f:\n", loadAvg[0]);
    for (int k = 0; k < 2; ++k)
        if (!cpu[k].empty())
            printf("  %-24s wall %6.2f s  CPU %6.2f s  %6.1f CPU-ms/frame\n", names[k], medianOf(wall[k]),
                   medianOf(cpu[k]), medianOf(cpu[k]) * 1000.0 / frames);
    if (!cpu[0].empty() && !cpu[1].empty())
        printf("engine / ffmpeg: CPU %.2fx, wall %.2fx\n", medianOf(cpu[1]) / medianOf(cpu[0]),
               medianOf(wall[1]) / medianOf(wall[0]));
    std::error_code ec;
    if (!failed) std::filesystem::remove_all(dir, ec);
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 3, photos = -1, large = 4, only = -1;
    std::string mode = "pipelines";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--photos")) photos = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--large")) large = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--mode")) mode = argv[i + 1];
        else if (!strcmp(argv[i], "--only")) only = atoi(argv[i + 1]);
    }
    setLoggerLevel(5);
    if (mode == "zoom") return zoomMode(rounds, photos > 0 ? photos : 10, only);
    if (mode != "pipelines") {
        fprintf(stderr, "unknown mode %s (pipelines or zoom)\n", mode.c_str());
        return 2;
    }
    if (photos <= 0) photos = 24;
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
