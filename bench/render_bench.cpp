// Render speed of the engine against the encoder alone, in one process run, on
// a 1920x1080, 25 fps template. Scenes (--scene):
//   reference  full-frame background, moving pictures and solids, a mask, an
//              alpha matte, a precomposition (the default);
//   text       six text layers over a full-frame picture, one of them moving;
//   effects    a still full-frame picture with a blur, a hue/saturation and a
//              radial blur;
//   shadow     a still full-frame picture with a blur and a hue/saturation, a
//              moving 640x480 photo with a drop shadow (size 30, distance 25)
//              and a picture with a radial blur; shadow-off: the same without
//              the drop shadow (the shadow's cost is the difference of the two);
//   small-shadows  60 moving, turned 96x72 pictures each with a drop shadow
//              (size 12, distance 10); small-shadows-off: the same without the
//              shadows;
//   peeled     a depth-peeled group of two 3-D solids, a turned red one before
//              a blue wall, the red one with a colour overlay that adds
//              nothing; peeled-off: the same without the overlay (a styled
//              3-D layer should cost its style, not extra peels);
//   every-effect  (checksum mode only) the effect table's every-effect
//              scene (EffectTable::everyEffectTemplate over the picture of
//              tests/fixtures/templates/every-effect): 320x180, one frame per
//              registered match name, frame i showing a picture with colour and
//              alpha detail through the i-th name's effect.
//
// Reference frames are rendered once into shared memory. Then, for each round,
// in a fresh child process each (so every round starts cold and reports its
// own peak RSS):
//   (a) the libx264 writer alone on the reference frames,
//   (b) the engine end to end through the render task with the same writer,
//   (d) the engine end to end through the default (hardware) writer, here
//       NvPipe's software stand-in,
//   (c) the engine drawing only (no read-back, no encoding),
//   (e) as (d) with one, two and three drawing pipelines (each but the
//       count --pipelines sets), with the engine's choice (d) against each,
// each at the full length and at half of it, which gives the marginal cost of
// one more frame without start-up. Printed per round and as medians: fps,
// CPU-ms per frame (user+sys of all threads), marginal wall and CPU ms per
// frame, the ratios (b)/(a), (d)/(a) and (eN)/(a), the time to the first frame,
// the peak RSS (drawing processes added) and the drawing pipelines N that drew frames, with the CPUs the
// process may use and the load average at start and end. --pipelines N sets
// the pipelines of (b), (c) and (d) (default: the engine's choice). --in-place
// off draws every layer by reading the picture below back; both runs the
// engine rows each way.
//
// Effects mode (--effects) times each blur at three sizes and each layer style
// on a 200x200 layer: a 1080p template whose full-frame picture carries the
// blur (or with the styled layer over it), drawn only, against the same
// template without the effect (or with the layer alone); it prints the
// marginal wall and CPU ms per frame the effect adds, its first frame, and the
// encoder alone on the same frames.
//
// Checksum mode renders the first frames of the scene into memory and prints
// a hash per frame and one for all, so a speed change that alters pixels
// shows; --save writes those frames, --compare prints the largest channel
// difference against a saved file (--in-place off: drawn without blending in
// place).
//
// Text mode times text layers instead: three lines (Latin, Arabic, Chinese
// from a fallback face) at 1080p, static, animated per character (each
// character turning every frame) and static but laid out at a quarter of the
// size and shown at 400 % by their layers, the engine drawing only; then a
// short point-text title against one of 10,000 characters, whose picture
// passes the picture limits (refused once, not laid out again each frame).
//
// Confinement mode times what the render child's Landlock confinement adds to
// the start of a render: the rules built from a render record and applied, in
// a fresh child per round, against an empty child. Then the warm first frame:
// the effects scene rendered by fresh children, confined as a render child
// or not, once Mesa's shader cache holds its programs, with neither
// MESA_SHADER_CACHE_DIR nor XDG_CACHE_HOME set; wall and CPU seconds to the
// first frame beside the encoder alone opening and writing one frame.
//
//   render_bench [--scene reference|text|effects|shadow|shadow-off|small-shadows|small-shadows-off|peeled|peeled-off] [--frames N] [--rounds R] [--pipelines N]
//                [--in-place on|off|both]
//   render_bench --text [--frames N] [--rounds R]
//   render_bench --checksum [--scene NAME] [--frames N] [--expect HASH] [--save FILE] [--compare FILE]
//                [--in-place on|off]      (every-effect: all its frames, --frames not used)
//   render_bench --effects [--frames N] [--only TEXT]
//   render_bench --bilateral [--frames N] [--rounds R]
//   render_bench --confinement [--rounds R]
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include <functional>
#include <vector>

#include "BenchChild.h"
#include "effects/EffectTable.h"
#include "foundation/ProcessResources.h"
#include "log/corelog.h"
#include "media/FFMediaWriter.h"
#include "media/MediaUtils.h"
#include "project/Config.h"
#include "project/RenderSettings.h"
#include "tasks/ChildConfinement.h"
#include "tasks/RenderProcessData.h"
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

// The config of a 1080p, 25 fps main composition of `frames` frames with
// `layers` (JSON objects), the background picture and one more asset.
std::string sceneConfig(const std::string& frames, const std::string& layers, const std::string& asset) {
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [1920, 1080], "duration": )" +
           frames + R"(, "fps": 25, "bg": "#000000", "layers": [)" + layers + R"(]}],
  "assets": [{"key": "background", "type": 1, "name": "background.png", "size": [1280, 720]},
             )" + asset + "]}";
}

// A 1080p template of `frames` frames: the full-frame picture with `effects`
// (a JSON array), and, when `styles` is not empty, a 200x200 solid in the
// middle with those layer styles ("[]": the layer alone). `rows`, when not
// empty, is written to datas/rows.json.
bool writeEffectTemplate(const std::string& dir, int frames, const std::string& effects, const std::string& styles,
                         const std::string& rows = "") {
    const std::string assets = std::string(QV_SOURCE_DIR) + "/examples/showcase/assets/";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/assets").c_str(), 0755);
    if (!copyFile(assets + "background.png", dir + "/assets/background.png")) return false;
    if (!rows.empty()) {
        mkdir((dir + "/datas").c_str(), 0755);
        if (!writeFile(dir + "/datas/rows.json", rows)) return false;
    }
    const std::string n = std::to_string(frames);
    const std::string range = "\"range\": [0, 0, " + n + "]";
    std::string layers = R"({"uuid": "background", "type": 1, "source": "background", )" + range +
                         R"(, "transform": {"a": [0, 0], "p": [0, 0], "s": [1.5, 1.5]}, "effects": )" + effects + "}";
    if (!styles.empty())
        layers += R"(, {"uuid": "box", "type": 1, "source": "box", )" + range +
                  R"(, "transform": {"a": [100, 100], "p": [960, 540]}, "layerStyles": )" + styles + "}";
    return writeFile(dir + "/config.json",
                     sceneConfig(n, layers, R"({"key": "box", "type": 4, "name": "#FF5A5F", "size": [200, 200]})"));
}

// The shadow scene, with or without the photo's drop shadow.
bool writeShadowTemplate(const std::string& dir, int frames, bool shadow) {
    const std::string assets = std::string(QV_SOURCE_DIR) + "/examples/showcase/assets/";
    mkdir((dir + "/assets").c_str(), 0755);
    mkdir((dir + "/datas").c_str(), 0755);
    if (!copyFile(assets + "background.png", dir + "/assets/background.png") ||
        !copyFile(assets + "photo_b.png", dir + "/assets/photo_b.png"))
        return false;
    const std::vector<std::string> scale{"ffmpeg", "-v", "error", "-y", "-i", assets + "photo_a.png",
                                         "-vf", "scale=640:480", dir + "/assets/photo.png"};
    if (MediaUtils::runProgram(scale) != 0) return false;
    if (!writeFile(dir + "/datas/photo.json", rows(frames, [](double t, char* b, size_t n) {
                       snprintf(b, n, "{\"a\":[320,240],\"p\":[%.2f,%.2f]}", 500 + 800 * t, 420 + 240 * t);
                   })))
        return false;
    const std::string n = std::to_string(frames);
    const std::string range = "\"range\": [0, 0, " + n + "]";
    const std::string radial = R"({"name": "CC Radial Blur", "data": [{"param_index": 1, "type": 5, "frames": 1, "value": 1},
      {"param_index": 2, "type": 5, "frames": 1, "value": 20}, {"param_index": 3, "type": 5, "frames": 1, "value": 50},
      {"param_index": 4, "type": 3, "frames": 1, "value": [140, 140]}]})";
    const std::string styles =
        shadow ? R"(, "layerStyles": [{"name": "dropShadow/enabled", "data": [0, 0,0,0,0.75, 120, 25, 30]}])" : "";
    const std::string config = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [1920, 1080], "duration": )" + n + R"(, "fps": 25, "bg": "#000000", "layers": [
    {"uuid": "still", "type": 1, "source": "background", )" + range + R"(,
     "transform": {"a": [0, 0], "p": [0, 0], "s": [1.5, 1.5]},
     "effects": [{"name": "ADBE Gaussian Blur 2", "data": 12}, {"name": "VE_Hue_And_Saturation", "data": [30, 1.2]}]},
    {"uuid": "radial", "type": 1, "source": "badge", )" + range + R"(,
     "transform": {"a": [140, 140], "p": [1600, 260]}, "effects": [)" + radial + R"(]},
    {"uuid": "photo", "type": 1, "source": "photo", )" + range + R"(, "transform": "photo.json")" + styles + R"(}]}],
  "assets": [{"key": "background", "type": 1, "name": "background.png", "size": [1280, 720]},
             {"key": "badge", "type": 1, "name": "photo_b.png", "size": [280, 280]},
             {"key": "photo", "type": 1, "name": "photo.png", "size": [640, 480]}]})";
    return writeFile(dir + "/config.json", config);
}

// The small-shadows scene: 60 copies of a 640x480 photo shown at 96x72 in a
// 10 x 6 grid over the still background, each turned by its own angle and
// moving 2 px a frame, each with a drop shadow (size 12, distance 10), or
// without it.
bool writeSmallShadowsTemplate(const std::string& dir, int frames, bool shadow) {
    const std::string assets = std::string(QV_SOURCE_DIR) + "/examples/showcase/assets/";
    mkdir((dir + "/assets").c_str(), 0755);
    mkdir((dir + "/datas").c_str(), 0755);
    if (!copyFile(assets + "background.png", dir + "/assets/background.png")) return false;
    const std::vector<std::string> scale{"ffmpeg", "-v", "error", "-y", "-i", assets + "photo_a.png",
                                         "-vf", "scale=640:480", dir + "/assets/photo.png"};
    if (MediaUtils::runProgram(scale) != 0) return false;
    const std::string n = std::to_string(frames);
    const std::string range = "\"range\": [0, 0, " + n + "]";
    const std::string styles =
        shadow ? R"(, "layerStyles": [{"name": "dropShadow/enabled", "data": [0, 0,0,0,0.75, 120, 10, 12]}])" : "";
    std::string layers = R"({"uuid": "still", "type": 1, "source": "background", )" + range +
                         R"(, "transform": {"a": [0, 0], "p": [0, 0], "s": [1.5, 1.5]}})";
    for (int i = 0; i < 60; ++i) {
        const double x0 = 96.0 + 192.0 * (i % 10), y0 = 90.0 + 180.0 * (i / 10);
        const double angle = double((i * 37) % 90) - 45.0;
        const std::string name = "picture" + std::to_string(i);
        std::string text = "[";
        char row[160];
        for (int f = 0; f < frames; ++f) {
            snprintf(row, sizeof(row), "%s{\"a\":[320,240],\"p\":[%.1f,%.1f],\"s\":[0.15,0.15],\"r\":%.1f}",
                     f ? "," : "", x0 + 2.0 * f, y0, angle);
            text += row;
        }
        if (!writeFile(dir + "/datas/" + name + ".json", text + "]")) return false;
        layers += R"(, {"uuid": ")" + name + R"(", "type": 1, "source": "photo", )" + range +
                  R"(, "transform": ")" + name + R"(.json")" + styles + "}";
    }
    return writeFile(dir + "/config.json",
                     sceneConfig(n, layers, R"({"key": "photo", "type": 1, "name": "photo.png", "size": [640, 480]})"));
}

// The peeled scene: depth peeling on, a turned red 960x540 solid 300 pixels
// before a blue 1920x1080 wall, moving 2 px a frame, the red one with a
// colour overlay of alpha 0, or without it.
bool writePeeledTemplate(const std::string& dir, int frames, bool styled) {
    const std::string n = std::to_string(frames);
    const std::string range = "\"range\": [0, 0, " + n + "]";
    const std::string styles =
        styled ? R"(, "layerStyles": [{"name": "solidFill/enabled", "data": [0, 0, 1, 0, 0]}])" : "";
    mkdir((dir + "/datas").c_str(), 0755);
    std::string rows = "[";
    char row[128];
    for (int f = 0; f < frames; ++f) {
        snprintf(row, sizeof(row), "%s{\"a\":[480,270,0],\"p\":[%d,540,-300],\"r\":[0,25,8]}", f ? "," : "",
                 900 + 2 * f);
        rows += row;
    }
    if (!writeFile(dir + "/datas/red.json", rows + "]")) return false;
    const std::string config = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25, "settings": {"attr": 1},
  "comps": [{"name": "main", "size": [1920, 1080], "duration": )" + n + R"(, "fps": 25, "bg": "#000000", "layers": [
    {"uuid": "red", "type": 65537, "source": "red", )" + range + R"(, "transform": "red.json")" + styles + R"(},
    {"uuid": "wall", "type": 65537, "source": "blue", )" + range + R"(,
     "transform": {"a": [960, 540, 0], "p": [960, 540, 0]}}]}],
  "assets": [{"key": "red", "type": 4, "name": "#FF0000", "size": [960, 540]},
             {"key": "blue", "type": 4, "name": "#0000FF", "size": [1920, 1080]}]})";
    return writeFile(dir + "/config.json", config);
}

enum class Scene {
    kReference,
    kText,
    kEffects,
    kEveryEffect,
    kShadow,
    kShadowOff,
    kSmallShadows,
    kSmallShadowsOff,
    kPeeled,
    kPeeledOff
};

// The every-effect scene: one frame per row of the effect table, over the
// fixture's picture.
const char kEveryEffectFixture[] = "/tests/fixtures/templates/every-effect/";
constexpr int kEveryEffectWidth = 320;
constexpr int kEveryEffectHeight = 180;

bool copyEveryEffectTemplate(const std::string& dir) {
    const std::string fixture = std::string(QV_SOURCE_DIR) + kEveryEffectFixture;
    mkdir((dir + "/assets").c_str(), 0755);
    std::ofstream config(dir + "/config.json");
    config << EffectTable::everyEffectTemplate();
    config.close();
    return config.good() && copyFile(fixture + "assets/picture.png", dir + "/assets/picture.png");
}

const char kFontFolder[] = "/usr/share/fonts/truetype/dejavu/";

// Six text layers over the full-frame background; the last one moves.
bool writeTextSceneTemplate(const std::string& dir, int frames) {
    const std::string assets = std::string(QV_SOURCE_DIR) + "/examples/showcase/assets/";
    mkdir((dir + "/assets").c_str(), 0755);
    mkdir((dir + "/datas").c_str(), 0755);
    if (!copyFile(assets + "background.png", dir + "/assets/background.png")) return false;
    const char* texts[6] = {"Quorvane renders templates", "Six lines of text", "Over a still picture",
                            "In 1080p at 25 fps", "Through the default writer", "One line moves"};
    const int sizes[6] = {96, 72, 64, 56, 48, 80};
    const std::string n = std::to_string(frames);
    const std::string range = "\"range\": [0, 0, " + n + "]";
    std::string layers = R"({"uuid": "background", "type": 1, "source": "background", )" + range +
                         R"(, "transform": {"a": [0, 0], "p": [0, 0], "s": [1.5, 1.5]}})";
    std::string sources;
    for (int i = 0; i < 6; ++i) {
        const std::string key = "text" + std::to_string(i);
        const std::string data = R"({"text_property": {"default": ")" + std::string(texts[i]) +
                                 R"(", "size": )" + std::to_string(sizes[i]) +
                                 R"(, "fill": "#FFFFFFFF", "font_file": "DejaVuSans.ttf"}})";
        if (!writeFile(dir + "/datas/" + key + ".json", data)) return false;
        std::string transform = "{\"a\": [0, 0], \"p\": [160, " + std::to_string(120 + 150 * i) + "]}";
        if (i == 5) {
            if (!writeFile(dir + "/datas/move.json", rows(frames, [](double t, char* b, size_t size) {
                               snprintf(b, size, "{\"a\":[0,0],\"p\":[%.2f,870]}", 160 + 900 * t);
                           })))
                return false;
            transform = "\"move.json\"";
        }
        layers += R"(, {"uuid": ")" + key + R"(", "type": 1, "source": ")" + key + "\", " + range +
                  ", \"transform\": " + transform + "}";
        sources += R"(, {"key": ")" + key + R"(", "type": 6, "text_anim": ")" + key + R"(.json"})";
    }
    const std::string config = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [1920, 1080], "duration": )" + n +
                               R"(, "fps": 25, "bg": "#000000", "layers": [)" + layers + R"(]}],
  "assets": [{"key": "background", "type": 1, "name": "background.png", "size": [1280, 720]})" +
                               sources + "]}";
    return writeFile(dir + "/config.json", config);
}

// A still full-frame picture through a blur, a hue/saturation and a radial blur.
bool writeEffectsTemplate(const std::string& dir, int frames) {
    const std::string assets = std::string(QV_SOURCE_DIR) + "/examples/showcase/assets/";
    mkdir((dir + "/assets").c_str(), 0755);
    if (!copyFile(assets + "background.png", dir + "/assets/background.png")) return false;
    auto param = [](int index, int type, const std::string& value) {
        return R"({"param_index": )" + std::to_string(index) + R"(, "type": )" + std::to_string(type) +
               R"(, "frames": 1, "value": )" + value + "}";
    };
    const std::string radial = R"({"name": "CC Radial Blur", "data": [)" + param(1, 5, "1") + ", " +
                               param(2, 5, "20") + ", " + param(3, 5, "50") + ", " +
                               param(4, 3, "[640, 360]") + "]}";
    const std::string n = std::to_string(frames);
    const std::string config = R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [1920, 1080], "duration": )" + n +
                               R"(, "fps": 25, "bg": "#000000", "layers": [
    {"uuid": "picture", "type": 1, "source": "background", "range": [0, 0, )" + n +
                               R"(], "transform": {"a": [0, 0], "p": [0, 0], "s": [1.5, 1.5]},
     "effects": [{"name": "ADBE Gaussian Blur 2", "data": 12},
                 {"name": "VE_Hue_And_Saturation", "data": [30, 1.2]}, )" +
                               radial + R"(]}]}],
  "assets": [{"key": "background", "type": 1, "name": "background.png", "size": [1280, 720]}]})";
    return writeFile(dir + "/config.json", config);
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
        if (!writeFile(dir + "/datas/" + d.name, d.text)) return false;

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
    return writeFile(dir + "/config.json", config);
}

// The text benchmark template: three text layers over black, their characters
// turning by one degree a frame when animated; magnified, the same lines laid
// out at a quarter of the size and shown at 400 % by their layers.
bool writeTextTemplate(const std::string& dir, int frames, bool animated, bool magnified) {
    mkdir((dir + "/datas").c_str(), 0755);
    std::string turn;
    for (int i = 0; i < frames; ++i) turn += (i ? "," : "") + std::to_string(i % 360);
    const std::string animation =
        animated ? R"(, "fps": 25, "duration": )" + std::to_string(frames) +
                       R"(, "animator": [{"rotate": {"index": 0, "value": [)" + turn + "]}}]"
                 : std::string();
    const struct {
        const char* key;
        const char* text;
        int size, y;
    } lines[] = {
        {"latin", "AVATAR To WAVE: Personalised videos for everyone", 72, 200},
        {"arabic", "\u0645\u062d\u0645\u062f \u0623\u062d\u0645\u062f \u0633\u0644\u0627\u0645", 72, 500},
        {"chinese", "\u738b\u82b3 Li Wang \u674e\u660e", 72, 800},
    };
    std::string layers, assets;
    const std::string n = std::to_string(frames);
    for (const auto& line : lines) {
        const std::string source = R"({"text_property": {"default": ")" + std::string(line.text) +
                                   R"(", "size": )" + std::to_string(magnified ? line.size / 4 : line.size) +
                                   R"(, "fill": "#FFFFD166", "font_file": "DejaVuSans.ttf"})" + animation + "}";
        if (!writeFile(dir + "/datas/" + line.key + ".json", source)) return false;
        if (!layers.empty()) {
            layers += ",";
            assets += ",";
        }
        layers += R"({"uuid": ")" + std::string(line.key) + R"(", "type": 1, "source": ")" + line.key +
                  R"(", "range": [0, 0, )" + n + R"(], "transform": {"a": [0, 0], "p": [160, )" +
                  std::to_string(line.y) + (magnified ? "], \"s\": [4, 4]}}" : "]}}");
        assets += R"({"key": ")" + std::string(line.key) + R"(", "type": 6, "text_anim": ")" + line.key + R"(.json"})";
    }
    // Templates before 2.0.0 read the text animation of their text files.
    return writeFile(dir + "/config.json", R"({"type": 1, "version": "1.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [1920, 1080], "duration": )" + n +
                                               R"(, "fps": 25, "bg": "#000000", "layers": [)" + layers +
                                               R"(]}], "assets": [)" + assets + "]}");
}

// One point-text title of `chars` characters at size 40 over black: a long
// one makes a picture past the picture limits, which is refused once and
// not laid out again on later frames.
bool writeTitleTemplate(const std::string& dir, int frames, int chars) {
    mkdir((dir + "/datas").c_str(), 0755);
    std::string title;
    while (static_cast<int>(title.size()) < chars) title += "Hello world ";
    title.resize(static_cast<size_t>(chars));
    const std::string source = R"({"text_property": {"default": ")" + title +
                               R"(", "size": 40, "fill": "#FFFFFFFF", "font_file": "DejaVuSans.ttf",
                               "box_text": false}})";
    if (!writeFile(dir + "/datas/title.json", source)) return false;
    const std::string n = std::to_string(frames);
    return writeFile(dir + "/config.json", R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [1920, 1080], "duration": )" + n +
                                               R"(, "fps": 25, "bg": "#000000", "layers": [{"uuid": "title",
      "type": 1, "source": "title", "range": [0, 0, )" + n + R"(], "transform": {"a": [0, 0], "p": [160, 540]}}]}],
      "assets": [{"key": "title", "type": 6, "text_anim": "title.json"}]})");
}

class FirstFrameClock : public RenderDelegate {
public:
    void renderUpdate(float) override {
        if (firstFrame == 0.0) firstFrame = now();
    }
    double firstFrame = 0.0;
};

// CPU of this process and of its ended children (drawing processes, the mux).
double cpuSeconds() {
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    double total = 0.0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage usage;
        getrusage(who, &usage);
        total += seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }
    return total;
}


// What one timed run reports; ok is 0 on failure.
struct Sample {
    int ok = 0;
    int frames = 0;
    double wall = 0.0;        // seconds
    double cpu = 0.0;         // user+sys seconds of all threads
    double firstFrame = 0.0;  // seconds from start() to the first frame, engine runs only
    long rssKiB = 0;
    long processesKiB = 0;    // peak RSS of the drawing processes beside it, added up
    int pipelines = 0;        // drawing pipelines that drew frames, engine runs only
};

Sample inChild(const std::function<Sample()>& job) { return ::inChild<Sample>(job); }

enum class Output { kLibx264, kDefaultWriter, kNone };

// Drawing pipelines of the engine runs (--pipelines; 0: the engine's choice).
int gPipelines = 0;

// The whole render through the task: with the libx264 writer, with the default
// (hardware) writer, or drawing only.
Sample engineRun(const std::string& dir, int frames, Output kind, bool inPlace = true,
                 int pipelines = gPipelines) {
    Sample s;
    FirstFrameClock clock;
    const bool drawOnly = kind == Output::kNone;
    const std::string output = dir + (drawOnly ? "/draw-only.mp4" : "/render.mp4");
    RenderTask task(dir.c_str(), output.c_str(), &clock);
    if (task.renderConfig() && task.renderConfig()->getSettings())
        task.renderConfig()->getSettings()->setInPlaceBlending(inPlace);
    task.setUseHardwareEncoder(kind == Output::kDefaultWriter);
    if (drawOnly) task.setEnableOutputFile(false);
    task.setDrawingPipelines(pipelines);
    const double cpu0 = cpuSeconds();
    const double start = now();
    const bool ok = task.start();
    s.wall = now() - start;
    s.cpu = cpuSeconds() - cpu0;
    s.firstFrame = clock.firstFrame > 0.0 ? clock.firstFrame - start : 0.0;
    s.frames = frames;
    s.ok = ok || drawOnly ? 1 : 0;
    s.pipelines = task.drawingPipelinesUsed();
    s.processesKiB = long(task.drawingProcessesPeakBytes() / 1024);
    if (!ok && !drawOnly) fprintf(stderr, "render failed: error %d\n", task.error());
    unlink(output.c_str());
    return s;
}

// The libx264 writer alone on `count` reference frames, cycled.
Sample encodeRun(const std::string& dir, int frames, const uint8_t* refs, int count) {
    Sample s;
    const std::string encoded = dir + "/encode-only.mp4";
    FFMediaWriter writer(encoded.c_str());
    writer.setBitrateControl(0.25f);
    int error = -1;
    if (!writer.addVideoInput(kWidth, kHeight, kFps, &error) || !writer.start()) {
        fprintf(stderr, "encoder did not open\n");
        return s;
    }
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    std::vector<uint8_t> frame(bytes);
    const double cpu0 = cpuSeconds();
    const double start = now();
    for (int i = 0; i < frames; ++i) {
        // A private copy, as the engine hands the writer its own read-back.
        memcpy(frame.data(), refs + size_t(i % count) * bytes, bytes);
        int got = 0;
        writer.writeVideoFrameData(frame.data(), i, int(kFps), &got);
    }
    writer.close();
    s.wall = now() - start;
    s.cpu = cpuSeconds() - cpu0;
    s.frames = frames;
    s.ok = 1;
    unlink(encoded.c_str());
    return s;
}

// Renders every frame of the template in `dir` into `buffer` (frames x 1080p RGBA).
bool renderToBuffer(const std::string& dir, uint8_t* buffer, bool inPlace = true) {
    RenderTask task(dir.c_str(), (dir + "/unused.mp4").c_str(), nullptr);
    if (task.renderConfig() && task.renderConfig()->getSettings())
        task.renderConfig()->getSettings()->setInPlaceBlending(inPlace);
    task.setUseHardwareEncoder(false);
    task.setEnableOutputFile(false);
    task.setEnableVideoBuffer(true);
    task.setVideoBuffer(buffer);
    return task.start();
}

uint64_t fnv1a(const uint8_t* data, size_t size, uint64_t hash = 1469598103934665603ull) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string makeTemplate(const std::string& root, const char* name, int frames, Scene scene) {
    const std::string dir = root + "/" + name;
    mkdir(dir.c_str(), 0755);
    const bool written = scene == Scene::kText          ? writeTextSceneTemplate(dir, frames)
                         : scene == Scene::kEffects     ? writeEffectsTemplate(dir, frames)
                         : scene == Scene::kEveryEffect ? copyEveryEffectTemplate(dir)
                         : scene == Scene::kShadow      ? writeShadowTemplate(dir, frames, true)
                         : scene == Scene::kShadowOff   ? writeShadowTemplate(dir, frames, false)
                         : scene == Scene::kSmallShadows    ? writeSmallShadowsTemplate(dir, frames, true)
                         : scene == Scene::kSmallShadowsOff ? writeSmallShadowsTemplate(dir, frames, false)
                         : scene == Scene::kPeeled          ? writePeeledTemplate(dir, frames, true)
                         : scene == Scene::kPeeledOff       ? writePeeledTemplate(dir, frames, false)
                                                        : writeTemplate(dir, frames);
    if (!written) {
        fprintf(stderr, "could not write the template under %s\n", dir.c_str());
        return std::string();
    }
    return dir;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The figures of one kind of run in one round, from its full and half lengths.
struct Figures {
    double fps = 0.0, cpuMsPerFrame = 0.0, marginalWallMs = 0.0, marginalCpuMs = 0.0,
           firstFrame = 0.0, rssMiB = 0.0, pipelines = 0.0;
};

Figures figuresOf(const Sample& full, const Sample& half) {
    Figures f;
    f.fps = full.frames / full.wall;
    f.cpuMsPerFrame = 1000.0 * full.cpu / full.frames;
    const int extra = full.frames - half.frames;
    if (extra > 0) {
        f.marginalWallMs = 1000.0 * (full.wall - half.wall) / extra;
        f.marginalCpuMs = 1000.0 * (full.cpu - half.cpu) / extra;
    }
    f.firstFrame = full.firstFrame;
    f.rssMiB = std::max(full.rssKiB + full.processesKiB, half.rssKiB + half.processesKiB) / 1024.0;
    f.pipelines = full.pipelines;
    return f;
}

void printFigures(const char* label, const Figures& f, bool engine) {
    printf("  %-24s %6.1f fps  %7.1f CPU-ms/frame  marginal %6.1f ms, %7.1f CPU-ms/frame", label,
           f.fps, f.cpuMsPerFrame, f.marginalWallMs, f.marginalCpuMs);
    if (engine) printf("  N %.0f  first frame %.3f s", f.pipelines, f.firstFrame);
    printf("  peak RSS %.0f MiB\n", f.rssMiB);
}

std::string loadText() {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    char text[160];
    snprintf(text, sizeof(text), "%.2f %.2f %.2f on %ld cores%s", load[0], load[1], load[2], cores,
             load[0] > double(cores) ? "  (LOADED: more runnable work than cores)" : "");
    return text;
}

int checksumMode(const std::string& root, int frames, Scene scene, const char* expect,
                 const char* save, const char* compare, bool inPlace) {
    const std::string dir = makeTemplate(root, "checksum", frames, scene);
    if (dir.empty()) return 1;
    const bool every = scene == Scene::kEveryEffect;
    if (every) frames = int(EffectTable::rows().size());
    const size_t bytes = every ? size_t(kEveryEffectWidth) * kEveryEffectHeight * 4 : size_t(kWidth) * kHeight * 4;
    std::vector<uint8_t> buffer(bytes * size_t(frames));
    if (!renderToBuffer(dir, buffer.data(), inPlace)) {
        fprintf(stderr, "render failed\n");
        return 1;
    }
    uint64_t all = 1469598103934665603ull;
    for (int i = 0; i < frames; ++i) {
        const uint64_t h = fnv1a(buffer.data() + size_t(i) * bytes, bytes);
        printf("frame %3d  %016llx\n", i, static_cast<unsigned long long>(h));
        all = fnv1a(reinterpret_cast<const uint8_t*>(&h), sizeof(h), all);
    }
    char allText[32];
    snprintf(allText, sizeof(allText), "%016llx", static_cast<unsigned long long>(all));
    printf("all frames %s\n", allText);
    int result = 0;
    if (save) {
        std::ofstream out(save, std::ios::binary);
        out.write(reinterpret_cast<const char*>(buffer.data()), std::streamsize(buffer.size()));
        if (!out) {
            fprintf(stderr, "could not write %s\n", save);
            result = 1;
        }
    }
    if (compare) {
        std::ifstream in(compare, std::ios::binary);
        std::vector<uint8_t> other(buffer.size());
        if (!in.read(reinterpret_cast<char*>(other.data()), std::streamsize(other.size()))) {
            fprintf(stderr, "%s does not hold %d frames\n", compare, frames);
            return 1;
        }
        int largest = 0;
        size_t differing = 0;
        for (size_t i = 0; i < buffer.size(); ++i) {
            const int d = std::abs(int(buffer[i]) - int(other[i]));
            largest = std::max(largest, d);
            if (d) ++differing;
        }
        printf("against %s: largest channel difference %d, %zu channel values differ\n", compare,
               largest, differing);
        if (largest > 1) result = 1;
    }
    if (expect && strcmp(expect, allText) != 0) {
        printf("CHANGED: expected %s\n", expect);
        result = 1;
    }
    return result;
}

Figures medianOf(const std::vector<Figures>& list) {
    auto pick = [&list](double Figures::*field) {
        std::vector<double> v;
        for (const Figures& f : list) v.push_back(f.*field);
        return median(v);
    };
    Figures m;
    m.fps = pick(&Figures::fps);
    m.cpuMsPerFrame = pick(&Figures::cpuMsPerFrame);
    m.marginalWallMs = pick(&Figures::marginalWallMs);
    m.marginalCpuMs = pick(&Figures::marginalCpuMs);
    m.firstFrame = pick(&Figures::firstFrame);
    m.rssMiB = pick(&Figures::rssMiB);
    m.pipelines = pick(&Figures::pipelines);
    return m;
}

// Rows (d) and (e): static and animated text, drawing only.
int textMode(const std::string& root, int frames, int rounds) {
    const std::string loadAtStart = loadText();
    const int halfFrames = std::max(1, frames / 2);
    struct Kind {
        const char* label;
        const char* name;
        bool animated, magnified;
        int titleChars;  // a single title of this many characters instead of the three lines; 0: the lines
        std::string full, half;
        std::vector<Figures> figures;
    } kinds[] = {{"(d) static text", "static", false, false, 0, "", "", {}},
                 {"(e) animated text", "animated", true, false, 0, "", "", {}},
                 {"(f) static text at 400 %", "magnified", false, true, 0, "", "", {}},
                 {"(g) short title", "short-title", false, false, 24, "", "", {}},
                 {"(h) 10,000-char title", "long-title", false, false, 10000, "", "", {}}};
    for (Kind& k : kinds) {
        k.full = root + "/text-" + k.name + "-full";
        k.half = root + "/text-" + k.name + "-half";
        for (const std::string* dir : {&k.full, &k.half}) {
            mkdir(dir->c_str(), 0755);
            const int n = dir == &k.full ? frames : halfFrames;
            const bool written = k.titleChars > 0 ? writeTitleTemplate(*dir, n, k.titleChars)
                                                  : writeTextTemplate(*dir, n, k.animated, k.magnified);
            if (!written) return 1;
        }
    }
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const auto run = [&](const std::string& dir, int n) {
        return inChild([&]() {
            RenderSettings::loadFontFile(font);
            return engineRun(dir, n, Output::kNone);
        });
    };
    printf("text: frames %d and %d (%dx%d at %.0f fps), %d rounds; load at start %s\n", frames, halfFrames,
           kWidth, kHeight, kFps, rounds, loadAtStart.c_str());
    for (int round = 0; round < rounds; ++round) {
        printf("round %d\n", round + 1);
        for (Kind& k : kinds) {
            const Sample full = run(k.full, frames), half = run(k.half, halfFrames);
            if (!full.ok || !half.ok) {
                fprintf(stderr, "%s failed\n", k.label);
                return 1;
            }
            k.figures.push_back(figuresOf(full, half));
            printFigures(k.label, k.figures.back(), true);
        }
        fflush(stdout);
    }
    printf("medians\n");
    for (const Kind& k : kinds) printFigures(k.label, medianOf(k.figures), true);
    printf("load at end %s\n", loadText().c_str());
    return 0;
}

std::string indexed(int index, const std::string& value, int type = 5, int frames = 1) {
    return R"({"param_index":)" + std::to_string(index) + R"(,"type":)" + std::to_string(type) +
           R"(,"frames":)" + std::to_string(frames) + R"(,"value":)" + value + "}";
}

int effectsMode(const std::string& root, int frames, const char* only) {
    struct Row {
        std::string label, effects, styles, rows;
    };
    // Every blur has two equal rows of values, so that its chain counts as
    // animated and draws every frame instead of handing out a kept output.
    auto twice = [](const std::string& row) { return "[" + row + "," + row + "]"; };
    std::vector<Row> rows;
    for (int size : {5, 50, 200})
        rows.push_back({"gaussian " + std::to_string(size), R"([{"name":"ADBE Gaussian Blur 2","data":"rows.json"}])",
                        "", twice(std::to_string(size))});
    for (int length : {5, 50, 200})
        rows.push_back({"motion " + std::to_string(length), R"([{"name":"ADBE Motion Blur","data":"rows.json"}])", "",
                        twice("[45, " + std::to_string(length) + "]")});
    for (int variant : {1, 5})
        for (int amount : {5, 50, 200})
            rows.push_back({std::string(variant == 1 ? "radial zoom " : "radial spin ") + std::to_string(amount),
                            R"([{"name":"CC Radial Blur","data":[)" + indexed(1, std::to_string(variant)) + "," +
                                indexed(2, twice(std::to_string(amount)), 5, 2) + "," + indexed(3, "100") + "," +
                                indexed(4, "[640, 360]", 3) + "]}]",
                            "", ""});
    for (int size : {3, 25, 50})
        rows.push_back({"bilateral " + std::to_string(size), R"([{"name":"VE_Bilateral_Blur","data":"rows.json"}])",
                        "", twice(std::to_string(size))});
    for (int size : {5, 15, 30})
        rows.push_back({"face touch " + std::to_string(size),
                        R"([{"name":"VE_Face_Touch","data":[)" + indexed(1, twice(std::to_string(size)), 5, 2) + "]}]",
                        "", ""});
    const std::string stroke = R"({"name":"frameFX/enabled","data":[0, 0,1,0,1, 8, 1]})";
    const std::string shadow = R"({"name":"dropShadow/enabled","data":[0, 0,0,0,1, 135, 12, 10]})";
    const std::string overlay = R"({"name":"solidFill/enabled","data":[0, 0.2,0.4,1,1]})";
    rows.push_back({"style stroke", "[]", "[" + stroke + "]", ""});
    rows.push_back({"style drop shadow", "[]", "[" + shadow + "]", ""});
    rows.push_back({"style colour overlay", "[]", "[" + overlay + "]", ""});
    rows.push_back({"style all three", "[]", "[" + stroke + "," + shadow + "," + overlay + "]", ""});
    // A 250-pixel outside stroke on the full-frame picture itself: all of it
    // lies outside the frame.
    rows.push_back({"stroke 250 off frame",
                    R"([], "layerStyles": [{"name":"frameFX/enabled","data":[0, 0,1,0,1, 250, 1]}])", "", ""});

    const int half = std::max(1, frames / 2);
    auto run = [&](const std::string& name, const std::string& effects, const std::string& styles, Figures& f,
                   bool& ok, const std::string& data = "") {
        const std::string full = root + "/" + name + "-full", part = root + "/" + name + "-half";
        if (!writeEffectTemplate(full, frames, effects, styles, data) ||
            !writeEffectTemplate(part, half, effects, styles, data)) {
            ok = false;
            return;
        }
        const Sample a = inChild([&]() { return engineRun(full, frames, Output::kNone); });
        const Sample b = inChild([&]() { return engineRun(part, half, Output::kNone); });
        ok = a.ok && b.ok;
        f = figuresOf(a, b);
    };

    printf("effects on a %dx%d picture, %d and %d frames; load at start %s\n", kWidth, kHeight, frames, half,
           loadText().c_str());
    // The encoder alone on frames of the plain template.
    const std::string plain = root + "/plain";
    constexpr int kReferenceFrames = 4;
    if (!writeEffectTemplate(plain, kReferenceFrames, "[]", "")) return 1;
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    void* shared = mmap(nullptr, bytes * kReferenceFrames, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return 1;
    auto* refs = static_cast<uint8_t*>(shared);
    const Sample made = inChild([&]() {
        Sample s;
        s.ok = renderToBuffer(plain, refs) ? 1 : 0;
        return s;
    });
    if (made.ok) {
        const Sample a = inChild([&]() { return encodeRun(root, frames, refs, kReferenceFrames); });
        const Sample b = inChild([&]() { return encodeRun(root, half, refs, kReferenceFrames); });
        if (a.ok && b.ok) printFigures("encoder alone", figuresOf(a, b), false);
    }
    munmap(shared, bytes * kReferenceFrames);

    Figures bare, layerAlone;
    bool ok = true;
    run("bare", "[]", "", bare, ok);
    if (ok) run("layer", "[]", "[]", layerAlone, ok);
    if (!ok) {
        fprintf(stderr, "the plain templates did not render\n");
        return 1;
    }
    printFigures("picture alone", bare, true);
    printFigures("picture + 200x200 layer", layerAlone, true);
    printf("  %-22s %14s %16s %14s\n", "", "added wall ms", "added CPU-ms", "first frame s");
    int result = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (only && row.label.find(only) == std::string::npos) continue;
        Figures f;
        run("row" + std::to_string(i), row.effects, row.styles, f, ok, row.rows);
        if (!ok) {
            printf("  %-22s failed\n", row.label.c_str());
            result = 1;
            continue;
        }
        const Figures& base = row.styles.empty() ? bare : layerAlone;
        printf("  %-22s %14.1f %16.1f %14.3f\n", row.label.c_str(), f.marginalWallMs - base.marginalWallMs,
               f.marginalCpuMs - base.marginalCpuMs, f.firstFrame);
        fflush(stdout);
    }
    return result;
}

// Bilateral mode: a moving 1080p clip (skin tones with grain, a shadowed
// band and a picture sliding over them) through one effect per row, drawn
// only; per row the CPU-ms and wall ms a frame, and what the effect adds to
// the clip alone, medians of the rounds; then the cost ratios of the
// bilateral and beauty blurs against the Gaussian of size 5 and between their
// smallest and largest windows.
bool makeSkinClip(const std::string& path, int frames) {
    const std::string seconds = std::to_string(frames / kFps + 1.0);
    const std::vector<std::string> args{
        "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
        "color=c=0xD29C80:s=1920x1080:r=25:d=" + seconds, "-f", "lavfi", "-i",
        "testsrc2=s=640x360:r=25:d=" + seconds, "-filter_complex",
        "[0]drawbox=x=1280:y=0:w=640:h=1080:color=0xB08068:t=fill[skin];"
        "[skin][1]overlay=x='200+400*t':y='360+120*sin(2*t)',noise=alls=14:allf=t+u",
        "-c:v", "libx264", "-crf", "16", "-pix_fmt", "yuv420p", path};
    return MediaUtils::runProgram(args) == 0;
}

bool writeClipTemplate(const std::string& dir, const std::string& clip, int frames, const std::string& effects) {
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/assets").c_str(), 0755);
    if (!copyFile(clip, dir + "/assets/clip.mp4")) return false;
    const std::string n = std::to_string(frames);
    return writeFile(dir + "/config.json", R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
  "comps": [{"name": "main", "size": [1920, 1080], "duration": )" + n +
                                               R"(, "fps": 25, "bg": "#000000", "layers": [
    {"uuid": "clip", "type": 1, "source": "clip", "range": [0, 0, )" + n +
                                               R"(], "transform": {"a": [0, 0], "p": [0, 0]}, "effects": )" +
                                               effects + R"(}]}],
  "assets": [{"key": "clip", "type": 1, "name": "clip.mp4", "size": [1920, 1080]}]})");
}

int bilateralMode(const std::string& root, int frames, int rounds) {
    struct Row {
        std::string label, effects;
        std::vector<Figures> figures;
    };
    auto faceTouch = [](int size) {
        return R"([{"name":"VE_Face_Touch","data":[)" + indexed(1, std::to_string(size)) + "]}]";
    };
    auto bilateral = [](int size) {
        return R"([{"name":"VE_Bilateral_Blur","data":)" + std::to_string(size) + "}]";
    };
    std::vector<Row> rows{{"clip alone", "[]", {}},
                          {"gaussian 5", R"([{"name":"ADBE Gaussian Blur 2","data":5}])", {}},
                          {"bilateral 3", bilateral(3), {}},
                          {"bilateral 25", bilateral(25), {}},
                          {"bilateral 50", bilateral(50), {}},
                          {"beauty 5", faceTouch(5), {}},
                          {"beauty 15", faceTouch(15), {}},
                          {"beauty 30", faceTouch(30), {}}};
    const int half = std::max(1, frames / 2);
    const std::string clip = root + "/clip.mp4";
    if (!makeSkinClip(clip, frames)) {
        fprintf(stderr, "could not make the clip with ffmpeg\n");
        return 1;
    }
    for (size_t i = 0; i < rows.size(); ++i)
        if (!writeClipTemplate(root + "/clip" + std::to_string(i) + "-full", clip, frames, rows[i].effects) ||
            !writeClipTemplate(root + "/clip" + std::to_string(i) + "-half", clip, half, rows[i].effects))
            return 1;
    printf("bilateral and beauty over a moving %dx%d clip, %d and %d frames, %d rounds, drawing only; "
           "load at start %s\n",
           kWidth, kHeight, frames, half, rounds, loadText().c_str());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::string dir = root + "/clip" + std::to_string(i);
            const Sample a = inChild([&]() { return engineRun(dir + "-full", frames, Output::kNone); });
            const Sample b = inChild([&]() { return engineRun(dir + "-half", half, Output::kNone); });
            if (!a.ok || !b.ok) {
                fprintf(stderr, "%s failed\n", rows[i].label.c_str());
                return 1;
            }
            rows[i].figures.push_back(figuresOf(a, b));
        }
        printf("round %d done, load %s\n", round + 1, loadText().c_str());
        fflush(stdout);
    }
    std::vector<Figures> m;
    for (const Row& row : rows) m.push_back(medianOf(row.figures));
    printf("  %-14s %14s %12s %16s %14s\n", "medians", "CPU-ms/frame", "wall ms", "added CPU-ms", "added wall ms");
    for (size_t i = 0; i < rows.size(); ++i)
        printf("  %-14s %14.1f %12.1f %16.1f %14.1f\n", rows[i].label.c_str(), m[i].cpuMsPerFrame,
               1000.0 / m[i].fps, m[i].marginalCpuMs - m[0].marginalCpuMs, m[i].marginalWallMs - m[0].marginalWallMs);
    // Added CPU-ms a frame of each row, and the bounds they are held to.
    auto added = [&](size_t i) { return m[i].marginalCpuMs - m[0].marginalCpuMs; };
    const struct {
        const char* what;
        size_t row, base;
        double factor;
    } checks[] = {{"bilateral 3 / gaussian 5", 2, 1, 2.0},
                  {"beauty 5 / gaussian 5", 5, 1, 2.0},
                  {"bilateral 50 / bilateral 3", 4, 2, 4.0},
                  {"beauty 30 / beauty 5", 7, 5, 4.0}};
    for (const auto& c : checks)
        printf("  %-28s %5.2fx  (bound %.0fx + 30 ms: %7.1f against %7.1f %s)\n", c.what,
               added(c.row) / added(c.base), c.factor, added(c.row), c.factor * added(c.base) + 30.0,
               added(c.row) <= c.factor * added(c.base) + 30.0 ? "met" : "MISSED");
    printf("load at end %s\n", loadText().c_str());
    return 0;
}

// Rows of the warm first frame, confined and not (see the top of the file).
int warmFirstFrameRows(const std::string& root, int rounds) {
    unsetenv("MESA_SHADER_CACHE_DIR");
    unsetenv("XDG_CACHE_HOME");
    constexpr int kFrames = 3;
    const std::string tmpl = makeTemplate(root, "warm", kFrames, Scene::kEffects);
    if (tmpl.empty()) return 1;
    struct Clock : RenderDelegate {
        void renderUpdate(float) override {
            if (wall > 0.0) return;
            wall = now();
            cpu = cpuSeconds();
        }
        double wall = 0.0, cpu = 0.0;
    };
    auto render = [&](bool confine) {
        return inChild([&]() {
            Sample s;
            RenderProcessData record;
            record.mTemplatePath = tmpl;
            record.mOutputPath = root + "/warm.mp4";
            record.mAssetPath = root + "/";
            const double wall = now(), cpu = cpuSeconds();
            bool ended = false;
            if (confine) ChildConfinement::confineRenderChild(record, &ended);
            if (ended) return s;
            Clock clock;
            RenderTask task(tmpl.c_str(), record.mOutputPath.c_str(), &clock);
            task.setUseHardwareEncoder(false);
            s.ok = task.start() && clock.wall > 0.0 ? 1 : 0;
            s.wall = clock.wall - wall;
            s.cpu = clock.cpu - cpu;
            return s;
        });
    };
    std::vector<uint8_t> black(size_t(kWidth) * kHeight * 4);
    auto encoder = [&]() { return inChild([&]() { return encodeRun(root, 1, black.data(), 1); }); };
    // Two renders fill the cache.
    if (!render(true).ok || !render(false).ok) return 1;
    std::vector<double> confinedWall, confinedCpu, openWall, openCpu, encodeWall, encodeCpu;
    for (int round = 0; round < rounds; ++round) {
        const Sample confined = render(true), open = render(false), encoded = encoder();
        if (!confined.ok || !open.ok || !encoded.ok) return 1;
        confinedWall.push_back(confined.wall);
        confinedCpu.push_back(confined.cpu);
        openWall.push_back(open.wall);
        openCpu.push_back(open.cpu);
        encodeWall.push_back(encoded.wall);
        encodeCpu.push_back(encoded.cpu);
    }
    const double limit = 1.3 * median(openWall) + 0.15;
    printf("warm first frame, effects scene, median of %d rounds, neither cache variable set (load %s):\n", rounds,
           loadText().c_str());
    printf("  %-24s %7.3f s wall %7.3f CPU-s\n", "(a) encoder alone, 1 frame", median(encodeWall), median(encodeCpu));
    printf("  %-24s %7.3f s wall %7.3f CPU-s\n", "confined", median(confinedWall), median(confinedCpu));
    printf("  %-24s %7.3f s wall %7.3f CPU-s\n", "unconfined", median(openWall), median(openCpu));
    printf("  confined within 1.3 x unconfined + 0.15 s (%.3f s): %s\n", limit,
           median(confinedWall) <= limit ? "yes" : "NO");
    return 0;
}

// Wall and CPU milliseconds of confining a render child, medians over rounds
// of fresh children; "empty" is the same child without confinement.
int confinementMode(const std::string& root, int rounds) {
    const std::string tmpl = makeTemplate(root, "confine", 2, Scene::kReference);
    if (tmpl.empty()) return 1;
    const std::string music = root + "/music.txt";
    writeFile(music, "x");
    RenderProcessData record;
    record.mTemplatePath = tmpl;
    record.mOutputPath = root + "/out.mp4";
    record.mAssetPath = root + "/";
    record.mLuaDir = tmpl;
    record.mLuaData = "{\"music\":\"" + music + "\",\"texts\":[\"a\",\"b\"]}";
    record.mMusicPath = music;
    auto run = [&](bool confine) {
        return inChild([&]() {
            Sample s;
            const double wall = now();
            const double cpu = cpuSeconds();
            bool ended = false;
            if (confine) ChildConfinement::confineRenderChild(record, &ended);
            if (ended) return s;
            s.wall = now() - wall;
            s.cpu = cpuSeconds() - cpu;
            s.ok = 1;
            return s;
        });
    };
    std::vector<double> wall, cpu, emptyWall;
    for (int round = 0; round < rounds; ++round) {
        const Sample confined = run(true);
        const Sample empty = run(false);
        if (!confined.ok || !empty.ok) return 1;
        wall.push_back(confined.wall * 1000.0);
        cpu.push_back(confined.cpu * 1000.0);
        emptyWall.push_back(empty.wall * 1000.0);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    printf("confinement of a render child, median of %d rounds (load %s):\n", rounds, loadText().c_str());
    printf("  confined: %.2f ms wall, %.2f CPU-ms; empty child: %.3f ms wall\n", median(wall), median(cpu),
           median(emptyWall));
    return warmFirstFrameRows(root, std::min(rounds, 5));
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 250;
    int rounds = 3;
    bool checksum = false;
    bool text = false;
    bool effects = false;
    bool bilateral = false;
    const char* only = nullptr;
    bool confinement = false;
    const char* expect = nullptr;
    const char* save = nullptr;
    const char* compare = nullptr;
    std::vector<bool> inPlaceModes{true};
    Scene scene = Scene::kReference;
    const char* sceneName = "reference";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--frames" && hasValue)
            frames = std::max(2, atoi(argv[++i]));
        else if (arg == "--rounds" && hasValue)
            rounds = std::max(1, atoi(argv[++i]));
        else if (arg == "--text")
            text = true;
        else if (arg == "--checksum")
            checksum = true;
        else if (arg == "--effects")
            effects = true;
        else if (arg == "--bilateral")
            bilateral = true;
        else if (arg == "--pipelines" && hasValue)
            gPipelines = std::max(0, atoi(argv[++i]));
        else if (arg == "--only" && hasValue)
            only = argv[++i];
        else if (arg == "--confinement")
            confinement = true;
        else if (arg == "--expect" && hasValue)
            expect = argv[++i];
        else if (arg == "--save" && hasValue)
            save = argv[++i];
        else if (arg == "--compare" && hasValue)
            compare = argv[++i];
        else if (arg == "--in-place" && hasValue && (!strcmp(argv[i + 1], "on") || !strcmp(argv[i + 1], "off") ||
                                                     !strcmp(argv[i + 1], "both")))
            inPlaceModes = !strcmp(argv[++i], "on") ? std::vector<bool>{true}
                           : !strcmp(argv[i], "off") ? std::vector<bool>{false}
                                                     : std::vector<bool>{true, false};
        else if (arg == "--scene" && hasValue && (!strcmp(argv[i + 1], "reference") ||
                                                  !strcmp(argv[i + 1], "text") ||
                                                  !strcmp(argv[i + 1], "effects") ||
                                                  !strcmp(argv[i + 1], "shadow") ||
                                                  !strcmp(argv[i + 1], "shadow-off") ||
                                                  !strcmp(argv[i + 1], "small-shadows") ||
                                                  !strcmp(argv[i + 1], "small-shadows-off") ||
                                                  !strcmp(argv[i + 1], "peeled") ||
                                                  !strcmp(argv[i + 1], "peeled-off") ||
                                                  !strcmp(argv[i + 1], "every-effect"))) {
            sceneName = argv[++i];
            scene = !strcmp(sceneName, "text")           ? Scene::kText
                    : !strcmp(sceneName, "effects")      ? Scene::kEffects
                    : !strcmp(sceneName, "every-effect") ? Scene::kEveryEffect
                    : !strcmp(sceneName, "shadow")       ? Scene::kShadow
                    : !strcmp(sceneName, "shadow-off")   ? Scene::kShadowOff
                    : !strcmp(sceneName, "small-shadows")     ? Scene::kSmallShadows
                    : !strcmp(sceneName, "small-shadows-off") ? Scene::kSmallShadowsOff
                    : !strcmp(sceneName, "peeled")            ? Scene::kPeeled
                    : !strcmp(sceneName, "peeled-off")        ? Scene::kPeeledOff
                                                         : Scene::kReference;
        } else {
            fprintf(stderr,
                    "usage: %s [--scene reference|text|effects|shadow|shadow-off|small-shadows|small-shadows-off|peeled|peeled-off|every-effect] [--frames N] [--rounds R] [--pipelines N]"
                    " [--in-place on|off|both]\n"
                    "       %s --text [--frames N] [--rounds R]\n"
                    "       %s --checksum [--scene NAME] [--frames N] [--expect HASH] [--save FILE]"
                    " [--compare FILE] [--in-place on|off]\n"
                    "       %s --effects [--frames N] [--only TEXT]\n"
                    "       %s --bilateral [--frames N] [--rounds R]\n"
                    "       %s --confinement [--rounds R]\n",
                    argv[0], argv[0], argv[0], argv[0], argv[0], argv[0]);
            return 2;
        }
    }
    if (scene == Scene::kEveryEffect && !checksum) {
        fprintf(stderr, "the every-effect scene is for --checksum only\n");
        return 2;
    }
    setLoggerLevel(4);
    if (scene == Scene::kText && !RenderSettings::loadFontFile(std::string(kFontFolder) + "DejaVuSans.ttf")) {
        fprintf(stderr, "the text scene needs %sDejaVuSans.ttf\n", kFontFolder);
        return 1;
    }
    char tmpl[] = "/tmp/qv-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    auto cleanUp = [&root]() {
        std::vector<std::string> clean{"rm", "-rf", root};
        MediaUtils::runProgram(clean);
    };

    if (effects) {
        const int result = effectsMode(root, frames == 250 ? 10 : frames, only);
        cleanUp();
        return result;
    }
    if (bilateral) {
        const int result = bilateralMode(root, frames == 250 ? 12 : frames, rounds);
        cleanUp();
        return result;
    }
    if (confinement) {
        const int result = confinementMode(root, rounds == 3 ? 21 : rounds);
        cleanUp();
        return result;
    }

    if (checksum) {
        if (inPlaceModes.size() != 1) {
            fprintf(stderr, "--checksum takes --in-place on or off\n");
            cleanUp();
            return 2;
        }
        const int result = checksumMode(root, frames == 250 ? 25 : frames, scene, expect, save, compare,
                                        inPlaceModes.front());
        cleanUp();
        return result;
    }
    if (text) {
        const int result = textMode(root, frames, rounds);
        cleanUp();
        return result;
    }

    const std::string loadAtStart = loadText();
    const int halfFrames = std::max(1, frames / 2);
    const std::string full = makeTemplate(root, "full", frames, scene);
    const std::string half = makeTemplate(root, "half", halfFrames, scene);
    constexpr int kReferenceFrames = 12;
    const std::string reference = makeTemplate(root, "reference", kReferenceFrames, scene);
    if (full.empty() || half.empty() || reference.empty()) return 1;

    // Reference frames in shared memory, rendered by a child, read by the encoder runs.
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    const size_t refBytes = bytes * kReferenceFrames;
    void* shared = mmap(nullptr, refBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return 1;
    auto* refs = static_cast<uint8_t*>(shared);
    const Sample made = inChild([&]() {
        Sample s;
        s.ok = renderToBuffer(reference, refs) ? 1 : 0;
        return s;
    });
    if (!made.ok) {
        fprintf(stderr, "could not render the reference frames\n");
        return 1;
    }

    const std::string wanted = gPipelines > 0 ? std::to_string(gPipelines) : std::string("the engine's choice");
    printf("scene %s, frames %d and %d (%dx%d at %.0f fps), %d rounds; drawing pipelines %s, "
           "%d usable CPUs; load at start %s\n",
           sceneName, frames, halfFrames, kWidth, kHeight, kFps, rounds, wanted.c_str(), ProcessResources::usableCpus(),
           loadAtStart.c_str());
    // The engine's rows, per in-place blending setting; (e): the default writer
    // with one, two and three pipelines (each but the count set), against (d),
    // the engine's choice.
    std::vector<int> counts;
    for (int n : {1, 2, 3})
        if (n != gPipelines) counts.push_back(n);
    struct EngineRows {
        bool inPlace;
        std::vector<Figures> engine, defaultWriter, drawing;
        std::vector<std::vector<Figures>> counted;  // per entry of `counts`
    };
    std::vector<EngineRows> sets;
    for (bool inPlace : inPlaceModes) sets.push_back({inPlace, {}, {}, {}, std::vector<std::vector<Figures>>(counts.size())});
    const auto countedName = [](int n) {
        return "(e) default, " + std::to_string(n) + (n == 1 ? " pipeline" : " pipelines");
    };
    auto printSet = [&](bool inPlace, const Figures& e, const Figures& d, const Figures& c,
                        const std::vector<Figures>& counted, double ratio, double defaultRatio,
                        const std::vector<double>& countedRatios) {
        printf("  in-place blending %s\n", inPlace ? "on" : "off");
        printFigures("(b) end to end, libx264", e, true);
        printFigures("(d) end to end, default", d, true);
        printFigures("(c) engine drawing", c, true);
        for (size_t i = 0; i < counted.size(); ++i) printFigures(countedName(counts[i]).c_str(), counted[i], true);
        printf("  ratio (b)/(a) %.2f  (d)/(a) %.2f", ratio, defaultRatio);
        for (size_t i = 0; i < counted.size(); ++i) printf("  (e%d)/(a) %.2f", counts[i], countedRatios[i]);
        printf("\n");
        for (size_t i = 0; i < counted.size(); ++i)
            if (counted[i].cpuMsPerFrame > 0.0)
                printf("  engine's choice against %d: CPU %.2fx\n", counts[i], d.cpuMsPerFrame / counted[i].cpuMsPerFrame);
    };
    std::vector<Figures> encoder;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        const Sample a = inChild([&]() { return encodeRun(root, frames, refs, kReferenceFrames); });
        const Sample a2 = inChild([&]() { return encodeRun(root, halfFrames, refs, kReferenceFrames); });
        if (!a.ok || !a2.ok) failed = true;
        for (EngineRows& set : sets) {
            if (failed) break;
            const bool on = set.inPlace;
            const Sample b = inChild([&]() { return engineRun(full, frames, Output::kLibx264, on); });
            const Sample b2 = inChild([&]() { return engineRun(half, halfFrames, Output::kLibx264, on); });
            const Sample d = inChild([&]() { return engineRun(full, frames, Output::kDefaultWriter, on); });
            const Sample d2 = inChild([&]() { return engineRun(half, halfFrames, Output::kDefaultWriter, on); });
            const Sample c = inChild([&]() { return engineRun(full, frames, Output::kNone, on); });
            const Sample c2 = inChild([&]() { return engineRun(half, halfFrames, Output::kNone, on); });
            if (!b.ok || !b2.ok || !d.ok || !d2.ok || !c.ok || !c2.ok) failed = true;
            for (size_t i = 0; i < counts.size() && !failed; ++i) {
                const int n = counts[i];
                const Sample e = inChild([&]() { return engineRun(full, frames, Output::kDefaultWriter, on, n); });
                const Sample e2 = inChild([&]() { return engineRun(half, halfFrames, Output::kDefaultWriter, on, n); });
                if (!e.ok || !e2.ok) failed = true;
                else set.counted[i].push_back(figuresOf(e, e2));
            }
            if (failed) break;
            set.engine.push_back(figuresOf(b, b2));
            set.defaultWriter.push_back(figuresOf(d, d2));
            set.drawing.push_back(figuresOf(c, c2));
        }
        if (failed) {
            fprintf(stderr, "round %d failed\n", round + 1);
            break;
        }
        encoder.push_back(figuresOf(a, a2));
        printf("round %d\n", round + 1);
        printFigures("(a) encoder alone", encoder.back(), false);
        for (const EngineRows& set : sets) {
            std::vector<Figures> counted;
            std::vector<double> countedRatios;
            for (const std::vector<Figures>& rows : set.counted) {
                counted.push_back(rows.back());
                countedRatios.push_back(rows.back().fps / encoder.back().fps);
            }
            printSet(set.inPlace, set.engine.back(), set.defaultWriter.back(), set.drawing.back(), counted,
                     set.engine.back().fps / encoder.back().fps, set.defaultWriter.back().fps / encoder.back().fps,
                     countedRatios);
        }
        fflush(stdout);
    }
    munmap(shared, refBytes);
    cleanUp();
    if (failed) return 1;

    printf("medians\n");
    printFigures("(a) encoder alone", medianOf(encoder), false);
    for (const EngineRows& set : sets) {
        std::vector<double> ratios, defaultRatios;
        std::vector<Figures> counted;
        std::vector<double> countedRatios;
        for (size_t i = 0; i < set.engine.size(); ++i) {
            ratios.push_back(set.engine[i].fps / encoder[i].fps);
            defaultRatios.push_back(set.defaultWriter[i].fps / encoder[i].fps);
        }
        for (const std::vector<Figures>& rows : set.counted) {
            std::vector<double> r;
            for (size_t i = 0; i < rows.size(); ++i) r.push_back(rows[i].fps / encoder[i].fps);
            counted.push_back(medianOf(rows));
            countedRatios.push_back(median(r));
        }
        printSet(set.inPlace, medianOf(set.engine), medianOf(set.defaultWriter), medianOf(set.drawing), counted,
                 median(ratios), median(defaultRatios), countedRatios);
    }
    printf("load at end %s\n", loadText().c_str());
    return 0;
}
