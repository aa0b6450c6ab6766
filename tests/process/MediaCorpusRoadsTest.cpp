// Containers as users upload them, each made at test time with ffmpeg with
// numbered pictures and a sound whose level rises with time, shown by a
// template's video slot with its sound kept (a forked render) and cut (the
// cut process), and compared with what ffmpeg decodes of them: the number of
// each picture and the level of the sound along the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "RenderTaskSupport.h"
#include "TemplateFixture.h"
#include "tasks/RenderCutProcess.h"
#include "tasks/RenderCutTask.h"
#include "tasks/RenderProcessApi.h"

using namespace Quorvane::Core;

namespace {

constexpr int kRate = 44100;
constexpr int kFps = 30;

// 64x48 numbered pictures at 30 fps for `seconds`.
std::vector<std::string> numbered(double seconds) {
    return {"-f", "lavfi", "-i", "color=c=black:s=64x48:r=30:d=" + std::to_string(seconds), "-vf",
            qvtest::kNumberedPictures};
}

// Numbered pictures and a 440 Hz tone whose amplitude rises from 0.1 by
// 0.15 a second, for `sound` seconds (the pictures' length when 0).
std::vector<std::string> numberedWithSound(double seconds, double sound = 0.0) {
    std::vector<std::string> args = numbered(seconds);
    args.insert(args.begin() + 4, {"-f", "lavfi", "-i",
                                   "aevalsrc='(0.1+0.15*t)*sin(2*PI*440*t)':s=44100:d=" +
                                       std::to_string(sound > 0.0 ? sound : seconds)});
    return args;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// `bytes` with the first 8-byte value after `marker` replaced by `value`'s
// big-endian bytes (a Matroska float element, an FLV metadata number).
bool patchDouble(const std::string& path, const std::string& marker, double value) {
    std::string bytes = qvtest::readBinaryFile(path);
    const size_t at = bytes.find(marker);
    if (at == std::string::npos || at + marker.size() + 8 > bytes.size()) return false;
    uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; ++i) bytes[at + marker.size() + i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
    qvtest::writeBinaryFile(path, bytes);
    return true;
}

// A Matroska file's default picture duration (a 4-byte count of nanoseconds) set to `ns`.
bool patchDefaultDuration(const std::string& path, uint32_t ns) {
    std::string bytes = qvtest::readBinaryFile(path);
    const size_t at = bytes.find(std::string("\x23\xE3\x83\x84", 4));
    if (at == std::string::npos) return false;
    for (int i = 0; i < 4; ++i) bytes[at + 4 + i] = static_cast<char>((ns >> (24 - 8 * i)) & 0xFF);
    qvtest::writeBinaryFile(path, bytes);
    return true;
}

// One kind of file: how it is made and what it holds.
struct Kind {
    const char* name;  // the file's name, its suffix naming the container
    std::function<bool(const std::string& path)> make;
    int pictures;      // as ffmpeg decodes them
    bool sound;
};

bool ffmpeg(const std::vector<std::string>& args) { return qvtest::runFfmpeg(args); }

// 64 pictures of 1/30 s on a 1/90000 time base with B-frames, copied into
// `path` from `at` seconds on: ffmpeg keeps the pictures from the key picture
// before `at`, with an edit list that leaves those before `at` unshown.
bool copiedFrom(const std::string& path, const std::string& at) {
    const std::string whole = path + ".whole.mp4";
    const bool made =
        ffmpeg(with(numbered(64.0 / kFps), {"-c:v", "libx264", "-bf", "3", "-video_track_timescale", "90000", whole})) &&
        ffmpeg({"-ss", at, "-i", whole, "-c", "copy", path});
    std::remove(whole.c_str());
    return made;
}

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        // An MPEG-TS whose times start at 2.9 s, its sound a little before its pictures.
        {"late.ts",
         [](const std::string& p) {
             return ffmpeg(with(numberedWithSound(2.4), {"-c:v", "libx264", "-c:a", "aac", "-output_ts_offset",
                                                         "1.5", p}));
         },
         72, true},
        // FLV with AAC: its streams are known only once its packets are read.
        // (The sound ends before the pictures: the container's length is theirs.)
        {"aac.flv",
         [](const std::string& p) {
             return ffmpeg(with(numberedWithSound(1.0, 0.9), {"-c:v", "libx264", "-c:a", "aac", p}));
         },
         30, true},
        // An MP4 whose moov lists the first 4 pictures, fragments the other 26.
        {"fragments.mp4",
         [](const std::string& p) {
             return ffmpeg(with(numbered(1.0), {"-c:v", "libx264", "-g", "4", "-movflags", "frag_keyframe", p}));
         },
         30, false},
        // A WebM stating 2.9667 s for 90 pictures of 1/30 s.
        {"stated.webm",
         [](const std::string& p) {
             return ffmpeg(with(numbered(3.0), {"-c:v", "libvpx-vp9", "-b:v", "1M", p})) &&
                    patchDouble(p, std::string("\x44\x89\x88", 3), 2966.7);
         },
         90, false},
        // VP9 with Vorbis.
        {"vorbis.webm",
         [](const std::string& p) {
             return ffmpeg(with(numberedWithSound(1.0), {"-c:v", "libvpx-vp9", "-b:v", "1M", "-c:a", "libvorbis", p}));
         },
         30, true},
        // Pictures on exact frame times of a 1/90000 time base, stored out of order.
        {"exact.mp4",
         [](const std::string& p) {
             return ffmpeg(with(numbered(2.1), {"-c:v", "libx264", "-bf", "3", "-video_track_timescale", "90000", p}));
         },
         63, false},
        // The same cut one picture in by copying: an edit list starts after
        // the first key picture, which is decoded but not shown (64 packets
        // for 63 pictures).
        {"edited.mp4",
         [](const std::string& p) { return copiedFrom(p, "0.033333"); },
         63, false},
        // The same cut three pictures in: 64 packets for 61 pictures, which
        // sends the reader to its packets for the count.
        {"edited3.mp4",
         [](const std::string& p) { return copiedFrom(p, "0.1"); },
         61, false},
        // Matroska and FLV whose stated rate is their millisecond time base.
        {"millisecond.mkv",
         [](const std::string& p) {
             return ffmpeg(with(numbered(1.0), {"-c:v", "libx264", p})) && patchDefaultDuration(p, 1000000);
         },
         30, false},
        {"millisecond.flv",
         [](const std::string& p) {
             return ffmpeg(with(numberedWithSound(1.0, 0.9), {"-c:v", "libx264", "-c:a", "aac", p})) &&
                    patchDouble(p, "framerate", 1000.0);
         },
         30, true},
    };
    return all;
}

// The sound's level (its peak amplitude) in windows of 0.1 s.
std::vector<double> levels(const std::vector<float>& samples) {
    std::vector<double> out;
    const size_t window = kRate / 10;
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        double peak = 0.0;
        for (size_t i = at; i < at + window; ++i) peak = std::max(peak, double(std::fabs(samples[i])));
        out.push_back(peak);
    }
    return out;
}

// The samples `source` decodes to, coded as a cut codes them (AAC at 128
// kb/s) and decoded again: the coder's own error at an onset (a sound that
// starts at full level) is in both.
std::vector<float> codedAsTheCut(const std::string& source, const std::string& folder) {
    const std::vector<float> samples = qvtest::decodeAudio(source, kRate);
    const std::string raw = folder + "/decoded.f32", coded = folder + "/coded.m4a";
    qvtest::writeBinaryFile(raw, std::string(reinterpret_cast<const char*>(samples.data()),
                                             samples.size() * sizeof(float)));
    if (samples.empty() || !qvtest::runFfmpeg({"-f", "f32le", "-ar", std::to_string(kRate), "-ac", "1", "-i", raw,
                                               "-c:a", "aac", "-b:a", "128k", coded}))
        return {};
    return qvtest::decodeAudio(coded, kRate);
}

// The cut's sound against the source's, from its start: as long as
// `seconds` and at the same level all along.
void expectSoundOf(const std::string& source, const std::string& out, double seconds, const std::string& folder) {
    const std::vector<float> want = codedAsTheCut(source, folder);
    const std::vector<float> got = qvtest::decodeAudio(out, kRate);
    ASSERT_FALSE(want.empty());
    EXPECT_NEAR(double(got.size()) / kRate, seconds, 0.03) << "the sound's length";
    const std::vector<double> a = levels(want), b = levels(got);
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        EXPECT_NEAR(b[i], a[i], 0.03) << "level at " << double(i) / 10 << " s";
}

std::string slotTemplate(int frames, const std::string& clip) {
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 30,
      "comps": [{"name": "main", "size": [64, 48], "duration": )" +
           std::to_string(frames) + R"(, "fps": 30, "bg": "#000000",
        "layers": [{"uuid": "v", "type": 1, "source": "clip", "range": [0, 0, )" +
           std::to_string(frames) + R"(], "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "clip", "type": 1, "name": ")" +
           clip + R"(", "size": [64, 48]}]})";
}

// Renders the template in a forked child with the videos' sound kept.
std::string render(const std::string& folder, const std::string& out) {
    unsigned long handle = 0;
    if (ve_create_render_process(&handle, folder.c_str(), out.c_str(), 0) != 0) return "not created";
    ve_render_process_set_use_hardware_encoder(&handle, false);
    ve_render_process_set_retain_audio_of_video(&handle, true);
    ::testing::internal::CaptureStdout();
    ve_render_process_start(&handle, nullptr);
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string status = ve_render_process_status(&handle);
    ve_render_process_release(&handle);
    return status == "end" ? "" : status + "\n" + log;
}

class MediaCorpusRoads : public ::testing::TestWithParam<size_t> {
protected:
    const Kind& kind() const { return kinds()[GetParam()]; }
};

std::string kindName(const ::testing::TestParamInfo<size_t>& info) {
    std::string name = kinds()[info.param].name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// The output's pictures a second.
double averageRate(const std::string& file) {
    int num = 0, den = 0;
    const std::string rate = qvtest::probeStream(file, "v:0", "stream=avg_frame_rate")["avg_frame_rate"];
    if (std::sscanf(rate.c_str(), "%d/%d", &num, &den) != 2 || den <= 0) return 0.0;
    return double(num) / den;
}

// What ffmpeg shows at each of `count` frames of 1/30 s from the first
// picture: the last picture stamped at or before the frame's time (within 1 ms).
std::vector<int> shownAtFrames(const std::string& clip, int count) {
    const std::vector<int> numbers = qvtest::pictureNumbers(clip);
    const std::vector<std::string> stamps = qvtest::probeFrameValues(clip, "v:0", "best_effort_timestamp_time");
    std::vector<int> shown;
    if (numbers.size() != stamps.size() || numbers.empty()) return shown;
    const double first = std::atof(stamps.front().c_str());
    size_t at = 0;
    for (int f = 0; f < count; ++f) {
        while (at + 1 < stamps.size() && std::atof(stamps[at + 1].c_str()) - first <= double(f) / kFps + 0.001) ++at;
        shown.push_back(numbers[at]);
    }
    return shown;
}

// The kind shown by a video slot one and a half times its length, looping:
// every frame shows the picture ffmpeg shows at its time, again from the
// first after the last, and the sound is the file's.
TEST_P(MediaCorpusRoads, PlaysInASlotAsFfmpegDecodesIt) {
    qvtest::TemplateFolder folder("corpus_slot");
    const std::string suffix = std::strrchr(kind().name, '.');
    ASSERT_TRUE(folder.writeFile("assets/.keep", ""));
    const std::string clip = folder.file("assets/clip" + suffix);
    ASSERT_TRUE(kind().make(clip)) << qvtest::lastProgramErrors();
    const std::vector<int> shown = shownAtFrames(clip, kind().pictures);
    ASSERT_EQ(int(shown.size()), kind().pictures);
    const int frames = kind().pictures * 3 / 2;
    ASSERT_TRUE(folder.writeConfig(slotTemplate(frames, "clip" + suffix)));
    qvtest::TempFolder dir;
    const std::string out = dir.file("slot.mp4");
    ASSERT_EQ(render(folder.path(), out), "");
    std::vector<int> want;
    for (int f = 0; f < frames; ++f) want.push_back(shown[size_t(f % kind().pictures)]);
    EXPECT_EQ(qvtest::pictureNumbers(out), want);
    if (!kind().sound) return;
    // Its sound from the start, through the first pass of its pictures.
    const std::vector<float> got = qvtest::decodeAudio(out, kRate);
    const std::vector<float> source = qvtest::decodeAudio(clip, kRate);
    ASSERT_FALSE(source.empty());
    EXPECT_NEAR(double(got.size()) / kRate, double(frames) / kFps, 0.03) << "the sound's length";
    const std::vector<double> a = levels(source), b = levels(got);
    // Windows of 0.1 s, the last one of the pass left out.
    const size_t pass = size_t(kind().pictures / 3) - 1;
    for (size_t i = 0; i < pass && i < a.size(); ++i)
        EXPECT_NEAR(i < b.size() ? b[i] : 0.0, a[i], 0.03) << "level at " << double(i) / 10 << " s";
    EXPECT_GT(qvtest::quietestWindow(got, kRate, 0.1, double(pass) / 10 - 0.05), 0.05) << "a gap in the sound";
}

// The kind cut without a start or a length: every picture it holds at its
// own rate, and its sound as long as its pictures.
TEST_P(MediaCorpusRoads, IsCutWhole) {
    qvtest::TempFolder dir;
    const std::string clip = dir.file(kind().name);
    ASSERT_TRUE(kind().make(clip)) << qvtest::lastProgramErrors();
    const std::vector<int> shown = qvtest::pictureNumbers(clip);
    ASSERT_EQ(int(shown.size()), kind().pictures);
    const std::string out = dir.file("cut.mp4");
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_cut_process(&handle, clip, out, kRenderCutVideo), 0);
    ::testing::internal::CaptureStdout();
    const int started = ve_render_cut_process_start(&handle);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ve_render_cut_process_release(&handle);
    ASSERT_EQ(started, 0) << log;
    EXPECT_NEAR(averageRate(out), double(kFps), 0.01);
    EXPECT_EQ(qvtest::pictureNumbers(out), shown);
    if (kind().sound) expectSoundOf(clip, out, double(kind().pictures) / kFps, dir.path());
}

INSTANTIATE_TEST_SUITE_P(Kinds, MediaCorpusRoads, ::testing::Range(size_t(0), kinds().size()), kindName);

}  // namespace
