// Sound stays with its pictures. A source video carries a flash and a beep
// made together at 1.000 s (its sound at 48 kHz, so the mix resamples it);
// it is rendered through a template (the video's own sound), its sound is
// played as the caller's M4A music, and the video is cut. In each output the
// beep's onset is compared with the time of the flash's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "TemplateFixture.h"
#include "tasks/RenderCutTask.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderCutProcess.h"

using namespace Quorvane::Core;

namespace {

constexpr int kRate = 44100;
constexpr int kFps = 25;

const std::vector<std::string> kMp4Codecs{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"};

// 64x64 at 25 fps for 3 s, black with one white picture at 1.000 s and a
// 1 kHz beep from 1.000 s for 0.1 s; `tone` adds a quiet 1 kHz tone from
// the first sample.
bool makeFlashAndBeep(const std::string& path, bool tone = false,
                      const std::vector<std::string>& codecs = kMp4Codecs) {
    const std::string beep = std::string("aevalsrc='if(between(t,1,1.1),0.8*sin(2*PI*1000*t),0)") +
                             (tone ? "+0.1*sin(2*PI*1000*t)" : "") + "':s=48000:d=3";
    std::vector<std::string> args{"-f", "lavfi", "-i",
                                  "color=c=black:s=64x64:r=25:d=3,drawbox=enable='between(t,1,1.02)':c=white:t=fill",
                                  "-f", "lavfi", "-i", beep};
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.insert(args.end(), {"-shortest", path});
    return qvtest::runFfmpeg(args);
}

// Seconds of the first sample louder than the beep's threshold; -1 for none.
double beepOnset(const std::vector<float>& samples) {
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > 0.3f) return double(i) / kRate;
    return -1.0;
}

// Index of the first picture whose centre is white; -1 for none.
int flashPicture(const std::string& video) {
    std::string centres;  // one grey byte per picture
    if (!qvtest::runProgram({"ffmpeg", "-v", "error", "-i", video, "-vf", "crop=2:2:31:31,scale=1:1,format=gray",
                             "-f", "rawvideo", "-"},
                            &centres))
        return -1;
    for (size_t k = 0; k < centres.size(); ++k)
        if (static_cast<unsigned char>(centres[k]) > 200) return int(k);
    return -1;
}

// Root-mean-square level of `count` samples from `first`.
double level(const std::vector<float>& samples, size_t first, size_t count) {
    double sum = 0.0;
    for (size_t i = first; i < first + count && i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

std::string templateShowing(int start, int in, int duration, const std::string& clip = "clip.mp4",
                            int frames = 75) {
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [64, 64], "duration": )" +
           std::to_string(frames) + R"(, "fps": 25, "bg": "#000000",
        "layers": [{"uuid": "v", "type": 1, "source": "clip", "range": [)" +
           std::to_string(start) + ", " + std::to_string(in) + ", " + std::to_string(duration) +
           R"(], "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "clip", "type": 1, "name": ")" +
           clip + R"(", "size": [64, 64]}]})";
}

// A template folder whose composition (`frames` long) shows the flash-and-beep clip.
bool makeClipTemplate(qvtest::TemplateFolder& folder, const std::string& clip = "clip.mp4",
                      const std::vector<std::string>& codecs = kMp4Codecs, int frames = 75) {
    return folder.writeFile("assets/.keep", "") && makeFlashAndBeep(folder.file("assets/" + clip), false, codecs) &&
           folder.writeConfig(templateShowing(0, 0, frames, clip, frames));
}

struct Options {
    bool retainAudio = false;
    std::string music;
    bool loopMusic = false;
    bool hardwareEncoder = false;  // the default writer; else libx264
    std::vector<Quorvane::Public::AudioTrackInfo> tracks;
};

struct Outcome {
    std::string status;
    int error = -1;
    std::map<std::string, std::string> rendered;
    std::string log;
};

// Renders the template in a forked child.
Outcome renderWith(const std::string& folder, const std::string& out, const Options& options) {
    Outcome outcome;
    unsigned long handle = 0;
    if (ve_create_render_process(&handle, folder.c_str(), out.c_str(), 0) != 0) return outcome;
    ve_render_process_set_use_hardware_encoder(&handle, options.hardwareEncoder);
    ve_render_process_set_retain_audio_of_video(&handle, options.retainAudio);
    if (!options.music.empty()) ve_render_process_set_music_path(&handle, options.music, options.loopMusic);
    if (!options.tracks.empty()) ve_render_process_set_audio_tracks(&handle, options.tracks);
    ::testing::internal::CaptureStdout();
    const int started = ve_render_process_start(&handle, nullptr);
    outcome.log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(started, 0) << outcome.log;
    outcome.status = ve_render_process_status(&handle);
    outcome.error = ve_render_process_error(&handle);
    outcome.rendered = ve_render_process_rendered_info(&handle);
    ve_render_process_release(&handle);
    return outcome;
}

// Renders the template with the software encoder.
void render(const std::string& folder, const std::string& out, bool retainAudio, const std::string& music) {
    Options options;
    options.retainAudio = retainAudio;
    options.music = music;
    const Outcome outcome = renderWith(folder, out, options);
    EXPECT_EQ(outcome.status, "end") << outcome.log;
}

// The video's own sound, from its start, from inside it (the mixer seeks in
// the file) and placed later on the timeline: the beep starts with the
// flash's picture, within 1 ms.
TEST(SoundOnTime, TheVideosOwnSoundStartsWithItsPicture) {
    struct Case {
        const char* name;
        int start, in;   // the layer's range on the composition, frames
        int flash;       // the composition's picture of the flash
    } cases[] = {
        {"from the video's start", 0, 0, 25},
        {"from 0.48 s into the video", -12, 0, 13},
        {"placed at 0.4 s, inside a mixing block", 10, 10, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TemplateFolder folder("sound_on_time");
        ASSERT_TRUE(folder.writeFile("assets/.keep", ""));
        ASSERT_TRUE(makeFlashAndBeep(folder.file("assets/clip.mp4")));
        ASSERT_TRUE(folder.writeConfig(templateShowing(c.start, c.in, 75 - c.in)));
        qvtest::TempFolder dir;
        const std::string out = dir.file("video.mp4");
        render(folder.path(), out, true, "");
        ASSERT_EQ(flashPicture(out), c.flash);
        EXPECT_NEAR(beepOnset(qvtest::decodeAudio(out, kRate)), double(c.flash) / kFps, 0.001);
    }
}

// From inside the video, its sound starts at full level: the decoder's first
// frame after the seek is not heard.
TEST(SoundOnTime, TheVideosOwnSoundStartsAtFullLevel) {
    qvtest::TemplateFolder folder("sound_level");
    ASSERT_TRUE(folder.writeFile("assets/.keep", ""));
    ASSERT_TRUE(makeFlashAndBeep(folder.file("assets/clip.mp4"), true));
    ASSERT_TRUE(folder.writeConfig(templateShowing(-12, 0, 75)));
    qvtest::TempFolder dir;
    const std::string out = dir.file("level.mp4");
    render(folder.path(), out, true, "");
    const std::vector<float> samples = qvtest::decodeAudio(out, kRate);
    const double steady = level(samples, 4410, 4410);
    ASSERT_GT(steady, 0.02);
    for (size_t first = 0; first < 4410; first += 441)
        EXPECT_NEAR(level(samples, first, 441), steady, 0.1 * steady) << "from sample " << first;
}

// The caller's M4A music: its encoder delay is not played.
TEST(SoundOnTime, M4aMusicIsNotDelayedByItsEncoderDelay) {
    qvtest::TemplateFolder folder("sound_music");
    ASSERT_TRUE(makeClipTemplate(folder));
    qvtest::TempFolder dir;
    const std::string music = dir.file("click.m4a");
    ASSERT_TRUE(qvtest::runFfmpeg({"-i", folder.file("assets/clip.mp4"), "-vn", "-c:a", "aac", "-ar", "44100",
                                   music}));
    const std::string out = dir.file("music.mp4");
    render(folder.path(), out, false, music);
    ASSERT_EQ(flashPicture(out), 25);
    EXPECT_NEAR(beepOnset(qvtest::decodeAudio(out, kRate)), 1.0, 0.001);
}

// A cut's beep starts with its flash, wherever the cut starts (on a picture
// of the source).
TEST(SoundOnTime, ACutsSoundStaysWithItsPictures) {
    qvtest::TempFolder dir;
    const std::string clip = dir.file("clip.mp4");
    ASSERT_TRUE(makeFlashAndBeep(clip));
    for (const float start : {0.0f, 0.28f, 0.52f, 0.76f}) {
        SCOPED_TRACE(start);
        const std::string out = dir.file("cut" + std::to_string(int(start * 100)) + ".mp4");
        unsigned long handle = 0;
        ASSERT_EQ(ve_create_render_cut_process(&handle, clip, out, kRenderCutVideo), 0);
        ve_render_cut_process_set_size(&handle, 64, 64);
        ve_render_cut_process_set_start_time(&handle, -start);
        ve_render_cut_process_set_duration(&handle, 2.0f);
        ASSERT_EQ(ve_render_cut_process_start(&handle), 0);
        ve_render_cut_process_release(&handle);
        const int flash = flashPicture(out);
        ASSERT_EQ(flash, int(std::lround((1.0f - start) * kFps)));
        EXPECT_NEAR(beepOnset(qvtest::decodeAudio(out, kRate)), double(flash) / kFps, 0.001);
    }
}

// The sound of Matroska and WebM videos is kept as an MP4's, on its frame.
TEST(SoundOnTime, TheSoundOfEveryContainerIsKept) {
    const struct {
        const char* clip;
        std::vector<std::string> codecs;
    } cases[] = {
        {"clip.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
        {"clip.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame"}},
        {"clip.webm", {"-c:v", "libvpx", "-c:a", "libopus"}},
        {"clip.webm", {"-c:v", "libvpx", "-c:a", "libvorbis"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " " + c.codecs.back());
        qvtest::TemplateFolder folder("sound_container");
        ASSERT_TRUE(makeClipTemplate(folder, c.clip, c.codecs));
        qvtest::TempFolder dir;
        const std::string out = dir.file("video.mp4");
        render(folder.path(), out, true, "");
        ASSERT_EQ(flashPicture(out), 25);
        EXPECT_NEAR(beepOnset(qvtest::decodeAudio(out, kRate)), 1.0, 0.001);
    }
}

// A kept video whose sound cannot be used (here 800 Hz, below what audio
// uses) is named in a warning and counts as a failed replacement; the
// render ends with its pictures.
TEST(SoundOnTime, AVideosSoundThatCannotBeUsedIsAFailedReplacement) {
    qvtest::TemplateFolder folder("sound_unusable");
    ASSERT_TRUE(makeClipTemplate(folder, "clip.mkv",
                                 {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-ar", "800"}));
    qvtest::TempFolder dir;
    const std::string out = dir.file("video.mp4");
    Options options;
    options.retainAudio = true;
    const Outcome outcome = renderWith(folder.path(), out, options);
    ASSERT_EQ(outcome.status, "end") << outcome.log;
    EXPECT_NE(outcome.log.find("cannot be used (sample rate of 800 Hz"), std::string::npos) << outcome.log;
    std::map<std::string, std::string> rendered = outcome.rendered;
    EXPECT_EQ(rendered["failedReplacements"], "1") << outcome.log;
    EXPECT_NE(rendered["failedReplacement1"].find("clip.mkv"), std::string::npos) << rendered["failedReplacement1"];
    EXPECT_EQ(flashPicture(out), 25);
}

// Beeps at 0.5, 1, 2 and 3 s of music in raw ADTS, as the caller's music and
// as the template's own music.aac, land on their times: the encoder delay
// the file does not record is not played.
TEST(SoundOnTime, AdtsMusicPlaysOnTime) {
    const double beeps[] = {0.5, 1.0, 2.0, 3.0};
    for (const bool templates : {false, true}) {
        SCOPED_TRACE(templates ? "the template's music.aac" : "the caller's music");
        qvtest::TemplateFolder folder("sound_adts");
        ASSERT_TRUE(makeClipTemplate(folder, "clip.mp4", kMp4Codecs, 100));
        qvtest::TempFolder dir;
        const std::string music = templates ? folder.file("music.aac") : dir.file("beeps.aac");
        ASSERT_TRUE(qvtest::runFfmpeg(
            {"-f", "lavfi", "-i",
             "aevalsrc='0.8*sin(2*PI*1000*t)*(between(t,0.5,0.55)+between(t,1,1.05)+between(t,2,2.05)+"
             "between(t,3,3.05))':s=44100:d=4",
             "-c:a", "aac", "-f", "adts", music}));
        const std::string out = dir.file("music.mp4");
        render(folder.path(), out, false, templates ? "" : music);
        const std::vector<float> samples = qvtest::decodeAudio(out, kRate);
        for (const double at : beeps) {
            double onset = -1.0;
            for (size_t i = size_t((at - 0.1) * kRate); i < samples.size() && onset < 0; ++i)
                if (std::fabs(samples[i]) > 0.3f) onset = double(i) / kRate;
            EXPECT_NEAR(onset, at, 0.001) << at;
        }
    }
}

// The output's sound is as long as its 4 s video with every writer, with
// music longer than the video and with short music looped.
TEST(SoundOnTime, TheSoundIsAsLongAsTheVideo) {
    qvtest::TempFolder dir;
    const std::string longer = dir.file("long.wav");
    const std::string shorter = dir.file("short.wav");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:r=44100:d=6", longer}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:r=44100:d=1.3", shorter}));
    const struct {
        const char* output;
        bool hardwareEncoder;
    } writers[] = {{"out.mp4", true}, {"out.mp4", false}, {"out.mov", false}};
    qvtest::TemplateFolder folder("sound_length");
    ASSERT_TRUE(makeClipTemplate(folder, "clip.mp4", kMp4Codecs, 100));
    for (const auto& w : writers) {
        for (const bool loop : {false, true}) {
            SCOPED_TRACE(std::string(w.output) + (w.hardwareEncoder ? " default writer" : "") +
                         (loop ? " looped" : " plain"));
            Options options;
            options.music = loop ? shorter : longer;
            options.loopMusic = loop;
            options.hardwareEncoder = w.hardwareEncoder;
            const std::string out = dir.file(w.output);
            const Outcome outcome = renderWith(folder.path(), out, options);
            ASSERT_EQ(outcome.status, "end") << outcome.log;
            const double video = std::stod(qvtest::probeStream(out, "v:0", "stream=duration")["duration"]);
            const double sound = std::stod(qvtest::probeStream(out, "a:0", "stream=duration")["duration"]);
            EXPECT_NEAR(video, 4.0, 0.001);
            EXPECT_NEAR(sound, 4.0, 0.005);
            // Looped music sounds to the end (a sine of amplitude 1/8).
            const std::vector<float> samples = qvtest::decodeAudio(out, kRate);
            EXPECT_NEAR(level(samples, size_t(3.9 * kRate), 2205), 0.125 / std::sqrt(2.0), 0.01);
        }
    }
}

// FLAC music written to a pipe states no total of samples: the mix takes it
// by its frames and cuts it to the 4 s video, music a little longer than the
// video as well as music far longer, and the log names nothing left out.
TEST(SoundOnTime, FlacMusicWithoutASampleCountIsCutToTheVideo) {
    qvtest::TempFolder dir;
    qvtest::TemplateFolder folder("sound_flac");
    ASSERT_TRUE(makeClipTemplate(folder, "clip.mp4", kMp4Codecs, 100));
    for (const char* seconds : {"4.021", "6"}) {
        SCOPED_TRACE(seconds);
        const std::string music = dir.file(std::string("piped-") + seconds + ".flac");
        std::string flac;
        ASSERT_TRUE(qvtest::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                        std::string("sine=f=440:r=44100:d=") + seconds, "-f", "flac", "pipe:1"},
                                       &flac));
        std::ofstream(music, std::ios::binary) << flac;
        ASSERT_EQ(qvtest::probeStream(music, "a:0", "stream=duration")["duration"], "N/A");
        Options options;
        options.music = music;
        const std::string out = dir.file("flac.mp4");
        const Outcome outcome = renderWith(folder.path(), out, options);
        ASSERT_EQ(outcome.status, "end") << outcome.log;
        EXPECT_EQ(outcome.log.find("left out"), std::string::npos) << outcome.log;
        EXPECT_EQ(outcome.log.find("no valid audio tracks"), std::string::npos) << outcome.log;
        const double sound = std::stod(qvtest::probeStream(out, "a:0", "stream=duration")["duration"]);
        EXPECT_NEAR(sound, 4.0, 0.005);
        // The music sounds to the end (a sine of amplitude 1/8).
        const std::vector<float> samples = qvtest::decodeAudio(out, kRate);
        EXPECT_NEAR(level(samples, size_t(3.9 * kRate), 2205), 0.125 / std::sqrt(2.0), 0.01);
    }
}

// Music the mix leaves out (a render of two frames is too short for it) is
// left out of the output too, named in a WARNING, and never put in whole:
// the template's own MP3 and the caller's WAV, 3 s long.
TEST(SoundOnTime, MusicTheMixLeavesOutIsLeftOutOfTheOutput) {
    qvtest::TempFolder dir;
    for (const bool templates : {true, false}) {
        SCOPED_TRACE(templates ? "the template's music" : "the caller's music");
        qvtest::TemplateFolder folder(templates ? "sound_left_out_own" : "sound_left_out_caller");
        ASSERT_TRUE(makeClipTemplate(folder, "clip.mp4", kMp4Codecs, 2));
        const std::string music = templates ? folder.file("music.mp3") : dir.file("music.wav");
        ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:r=44100:d=3", music}));
        Options options;
        if (!templates) options.music = music;
        const std::string out = dir.file(templates ? "own.mp4" : "caller.mp4");
        const Outcome outcome = renderWith(folder.path(), out, options);
        ASSERT_EQ(outcome.status, "end") << outcome.log;
        EXPECT_TRUE(qvtest::decodeAudio(out, kRate).empty()) << "sound of the output";
        int named = 0;
        std::istringstream log(outcome.log);
        for (std::string line; std::getline(log, line);)
            named += line.find(music) != std::string::npos &&
                     (line.find("[WARNING]") != std::string::npos || line.find("[ERROR]") != std::string::npos);
        EXPECT_EQ(named, 1) << outcome.log;
    }
}

// A 5.1 source is mixed down: its centre (700 Hz at -18 dBFS, the other
// channels silent) is heard in both output channels at -3 dB.
TEST(SoundOnTime, ASurroundSourcesCentreIsHeardInBothChannels) {
    qvtest::TemplateFolder folder("sound_surround");
    ASSERT_TRUE(makeClipTemplate(folder));
    qvtest::TempFolder dir;
    const std::string music = dir.file("surround.wav");
    const double amplitude = std::pow(10.0, -18.0 / 20.0);
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i",
                                   "aevalsrc='0|0|" + std::to_string(amplitude) + "*sin(2*PI*700*t)|0|0|0'"
                                   ":s=44100:d=3:c=5.1",
                                   music}));
    const std::string out = dir.file("surround.mp4");
    render(folder.path(), out, false, music);
    for (const int channel : {0, 1}) {
        SCOPED_TRACE(channel);
        const std::vector<float> samples = qvtest::decodeAudio(out, kRate, channel);
        const double peak = level(samples, kRate, kRate) * std::sqrt(2.0);
        EXPECT_NEAR(20.0 * std::log10(peak), -21.0, 0.5);
    }
}

// A WAV whose header claims 2e9 Hz: as the caller's track beside good music
// the start is refused (20006) naming it; as the template's own music it is
// left out with a warning and the render ends with the rest of its sound.
TEST(SoundOnTime, AnUnusableRateIsRefusedByName) {
    qvtest::TemplateFolder folder("sound_rate");
    ASSERT_TRUE(makeClipTemplate(folder));
    qvtest::TempFolder dir;
    const std::string good = dir.file("good.wav");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:r=44100:d=3", good}));
    // A PCM header with the rate field (bytes 24..27) set to 2e9.
    std::string wav = qvtest::readWholeFile(good);
    const uint32_t rate = 2000000000u;
    ASSERT_GT(wav.size(), 28u);
    memcpy(&wav[24], &rate, 4);
    const std::string huge = dir.file("huge.wav");
    {
        FILE* f = fopen(huge.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(wav.data(), 1, wav.size(), f);
        fclose(f);
    }

    Options asTrack;
    asTrack.music = good;
    Quorvane::Public::AudioTrackInfo track;
    track.filePath = huge;
    asTrack.tracks.push_back(track);
    const Outcome refused = renderWith(folder.path(), dir.file("track.mp4"), asTrack);
    EXPECT_EQ(refused.error, 20006) << refused.log;
    EXPECT_NE(refused.log.find("Audio track '" + huge + "' cannot be used (a sample rate outside"), std::string::npos)
        << refused.log;

    // The template's own music, named music.mp3 (the content decides).
    ASSERT_TRUE(folder.writeFile("music.mp3", wav));
    Options own;
    own.retainAudio = true;
    const std::string out = dir.file("own.mp4");
    const Outcome kept = renderWith(folder.path(), out, own);
    ASSERT_EQ(kept.status, "end") << kept.log;
    EXPECT_NE(kept.log.find("cannot be used (a sample rate outside"), std::string::npos) << kept.log;
    EXPECT_NEAR(beepOnset(qvtest::decodeAudio(out, kRate)), 1.0, 0.001);
}

// Music that ends before the length its file states is named once, with
// where it stopped; the render ends.
TEST(SoundOnTime, MusicThatEndsEarlyIsNamedOnce) {
    qvtest::TemplateFolder folder("sound_cut_short");
    ASSERT_TRUE(makeClipTemplate(folder));
    qvtest::TempFolder dir;
    const std::string music = dir.file("cut.mp3");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:r=44100:d=3", "-c:a", "libmp3lame", music}));
    const std::string bytes = qvtest::readWholeFile(music);
    ASSERT_EQ(truncate(music.c_str(), off_t(bytes.size() / 2)), 0);
    Options options;
    options.music = music;
    const Outcome outcome = renderWith(folder.path(), dir.file("cut.mp4"), options);
    ASSERT_EQ(outcome.status, "end") << outcome.log;
    const std::string named = "Audio file '" + music + "' is cut short: its sound ends at ";
    const size_t first = outcome.log.find(named);
    ASSERT_NE(first, std::string::npos) << outcome.log;
    EXPECT_EQ(outcome.log.find(named, first + 1), std::string::npos) << outcome.log;
    EXPECT_NEAR(std::stod(outcome.log.substr(first + named.size())), 1.5, 0.1);
}

// Identical calls give identical sound to the last sample: the caller's
// music and one audio track (at 48 kHz, so the mix resamples it) over a
// 2.0 s video, rendered again and again.
TEST(SoundOnTime, IdenticalCallsGiveIdenticalSound) {
    qvtest::TemplateFolder folder("sound_repeat");
    ASSERT_TRUE(makeClipTemplate(folder, "clip.mp4", kMp4Codecs, 50));
    qvtest::TempFolder dir;
    const std::string music = dir.file("music.m4a");
    const std::string track = dir.file("track.wav");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:r=44100:d=3", "-c:a", "aac", music}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=f=660:r=48000:d=2.5", track}));
    Options options;
    options.music = music;
    Quorvane::Public::AudioTrackInfo extra;
    extra.filePath = track;
    extra.inPoint = 0.5f;
    options.tracks.push_back(extra);
    const char* more = std::getenv("QV_SOUND_REPEATS");
    const int repeats = more ? std::max(2, std::atoi(more)) : 4;
    std::vector<float> first[2];
    for (int r = 0; r < repeats; ++r) {
        SCOPED_TRACE("repeat " + std::to_string(r));
        const std::string out = dir.file("out" + std::to_string(r) + ".mp4");
        const Outcome outcome = renderWith(folder.path(), out, options);
        ASSERT_EQ(outcome.status, "end") << outcome.log;
        for (int channel = 0; channel < 2; ++channel) {
            const std::vector<float> samples = qvtest::decodeAudio(out, kRate, channel);
            ASSERT_GT(samples.size(), size_t(1.9 * kRate));
            if (r == 0) {
                first[channel] = samples;
                continue;
            }
            ASSERT_EQ(samples.size(), first[channel].size());
            size_t differs = 0;
            while (differs < samples.size() && samples[differs] == first[channel][differs]) ++differs;
            EXPECT_EQ(differs, samples.size()) << "channel " << channel << " differs from sample " << differs << " ("
                                               << double(differs) / kRate << " s)";
        }
    }
}

}  // namespace

// Music of more channels than the mix converts: as the caller's it is
// refused (20006) before the first frame, naming it; as the template's own it
// is left out with a warning and the render ends.
TEST(SoundOnTime, MusicOfTooManyChannelsIsRefusedBeforeTheFirstFrame) {
    qvtest::TemplateFolder folder("sound_channels");
    ASSERT_TRUE(makeClipTemplate(folder));
    qvtest::TempFolder dir;
    // A PCM WAV of 65 silent 16-bit channels, a quarter second at 8 kHz.
    const uint16_t channels = 65;
    const uint32_t rate = 8000, frames = 2000, bytes = frames * channels * 2;
    std::string wav = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string(20, '\0') + "data" +
                      std::string(4, '\0') + std::string(bytes, '\0');
    const uint32_t riff = 36 + bytes, fmtSize = 16, byteRate = rate * channels * 2;
    const uint16_t pcm = 1, align = channels * 2, bits = 16;
    memcpy(&wav[4], &riff, 4);
    memcpy(&wav[16], &fmtSize, 4);
    memcpy(&wav[20], &pcm, 2);
    memcpy(&wav[22], &channels, 2);
    memcpy(&wav[24], &rate, 4);
    memcpy(&wav[28], &byteRate, 4);
    memcpy(&wav[32], &align, 2);
    memcpy(&wav[34], &bits, 2);
    memcpy(&wav[40], &bytes, 4);
    const std::string many = dir.file("many.wav");
    {
        FILE* f = fopen(many.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(wav.data(), 1, wav.size(), f);
        fclose(f);
    }

    Options asMusic;
    asMusic.music = many;
    const Outcome refused = renderWith(folder.path(), dir.file("music.mp4"), asMusic);
    EXPECT_EQ(refused.error, 20006) << refused.log;
    EXPECT_NE(refused.log.find("'" + many + "' cannot be used (a channel count outside 1 to 64)"), std::string::npos)
        << refused.log;
    EXPECT_EQ(refused.log.find("render loop begin"), std::string::npos) << refused.log;

    ASSERT_TRUE(folder.writeFile("music.mp3", wav));
    const Outcome kept = renderWith(folder.path(), dir.file("own.mp4"), Options());
    EXPECT_EQ(kept.status, "end") << kept.log;
    EXPECT_NE(kept.log.find("cannot be used (a channel count outside 1 to 64): the template's music is left out"),
              std::string::npos)
        << kept.log;
}
