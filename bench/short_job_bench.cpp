// The fixed cost of a short job: a 3 s, 640x360, 25 fps template of a
// full-frame picture and a title, rendered through the native API (a forked
// render child) with the libx264 writer, against the `ffmpeg` program drawing
// the same picture and title (drawtext) into H.264 in one command. Rounds
// alternate, in one run:
//   (a) ffmpeg alone;
//   (b) the engine (its video joined into the output in its own process);
//   (c) the engine followed by the `ffmpeg` program's stream copy of its
//       output, as the mux cost before it was joined in the process;
//   (d) the engine with one, two and three drawing pipelines, against (b),
//       the engine's own choice (or the count given with --pipelines);
//   (e) with --caller-jobs N (N > 1): the engine's N-th render from one
//       caller, what every render costs a long-lived caller;
//   (f) the engine on the same template with music of the job's length
//       (`music.aac`, a sine made with ffmpeg), against (b): its mix is
//       copied into the output in the render's process;
//   (g) the steps of a child's fixed start, each alone in a fresh child of
//       this process (which has the engine loaded, as a caller has): the GL
//       driver's libraries loaded, then EGL and llvmpipe brought up (a
//       640x360 context made current), with the libraries each maps;
//   (h) the engine with Mesa's shader cache in a fresh empty folder each
//       round (cold: every shader compiled) and in a folder one render has
//       filled (warm), against (b).
// --music-seconds S makes the music S seconds long (default: the job's
// length; longer music is cut where the job ends). --sound FILE checks the
// music row's sound: the output of its first round decoded to 16-bit PCM is
// written to FILE when there is none, else compared with it sample by sample
// (the largest difference in levels is printed), so two builds can be
// compared.
// --still leaves the title out: a still-picture job, against ffmpeg encoding
// the picture alone. --hardware renders with the engine's default writer (the
// hardware writer, or its software stand-in), as a caller that sets nothing.
// Each in a fresh child process; wall seconds and CPU seconds of the whole
// process tree (render child and programs included, from RUSAGE_CHILDREN),
// and CPU ms per frame. Medians and the ratios to ffmpeg close the output.
//
//   short_job_bench [--rounds R] [--seconds S] [--hardware] [--still] [--pipelines N]
//                   [--only KEY[,KEY...]] (keys: ffmpeg engine copy one two three caller
//                                          music libraries egl cold warm)
//                   [--caller-jobs N] [--music-seconds S] [--sound FILE]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "BenchChild.h"
#include "gl/Driver.h"
#include "gl/GLContext.h"
#include "log/corelog.h"
#include "media/MediaUtils.h"
#include "tasks/RenderProcessApi.h"

using namespace Quorvane::Core;

namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Sample : TimedRun {
    int libraries = 0;  // shared libraries the step mapped
};

// Shared libraries this process has mapped.
int mappedLibraries() {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> seen;
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (path.find(".so") == std::string::npos) continue;
        if (std::find(seen.begin(), seen.end(), path) == seen.end()) seen.push_back(path);
    }
    return int(seen.size());
}

// One step of a child's start alone: the GL driver's libraries, and with
// `context` EGL and llvmpipe brought up as well.
Sample startStep(bool context) {
    return inChild<Sample>([&]() {
        Sample s;
        const int before = mappedLibraries();
        const double cpu0 = treeCpuSeconds();
        const double start = steadySeconds();
        Driver::PreloadSystemLibraries();
        s.ok = 1;
        if (context) {
            GLContext* gl = GLContextGet(640, 360, nullptr);
            s.ok = gl && GLContextMakeCurrent(gl) ? 1 : 0;
            if (gl) GLContextDoneUse(gl);
        }
        s.wall = steadySeconds() - start;
        s.cpu = treeCpuSeconds() - cpu0;
        s.libraries = mappedLibraries() - before;
        return s;
    });
}

bool still = false;  // set by --still

bool writeTemplate(const std::string& dir, int frames) {
    mkdir((dir + "/assets").c_str(), 0755);
    mkdir((dir + "/datas").c_str(), 0755);
    mkdir((dir + "/fonts").c_str(), 0755);
    const std::vector<std::string> picture{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc2=size=640x360:rate=1", "-frames:v", "1",
                                           dir + "/assets/picture.png"};
    if (MediaUtils::runProgram(picture) != 0) return false;
    std::filesystem::copy_file(kFont, dir + "/fonts/title.ttf", std::filesystem::copy_options::overwrite_existing);
    const std::string n = std::to_string(frames);
    return writeFile(dir + "/datas/title.json",
                     R"({"text_property": {"default": "A short title", "size": 48, "fill": "#FFFFFFFF"}})") &&
           writeFile(dir + "/config.json", R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [640, 360], "duration": )" + n + R"(, "fps": 25, "bg": "#000000",
    "layers": [{"uuid": "picture", "type": 1, "source": "picture", "range": [0, 0, )" + n + R"(]})" +
                                          (still ? std::string() : R"(,
               {"uuid": "title", "type": 1, "source": "title", "range": [0, 0, )" + n + R"(],
                "transform": {"a": [0, 0], "p": [40, 200]}})") + R"(]}],
  "assets": [{"key": "picture", "type": 1, "name": "picture.png", "size": [640, 360]},
             {"key": "title", "type": 6, "text_anim": "title.json"}]})");
}

Sample ffmpegAlone(const std::string& dir, double seconds) {
    return inChild<Sample>([&]() {
        Sample s;
        const double cpu0 = treeCpuSeconds();
        const double start = steadySeconds();
        const std::string title =
            still ? std::string() : std::string("drawtext=fontfile=") + kFont + ":text='A short title':fontsize=48:fontcolor=white:x=40:y=200,";
        const std::vector<std::string> args{
            "ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", "25", "-i", dir + "/assets/picture.png",
            "-vf", title + "format=yuv420p",
            "-t", std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", dir + "/ffmpeg.mp4"};
        s.ok = MediaUtils::runProgram(args) == 0 ? 1 : 0;
        s.wall = steadySeconds() - start;
        s.cpu = treeCpuSeconds() - cpu0;
        return s;
    });
}

// One render through the native API, in the calling process.
bool renderOnce(const std::string& dir, bool hardware, int pipelines) {
    const std::string out = dir + "/engine.mp4";
    unsigned long handle = 0;
    if (ve_create_render_process(&handle, dir.c_str(), out.c_str(), 0) != 0) return false;
    ve_render_process_set_use_hardware_encoder(&handle, hardware);
    ve_render_process_set_font_dir(&handle, dir + "/fonts");
    if (pipelines > 0) ve_render_process_set_drawing_pipelines(&handle, pipelines);
    const bool ok = ve_render_process_start(&handle, nullptr) == 0 && ve_render_process_error(&handle) == 0;
    ve_render_process_release(&handle);
    return ok;
}

// `jobs` renders one after another from one caller; the figures are those of
// the last one, whose caller has done all it does once.
Sample engineInLongLivedCaller(const std::string& dir, bool hardware, int pipelines, int jobs) {
    return inChild<Sample>([&]() {
        Sample s;
        for (int i = 0; i < jobs; ++i) {
            const double cpu0 = treeCpuSeconds();
            const double start = steadySeconds();
            s.ok = renderOnce(dir, hardware, pipelines) ? 1 : 0;
            s.wall = steadySeconds() - start;
            s.cpu = treeCpuSeconds() - cpu0;
            if (!s.ok) break;
        }
        return s;
    });
}

Sample engine(const std::string& dir, bool hardware, bool programCopy, int pipelines,
              const std::string& shaderCache = "") {
    return inChild<Sample>([&]() {
        if (!shaderCache.empty()) setenv("MESA_SHADER_CACHE_DIR", shaderCache.c_str(), 1);
        Sample s;
        const double cpu0 = treeCpuSeconds();
        const double start = steadySeconds();
        const std::string out = dir + "/engine.mp4";
        s.ok = renderOnce(dir, hardware, pipelines) ? 1 : 0;
        if (s.ok && programCopy) {
            const std::vector<std::string> copy{"ffmpeg", "-v", "error", "-y", "-i", out, "-vcodec", "copy",
                                                "-metadata", "artist=RA zidavu", "-movflags", "faststart",
                                                dir + "/copied.mp4"};
            s.ok = MediaUtils::runProgram(copy) == 0 ? 1 : 0;
        }
        s.wall = steadySeconds() - start;
        s.cpu = treeCpuSeconds() - cpu0;
        return s;
    });
}

// The sound of `video` decoded to 16-bit stereo PCM at 44.1 kHz; empty when
// it could not be decoded.
std::vector<int16_t> decodedSound(const std::string& video, const std::string& scratch) {
    const std::vector<std::string> decode{"ffmpeg", "-v", "error", "-y", "-i", video, "-map", "0:a:0",
                                          "-f", "s16le", "-ac", "2", "-ar", "44100", scratch};
    std::vector<int16_t> samples;
    if (MediaUtils::runProgram(decode) != 0) return samples;
    std::ifstream in(scratch, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    samples.resize(bytes.size() / sizeof(int16_t));
    memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int16_t));
    return samples;
}

// What ffprobe says of the streams, their lengths and the tags of `video`.
std::string probedStreams(const std::string& video) {
    const std::string command =
        "ffprobe -v error -show_entries "
        "stream=index,codec_name,profile,sample_rate,channels,start_time,duration_ts,duration,nb_frames:"
        "format=nb_streams,duration:format_tags:stream_tags -of compact '" + video + "'";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof(line), pipe)) text += line;
        pclose(pipe);
    }
    return text;
}

// Writes the music row's sound to `reference` (and ffprobe's view of the
// output to `reference`.probe) when there is none, else compares them;
// false when the sound could not be had.
bool checkSound(const std::string& video, const std::string& scratch, const std::string& reference) {
    const std::vector<int16_t> now = decodedSound(video, scratch);
    if (now.empty()) return false;
    const std::string probed = probedStreams(video);
    std::ifstream kept(reference, std::ios::binary);
    if (!kept) {
        printf("sound: %zu samples written to %s as the reference\n", now.size() / 2, reference.c_str());
        return writeFile(reference + ".probe", probed) &&
               writeFile(reference, std::string(reinterpret_cast<const char*>(now.data()), now.size() * 2));
    }
    std::ifstream keptProbe(reference + ".probe");
    const std::string probedBefore((std::istreambuf_iterator<char>(keptProbe)), std::istreambuf_iterator<char>());
    if (probed == probedBefore) {
        printf("streams, durations and tags as in the reference\n");
    } else {
        printf("streams, durations or tags differ; now:\n%sreference:\n%s", probed.c_str(), probedBefore.c_str());
    }
    const std::string bytes((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    std::vector<int16_t> before(bytes.size() / sizeof(int16_t));
    memcpy(before.data(), bytes.data(), before.size() * sizeof(int16_t));
    int largest = 0;
    size_t differing = 0;
    for (size_t i = 0; i < std::min(now.size(), before.size()); ++i) {
        const int d = std::abs(int(now[i]) - int(before[i]));
        largest = std::max(largest, d);
        if (d) ++differing;
    }
    printf("sound against %s: %zu and %zu samples, %zu differ, largest difference %d levels\n", reference.c_str(),
           now.size() / 2, before.size() / 2, differing, largest);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    double seconds = 3.0;
    bool hardware = false;
    std::string only;
    int callerJobs = 1;
    int pipelines = 0;
    double musicSeconds = 0.0;
    std::string soundReference;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = atof(argv[++i]);
        else if (!strcmp(argv[i], "--hardware")) hardware = true;
        else if (!strcmp(argv[i], "--still")) still = true;
        else if (!strcmp(argv[i], "--pipelines") && i + 1 < argc) pipelines = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--music-seconds") && i + 1 < argc) musicSeconds = atof(argv[++i]);
        else if (!strcmp(argv[i], "--sound") && i + 1 < argc) soundReference = argv[++i];
        else if (!strcmp(argv[i], "--only") && i + 1 < argc) {
            only = argv[++i];
        } else if (!strcmp(argv[i], "--caller-jobs") && i + 1 < argc) {
            callerJobs = std::max(1, atoi(argv[++i]));
        }
    }
    // The rows --only names (all when empty).
    std::vector<std::string> onlyKeys;
    for (size_t from = 0; !only.empty() && from <= only.size();) {
        const size_t comma = std::min(only.find(',', from), only.size());
        onlyKeys.push_back(only.substr(from, comma - from));
        from = comma + 1;
    }
    const std::vector<std::string> keys{"ffmpeg", "engine", "copy",      "one", "two",  "three",
                                        "caller", "music",  "libraries", "egl", "cold", "warm"};
    for (const std::string& key : onlyKeys)
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            fprintf(stderr, "--only takes a comma-separated list of: ffmpeg, engine, copy, one, two, three, caller, "
                            "music, libraries, egl, cold, warm\n");
            return 2;
        }
    auto wanted = [&](const std::string& key) {
        return onlyKeys.empty() || std::find(onlyKeys.begin(), onlyKeys.end(), key) != onlyKeys.end();
    };
    setLoggerLevel(6);
    const int frames = int(seconds * 25);
    char dirTemplate[] = "/tmp/qv_shortjob_XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir || !writeTemplate(dir, frames)) {
        fprintf(stderr, "cannot write the template (is ffmpeg on the PATH?)\n");
        return 1;
    }
    // The same template with music of the job's length.
    const std::string musicDir = std::string(dir) + "/music";
    mkdir(musicDir.c_str(), 0755);
    const std::vector<std::string> music{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=44100:duration=" +
                                             std::to_string(musicSeconds > 0.0 ? musicSeconds : seconds),
                                         "-ac", "2", "-c:a", "aac", musicDir + "/music.aac"};
    if (!writeTemplate(musicDir, frames) || MediaUtils::runProgram(music) != 0) {
        fprintf(stderr, "cannot write the template with music\n");
        return 1;
    }
    double loadAvg[3] = {0, 0, 0};
    getloadavg(loadAvg, 3);
    printf("%d frames at 640x360, %s, %s writer, music of %.1f s; load average at start %.1f\n", frames,
           still ? "still picture" : "picture and title", hardware ? "hardware (stand-in)" : "libx264",
           musicSeconds > 0.0 ? musicSeconds : seconds, loadAvg[0]);
    printf("%6s %-26s %8s %8s %12s\n", "round", "job", "wall s", "CPU s", "CPU ms/frame");
    const std::string callerName = "engine, " + std::to_string(callerJobs) + ". job of a caller";
    // A shader cache one render has filled, and fresh ones for the cold rounds.
    const std::string warmCache = std::string(dir) + "/warm-cache";
    mkdir(warmCache.c_str(), 0700);
    int coldRounds = 0;
    if (wanted("warm") && !engine(dir, hardware, false, pipelines, warmCache).ok) {
        fprintf(stderr, "cannot fill the shader cache\n");
        return 1;
    }
    // The rows of a round, in order; --only names one by its key.
    struct Row {
        const char* key;
        std::string name;
        std::function<Sample()> run;
    };
    std::vector<Row> rows{
        {"ffmpeg", "ffmpeg alone", [&]() { return ffmpegAlone(dir, seconds); }},
        {"engine", "engine", [&]() { return engine(dir, hardware, false, pipelines); }},
        {"copy", "engine + program copy", [&]() { return engine(dir, hardware, true, pipelines); }},
        {"one", "engine, one pipeline", [&]() { return engine(dir, hardware, false, 1); }},
        {"two", "engine, two pipelines", [&]() { return engine(dir, hardware, false, 2); }},
        {"three", "engine, three pipelines", [&]() { return engine(dir, hardware, false, 3); }},
        {"music", "engine, with music", [&]() { return engine(musicDir, hardware, false, pipelines); }},
        {"libraries", "start: GL libraries", [&]() { return startStep(false); }},
        {"egl", "start: + EGL, llvmpipe", [&]() { return startStep(true); }},
        {"cold", "engine, cold shader cache",
         [&]() {
             const std::string cache = std::string(dir) + "/cold-" + std::to_string(++coldRounds);
             mkdir(cache.c_str(), 0700);
             return engine(dir, hardware, false, pipelines, cache);
         }},
        {"warm", "engine, warm shader cache",
         [&]() { return engine(dir, hardware, false, pipelines, warmCache); }},
    };
    if (callerJobs > 1)
        rows.push_back({"caller", callerName,
                        [&]() { return engineInLongLivedCaller(dir, hardware, pipelines, callerJobs); }});
    const size_t kinds = rows.size();
    std::vector<std::vector<double>> wall(kinds), cpu(kinds);
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < kinds; ++k) {
            if (!wanted(rows[k].key)) continue;
            const Sample s = rows[k].run();
            if (!s.ok) {
                fprintf(stderr, "%s failed (template in %s)\n", rows[k].name.c_str(), dir);
                return 1;
            }
            if (r == 0 && !soundReference.empty() && std::string(rows[k].key) == "music" &&
                !checkSound(musicDir + "/engine.mp4", std::string(dir) + "/sound.pcm", soundReference)) {
                fprintf(stderr, "the music row's sound could not be decoded\n");
                return 1;
            }
            wall[k].push_back(s.wall);
            cpu[k].push_back(s.cpu);
            if (s.libraries > 0) {
                printf("%6d %-26s %8.2f %8.2f %12s %d libraries\n", r, rows[k].name.c_str(), s.wall, s.cpu, "-",
                       s.libraries);
            } else {
                printf("%6d %-26s %8.2f %8.2f %12.1f\n", r, rows[k].name.c_str(), s.wall, s.cpu,
                       s.cpu * 1000.0 / frames);
            }
            fflush(stdout);
        }
    }
    for (size_t k = 0; k < kinds; ++k)
        if (!wall[k].empty())
            printf("median %-26s %.2f s wall, %.2f CPU-s, %.1f CPU-ms/frame\n", rows[k].name.c_str(),
                   medianOf(wall[k]), medianOf(cpu[k]), medianOf(cpu[k]) * 1000.0 / frames);
    if (!cpu[0].empty() && medianOf(cpu[0]) > 0.0)
        for (size_t k = 1; k < kinds; ++k)
            if (!cpu[k].empty())
                printf("CPU over ffmpeg alone: %s %.2fx\n", rows[k].name.c_str(), medianOf(cpu[k]) / medianOf(cpu[0]));
    if (!cpu[1].empty() && !cpu[6].empty() && medianOf(cpu[1]) > 0.0)
        printf("with music against without: CPU %.2fx\n", medianOf(cpu[6]) / medianOf(cpu[1]));
    for (size_t k = 9; k <= 10; ++k)
        if (!cpu[1].empty() && !cpu[k].empty() && medianOf(cpu[1]) > 0.0)
            printf("%s against engine: CPU %.2fx\n", rows[k].name.c_str(), medianOf(cpu[k]) / medianOf(cpu[1]));
    // The engine's choice of pipelines against each count.
    for (size_t k = 3; k <= 5; ++k)
        if (!cpu[1].empty() && !cpu[k].empty() && medianOf(cpu[k]) > 0.0 && medianOf(wall[k]) > 0.0)
            printf("engine's choice against %s: CPU %.2fx, wall %.2fx\n", rows[k].name.c_str() + 8,
                   medianOf(cpu[1]) / medianOf(cpu[k]), medianOf(wall[1]) / medianOf(wall[k]));
    getloadavg(loadAvg, 3);
    printf("load average at end %.1f\n", loadAvg[0]);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
