#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MediaCheck.h"
#include "media/FFAudioWriter.h"
#include "media/FFMediaWriter.h"
#include "media/FFTransparentVideoWriter.h"
#include "media/MediaUtils.h"
#include "media/NVMediaWriter.h"
#include "log/corelog.h"
#include "project/Config.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

using namespace Quorvane::Core;
using qvtest::TempFolder;
using Args = std::vector<std::string>;

namespace {

Args tail(const std::string& output) {
    return {"-metadata", "artist=RA zidavu", "-movflags", "faststart", "-protocol_whitelist", "file", output};
}

Args join(std::initializer_list<Args> parts) {
    Args out;
    for (const Args& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Mux, WorkedExampleAsArguments) {
    // Music m.aac looping, fade-out 2 s, volume 0.8, 250 frames at 25 fps.
    MuxInputs in;
    in.musicFile = "m.aac";
    in.musicLoop = true;
    in.musicVolume = 0.8f;
    in.musicFadeoutDuration = 2;
    in.duration = 250;
    in.frameRate = 25.0f;
    MusicProbe music{true, 3000, {}};
    std::string text;
    Args args = MediaUtils::buildMuxArguments("out.mp4.mp4", "out.mp4", in, music, &text);
    Args expected{"ffmpeg", "-nostdin", "-y", "-stream_loop", "-1", "-protocol_whitelist", "file", "-i", "m.aac", "-filter_complex",
                  "[0:a]volume=0.800000[a1];[a1]afade=t=out:st=9.000000:d=2",
                  "-protocol_whitelist", "file", "-i", "out.mp4.mp4", "-vcodec", "copy", "-acodec", "aac",
                  "-shortest", "-metadata", "artist=RA zidavu", "-movflags", "faststart",
                  "-protocol_whitelist", "file", "out.mp4"};
    EXPECT_EQ(args, expected);
    EXPECT_EQ(text,
              "ffmpeg -nostdin -y  -stream_loop -1  -protocol_whitelist file -i \"m.aac\" -filter_complex "
              "\"[0:a]volume=0.800000[a1];[a1]afade=t=out:st=9.000000:d=2\" -protocol_whitelist file "
              "-i \"out.mp4.mp4\" -vcodec copy  -acodec aac -shortest  -metadata artist=\"RA zidavu\" "
              "-movflags faststart -protocol_whitelist file \"out.mp4\"");
}

TEST(Mux, ArgumentCases) {
    const std::string v = "v.mp4.mp4", o = "v.mp4";
    const Args videoIn{"-protocol_whitelist", "file", "-i", v, "-vcodec", "copy"};
    const Args aac{"-acodec", "aac"};
    struct Case {
        const char* name;
        std::string music;
        bool loop;
        float volume;
        int fade;
        int64_t musicMs;
        bool hasAudio;
        std::string output;
        Args expected;
    } cases[] = {
        {"no music", "", false, 0.5f, 2, 0, false, o, join({{"ffmpeg", "-nostdin", "-y"}, videoIn, tail(o)})},
        {"shorter, not looping", "m.aac", false, 1.0f, 0, 4000, true, o,
         join({{"ffmpeg", "-nostdin", "-y", "-protocol_whitelist", "file", "-i", "m.aac"}, videoIn, aac, tail(o)})},
        {"longer, not looping", "m.aac", false, 1.0f, 0, 10001, true, o,
         join({{"ffmpeg", "-nostdin", "-y", "-protocol_whitelist", "file", "-i", "m.aac"}, videoIn, aac, {"-shortest"}, tail(o)})},
        {"equal length", "m.aac", false, 1.0f, 0, 10000, true, o,
         join({{"ffmpeg", "-nostdin", "-y", "-protocol_whitelist", "file", "-i", "m.aac"}, videoIn, aac, tail(o)})},
        {"volume without fade", "m.aac", false, 0.8f, 0, 4000, true, o,
         join({{"ffmpeg", "-nostdin", "-y", "-protocol_whitelist", "file", "-i", "m.aac", "-filter_complex", "[0:a]volume=0.800000"}, videoIn,
               aac, tail(o)})},
        {"fade 1 ends with the video", "m.aac", false, 1.0f, 1, 4000, true, o,
         join({{"ffmpeg", "-nostdin", "-y", "-protocol_whitelist", "file", "-i", "m.aac", "-filter_complex",
                "[0:a]volume=1.000000[a1];[a1]afade=t=out:st=10.000000:d=1"},
               videoIn, aac, tail(o)})},
        {"fade 3", "m.aac", false, 1.5f, 3, 4000, true, o,
         join({{"ffmpeg", "-nostdin", "-y", "-protocol_whitelist", "file", "-i", "m.aac", "-filter_complex",
                "[0:a]volume=1.500000[a1];[a1]afade=t=out:st=8.000000:d=3"},
               videoIn, aac, tail(o)})},
        {"looped music without audio", "m.aac", true, 0.8f, 2, 0, false, o,
         join({{"ffmpeg", "-nostdin", "-y"}, videoIn, aac, {"-shortest"}, tail(o)})},
        {"webm takes opus", "m.aac", false, 1.0f, 0, 4000, true, "v.WebM",
         join({{"ffmpeg", "-nostdin", "-y", "-protocol_whitelist", "file", "-i", "m.aac"}, videoIn, {"-acodec", "libopus"}, tail("v.WebM")})},
    };
    for (const Case& c : cases) {
        MuxInputs in;
        in.musicFile = c.music;
        in.musicLoop = c.loop;
        in.musicVolume = c.volume;
        in.musicFadeoutDuration = c.fade;
        in.duration = 250;
        in.frameRate = 25.0f;
        MusicProbe music{c.hasAudio, c.musicMs, {}};
        EXPECT_EQ(MediaUtils::buildMuxArguments(v, c.output, in, music, nullptr), c.expected)
            << c.name;
    }
}

// Audio the task encoded itself into an ADTS file, which cannot record its
// encoder delay: the delay is trimmed and the sound starts at 0 again, before
// the volume and the fade.
TEST(Mux, TrimsTheEncoderDelayOfItsOwnAudio) {
    const std::string v = "v.mp4.mp4", o = "v.mp4";
    const std::string trim = "[0:a]atrim=start_sample=1024,asetpts=PTS-STARTPTS";
    const struct {
        float volume;
        int fade;
        std::string filter;
    } cases[] = {
        {1.0f, 0, trim + "[trimmed]"},
        {0.8f, 0, trim + ",volume=0.800000"},
        {0.8f, 2, trim + ",volume=0.800000[a1];[a1]afade=t=out:st=9.000000:d=2"},
    };
    for (const auto& c : cases) {
        MuxInputs in;
        in.musicFile = "m.aac";
        in.musicVolume = c.volume;
        in.musicFadeoutDuration = c.fade;
        in.duration = 250;
        in.frameRate = 25.0f;
        in.musicSkipSamples = 1024;
        const Args expected = join({{"ffmpeg", "-nostdin", "-y", "-protocol_whitelist", "file", "-i", "m.aac",
                                     "-filter_complex", c.filter},
                                    {"-protocol_whitelist", "file", "-i", v, "-vcodec", "copy"},
                                    c.fade == 0 && c.volume == 1.0f
                                        ? Args{"-map", "1:v", "-map", "[trimmed]", "-acodec", "aac"}
                                        : Args{"-acodec", "aac"},
                                    tail(o)});
        EXPECT_EQ(MediaUtils::buildMuxArguments(v, o, in, MusicProbe{true, 4000, {}}, nullptr), expected) << c.filter;
    }
}

// Audio the task mixed to the video's length is cut at its last sample,
// after the encoder delay, and needs no cut at the shorter stream: not even
// when the file is longer (its last AAC frame) or the project loops music.
TEST(Mux, CutsItsOwnAudioToTheVideosLength) {
    const std::string v = "v.mp4.mp4", o = "v.mp4";
    const struct {
        int64_t skip;
        const char* filter;
    } cases[] = {
        {1024, "[0:a]atrim=start_sample=1024:end_sample=442024,asetpts=PTS-STARTPTS[trimmed]"},
        {0, "[0:a]atrim=start_sample=0:end_sample=441000,asetpts=PTS-STARTPTS[trimmed]"},
    };
    for (const auto& c : cases) {
        MuxInputs in;
        in.musicFile = "m.aac";
        in.duration = 250;
        in.frameRate = 25.0f;
        in.musicSkipSamples = c.skip;
        in.musicSamples = 441000;
        const Args expected = join({{"ffmpeg", "-nostdin", "-y", "-protocol_whitelist", "file", "-i", "m.aac",
                                     "-filter_complex", c.filter},
                                    {"-protocol_whitelist", "file", "-i", v, "-vcodec", "copy"},
                                    {"-map", "1:v", "-map", "[trimmed]", "-acodec", "aac"},
                                    tail(o)});
        EXPECT_EQ(MediaUtils::buildMuxArguments(v, o, in, MusicProbe{true, 10030, {}}, nullptr), expected) << c.filter;
    }
}

// Writes a w x h H.264 video of `frames` frames at 25 fps through the libx264 writer.
void makeVideo(const std::string& path, int frames) {
    FFMediaWriter writer(path.c_str());
    int error = -1;
    ASSERT_TRUE(writer.addVideoInput(160, 120, 25.0f, &error));
    ASSERT_TRUE(writer.start());
    std::vector<uint8_t> px(160 * 120 * 4, 200);
    int got = 0;
    for (int i = 0; i < frames; ++i) writer.writeVideoFrameData(px.data(), i, 25, &got);
    ASSERT_EQ(writer.close(), 0);
}

// A raw AAC (ADTS) stereo sine of `seconds`.
void makeMusic(const std::string& path, double seconds) {
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=" +
                                       std::to_string(seconds),
                                   "-ac", "2", "-c:a", "aac", path}))
        << qvtest::lastProgramErrors();
}

double rms(const std::vector<float>& s, double from, double to, int rate) {
    size_t a = size_t(from * rate), b = std::min(s.size(), size_t(to * rate));
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(s[i]) * s[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
}

TEST(Mux, LoopedMusicWithFadeAndVolume) {
    TempFolder dir;
    const std::string output = dir.file("out.mp4");
    // The files of a render tagged "t" beside its output.
    const std::string video = MediaUtils::renderFile(output, "t", ".mp4");
    const std::string musicFile = MediaUtils::renderFile(output, "t", ".aac");
    makeVideo(video, 100);  // 4 s
    makeMusic(musicFile, 1.5);
    ASSERT_TRUE(qvtest::runProgram({"cp", musicFile, MediaUtils::renderFile(output, "t", ".mp3")}));
    const double musicLevel = rms(qvtest::decodeAudio(musicFile, 44100), 0.2, 1.2, 44100);
    ASSERT_GT(musicLevel, 0.01);

    // The project: 100 frames at 25 fps, the mixed audio as its music.
    Config project(160, 120, 25.0f, 100, "main", kNormalTemplate);
    project.setMusicFile(musicFile);
    project.setMusicLoop(true);
    project.setMusicVolume(0.8f);
    project.setMusicFadeoutDuration(2);
    testing::internal::CaptureStdout();
    int ret = MediaUtils::muxVideoFile(video, output, project.muxInputs(), "t");
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ret, 0) << log;
    EXPECT_NE(log.find(": ffmpeg command ffmpeg -nostdin -y  -stream_loop -1  -f aac -protocol_whitelist file -i \"" +
                       musicFile + "\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(": ret : 0"), std::string::npos) << log;

    EXPECT_EQ(qvtest::probeStream(output, "v:0", "stream=codec_name")["codec_name"], "h264");
    EXPECT_EQ(qvtest::probeStream(output, "a:0", "stream=codec_name")["codec_name"], "aac");
    EXPECT_NEAR(qvtest::probeDuration(output), 4.0, 0.05);

    // Looped past its 1.5 s at 0.8 of the music's level; the fade (3 s to 5 s)
    // takes the last second down to 3/4 on average.
    std::vector<float> s = qvtest::decodeAudio(output, 44100);
    const double full = 0.8 * musicLevel;
    EXPECT_NEAR(rms(s, 1.0, 2.0, 44100), full, full * 0.1);
    EXPECT_NEAR(rms(s, 2.0, 2.9, 44100), full, full * 0.1);
    EXPECT_NEAR(rms(s, 3.0, 3.9, 44100), 0.75 * full, full * 0.1);

    // The intermediates and the part file are gone, the output stays.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.mp4"});
}

// A mux that fails leaves the file at the output path as it was, no part
// file beside it, and one ERROR line with the cause (ffmpeg's last error
// line when the program joined video and music).
TEST(Mux, AFailedMuxLeavesTheOutputAsItWas) {
    const struct {
        const char* name;
        const char* standIn;  // null: the real ffmpeg
        bool video;
        bool music;           // with music the program runs
        const char* errorLine;
        bool encoded = false; // the render's own AAC: joined in this process
        int64_t packets = 0;  // what the writer says it wrote (0: not counted)
    } cases[] = {
        {"missing video", nullptr, false, false, "reading the video: No such file or directory"},
        {"missing video with music", nullptr, false, true, "No such file or directory"},
        {"missing video with the render's sound", nullptr, false, true,
         "The video and its sound could not be written into", true},
        {"not a video with the render's sound", nullptr, false, true, "reading the video: Invalid data found", true},
        {"not a video", nullptr, false, false, "reading the video: Invalid data found"},
        {"full disk half-way", qvtest::kFailingMux, true, true, "No space left on device"},
        {"status 0 without a file", "exit 0\n", true, true, "ffmpeg ended without writing the output file"},
        // A parser that could not buffer a frame drops it without an error.
        {"a frame fewer than written", nullptr, true, false, "reading the video: 10 of its 11 frames were read",
         false, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string output = dir.file("out.mp4");
        {
            FILE* f = fopen(output.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fputs("the old output", f);
            fclose(f);
        }
        const std::string video = MediaUtils::renderFile(output, "t", ".mp4");
        if (c.video) {
            makeVideo(video, 10);
        } else if (std::string(c.name).rfind("not a video", 0) == 0) {
            FILE* f = fopen(video.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fputs("no video at all", f);
            fclose(f);
        }
        MuxInputs in;
        in.duration = 10;
        in.videoPackets = c.packets;
        MusicProbe probe;
        if (c.music) {
            in.musicFile = MediaUtils::renderFile(output, "t", ".aac");
            makeMusic(in.musicFile, 0.5);
            probe = MediaUtils::probeMusic(in.musicFile);
            in.musicEncoded = c.encoded;
        }
        // The stand-in only for the mux: the media above are made by ffmpeg.
        if (c.standIn) {
            ASSERT_TRUE(qvtest::standInFfmpeg(dir, c.standIn));
        }
        testing::internal::CaptureStdout();
        const int ret = MediaUtils::muxVideoFile(video, output, in, probe, "t");
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ret, kMuxFailed);
        EXPECT_EQ(qvtest::readWholeFile(output), "the old output");
        std::vector<std::string> want{"out.mp4"};
        if (c.standIn) want.insert(want.begin(), "bin");
        EXPECT_EQ(dir.entries(), want);
        const size_t error = log.find("[ERROR]");
        ASSERT_NE(error, std::string::npos) << log;
        EXPECT_EQ(log.find("[ERROR]", error + 1), std::string::npos) << log;
        const std::string errorLine = log.substr(error, log.find('\n', error) - error);
        EXPECT_NE(errorLine.find(c.errorLine), std::string::npos) << errorLine;
    }
}

TEST(Mux, LoopedMusicWithoutAudioLeavesTheVideoAlone) {
    // The music names a file without audio: no music input, and the video is
    // not looped either.
    TempFolder dir;
    const std::string output = dir.file("out.mp4");
    const std::string video = output + ".mp4";
    const std::string musicFile = dir.file("broken.aac");
    makeVideo(video, 50);
    {
        FILE* f = fopen(musicFile.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("not audio at all", f);
        fclose(f);
    }
    MuxInputs in;
    in.musicFile = musicFile;
    in.musicLoop = true;
    in.musicFadeoutDuration = 1;
    in.duration = 50;
    in.frameRate = 25.0f;
    ASSERT_EQ(MediaUtils::muxVideoFile(video, output, in), 0);
    EXPECT_NEAR(qvtest::probeDuration(output), 2.0, 0.05);
    EXPECT_TRUE(qvtest::probeStream(output, "a:0", "stream=codec_name").empty());
}

TEST(Mux, MusicProbe) {
    TempFolder dir;
    const std::string music = dir.file("m.aac");
    makeMusic(music, 2.0);
    int frames = qvtest::adtsFrameCount(qvtest::readWholeFile(music));
    ASSERT_GT(frames, 0);
    MusicProbe probe = MediaUtils::probeMusic(music);
    EXPECT_TRUE(probe.hasAudio);
    EXPECT_EQ(probe.aacDurationMs, int64_t(frames) * 23220 / 1000);

    const std::string video = dir.file("v.mp4");
    makeVideo(video, 10);
    EXPECT_FALSE(MediaUtils::probeMusic(video).hasAudio);
    EXPECT_FALSE(MediaUtils::probeMusic("").hasAudio);
    EXPECT_FALSE(MediaUtils::probeMusic(dir.file("missing.aac")).hasAudio);
}

TEST(Mux, WebmWithMusic) {
    TempFolder dir;
    const std::string output = dir.file("clip.webm");
    const std::string video = output + ".webm";
    const std::string musicFile = output + ".aac";
    {
        FFTransparentVideoWriter writer(video.c_str());
        int error = -1;
        ASSERT_TRUE(writer.addVideoInput(64, 48, 25.0f, &error));
        ASSERT_TRUE(writer.start());
        std::vector<uint8_t> px(64 * 48 * 4, 128);
        int got = 0;
        for (int i = 0; i < 50; ++i) writer.writeVideoFrameData(px.data(), i, 25, &got);
        ASSERT_EQ(writer.close(), 0);
    }
    makeMusic(musicFile, 3.0);
    MuxInputs in;
    in.musicFile = musicFile;
    in.duration = 50;
    in.frameRate = 25.0f;
    ASSERT_EQ(MediaUtils::muxVideoFile(video, output, in), 0);
    EXPECT_EQ(qvtest::probeStream(output, "v:0", "stream=codec_name")["codec_name"], "vp8");
    EXPECT_EQ(qvtest::probeStream(output, "a:0", "stream=codec_name")["codec_name"], "opus");
    EXPECT_NEAR(qvtest::probeDuration(output), 2.0, 0.1);
}

TEST(Mux, PathsAreNeverInterpretedByAShell) {
    TempFolder dir;
    // A shell would create the marker in the working folder.
    const std::string marker = "qv_mux_marker_" + std::to_string(getpid());
    const std::string output = dir.file("a b\"c$(touch " + marker + ")`touch " + marker + "`;.mp4");
    const std::string video = output + ".mp4";
    makeVideo(video, 25);
    MuxInputs in;
    in.duration = 25;
    ASSERT_EQ(MediaUtils::muxVideoFile(video, output, in, MusicProbe{}), 0);
    EXPECT_TRUE(qvtest::fileExists(output));
    EXPECT_EQ(qvtest::probeStream(output, "v:0", "stream=codec_name")["codec_name"], "h264");
    EXPECT_FALSE(qvtest::fileExists(marker));
    EXPECT_FALSE(qvtest::fileExists(video));
}

TEST(Mux, ProbesOfMediaFiles) {
    TempFolder dir;
    const std::string music = dir.file("m.aac");
    makeMusic(music, 2.0);
    double ms = -1;
    EXPECT_TRUE(MediaUtils::isFileHasAudio(music.c_str(), ms));
    EXPECT_NEAR(ms, 2000, 60);

    const std::string video = dir.file("v.mp4");
    makeVideo(video, 25);
    ms = -1;
    EXPECT_FALSE(MediaUtils::isFileHasAudio(video.c_str(), ms));
    EXPECT_FALSE(MediaUtils::isFileHasAudio(dir.file("missing.mp4").c_str(), ms));

    // An FLV's streams are known once its packets are read; an MPEG-TS whose
    // times start at 2.9 s is as long as its container says.
    const struct {
        const char* name;
        std::vector<std::string> more;
    } late[] = {{"a.flv", {}}, {"late.ts", {"-output_ts_offset", "1.5"}}};
    for (const auto& c : late) {
        const std::string path = dir.file(c.name);
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=2.4", "-f", "lavfi", "-i",
                                      "sine=d=2.4", "-c:v", "libx264", "-c:a", "aac"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        args.push_back(path);
        ASSERT_TRUE(qvtest::runFfmpeg(args)) << qvtest::lastProgramErrors();
        ms = -1;
        EXPECT_TRUE(MediaUtils::isFileHasAudio(path.c_str(), ms)) << c.name;
        EXPECT_NEAR(ms, qvtest::probeDuration(path) * 1000, 1) << c.name;
        EXPECT_GT(ms, 2350) << c.name;
    }

    EXPECT_TRUE(file_exists(music));
    EXPECT_TRUE(file_exists(dir.path()));
    EXPECT_FALSE(file_exists(dir.file("missing")));
    long now = getCurrentTime();
    EXPECT_GT(now, 1600000000000L);  // milliseconds since the epoch
}

// An output name is accepted when libavformat knows a container for its
// suffix that holds what the writer makes of it and the audio the mux adds.
TEST(Mux, OutputSuffixNeedsAContainerForTheWritersCodecs) {
    const struct {
        const char* name;
        const char* problem;
    } cases[] = {
        {"/o/out.mp4", ""},
        {"/o/out.MP4", ""},
        {"/o/out.m4v", ""},
        {"/o/out.mkv", ""},
        {"/o/out.avi", ""},
        {"/o/out.mov", ""},   // ProRes
        {"/o/out.webm", ""},  // VP8 with Opus
        {"/o/out.txt", "suffix names no container"},
        {"/o/out", "suffix names no container"},
        {"/o.d/out", "suffix names no container"},
        {"/o/out.png", "suffix's container (image2) cannot hold h264 video with aac audio"},
        {"/o/out.wav", "suffix's container (wav) cannot hold h264 video with aac audio"},
        {"/o/out.gif", "suffix's container (gif) cannot hold h264 video with aac audio"},
        {"/o/out.mp3", "suffix's container (mp3) cannot hold h264 video with aac audio"},
        // A container that cannot tell whether it holds the codec is refused.
        {"/o/out.ts", "suffix's container (mpegts) cannot hold h264 video with aac audio"},
    };
    for (const auto& c : cases) EXPECT_EQ(MediaUtils::outputSuffixProblem(c.name, true), c.problem) << c.name;
    // Without audio only the video counts.
    EXPECT_EQ(MediaUtils::outputSuffixProblem("/o/out.gif", false), "suffix's container (gif) cannot hold h264 video");
    EXPECT_EQ(MediaUtils::outputSuffixProblem("/o/out.h264", false), "");
}

// The container is opened with the streams the render writes and its header
// written: a container that needs audio refuses video alone, and every
// suffix that renders takes the writer's video with and without the audio.
TEST(Mux, OutputContainerWritesItsHeaderForTheStreamsOfTheRender) {
    const struct {
        const char* name;
        const char* withoutAudio;
        const char* withAudio;
    } cases[] = {
        {"/o/out.mp4", "", ""},
        {"/o/out.mov", "", ""},
        {"/o/out.webm", "", ""},
        {"/o/out.m4v", "", ""},
        {"/o/out.mkv", "", ""},
        {"/o/out.avi", "", ""},
        {"/o/out.flv", "", ""},
        {"/o/out.nut", "", ""},
        {"/o/out.f4v", "", ""},
        {"/o/out.3g2", "", ""},
        {"/o/out.psp", "its container (psp) refuses h264 video without audio: Invalid argument", ""},
        {"/o/out.h264", "", "suffix's container (h264) cannot hold h264 video with aac audio"},
        {"/o/out.gif", "suffix's container (gif) cannot hold h264 video",
         "suffix's container (gif) cannot hold h264 video with aac audio"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaUtils::outputContainerProblem(c.name, nullptr, false), c.withoutAudio) << c.name;
        EXPECT_EQ(MediaUtils::outputContainerProblem(c.name, nullptr, true), c.withAudio) << c.name;
    }
    // The writer's own encoder settings, as the render hands them over.
    TempFolder dir;
    FFMediaWriter writer(dir.file("v.mp4").c_str());
    int error = -1;
    ASSERT_TRUE(writer.addVideoInput(64, 48, 25.0f, &error));
    ASSERT_NE(writer.videoCodec(), nullptr);
    EXPECT_EQ(MediaUtils::outputContainerProblem("/o/out.flv", writer.videoCodec(), true), "");
    EXPECT_NE(MediaUtils::outputContainerProblem("/o/out.psp", writer.videoCodec(), false), "");
}

}  // namespace

namespace {

// What ffprobe tells of a file's streams, tags and every packet (times,
// sizes, flags and a hash of the bytes).
std::string probeWhole(const std::string& path) {
    std::string text;
    EXPECT_TRUE(qvtest::runProgram(
        {"ffprobe", "-v", "error", "-show_data_hash", "MD5", "-show_entries",
         "stream=index,codec_name,codec_tag_string,profile,width,height,pix_fmt,time_base,r_frame_rate,avg_frame_"
         "rate,start_pts,duration_ts,nb_frames,color_space,color_transfer,color_primaries,color_range,"
         "extradata_hash:stream_tags:stream_disposition:format=format_name,start_time,duration,nb_streams:format_tags:packet=pts,"
         "dts,duration,size,flags,data_hash",
         "-of", "compact", path},
        &text))
        << qvtest::lastProgramErrors();
    return text;
}

// The intermediate file of each writer kind, `frames` frames of a changing picture.
void makeIntermediate(const std::string& path, int frames = 30) {
    const int w = 96, h = 64;
    std::unique_ptr<MediaWriter> writer;
    const std::string suffix = path.substr(path.rfind('.') + 1);
    NVMediaWriter* nv = nullptr;
    if (suffix == "h264") {
        writer.reset(nv = new NVMediaWriter(path.c_str()));
    } else if (suffix == "mov" || suffix == "webm") {
        writer.reset(new FFTransparentVideoWriter(path.c_str()));
    } else {
        writer.reset(new FFMediaWriter(path.c_str()));
    }
    int error = -1;
    writer->setEnableMux(true);
    ASSERT_TRUE(writer->addVideoInput(w, h, 25.0f, &error));
    ASSERT_TRUE(writer->start());
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> px(size_t(w) * h * 4);
        for (size_t p = 0; p < px.size(); ++p) px[p] = uint8_t((p * 7 + size_t(i) * 13) & 0xFF);
        int got = 0;
        if (nv) {
            nv->writeVideoFrameRows(px.data());
        } else {
            writer->writeVideoFrameData(px.data(), i, 25, &got);
        }
    }
    ASSERT_EQ(writer->close(), 0);
}

}  // namespace

// The video alone is copied in this process into the file ffmpeg's stream
// copy gives: same streams, tags, packet times and bytes, for every writer's
// intermediate and the containers around it.
TEST(Mux, VideoAloneIsCopiedAsTheProgramCopiesIt) {
    const struct {
        const char* intermediate;
        const char* output;
    } cases[] = {
        {"v.mp4", "out.mp4"}, {"v.h264", "out.mp4"}, {"v.mov", "out.mov"},  {"v.webm", "out.webm"},
        {"v.mp4", "out.mkv"}, {"v.h264", "out.mkv"}, {"v.mp4", "out.flv"},  {"v.mp4", "out.avi"},
        {"v.mp4", "out.nut"}, {"v.h264", "out.3g2"}, {"v.mp4", "out.h264"}, {"v.h264", "out.m4v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.intermediate) + " into " + c.output);
        TempFolder dir;
        const std::string video = dir.file(c.intermediate);
        makeIntermediate(video);
        const std::string reference = dir.file(std::string("ref-") + c.output);
        ASSERT_TRUE(qvtest::runFfmpeg({"-i", video, "-vcodec", "copy", "-metadata", "artist=RA zidavu",
                                       "-movflags", "faststart", reference}))
            << qvtest::lastProgramErrors();
        const std::string output = dir.file(c.output);
        std::string cause;
        ASSERT_EQ(MediaUtils::copyVideoInto(video, output, &cause), 0) << cause;
        EXPECT_EQ(probeWhole(output), probeWhole(reference));
    }
}

// While ffmpeg writes the new output it is readable by no one the old
// output kept out.
TEST(Mux, ThePartFileHasTheOldOutputsRightsWhileItIsWritten) {
    TempFolder dir;
    const std::string output = dir.file("out.mp4");
    {
        FILE* f = fopen(output.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("the old output", f);
        fclose(f);
    }
    ASSERT_EQ(chmod(output.c_str(), 0600), 0);
    const std::string video = MediaUtils::renderFile(output, "t", ".mp4");
    makeVideo(video, 10);
    MuxInputs in;
    in.duration = 10;
    in.musicFile = MediaUtils::renderFile(output, "t", ".aac");
    makeMusic(in.musicFile, 0.5);
    const MusicProbe probe = MediaUtils::probeMusic(in.musicFile);
    TempFolder tools;
    const std::string modes = tools.file("modes");
    // The stand-in runs ffmpeg, then notes the rights of what it wrote.
    ASSERT_TRUE(qvtest::standInFfmpeg(tools, "PATH=\"${PATH#*:}\" ffmpeg \"$@\"\nstatus=$?\nfor last; do :; done\n"
                                             "stat -c %a \"$last\" >> '" + modes + "'\nexit $status\n"));
    const mode_t oldMask = umask(022);
    testing::internal::CaptureStdout();
    const int ret = MediaUtils::muxVideoFile(video, output, in, probe, "t");
    const std::string log = testing::internal::GetCapturedStdout();
    umask(oldMask);
    ASSERT_EQ(ret, 0) << log;
    EXPECT_EQ(qvtest::readWholeFile(modes), "600\n");
    struct stat info;
    ASSERT_EQ(stat(output.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Above the info level the program's banner and stream notes stay out; its
// errors, which the mux reads, stay in.
TEST(Mux, TheProgramSpeaksAtTheEnginesLevel) {
    const struct {
        int level;
        Args quiet;
    } cases[] = {
        {1, {}},
        {3, {}},
        {4, {"-hide_banner", "-loglevel", "warning"}},
        {5, {"-hide_banner", "-loglevel", "error"}},
        {6, {"-hide_banner", "-loglevel", "error"}},
    };
    const int level = getLoggerLevel();
    MuxInputs in;
    in.duration = 25;
    for (const auto& c : cases) {
        setLoggerLevel(c.level);
        Args args = MediaUtils::buildMuxArguments("v.mp4.mp4", "v.mp4", in, MusicProbe{}, nullptr);
        const Args head(args.begin(), args.begin() + std::min<size_t>(args.size(), 3 + c.quiet.size()));
        EXPECT_EQ(head, join({{"ffmpeg", "-nostdin", "-y"}, c.quiet})) << c.level;
        EXPECT_EQ(std::count(args.begin(), args.end(), std::string("-hide_banner")), c.quiet.empty() ? 0 : 1);
    }
    setLoggerLevel(level);
}

namespace {

// The render's mix as its audio thread writes it: whole blocks of 1024
// samples of a 440 Hz tone at `amplitude` through the AAC writer, at least
// `samples` of them. Returns the encoder's delay.
int64_t writeMix(const std::string& path, int64_t samples, float amplitude) {
    FFAudioWriter writer(path.c_str());
    EXPECT_TRUE(writer.addAudioInput(128000, 44100, 2, AVRational{1, 44100}, AV_SAMPLE_FMT_FLTP));
    EXPECT_TRUE(writer.start());
    std::vector<float> left(1024), right(1024);
    AVFrame* frame = av_frame_alloc();
    frame->nb_samples = 1024;
    frame->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&frame->ch_layout, 2);
    frame->sample_rate = 44100;
    for (long block = 0; block * 1024 < samples; ++block) {
        for (int i = 0; i < 1024; ++i)
            left[i] = right[i] = amplitude * float(std::sin(2 * M_PI * 440.0 * double(block * 1024 + i) / 44100));
        frame->data[0] = reinterpret_cast<uint8_t*>(left.data());
        frame->data[1] = reinterpret_cast<uint8_t*>(right.data());
        frame->extended_data = frame->data;
        frame->linesize[0] = int(1024 * sizeof(float));
        int got = 0;
        writer.writeAudioFrame(frame, block, &got);
    }
    frame->data[0] = frame->data[1] = nullptr;
    av_frame_free(&frame);
    EXPECT_EQ(writer.close(), 0);
    return writer.encoderDelay();
}

std::string probeEntries(const std::string& path, const std::string& entries) {
    std::string text;
    EXPECT_TRUE(qvtest::runProgram({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "compact", path}, &text))
        << qvtest::lastProgramErrors();
    return text;
}

// A stream's duration in seconds: its own, or the DURATION tag Matroska
// writes (-1 when neither).
double streamDuration(const std::string& path, const std::string& stream) {
    std::map<std::string, std::string> v = qvtest::probeStream(path, stream, "stream=duration:stream_tags=DURATION");
    if (!v["duration"].empty() && v["duration"] != "N/A") return std::stod(v["duration"]);
    int h = 0, m = 0;
    double sec = 0;
    if (sscanf(v["TAG:DURATION"].c_str(), "%d:%d:%lf", &h, &m, &sec) == 3) return h * 3600 + m * 60 + sec;
    return -1.0;
}

// Where a top-level box of an MP4 or MOV file starts, -1 when it has none.
long boxAt(const std::string& bytes, const char* type) {
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        uint64_t size = (uint64_t(uint8_t(bytes[at])) << 24) | (uint64_t(uint8_t(bytes[at + 1])) << 16) |
                        (uint64_t(uint8_t(bytes[at + 2])) << 8) | uint64_t(uint8_t(bytes[at + 3]));
        if (bytes.compare(at + 4, 4, type) == 0) return long(at);
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | uint8_t(bytes[at + i]);
        }
        if (size < 8) return -1;
        at += size;
    }
    return -1;
}

}  // namespace

// The engine's own AAC is joined with the video in this process, its packets
// copied (encoded to Opus for WebM): the same streams, durations, tags and
// index placement as the `ffmpeg` command that encoded it again, and the
// same sound.
TEST(Mux, EncodedMusicIsJoinedInProcessAsTheCommandJoinedIt) {
    const struct {
        const char* name;
        const char* output;
        const char* intermediate;  // the writer's file
        int frames;          // at 25 fps
        double mixSeconds;   // what the mix holds
        bool cutAtVideo;     // the render's mix: cut at the video's end
        double soundSeconds; // the output's sound
    } cases[] = {
        {"render's mix, mp4", "out.mp4", ".mp4", 50, 2.1, true, 2.0},
        {"render's mix, mov", "out.mov", ".mov", 50, 2.1, true, 2.0},
        {"render's mix, the hardware writer's raw video", "out.mp4", ".h264", 50, 2.1, true, 2.0},
        {"render's mix ending mid-block", "out.mp4", ".mp4", 37, 1.6, true, 1.48},
        {"longer sound cut at the video's end", "out.mp4", ".mp4", 50, 3.0, false, 2.0},
        {"shorter sound ends before the video", "out.mp4", ".mp4", 50, 1.0, false, -1.0},
        {"shorter sound, mov", "out.mov", ".mov", 50, 1.0, false, -1.0},
        {"render's mix, webm (Opus)", "out.webm", ".webm", 50, 2.1, true, 2.0},
    };
    const float amplitude = 0.5f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string output = dir.file(c.output);
        const std::string video = MediaUtils::renderFile(output, "t", c.intermediate);
        const std::string mix = MediaUtils::renderFile(output, "t", ".aac");
        makeIntermediate(video, c.frames);
        const int64_t mixSamples = int64_t(c.mixSeconds * 44100);
        const int64_t delay = writeMix(mix, mixSamples, amplitude);
        ASSERT_GT(delay, 0);

        MuxInputs in;
        in.musicFile = mix;
        in.duration = uint64_t(c.frames);
        in.frameRate = 25.0f;
        in.musicSkipSamples = delay;
        if (c.cutAtVideo) in.musicSamples = int64_t(c.frames) * 44100 / 25;
        const MusicProbe probe = MediaUtils::probeMusic(mix);
        ASSERT_TRUE(probe.hasAudio);

        // Today's command on copies of the same files.
        const std::string reference = dir.file(std::string("ref-") + c.output);
        const std::string videoCopy = dir.file(std::string("copy") + c.intermediate);
        ASSERT_TRUE(qvtest::runProgram({"cp", video, videoCopy}));
        const Args command = MediaUtils::buildMuxArguments(videoCopy, reference, in, probe, nullptr);
        ASSERT_EQ(MediaUtils::runProgram(command), 0);

        in.musicEncoded = true;
        EXPECT_FALSE(MediaUtils::needsMuxProgram(in, probe, output));
        testing::internal::CaptureStdout();
        const int ret = MediaUtils::muxVideoFile(video, output, in, probe, "t");
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ret, 0) << log;
        EXPECT_EQ(log.find("ffmpeg command"), std::string::npos) << log;
        // The render's files are gone.
        EXPECT_FALSE(qvtest::fileExists(video));
        EXPECT_FALSE(qvtest::fileExists(mix));

        // Streams and tags.
        const std::string streams = "stream=index,codec_type,codec_name,profile,sample_rate,channels,width,height,"
                                    "time_base:stream_tags:stream_disposition:format=format_name,nb_streams:format_tags";
        EXPECT_EQ(probeEntries(output, streams), probeEntries(reference, streams));
        const bool webm = std::string(c.output).find(".webm") != std::string::npos;
        EXPECT_EQ(qvtest::probeStream(output, "a:0", "stream=codec_name")["codec_name"], webm ? "opus" : "aac");
        // Durations, within one audio frame.
        const double frame = 1024.0 / 44100;
        EXPECT_NEAR(streamDuration(output, "v:0"), streamDuration(reference, "v:0"), 1e-3);
        const double expected = c.soundSeconds > 0 ? c.soundSeconds : double(mixSamples) / 44100;
        EXPECT_NEAR(streamDuration(output, "a:0"), expected, frame);
        // The command's -shortest ends the sound a packet or two after the
        // video; the copy ends it with the video.
        const double overrun = c.cutAtVideo || c.soundSeconds < 0 ? frame : 3 * frame;
        EXPECT_NEAR(streamDuration(output, "a:0"), streamDuration(reference, "a:0"), overrun);
        EXPECT_NEAR(qvtest::probeDuration(output), qvtest::probeDuration(reference), overrun);
        EXPECT_NEAR(qvtest::probeDuration(output), std::max(expected, c.frames / 25.0), frame);
        // The index first.
        const std::string bytes = qvtest::readWholeFile(output);
        if (!webm) {
            ASSERT_GE(boxAt(bytes, "moov"), 0);
            EXPECT_LT(boxAt(bytes, "moov"), boxAt(bytes, "mdat"));
        }

        // The sound: the tone from the first sample, at its level in every
        // quarter second, as in the command's output.
        const std::vector<float> ours = qvtest::decodeAudio(output, 44100);
        const std::vector<float> theirs = qvtest::decodeAudio(reference, 44100);
        EXPECT_NEAR(double(ours.size()), double(theirs.size()), 1024.0);
        EXPECT_NEAR(double(ours.size()), expected * 44100, 1024.0);
        const double level = amplitude / std::sqrt(2.0);
        for (double t = 0.0; t + 0.25 <= expected - 0.05; t += 0.25) {
            SCOPED_TRACE(t);
            const double a = rms(ours, t, t + 0.25, 44100), b = rms(theirs, t, t + 0.25, 44100);
            EXPECT_NEAR(20 * std::log10(a / level), 0.0, 0.5);
            EXPECT_NEAR(20 * std::log10(a / b), 0.0, 1.0);
        }
        // Sample by sample it is the tone, not shifted by the priming.
        double error = 0, power = 0;
        for (size_t i = 2048; i < std::min<size_t>(ours.size(), 44100); ++i) {
            const double want = amplitude * std::sin(2 * M_PI * 440.0 * double(i) / 44100);
            error += (ours[i] - want) * (ours[i] - want);
            power += want * want;
        }
        EXPECT_GT(10 * std::log10(power / error), 30.0);
    }
}

// The engine's own AAC joined in this process into every container an
// output may name, each read back: the pictures at their frame times in the
// container's own time base (Matroska's and FLV's milliseconds), the sound the tone from its first sample (the priming out, by an
// edit list in the MP4 family, by whole packets elsewhere) and as long as
// the video.
TEST(Mux, EncodedMusicInEveryContainerKeepsItsTimes) {
    const struct {
        const char* output;
        const char* timeBase;  // of the output's video stream
    } cases[] = {
        {"out.mp4", ""}, {"out.mov", ""}, {"out.m4v", ""}, {"out.3g2", ""}, {"out.mkv", "1/1000"},
        {"out.flv", "1/1000"}, {"out.avi", ""}, {"out.nut", ""},
    };
    const int frames = 50;
    const float amplitude = 0.5f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        TempFolder dir;
        const std::string output = dir.file(c.output);
        const std::string suffix = std::string(c.output).substr(3);
        const std::string video = MediaUtils::renderFile(output, "t", suffix == ".mov" ? ".mov" : ".mp4");
        const std::string mix = MediaUtils::renderFile(output, "t", ".aac");
        makeIntermediate(video, frames);
        const int64_t delay = writeMix(mix, int64_t(2.1 * 44100), amplitude);
        ASSERT_GT(delay, 0);
        MuxInputs in;
        in.musicFile = mix;
        in.duration = uint64_t(frames);
        in.frameRate = 25.0f;
        in.musicSkipSamples = delay;
        in.musicSamples = int64_t(frames) * 44100 / 25;
        in.musicEncoded = true;
        const MusicProbe probe = MediaUtils::probeMusic(mix);
        ASSERT_TRUE(probe.hasAudio);
        ASSERT_FALSE(MediaUtils::needsMuxProgram(in, probe, output));
        testing::internal::CaptureStdout();
        const int ret = MediaUtils::muxVideoFile(video, output, in, probe, "t");
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ret, 0) << log;

        if (*c.timeBase) {
            EXPECT_EQ(qvtest::probeStream(output, "v:0", "stream=time_base")["time_base"], c.timeBase);
        }
        // Every picture at its frame's time, to the container's precision.
        const std::vector<std::string> times = qvtest::probeFrameValues(output, "v:0", "best_effort_timestamp_time");
        ASSERT_EQ(times.size(), size_t(frames));
        std::vector<double> shown;
        for (const std::string& t : times) shown.push_back(std::stod(t));
        std::sort(shown.begin(), shown.end());
        for (int i = 0; i < frames; ++i) EXPECT_NEAR(shown[size_t(i)], i / 25.0, 0.0011) << "frame " << i;
        // FLV and NUT state no stream's duration: the sound's length is
        // checked decoded below.
        if (suffix != ".flv" && suffix != ".nut") {
            EXPECT_NEAR(streamDuration(output, "a:0"), frames / 25.0, 1024.0 / 44100);
        }

        // The tone from the first sample: the priming is not sound.
        const std::vector<float> ours = qvtest::decodeAudio(output, 44100);
        ASSERT_GT(ours.size(), size_t(44100));
        EXPECT_NEAR(double(ours.size()), frames / 25.0 * 44100, 1024.0);
        double error = 0, power = 0;
        for (size_t i = 2048; i < 44100; ++i) {
            const double want = amplitude * std::sin(2 * M_PI * 440.0 * double(i) / 44100);
            error += (ours[i] - want) * (ours[i] - want);
            power += want * want;
        }
        EXPECT_GT(10 * std::log10(power / error), 30.0);
    }
}
