// What plain footage costs the engine against the ffmpeg program, on a
// 1920x1080, 30 fps H.264 recording (60 s of testsrc2 made with ffmpeg unless
// --file names one; the template takes the file's size as shown and its
// rate). Rounds alternate the runs, each in a fresh child; CPU is user+sys of
// the whole process tree (drawing processes and programs waited for), beside
// wall time, peak RSS, the seeks of the video's readers and the frames that
// went to the writer without drawing. Modes (--mode):
//   segment  a 4 s segment from 20 s shown full frame and encoded with the
//            libx264 writer, against `ffmpeg -ss 20 -t 4 -i FILE` encoding it
//            with the same x264 preset; without --pipelines, the engine's
//            choice of pipelines against one pipeline too;
//   layers   four quarter-size layers of the recording at 0, 10, 20 and 30 s
//            for 4 s, drawn only: all from one asset, against four assets
//            naming four hard links of the file;
//   shadow   the segment at 70 % in the middle of the frame, end to end with
//            the libx264 writer, against the same with a drop shadow (size 20);
//   cache    the segment, drawn only (--encode: also encoded with the libx264
//            writer), with the source cache at --budget MiB (default 256)
//            against no cache; add --scale 50 for half size;
//   rotated  the segment of a phone recording (the recording stored turned,
//            with a display matrix of -90 degrees) against the recording
//            itself, shown full frame and encoded with the libx264 writer;
//   titled   the segment full frame under a half-transparent black bar
//            (1920x200 at 50 %) and a static 96 px title, encoded with the
//            libx264 writer, against ffmpeg's `drawbox` + `drawtext` on the
//            same segment with the same x264 preset;
//            With --fill PERCENT the template is the recording's size at
//            PERCENT (even sides) and the video is scaled onto it (4K
//            footage in a 1080p template at 50), against ffmpeg's `scale`
//            before the two;
//   title    a 1080p photo (a frame of testsrc2) full frame under the same
//            static title, with a drop shadow (size 20) against without,
//            for as many frames as the segment, libx264 writer.
// --cached adds the titled job with the source cache (--budget MiB).
// --replaced adds the titled job with the video a caller's, put into a slot
// of the frame's size with adapt type 1 (cover) by a replaceable JSON, and
// prints its CPU against the template's own round by round.
// --record WxH@FPS makes the recording at that size and rate (default
// 1920x1080@30), 60 s long for the layers mode, else the segment's end and 5 s.
// --source KIND makes the recording of another kind of footage: bt709 (its
// colours in BT.709, tagged so, as phones and cameras write), full (full
// range, tagged so), nopasp (an MP4 stating no pixel aspect ratio), 10bit
// (10-bit 4:2:0 in BT.709, tagged so), 422 and 444 (8-bit 4:2:2 and 4:4:4,
// BT.601 limited range); default plain (BT.601 limited range, 8-bit 4:2:0,
// square pixels stated). --backdrop puts an opaque solid under the video in
// the titled mode, which the video covers. --drawn adds to the titled mode
// the engine's run with every frame drawn (none straight to the writer);
// --mov has the engine write a MOV with alpha (ProRes 4444, a writer that
// takes no decoded pictures) instead of the libx264 writer.
// --api runs the engine as a caller of the render-process API with every
// setting left to the engine (its pipelines and its default writer, the
// hardware writer or its software stand-in), against ffmpeg with x264's
// zero-latency tuning as that writer encodes; in segment mode beside 1, 2
// and 3 pipelines.
// --from S starts the segment at S seconds (default 20; 0 for a short file);
// --pipeline-memory MiB is the drawing pipelines' memory budget (1080p
// pipelines beyond three need more than the default); --only K runs only the
// K-th row (0 the first), for profiling one run; --caller-loaded has each
// engine run load the GL libraries before it is measured, as a long-lived
// caller that has rendered before has them (the forked render loads them in
// the caller, once).
//
//   footage_bench [--mode segment|layers|shadow|cache|rotated|titled|title] [--file PATH] [--rounds R]
//                 [--budget MiB] [--scale PERCENT] [--pipelines N] [--encode]
//                 [--pipeline-memory MiB] [--from S] [--only K] [--caller-loaded] [--api]
//                 [--source plain|bt709|full|nopasp|10bit|422|444] [--backdrop] [--drawn] [--mov]
//                 [--fill PERCENT] [--record WxH@FPS] [--cached] [--replaced]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "gl/Driver.h"
#include "log/corelog.h"
#include "media/MediaUtils.h"
#include "media/VideoSourceProvider.h"
#include "project/Config.h"
#include "project/RenderSettings.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace {

// The recording's rate and size as shown; a segment is 4 s.
int recordingFps = 30;
int recordingWidth = 1920;
int recordingHeight = 1080;
int segmentFrames = 4 * recordingFps;
int segmentSeconds = 20;  // set by --from

struct Sample : TimedRun {
    long processesKiB = 0;
    long long seeks = 0;  // of the video's readers, drawing processes included
    int pipelines = 0;
    long long straight = 0;  // frames that went to the writer without drawing
};
int pipelineMemoryMiB = 0;  // set by --pipeline-memory
bool callerLoaded = false;   // set by --caller-loaded
bool encodeCache = false;   // set by --encode
bool throughApi = false;    // set by --api
bool titled = false;        // the titled mode: ffmpeg draws the bar and title
bool backdrop = false;      // set by --backdrop
bool movOutput = false;     // set by --mov

int fillPercent = 100;      // set by --fill: the titled template's size against the recording's

std::string sizeJson() { return "[" + std::to_string(recordingWidth) + ", " + std::to_string(recordingHeight) + "]"; }

// The titled template's size: the recording's at fillPercent, even sides.
int frameWidth() { return recordingWidth * fillPercent / 200 * 2; }
int frameHeight() { return recordingHeight * fillPercent / 200 * 2; }

// A template of the segment at the recording's size (or `size`) and rate:
// `layers` (JSON objects) over `assets`.
bool writeTemplate(const std::string& dir, const std::string& layers, const std::string& assets,
                   const std::string& size = sizeJson()) {
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/assets").c_str(), 0755);
    const std::string n = std::to_string(segmentFrames);
    const std::string fps = std::to_string(recordingFps);
    return writeFile(dir + "/config.json", R"({"type": 1, "version": "2.0.0", "main": "main", "fps": )" + fps +
                                               R"(, "comps": [{"name": "main", "size": )" + size +
                                               R"(, "duration": )" + n + R"(, "fps": )" + fps +
                                               R"(, "bg": "#000000", "layers": [)" + layers + R"(]}], "assets": [)" +
                                               assets + "]}");
}

std::string videoLayer(const std::string& source, int from, const std::string& transform) {
    return R"({"uuid": ")" + source + std::to_string(from) + R"(", "type": 1, "source": ")" + source +
           R"(", "range": [)" + std::to_string(-from) + ", 0, " + std::to_string(segmentFrames) +
           R"(], "transform": )" + transform + "}";
}

std::string videoAsset(const std::string& key, const std::string& name) {
    return R"({"key": ")" + key + R"(", "type": 1, "name": ")" + name + R"(", "size": )" + sizeJson() + "}";
}

// The segment full frame.
bool segmentTemplate(const std::string& dir, const std::string& file) {
    return writeTemplate(dir, videoLayer("video", segmentSeconds * recordingFps, R"({"a": [0, 0], "p": [0, 0]})"),
                         videoAsset("video", "video.mp4")) &&
           link(file.c_str(), (dir + "/assets/video.mp4").c_str()) == 0;
}

// Four quarter-size layers 10 s apart: of one asset, or of four hard links.
bool layersTemplate(const std::string& dir, const std::string& file, bool fourFiles) {
    std::string layers, assets;
    for (int i = 0; i < 4; ++i) {
        const std::string key = fourFiles ? "video" + std::to_string(i) : "video";
        char transform[96];
        snprintf(transform, sizeof transform, R"({"a": [0, 0], "p": [%d, %d], "s": [0.5, 0.5]})",
                 recordingWidth / 2 * (i % 2), recordingHeight / 2 * (i / 2));
        if (i) layers += ", ";
        layers += videoLayer(key, 10 * recordingFps * i, transform);
        if (fourFiles || i == 0) {
            if (!assets.empty()) assets += ", ";
            assets += videoAsset(key, key + ".mp4");
        }
    }
    if (!writeTemplate(dir, layers, assets)) return false;
    for (int i = 0; i < (fourFiles ? 4 : 1); ++i) {
        const std::string key = fourFiles ? "video" + std::to_string(i) : "video";
        if (link(file.c_str(), (dir + "/assets/" + key + ".mp4").c_str()) != 0) return false;
    }
    return true;
}

// The segment at 70 %, centred, with a drop shadow of size 20 or without.
bool shadowTemplate(const std::string& dir, const std::string& file, bool shadow) {
    char transform[96];
    snprintf(transform, sizeof transform, R"({"a": [%d, %d], "p": [%d, %d], "s": [0.7, 0.7]})", recordingWidth / 2,
             recordingHeight / 2, recordingWidth / 2, recordingHeight / 2);
    std::string layer = videoLayer("video", segmentSeconds * recordingFps, transform);
    if (shadow) {
        layer.pop_back();
        layer += R"(, "layerStyles": [{"name": "dropShadow/enabled", "data": [0, 0,0,0,0.75, 135, 20, 20]}]})";
    }
    return writeTemplate(dir, layer, videoAsset("video", "video.mp4")) &&
           link(file.c_str(), (dir + "/assets/video.mp4").c_str()) == 0;
}

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kTitle = "A static title";

// The title's font and data file in the template folder `dir`.
bool writeTitleFiles(const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/datas").c_str(), 0755);
    mkdir((dir + "/fonts").c_str(), 0755);
    std::error_code ec;
    std::filesystem::copy_file(kFont, dir + "/fonts/title.ttf", std::filesystem::copy_options::overwrite_existing, ec);
    return !ec && writeFile(dir + "/datas/title.json", std::string(R"({"text_property": {"default": ")") + kTitle +
                                                           R"(", "size": 96, "fill": "#FFFFFFFF"}})");
}

// The segment full frame, a half-transparent black bar across its lower part
// and a static 96 px white title on it. With `slot`, the video is a slot of
// the frame's size placed one to one, for a caller's file.
bool titledTemplate(const std::string& dir, const std::string& file, bool slot = false) {
    const int barTop = frameHeight() - 260;
    char bar[256], title[256];
    snprintf(bar, sizeof bar,
             R"({"uuid": "bar", "type": 1, "source": "bar", "range": [0, 0, %d], )"
             R"("transform": {"a": [0, 0], "p": [0, %d], "t": 0.5}})",
             segmentFrames, barTop);
    snprintf(title, sizeof title,
             R"({"uuid": "title", "type": 1, "source": "title", "range": [0, 0, %d], )"
             R"("transform": {"a": [0, 0], "p": [80, %d]}})",
             segmentFrames, barTop + 140);
    const std::string under =
        backdrop ? R"({"uuid": "backdrop", "type": 1, "source": "backdrop", "range": [0, 0, )" +
                       std::to_string(segmentFrames) + R"(], "transform": {"a": [0, 0], "p": [0, 0]}}, )"
                 : "";
    const std::string scale = slot ? "1" : std::to_string(fillPercent / 100.0);
    const std::string frameSize = "[" + std::to_string(frameWidth()) + ", " + std::to_string(frameHeight()) + "]";
    const std::string layers = under +
                               videoLayer("video", segmentSeconds * recordingFps,
                                          R"({"a": [0, 0], "p": [0, 0], "s": [)" + scale + ", " + scale + "]}") +
                               ", " + bar + ", " + title;
    const std::string video =
        slot ? R"({"key": "video", "type": 1, "name": "video.mp4", "size": )" + frameSize + R"(, "ui": {"type": 1}})"
             : videoAsset("video", "video.mp4");
    const std::string assets = video +
                               (backdrop ? R"(, {"key": "backdrop", "type": 4, "name": "#3050A0", "size": )" +
                                               sizeJson() + "}"
                                         : std::string()) +
                               R"(, {"key": "bar", "type": 4, "name": "#000000", "size": [)" +
                               std::to_string(frameWidth()) +
                               R"(, 200]}, {"key": "title", "type": 6, "text_anim": "title.json"})";
    return writeTitleFiles(dir) && writeTemplate(dir, layers, assets, frameSize) &&
           link(file.c_str(), (dir + "/assets/video.mp4").c_str()) == 0;
}

// A photo full frame under the static title, with a drop shadow or without.
bool titleTemplate(const std::string& dir, const std::string& photo, bool shadow) {
    char title[320];
    snprintf(title, sizeof title,
             R"({"uuid": "title", "type": 1, "source": "title", "range": [0, 0, %d], )"
             R"("transform": {"a": [0, 0], "p": [80, %d]}%s})",
             segmentFrames, recordingHeight - 120,
             shadow ? R"(, "layerStyles": [{"name": "dropShadow/enabled", "data": [0, 0,0,0,0.75, 135, 20, 20]}])"
                    : "");
    const std::string layers = R"({"uuid": "photo", "type": 1, "source": "photo", "range": [0, 0, )" +
                               std::to_string(segmentFrames) + R"(]}, )" + title;
    const std::string assets = R"({"key": "photo", "type": 1, "name": "photo.png", "size": )" + sizeJson() +
                               R"(}, {"key": "title", "type": 6, "text_anim": "title.json"})";
    return writeTitleFiles(dir) && writeTemplate(dir, layers, assets) &&
           link(photo.c_str(), (dir + "/assets/photo.png").c_str()) == 0;
}

// The engine through the render-process API on the template in `dir`, with
// the engine's own settings but for a count of pipelines (0: its choice).
Sample apiRun(const std::string& dir, int pipelines) {
    return inChild<Sample>([&]() {
        Sample s;
        const std::string output = dir + "/out.mp4";
        const double cpu0 = treeCpuSeconds();
        const double start = steadySeconds();
        unsigned long handle = 0;
        if (ve_create_render_process(&handle, dir.c_str(), output.c_str(), 0) != 0) return s;
        if (pipelines > 0) ve_render_process_set_drawing_pipelines(&handle, pipelines);
        s.ok = ve_render_process_start(&handle, nullptr) == 0 && ve_render_process_error(&handle) == 0 ? 1 : 0;
        ve_render_process_release(&handle);
        s.wall = steadySeconds() - start;
        s.cpu = treeCpuSeconds() - cpu0;
        s.pipelines = pipelines;
        unlink(output.c_str());
        return s;
    });
}

// The engine on the template in `dir`; drawn only unless `encode`; every
// frame drawn when `drawn`; `replaced` the caller's replaceable JSON.
Sample engineRun(const std::string& dir, bool encode, long long cacheBytes, int scale, int pipelines,
                 bool drawn = false, const std::string& replaced = std::string()) {
    if (throughApi && encode && cacheBytes == 0 && scale == 100 && !drawn) return apiRun(dir, pipelines);
    return inChild<Sample>([&]() {
        Sample s;
        const std::string output = dir + (movOutput ? "/out.mov" : "/out.mp4");
        if (callerLoaded) Driver::PreloadSystemLibraries();
        VideoSourceProvider::countSeeksOfForks();
        const long long seeks0 = VideoSourceProvider::seeksMade();
        const double cpu0 = treeCpuSeconds();
        const double start = steadySeconds();
        RenderTask task(dir.c_str(), output.c_str(), nullptr);
        task.setUseHardwareEncoder(false);
        if (!encode) task.setEnableOutputFile(false);
        if (titled) task.setFontDir(dir + "/fonts");
        if (pipelines > 0) task.setDrawingPipelines(pipelines);
        if (pipelineMemoryMiB > 0) task.setPipelineMemoryBudget((long long)pipelineMemoryMiB << 20);
        if (cacheBytes > 0) task.enableSourceManager(cacheBytes);
        if (scale != 100) task.setOutputRatio(scale);
        if (drawn) task.renderConfig()->getSettings()->setStraightFootage(false);
        if (!replaced.empty() && !task.setReplaceableConfigJson(replaced, false)) return s;
        const bool ok = task.start();
        s.wall = steadySeconds() - start;
        s.cpu = treeCpuSeconds() - cpu0;
        s.processesKiB = long(task.drawingProcessesPeakBytes() / 1024);
        s.seeks = VideoSourceProvider::seeksMade() - seeks0;
        s.pipelines = task.drawingPipelinesUsed();
        s.straight = task.framesNotDrawn();
        s.ok = ok || !encode ? 1 : 0;
        unlink(output.c_str());
        return s;
    });
}

// ffmpeg cutting the segment out of `file` and encoding it with the engine's preset.
Sample ffmpegRun(const std::string& file, const std::string& dir) {
    return inChild<Sample>([&]() {
        Sample s;
        const std::string output = dir + "/ffmpeg.mp4";
        const double cpu0 = treeCpuSeconds();
        const double start = steadySeconds();
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(segmentSeconds), "-t",
                                      std::to_string(segmentFrames / recordingFps), "-i", file, "-an", "-c:v",
                                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", output};
        if (throughApi) args.insert(args.end() - 3, {"-tune", "zerolatency"});
        if (titled) {
            const int barTop = frameHeight() - 260;
            const std::string scale = fillPercent == 100 ? std::string()
                                                         : "scale=" + std::to_string(frameWidth()) + ":" +
                                                               std::to_string(frameHeight()) + ",";
            args.insert(args.end() - 7,
                        {"-vf", scale + "drawbox=x=0:y=" + std::to_string(barTop) + ":w=iw:h=200:color=black@0.5:t=fill," +
                                    "drawtext=fontfile=" + kFont + ":text='" + kTitle +
                                    "':fontsize=96:fontcolor=white:x=80:y=" + std::to_string(barTop + 140)});
        }
        s.ok = MediaUtils::runProgram(args) == 0 ? 1 : 0;
        s.wall = steadySeconds() - start;
        s.cpu = treeCpuSeconds() - cpu0;
        unlink(output.c_str());
        return s;
    });
}

struct Row {
    explicit Row(const char* name) : label(name) {}
    const char* label;
    std::vector<double> wall, cpu, rss, seeks, pipelines, straight;
    void add(const Sample& s) {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
        seeks.push_back(double(s.seeks));
        pipelines.push_back(double(s.pipelines));
        straight.push_back(double(s.straight));
        rss.push_back(double(s.rssKiB + s.processesKiB) / 1024.0);
    }
    void print(double referenceCpu) const {
        const double c = medianOf(cpu);
        printf("  %-28s wall %7.2f s  CPU %7.2f s  %6.1f CPU-ms/frame  peak RSS %6.0f MiB  CPU %.2fx  seeks %.0f  "
               "pipelines %.0f  not drawn %.0f\n",
               label, medianOf(wall), c, 1000.0 * c / segmentFrames, medianOf(rss),
               referenceCpu > 0 ? c / referenceCpu : 0.0, medianOf(seeks), medianOf(pipelines), medianOf(straight));
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string file, mode = "segment", source = "plain";
    int rounds = 3, budgetMiB = 256, scale = 100, pipelines = 0, only = -1;
    std::string record = "1920x1080@30";
    bool drawnRow = false, cachedRow = false, replacedRow = false;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!strcmp(argv[i], "--file") && more) file = argv[++i];
        else if (!strcmp(argv[i], "--mode") && more) mode = argv[++i];
        else if (!strcmp(argv[i], "--rounds") && more) rounds = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--budget") && more) budgetMiB = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--scale") && more) scale = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--pipelines") && more) pipelines = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--pipeline-memory") && more) pipelineMemoryMiB = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--from") && more) segmentSeconds = std::max(0, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--only") && more) only = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--caller-loaded")) callerLoaded = true;
        else if (!strcmp(argv[i], "--encode")) encodeCache = true;
        else if (!strcmp(argv[i], "--api")) throughApi = true;
        else if (!strcmp(argv[i], "--backdrop")) backdrop = true;
        else if (!strcmp(argv[i], "--drawn")) drawnRow = true;
        else if (!strcmp(argv[i], "--cached")) cachedRow = true;
        else if (!strcmp(argv[i], "--replaced")) replacedRow = true;
        else if (!strcmp(argv[i], "--mov")) movOutput = true;
        else if (!strcmp(argv[i], "--source") && more) source = argv[++i];
        else if (!strcmp(argv[i], "--fill") && more) fillPercent = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--record") && more) record = argv[++i];
        else {
            fprintf(stderr, "usage: %s [--mode segment|layers|shadow|cache|rotated|titled|title] [--file PATH] [--rounds R] [--budget MiB] "
                            "[--scale PERCENT] [--pipelines N] [--encode] [--pipeline-memory MiB] [--from S] [--only K] "
                            "[--caller-loaded] [--api] [--source plain|bt709|full|nopasp|10bit|422|444] [--backdrop] "
                            "[--drawn] [--mov] [--fill PERCENT] [--record WxH@FPS] [--cached] [--replaced]\n", argv[0]);
            return 2;
        }
    }
    if (fillPercent != 100 && mode != "titled") {
        fprintf(stderr, "--fill is for the titled mode\n");
        return 2;
    }
    setLoggerLevel(5);
    char pattern[] = "/tmp/footage-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string root = pattern;
    if (file.empty()) {
        file = root + "/recording.mp4";
        const size_t at = record.find('@');
        const std::string length = std::to_string(mode == "layers" ? 60 : segmentSeconds + 5);
        std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=size=" + record.substr(0, at) +
                                          ":rate=" + (at == std::string::npos ? "30" : record.substr(at + 1)),
                                      "-t", length, "-c:v", "libx264",
                                      "-preset", "veryfast", "-pix_fmt", "yuv420p"};
        const std::vector<std::string> kind =
            source == "bt709"    ? std::vector<std::string>{"-vf", "scale=out_color_matrix=bt709", "-colorspace",
                                                            "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"}
            : source == "full"   ? std::vector<std::string>{"-vf", "scale=out_range=full", "-color_range", "pc"}
            : source == "nopasp" ? std::vector<std::string>{"-vf", "setsar=0"}
            : source == "10bit"  ? std::vector<std::string>{"-vf", "scale=out_color_matrix=bt709", "-pix_fmt",
                                                            "yuv420p10le", "-colorspace", "bt709", "-color_primaries",
                                                            "bt709", "-color_trc", "bt709"}
            : source == "422"    ? std::vector<std::string>{"-pix_fmt", "yuv422p"}
            : source == "444"    ? std::vector<std::string>{"-pix_fmt", "yuv444p"}
                                 : std::vector<std::string>{};
        if (source != "plain" && kind.empty()) {
            fprintf(stderr, "unknown source %s\n", source.c_str());
            return 2;
        }
        args.insert(args.end(), kind.begin(), kind.end());
        args.push_back(file);
        if (MediaUtils::runProgram(args) != 0) {
            fprintf(stderr, "could not make the recording with ffmpeg\n");
            return 1;
        }
    }
    // The phone recording: the upright picture stored turned a quarter to
    // the left, with a display matrix that turns it back.
    std::string turned;
    if (mode == "rotated") {
        // The tag becomes a display matrix in a stream copy.
        turned = root + "/turned.mp4";
        const std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-i", file, "-t", std::to_string(segmentSeconds + 5), "-vf", "transpose=2",
                                            "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                            root + "/stored.mp4"};
        const std::vector<std::string> tag{"ffmpeg", "-v", "error", "-y", "-i", root + "/stored.mp4", "-c", "copy",
                                           "-metadata:s:v:0", "rotate=90", turned};
        if (MediaUtils::runProgram(args) != 0 || MediaUtils::runProgram(tag) != 0) {
            fprintf(stderr, "could not turn the recording with ffmpeg\n");
            return 1;
        }
    }
    {
        VideoSourceProvider probe(turned.empty() ? file : turned, nullptr);
        const VideoSourceMetadata* md = probe.isValid() ? probe.getMetadata() : nullptr;
        if (!md || md->mWidth <= 0 || md->mHeight <= 0 || !(md->mFps > 0.0)) {
            fprintf(stderr, "could not read %s\n", file.c_str());
            return 1;
        }
        const bool quarter = std::lround(md->mRotation) % 180 == 90;
        recordingWidth = quarter ? md->mHeight : md->mWidth;
        recordingHeight = quarter ? md->mWidth : md->mHeight;
        recordingFps = int(std::lround(md->mFps));
        segmentFrames = 4 * recordingFps;
    }
    bool written = true;
    std::vector<Row> rows;
    std::vector<std::function<Sample()>> runs;
    if (mode == "segment") {
        written = segmentTemplate(root + "/segment", file);
        rows = {Row("ffmpeg -ss -t, libx264"), Row("engine, libx264 writer")};
        runs = {[&]() { return ffmpegRun(file, root); },
                [&]() { return engineRun(root + "/segment", true, 0, 100, pipelines); }};
        // The engine's own choice of pipelines against one (and two and three).
        if (pipelines == 0) {
            rows.emplace_back("engine, one pipeline");
            runs.push_back([&]() { return engineRun(root + "/segment", true, 0, 100, 1); });
        }
        if (pipelines == 0 && throughApi) {
            rows[1].label = "engine's settings (API)";
            rows.emplace_back("engine, two pipelines");
            runs.push_back([&]() { return engineRun(root + "/segment", true, 0, 100, 2); });
            rows.emplace_back("engine, three pipelines");
            runs.push_back([&]() { return engineRun(root + "/segment", true, 0, 100, 3); });
        }
    } else if (mode == "layers") {
        written = layersTemplate(root + "/four-files", file, true) && layersTemplate(root + "/one-file", file, false);
        rows = {Row("four layers of four files"), Row("four layers of one file")};
        runs = {[&]() { return engineRun(root + "/four-files", false, 0, 100, pipelines); },
                [&]() { return engineRun(root + "/one-file", false, 0, 100, pipelines); }};
    } else if (mode == "shadow") {
        written = shadowTemplate(root + "/plain", file, false) && shadowTemplate(root + "/shadow", file, true);
        rows = {Row(throughApi ? "at 70 %, engine's settings" : "at 70 %, libx264 writer"),
                Row("the same with a drop shadow")};
        runs = {[&]() { return engineRun(root + "/plain", true, 0, 100, pipelines); },
                [&]() { return engineRun(root + "/shadow", true, 0, 100, pipelines); }};
    } else if (mode == "cache") {
        written = segmentTemplate(root + "/segment", file);
        rows = {Row("no source cache"), Row("source cache")};
        const long long bytes = (long long)budgetMiB * 1048576;
        runs = {[&]() { return engineRun(root + "/segment", encodeCache, 0, scale, pipelines); },
                [&]() { return engineRun(root + "/segment", encodeCache, bytes, scale, pipelines); }};
    } else if (mode == "rotated") {
        written = segmentTemplate(root + "/upright", file) && segmentTemplate(root + "/turned", turned);
        rows = {Row("stored upright"), Row("display matrix -90")};
        runs = {[&]() { return engineRun(root + "/upright", true, 0, 100, pipelines); },
                [&]() { return engineRun(root + "/turned", true, 0, 100, pipelines); }};
    } else if (mode == "title") {
        titled = true;  // the title's font
        const std::string photo = root + "/photo.png";
        const std::vector<std::string> make{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc2=size=" + std::to_string(recordingWidth) + "x" +
                                                std::to_string(recordingHeight) + ":rate=1",
                                            "-frames:v", "1", photo};
        written = MediaUtils::runProgram(make) == 0 && titleTemplate(root + "/plain", photo, false) &&
                  titleTemplate(root + "/shadow", photo, true);
        rows = {Row("photo and title"), Row("the title with a drop shadow")};
        runs = {[&]() { return engineRun(root + "/plain", true, 0, 100, pipelines); },
                [&]() { return engineRun(root + "/shadow", true, 0, 100, pipelines); }};
    } else if (mode == "titled") {
        titled = true;
        written = titledTemplate(root + "/titled", file);
        rows = {Row(fillPercent != 100 ? "ffmpeg scale+drawbox+drawtext" : "ffmpeg drawbox + drawtext"),
                Row(movOutput ? "engine, MOV with alpha" : "engine, libx264 writer")};
        runs = {[&]() { return ffmpegRun(file, root); },
                [&]() { return engineRun(root + "/titled", true, 0, 100, pipelines); }};
        if (drawnRow) {
            rows.emplace_back("the same, every frame drawn");
            runs.push_back([&]() { return engineRun(root + "/titled", true, 0, 100, pipelines, true); });
        }
        if (cachedRow) {
            rows.emplace_back("the same, with the source cache (--budget)");
            runs.push_back([&]() {
                return engineRun(root + "/titled", true, (long long)budgetMiB * 1048576, 100, pipelines);
            });
        }
        if (replacedRow) {
            written = written && titledTemplate(root + "/slot", file, true);
            rows.emplace_back("the same, a caller's video (cover)");
            runs.push_back([&]() {
                return engineRun(root + "/slot", true, 0, 100, pipelines, false,
                                 R"([{"main_file": ")" + file + R"(", "attr": {"adapt_type": 1}}])");
            });
        }
    } else {
        fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    if (!written) {
        fprintf(stderr, "could not write the templates under %s\n", root.c_str());
        return 1;
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    printf("%s: %s (%s%s), %d frames, %d rounds (runs alternate)%s; load average %.1f\n", mode.c_str(),
           file.c_str(), source.c_str(), backdrop ? ", backdrop" : "", segmentFrames, rounds,
           callerLoaded ? ", GL libraries loaded before each engine run" : "", load[0]);
    // Each round's CPU by row (0 where the run failed or did not run). A job's
    // CPU depends on the job run before it: odd rounds run the rows after the
    // first backwards, so each engine row follows the first as often as the
    // others do.
    std::vector<std::vector<double>> roundCpu(runs.size(), std::vector<double>(size_t(std::max(rounds, 0)), 0.0));
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < runs.size(); ++i) {
            const size_t k = r % 2 && i > 0 ? runs.size() - i : i;
            if (only >= 0 && int(k) != only) continue;
            const Sample s = runs[k]();
            if (!s.ok) fprintf(stderr, "round %d: %s failed\n", r, rows[k].label);
            else rows[k].add(s), roundCpu[k][size_t(r)] = s.cpu;
        }
    getloadavg(load, 3);
    printf("medians (CPU against the first row); load average at the end %.1f:\n", load[0]);
    const double reference = medianOf(rows[0].cpu);
    for (const Row& row : rows)
        if (!row.cpu.empty()) row.print(reference);
    if (mode == "segment" && rows.size() >= 3 && medianOf(rows[1].cpu) > 0.0 && medianOf(rows[2].cpu) > 0.0 && medianOf(rows[2].wall) > 0.0)
        printf("engine's choice against one pipeline: CPU %.2fx, wall %.2fx\n",
               medianOf(rows[1].cpu) / medianOf(rows[2].cpu), medianOf(rows[1].wall) / medianOf(rows[2].wall));
    if (cachedRow && medianOf(rows[1].cpu) > 0.0 && medianOf(rows[1].wall) > 0.0)
        printf("with the source cache against without: CPU %.2fx, wall %.2fx\n",
               medianOf(rows.back().cpu) / medianOf(rows[1].cpu), medianOf(rows.back().wall) / medianOf(rows[1].wall));
    if (drawnRow && rows.size() >= 3 && medianOf(rows[2].cpu) > 0.0 && medianOf(rows[2].wall) > 0.0)
        printf("engine's own choice against every frame drawn: CPU %.2fx, wall %.2fx\n",
               medianOf(rows[1].cpu) / medianOf(rows[2].cpu), medianOf(rows[1].wall) / medianOf(rows[2].wall));
    if (replacedRow && runs.size() >= 2) {
        // Same-round pairs: the two jobs under the same load.
        std::vector<double> ratios;
        for (int r = 0; r < rounds; ++r) {
            const double own = roundCpu[1][size_t(r)], replaced = roundCpu.back()[size_t(r)];
            if (own > 0.0 && replaced > 0.0) ratios.push_back(replaced / own);
        }
        if (!ratios.empty()) {
            double sum = 0.0;
            int cheaper = 0;
            for (double ratio : ratios) sum += ratio, cheaper += ratio <= 1.0 ? 1 : 0;
            printf("a caller's video against the template's own, round by round: CPU median %.3fx, mean %.3fx, "
                   "at most the own in %d of %zu rounds\n",
                   medianOf(ratios), sum / double(ratios.size()), cheaper, ratios.size());
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
