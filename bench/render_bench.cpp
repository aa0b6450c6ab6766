// End-to-end render speed: a 1920x1080, 25 fps, 10 s template (full-frame
// background, moving pictures and solids, a mask, an alpha matte, a
// precomposition) rendered through the render task with the libx264 writer,
// then the same number of realistic frames (decoded from that render) encoded
// alone with the same writer. Prints frames per second of both, their ratio,
// the time from start() to the first frame and the peak resident set size.
//
//   render_bench [frames]     (default 250)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "log/corelog.h"
#include "media/FFMediaWriter.h"
#include "media/MediaUtils.h"
#include "tasks/RenderDelegate.h"
#include "tasks/RenderTask.h"
#include "tasks/RenderTaskInfo.h"

using namespace Quorvane::Core;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr float kFps = 25.0f;

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return bool(in) && bool(out);
}

// One transform row per frame from a function of t in [0, 1].
template <typename Row>
std::string rows(int frames, Row row) {
    std::string text = "[";
    char buffer[256];
    for (int i = 0; i < frames; ++i) {
        const double t = frames > 1 ? double(i) / (frames - 1) : 0.0;
        row(t, buffer, sizeof(buffer));
        if (i) text += ",";
        text += buffer;
    }
    return text + "]";
}

// Writes the benchmark template into `dir`; false on failure.
bool writeTemplate(const std::string& dir, int frames) {
    const std::string assets = std::string(QV_SOURCE_DIR) + "/examples/showcase/assets/";
    mkdir((dir + "/assets").c_str(), 0755);
    mkdir((dir + "/datas").c_str(), 0755);
    for (const char* name : {"background.png", "photo_a.png", "photo_b.png", "badge.png", "stripes.png"})
        if (!copyFile(assets + name, dir + "/assets/" + name)) return false;

    const double pi = 3.14159265358979;
    struct Data {
        const char* name;
        std::string text;
    } datas[] = {
        {"photo_a.json", rows(frames, [&](double t, char* b, size_t n) {
             snprintf(b, n, "{\"a\":[180,120],\"p\":[%.2f,%.2f],\"r\":%.2f,\"s\":[1.5,1.5]}",
                      300 + 1300 * t, 650 + 80 * std::sin(4 * pi * t), -10 + 20 * t);
         })},
        {"photo_a2.json", rows(frames, [&](double t, char* b, size_t n) {
             snprintf(b, n, "{\"a\":[180,120],\"p\":[%.2f,%.2f],\"r\":%.2f}", 1600 - 1200 * t,
                      250 + 60 * std::cos(2 * pi * t), 30 * std::sin(2 * pi * t));
         })},
        {"photo_b.json", rows(frames, [&](double t, char* b, size_t n) {
             snprintf(b, n, "{\"a\":[140,140],\"p\":[%.2f,%.2f],\"s\":[%.3f,%.3f]}", 1500.0,
                      900 - 500 * t, 0.8 + 0.6 * t, 0.8 + 0.6 * t);
         })},
        {"badge.json", rows(frames, [&](double t, char* b, size_t n) {
             snprintf(b, n, "{\"a\":[0,0],\"p\":[%.2f,120],\"s\":[1.5,1.5]}", 120 + 360 * t);
         })},
        {"spinner.json", rows(frames, [&](double t, char* b, size_t n) {
             snprintf(b, n, "{\"a\":[200,200],\"p\":[%.2f,%.2f],\"s\":[1.3,1.3]}", 1400 - 200 * t,
                      300 + 100 * t);
         })},
        {"bar_1.json", rows(frames, [&](double t, char* b, size_t n) {
             snprintf(b, n, "{\"a\":[0,0],\"p\":[%.2f,900]}", -900 + 1000 * t);
         })},
        {"bar_2.json", rows(frames, [&](double t, char* b, size_t n) {
             snprintf(b, n, "{\"a\":[20,150],\"p\":[%.2f,540],\"r\":%.2f}", 960 + 700 * std::sin(2 * pi * t),
                      720 * t);
         })},
        {"spin_1.json", rows(frames, [&](double t, char* b, size_t n) {
             snprintf(b, n, "{\"a\":[160,20],\"p\":[200,200],\"r\":%.2f}", 1080 * t);
         })},
        {"spin_2.json", rows(frames, [&](double t, char* b, size_t n) {
             snprintf(b, n, "{\"a\":[120,20],\"p\":[200,200],\"r\":%.2f}", 60 - 1440 * t);
         })},
    };
    for (const Data& d : datas)
        if (!writeText(dir + "/datas/" + d.name, d.text)) return false;

    const std::string n = std::to_string(frames);
    const std::string range = "\"range\": [0, 0, " + n + "]";
    std::string config = R"({
  "type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [
    {"name": "main", "size": [1920, 1080], "duration": )" + n + R"(, "fps": 25, "bg": "#000000",
     "layers": [
       {"uuid": "background", "type": 1, "source": "background", )" + range + R"(,
        "transform": {"a": [0, 0], "p": [0, 0], "s": [1.5, 1.5]}},
       {"uuid": "spinner", "type": 1, "source": "spinnerComp", )" + range + R"(,
        "transform": "spinner.json"},
       {"uuid": "stripes", "type": 1, "source": "stripes", "matte": 1, )" + range + R"(,
        "transform": {"a": [0, 0], "p": [120, 120], "s": [1.5, 1.5]}},
       {"uuid": "badge", "type": 1, "source": "badge", "enabled": false, )" + range + R"(,
        "transform": "badge.json"},
       {"uuid": "photoA", "type": 1, "source": "photoA", )" + range + R"(,
        "transform": "photo_a.json",
        "mask": [[{"lines": [
          [[4, 120], [4, 184.06], [82.8, 236], [180, 236]],
          [[180, 236], [277.2, 236], [356, 184.06], [356, 120]],
          [[356, 120], [356, 55.94], [277.2, 4], [180, 4]],
          [[180, 4], [82.8, 4], [4, 55.94], [4, 120]]]}]]},
       {"uuid": "photoA2", "type": 1, "source": "photoA", )" + range + R"(,
        "transform": "photo_a2.json"},
       {"uuid": "photoB", "type": 1, "source": "photoB", )" + range + R"(,
        "transform": "photo_b.json"},
       {"uuid": "bar1", "type": 1, "source": "bar", )" + range + R"(, "transform": "bar_1.json"},
       {"uuid": "bar2", "type": 1, "source": "post", )" + range + R"(, "transform": "bar_2.json"}
     ]},
    {"name": "spinner", "size": [400, 400], "duration": )" + n + R"(, "fps": 25,
     "layers": [
       {"uuid": "spinLong", "type": 1, "source": "spinLong", )" + range + R"(, "transform": "spin_1.json"},
       {"uuid": "spinMid", "type": 1, "source": "spinMid", )" + range + R"(, "transform": "spin_2.json"}
     ]}
  ],
  "assets": [
    {"key": "background", "type": 1, "name": "background.png", "size": [1280, 720]},
    {"key": "photoA", "type": 1, "name": "photo_a.png", "size": [360, 240]},
    {"key": "photoB", "type": 1, "name": "photo_b.png", "size": [280, 280]},
    {"key": "badge", "type": 1, "name": "badge.png", "size": [240, 240]},
    {"key": "stripes", "type": 1, "name": "stripes.png", "size": [480, 240]},
    {"key": "spinnerComp", "type": 3, "name": "spinner", "size": [400, 400]},
    {"key": "spinLong", "type": 4, "name": "#FFC857", "size": [320, 40]},
    {"key": "spinMid", "type": 4, "name": "#4ECDC4", "size": [240, 40]},
    {"key": "bar", "type": 4, "name": "#F2F2F2", "size": [840, 96]},
    {"key": "post", "type": 4, "name": "#FF5A5F", "size": [40, 300]}
  ]
})";
    return writeText(dir + "/config.json", config);
}

class FirstFrameClock : public RenderDelegate {
public:
    void renderUpdate(float) override {
        if (firstFrame == 0.0) firstFrame = now();
    }
    double firstFrame = 0.0;
};

// Decodes up to `count` frames of a video into RGBA with the ffmpeg program.
std::vector<std::vector<uint8_t>> decodeFrames(const std::string& path, int count) {
    std::vector<std::vector<uint8_t>> frames;
    const std::string raw = path + ".rgba";
    std::vector<std::string> args{"ffmpeg", "-v", "error", "-y", "-i", path, "-frames:v",
                                  std::to_string(count), "-f", "rawvideo", "-pix_fmt", "rgba", raw};
    if (MediaUtils::runProgram(args) != 0) return frames;
    std::ifstream in(raw, std::ios::binary);
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    for (;;) {
        std::vector<uint8_t> frame(bytes);
        if (!in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(bytes))) break;
        frames.push_back(std::move(frame));
    }
    unlink(raw.c_str());
    return frames;
}

long peakRssKiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 250;
    setLoggerLevel(4);
    char tmpl[] = "/tmp/qv-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    if (!writeTemplate(dir, frames)) {
        fprintf(stderr, "could not write the template under %s\n", dir.c_str());
        return 1;
    }
    const std::string output = dir + "/render.mp4";

    // 1. The whole render through the task, libx264 writer.
    FirstFrameClock clock;
    double renderSeconds = 0.0, firstFrameSeconds = 0.0;
    RenderTaskInfo info;
    {
        RenderTask task(dir.c_str(), output.c_str(), &clock);
        task.setUseHardwareEncoder(false);
        const double start = now();
        const bool ok = task.start();
        renderSeconds = now() - start;
        firstFrameSeconds = clock.firstFrame - start;
        info = *task.renderTaskInfo();
        if (!ok) {
            fprintf(stderr, "render failed: error %d\n", task.error());
            return 1;
        }
    }

    // 2. The encoder alone on realistic frames taken from that render.
    std::vector<std::vector<uint8_t>> samples = decodeFrames(output, 25);
    if (samples.empty()) {
        fprintf(stderr, "could not decode frames of %s\n", output.c_str());
        return 1;
    }
    const std::string encoded = dir + "/encode-only.mp4";
    double encodeSeconds = 0.0;
    {
        FFMediaWriter writer(encoded.c_str());
        writer.setBitrateControl(0.25f);
        int error = -1;
        if (!writer.addVideoInput(kWidth, kHeight, kFps, &error) || !writer.start()) {
            fprintf(stderr, "encoder did not open\n");
            return 1;
        }
        const double start = now();
        for (int i = 0; i < frames; ++i) {
            int got = 0;
            writer.writeVideoFrameData(samples[size_t(i) % samples.size()].data(), i, int(kFps), &got);
        }
        writer.close();
        encodeSeconds = now() - start;
    }

    const double renderFps = frames / renderSeconds;
    const double encodeFps = frames / encodeSeconds;
    printf("frames                     %d (%dx%d at %.0f fps)\n", frames, kWidth, kHeight, kFps);
    printf("end to end (task, libx264) %.1f fps  (%.2f s; drawing %.2f s, read-back+encoding %.2f s)\n",
           renderFps, renderSeconds, info.renderTime, info.encodeTime);
    printf("encoder only (libx264)     %.1f fps  (%.2f s)\n", encodeFps, encodeSeconds);
    printf("ratio end-to-end / encoder %.2f\n", renderFps / encodeFps);
    printf("start to first frame       %.3f s\n", firstFrameSeconds);
    printf("peak RSS                   %.1f MiB\n", peakRssKiB() / 1024.0);

    std::vector<std::string> clean{"rm", "-rf", dir};
    MediaUtils::runProgram(clean);
    return 0;
}
