// Whole renders compared by relations a caller can see: a scene drawn from a
// seed (a moving video clip and a few solids, with the caller's music or
// without sound) is rendered twice through the render process, the two
// renders differing in one thing that must not change what the caller gets:
// the container (every output suffix against MP4), the source cache, the
// number of drawing pipelines, the frame rate (60 fps's even frames against
// 30 fps), the road (the in-process task against the forked render). The
// outputs are compared by their decoded pictures (within the codecs'
// tolerance), their decoded sound and their streams' times as libavformat
// reads them.
//
// Environment: QV_RENDER_RELATIONS_SEEDS=N adds N random seeds to every
// relation (the first one is printed); QV_RENDER_RELATIONS_SEED=S runs seed
// S alone.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "TemplateFixture.h"
#include "project/Config.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace {

constexpr int kRate = 44100;
constexpr float kBitrate = 16.0f;  // times the writer's usual bitrate

// The seeds of one relation: fixed ones, or the environment's.
std::vector<unsigned> seeds(std::vector<unsigned> fixed) {
    if (const char* one = std::getenv("QV_RENDER_RELATIONS_SEED"))
        return {static_cast<unsigned>(std::strtoul(one, nullptr, 10))};
    if (const char* more = std::getenv("QV_RENDER_RELATIONS_SEEDS")) {
        const long n = std::strtol(more, nullptr, 10);
        const unsigned first =
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000000) + 100000;
        std::cout << "random seeds from " << first << "\n";
        for (long i = 0; i < n; ++i) fixed.push_back(first + static_cast<unsigned>(i));
    }
    return fixed;
}

// What a seed draws: the size, the length, the clip's pattern and the solids.
struct Scene {
    int width = 64, height = 48;
    int seconds10 = 10;  // length in tenths of a second
    std::string pattern;
    struct Solid {
        std::string colour;
        int w, h, x, y;
    };
    std::vector<Solid> solids;
    int tone = 440;  // Hz of the caller's music
};

Scene sceneOf(unsigned seed) {
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    Scene scene;
    scene.width = 16 * pick(2, 4);
    scene.height = 16 * pick(2, 3);
    scene.seconds10 = pick(5, 10);
    const char* patterns[] = {"testsrc", "testsrc2", "rgbtestsrc", "smptebars"};
    scene.pattern = patterns[pick(0, 3)];
    const int count = pick(1, 3);
    for (int i = 0; i < count; ++i) {
        char colour[8];
        snprintf(colour, sizeof colour, "#%02X%02X%02X", pick(0, 255), pick(0, 255), pick(0, 255));
        scene.solids.push_back({colour, pick(8, scene.width / 2), pick(8, scene.height / 2), pick(0, scene.width / 2),
                                pick(0, scene.height / 2)});
    }
    scene.tone = 110 * pick(2, 8);
    return scene;
}

// The scene's config.json at `fps`: the clip under the solids.
std::string configOf(const Scene& scene, int fps) {
    const std::string frames = std::to_string(scene.seconds10 * fps / 10);
    const std::string size = "[" + std::to_string(scene.width) + ", " + std::to_string(scene.height) + "]";
    std::string layers = R"({"uuid": "clip", "type": 1, "source": "clip", "range": [0, 0, )" + frames +
                         R"(], "transform": {"a": [0, 0], "p": [0, 0]}})";
    std::string assets = R"({"key": "clip", "type": 1, "name": "clip.mp4", "size": )" + size + "}";
    for (size_t i = 0; i < scene.solids.size(); ++i) {
        const Scene::Solid& s = scene.solids[i];
        const std::string key = "solid" + std::to_string(i);
        layers += R"(, {"uuid": ")" + key + R"(", "type": 1, "source": ")" + key + R"(", "range": [0, 0, )" + frames +
                  R"(], "transform": {"a": [0, 0], "p": [)" + std::to_string(s.x) + ", " + std::to_string(s.y) +
                  "]}}";
        assets += R"(, {"key": ")" + key + R"(", "type": 4, "name": ")" + s.colour + R"(", "size": [)" +
                  std::to_string(s.w) + ", " + std::to_string(s.h) + "]}";
    }
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": )" + std::to_string(fps) +
           R"(, "comps": [{"name": "main", "size": )" + size + R"(, "duration": )" + frames +
           R"(, "fps": )" + std::to_string(fps) + R"(, "bg": "#000000", "layers": [)" + layers +
           R"(]}], "assets": [)" + assets + "]}";
}

// The scene's template folder at `fps` (its clip at 30 fps) and its music.
struct Made {
    qvtest::TemplateFolder folder{"whole_render"};
    qvtest::TempFolder dir;
    std::string music;
};

bool make(Made& made, const Scene& scene, int fps) {
    const std::string size = std::to_string(scene.width) + "x" + std::to_string(scene.height);
    const std::string seconds = std::to_string(scene.seconds10 / 10.0 + 0.5);
    made.music = made.dir.file("music.m4a");
    return made.folder.writeConfig(configOf(scene, fps)) && made.folder.writeFile("assets/.keep", "") &&
           qvtest::runFfmpeg({"-f", "lavfi", "-i", scene.pattern + "=s=" + size + ":r=30:d=" + seconds, "-c:v",
                              "libx264", "-qp", "0", "-pix_fmt", "yuv420p", made.folder.file("assets/clip.mp4")}) &&
           qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=f=" + std::to_string(scene.tone) + ":r=44100:d=" + seconds,
                              "-c:a", "aac", made.music});
}

struct Options {
    bool sound = true;
    bool sourceCache = false;
    int pipelines = 1;
};

// Renders through the render process; the log when it did not end well.
std::string renderForked(const Made& made, const std::string& out, const Options& options) {
    unsigned long handle = 0;
    if (ve_create_render_process(&handle, made.folder.path().c_str(), out.c_str(), 0) != 0) return "no record";
    ve_render_process_set_use_hardware_encoder(&handle, false);
    // Near the pictures drawn: the encoder's own differences stay small.
    ve_render_process_set_bitrate_control(&handle, kBitrate);
    if (options.sound) ve_render_process_set_music_path(&handle, made.music, false);
    if (options.sourceCache) ve_render_process_enable_source_manager(&handle, 64LL << 20);
    ve_render_process_set_drawing_pipelines(&handle, options.pipelines);
    ::testing::internal::CaptureStdout();
    const int started = ve_render_process_start(&handle, nullptr);
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string status = ve_render_process_status(&handle);
    const int error = ve_render_process_error(&handle);
    ve_render_process_release(&handle);
    if (started == 0 && status == "end" && error == 0) return "";
    return "status " + status + ", error " + std::to_string(error) + "\n" + log;
}

// Renders with the in-process task, in a child of the test so that its GL
// context never meets the forks of the other renders.
std::string renderInProcess(const Made& made, const std::string& out, const Options& options) {
    const qvtest::ChildResult result = qvtest::runInChild(
        [&] {
            RenderTask task(made.folder.path().c_str(), out.c_str(), nullptr);
            task.setUseHardwareEncoder(false);
            task.setBitrateControl(kBitrate);
            if (options.sound) task.renderConfig()->setMusicPath(made.music);
            return task.start() && task.error() == 0 ? 0 : 1;
        },
        120);
    return result.exited && result.exitCode == 0 ? "" : "in-process render failed:\n" + result.output;
}

// A stream's times as the container gives them, in seconds.
struct StreamTimes {
    bool present = false;
    double start = 0.0, end = 0.0;  // the stream's start as libavformat states it, its last packet's end
    int packets = 0;
    double frameSeconds = 0.0;  // of a packet: the codec's frame, else the shortest packet stated
};
struct Streams {
    int count = 0;
    StreamTimes video, audio;
};

Streams probe(const std::string& path) {
    Streams streams;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return streams;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        streams.count = static_cast<int>(input->nb_streams);
        AVPacket* packet = av_packet_alloc();
        while (packet && av_read_frame(input, packet) >= 0) {
            const AVStream* stream = input->streams[packet->stream_index];
            const AVMediaType type = stream->codecpar->codec_type;
            StreamTimes* times = type == AVMEDIA_TYPE_VIDEO ? &streams.video
                                 : type == AVMEDIA_TYPE_AUDIO ? &streams.audio
                                                              : nullptr;
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (times && pts != AV_NOPTS_VALUE) {
                const double unit = av_q2d(stream->time_base);
                const double end = (pts + std::max<int64_t>(packet->duration, 0)) * unit;
                // The start the container states (an edit list's priming left out).
                times->start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * unit
                               : times->present ? std::min(times->start, pts * unit)
                                                : pts * unit;
                times->end = std::max(times->end, end);
                const AVCodecParameters* codec = stream->codecpar;
                if (codec->frame_size > 0 && codec->sample_rate > 0)
                    times->frameSeconds = double(codec->frame_size) / codec->sample_rate;
                else if (packet->duration > 0 && (times->frameSeconds == 0.0 || packet->duration * unit < times->frameSeconds))
                    times->frameSeconds = packet->duration * unit;
                times->present = true;
                ++times->packets;
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&input);
    return streams;
}

// Every picture as RGB.
std::vector<std::string> pictures(const std::string& path, const Scene& scene) {
    std::string raw;
    qvtest::runProgram({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "rgb24",
                        "-"},
                       &raw);
    const size_t bytes = size_t(scene.width) * scene.height * 3;
    std::vector<std::string> all;
    for (size_t at = 0; at + bytes <= raw.size(); at += bytes) all.push_back(raw.substr(at, bytes));
    return all;
}

double meanDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 255.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
    return sum / double(a.size());
}

// Pictures `a[k * step]` against `b[k]`: the worst mean difference; every
// picture of b must have its partner.
double worstPicture(const std::vector<std::string>& a, const std::vector<std::string>& b, size_t step = 1) {
    if (b.empty() || a.size() < (b.size() - 1) * step + 1) return 255.0;
    double worst = 0.0;
    for (size_t k = 0; k < b.size(); ++k) worst = std::max(worst, meanDifference(a[k * step], b[k]));
    return worst;
}

// The difference of two sounds in [0.05 s, seconds - 0.05 s], relative to the
// first's level (0: equal).
double soundDifference(const std::vector<float>& a, const std::vector<float>& b, double seconds) {
    const size_t from = size_t(0.05 * kRate), to = size_t((seconds - 0.05) * kRate);
    if (a.size() < to || b.size() < to) return 1.0;
    double level = 0.0, difference = 0.0;
    for (size_t i = from; i < to; ++i) {
        level += double(a[i]) * a[i];
        difference += double(a[i] - b[i]) * (a[i] - b[i]);
    }
    return level > 0.0 ? std::sqrt(difference / level) : 1.0;
}

// The streams of a render of `scene` at `fps` hold what the caller asked for:
// the video from 0 with one packet a frame, the sound (when asked for) from 0
// and as long as the video, within one frame.
// `startTolerance`: Opus in WebM states the start of its priming, the video
// shifted by as much, as ffmpeg writes it.
void expectTimed(const Streams& s, const Scene& scene, int fps, bool sound, const std::string& what,
                 double startTolerance = 1e-3) {
    SCOPED_TRACE(what);
    const double seconds = scene.seconds10 / 10.0, frame = 1.0 / fps;
    EXPECT_EQ(s.count, sound ? 2 : 1);
    ASSERT_TRUE(s.video.present);
    EXPECT_NEAR(s.video.start, 0.0, startTolerance);
    EXPECT_EQ(s.video.packets, scene.seconds10 * fps / 10);
    EXPECT_NEAR(s.video.end, seconds, frame + 1e-3);
    EXPECT_EQ(s.audio.present, sound);
    if (!sound || !s.audio.present) return;
    EXPECT_NEAR(s.audio.start, 0.0, startTolerance);
    EXPECT_NEAR(s.audio.end - s.audio.start, s.video.end - s.video.start, frame);
    // One packet a frame of samples, a priming packet or two beside them.
    ASSERT_GT(s.audio.frameSeconds, 0.0);
    const int least = int(std::ceil(seconds / s.audio.frameSeconds - 1e-3));
    EXPECT_GE(s.audio.packets, least);
    EXPECT_LE(s.audio.packets, least + 2);
}

// Two renders of one scene compared: pictures, sound and times.
// Containers that time a last packet by its start alone (AVI) end a
// stream up to a frame early: `durationTolerance`.
void expectAlike(const std::string& a, const std::string& b, const Scene& scene, bool sound, double pictureTolerance,
                 double soundTolerance, double durationTolerance = 1e-3) {
    const std::vector<std::string> pa = pictures(a, scene), pb = pictures(b, scene);
    EXPECT_EQ(pa.size(), pb.size());
    EXPECT_LE(worstPicture(pa, pb), pictureTolerance);
    const Streams sa = probe(a), sb = probe(b);
    EXPECT_NEAR(sa.video.end - sa.video.start, sb.video.end - sb.video.start, durationTolerance);
    if (!sound) return;
    EXPECT_NEAR(sa.audio.end - sa.audio.start, sb.audio.end - sb.audio.start, std::max(durationTolerance, 1024.0 / kRate));
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_LE(soundDifference(qvtest::decodeAudio(a, kRate, channel), qvtest::decodeAudio(b, kRate, channel),
                                  scene.seconds10 / 10.0),
                  soundTolerance)
            << "channel " << channel;
}

// Every output suffix the README lists against MP4, with and without sound.
class ContainerRelation : public ::testing::TestWithParam<const char*> {};

TEST_P(ContainerRelation, RendersLikeMp4) {
    const std::string suffix = GetParam();
    // ProRes and VP8 against H.264: the codecs' own differences.
    const bool otherCodec = suffix == "mov" || suffix == "webm";
    for (const unsigned seed : seeds({7 + static_cast<unsigned>(suffix.size()) * 31 + uint8_t(suffix[0])})) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", ." + suffix);
        const Scene scene = sceneOf(seed);
        Made made;
        ASSERT_TRUE(make(made, scene, 30));
        for (const bool sound : {true, false}) {
            SCOPED_TRACE(sound ? "with sound" : "without sound");
            Options options;
            options.sound = sound;
            const std::string reference = made.dir.file("reference.mp4");
            const std::string out = made.dir.file("out." + suffix);
            ASSERT_EQ(renderForked(made, reference, options), "");
            ASSERT_EQ(renderForked(made, out, options), "");
            expectTimed(probe(reference), scene, 30, sound, "reference.mp4");
            expectTimed(probe(out), scene, 30, sound, "out." + suffix, suffix == "webm" ? 0.008 : 1e-3);
            // WebM's sound is Opus, encoded from the same mix.
            expectAlike(reference, out, scene, sound, otherCodec ? 10.0 : 0.5, suffix == "webm" ? 0.25 : 0.05, 1.0 / 30);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Suffix, ContainerRelation,
                         ::testing::Values("mp4", "m4v", "3gp", "3g2", "f4v", "mov", "webm", "mkv", "avi", "flv",
                                           "nut"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Settings and roads that change how a render is made, never what it
// makes: the source cache, several drawing pipelines, the in-process task.
struct Variant {
    const char* name;
    unsigned seed;
    std::function<std::string(const Made&, const std::string&)> render;
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

class RenderVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(RenderVariant, RendersLikeThePlainRender) {
    for (const unsigned seed : seeds({GetParam().seed})) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Scene scene = sceneOf(seed);
        Made made;
        ASSERT_TRUE(make(made, scene, 30));
        ASSERT_EQ(renderForked(made, made.dir.file("plain.mp4"), Options()), "");
        ASSERT_EQ(GetParam().render(made, made.dir.file("variant.mp4")), "");
        expectAlike(made.dir.file("plain.mp4"), made.dir.file("variant.mp4"), scene, true, 0.5, 0.01);
    }
}

Options withCache() {
    Options o;
    o.sourceCache = true;
    return o;
}
Options withPipelines() {
    Options o;
    o.pipelines = 3;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Relation, RenderVariant,
    ::testing::Values(
        Variant{"SourceCache", 101, [](const Made& m, const std::string& out) { return renderForked(m, out, withCache()); }},
        Variant{"ThreePipelines", 202,
                [](const Made& m, const std::string& out) { return renderForked(m, out, withPipelines()); }},
        Variant{"InProcessTask", 303,
                [](const Made& m, const std::string& out) { return renderInProcess(m, out, Options()); }}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// 60 fps's even frames are the 30 fps render's frames; both as long, the
// same sound.
TEST(WholeRenderRelation, SixtyFpsEvenFramesAgainstThirty) {
    for (const unsigned seed : seeds({404})) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Scene scene = sceneOf(seed);
        Made thirty, sixty;
        ASSERT_TRUE(make(thirty, scene, 30));
        ASSERT_TRUE(make(sixty, scene, 60));
        const std::string a = thirty.dir.file("thirty.mp4"), b = sixty.dir.file("sixty.mp4");
        ASSERT_EQ(renderForked(thirty, a, Options()), "");
        ASSERT_EQ(renderForked(sixty, b, Options()), "");
        expectTimed(probe(b), scene, 60, true, "60 fps");
        const std::vector<std::string> pa = pictures(a, scene), pb = pictures(b, scene);
        EXPECT_EQ(pb.size(), 2 * pa.size());
        // Encoded at other rates: the encoder's own differences.
        EXPECT_LE(worstPicture(pb, pa, 2), 3.0);
        const Streams sa = probe(a), sb = probe(b);
        EXPECT_NEAR(sa.video.end, sb.video.end, 1.0 / 30);
        EXPECT_NEAR(sa.audio.end, sb.audio.end, 1.0 / 30);
        EXPECT_LE(soundDifference(qvtest::decodeAudio(a, kRate), qvtest::decodeAudio(b, kRate), scene.seconds10 / 10.0),
                  0.01);
    }
}

}  // namespace
