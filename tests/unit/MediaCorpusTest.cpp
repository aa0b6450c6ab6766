// A corpus of odd videos and sounds, made at test time with ffmpeg, each read
// the way placeholders and cuts read them and compared with what ffmpeg
// itself decodes: H.264 of every chroma layout, a 2 x 2 video, a raw H.264
// stream with B-frames that ends with an access unit holding no picture, an
// MJPEG picture its decoder refuses at sending, a file no picture of which
// decodes, display matrices that turn and mirror, variable-rate MP3s without
// a header stating their frames, a FLAC without a total of samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "audio/AudioFFmpegReader.h"
#include "media/FFVideoReader.h"
#include "media/TurnedPicture.h"
#include "media/VideoSourceProvider.h"

using namespace Quorvane::Core;
using Quorvane::Audio::AudioFFmpegReader;
using qvtest::TempFolder;

namespace {

// Every picture of the first video stream as ffmpeg decodes it, RGBA, top row first.
std::vector<std::string> ffmpegPictures(const std::string& path, int w, int h) {
    std::string raw;
    qvtest::runProgram(
        {"ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
        &raw);
    std::vector<std::string> pictures;
    const size_t bytes = (size_t)w * h * 4;
    for (size_t at = 0; at + bytes <= raw.size(); at += bytes) pictures.push_back(raw.substr(at, bytes));
    return pictures;
}

// Every picture as a placeholder reads it, RGBA, top row first.
std::vector<std::string> placeholderPictures(const std::string& path, int w, int h) {
    std::vector<std::string> pictures;
    VideoSourceProvider provider(path, nullptr);
    if (!provider.isValid()) return pictures;
    for (long f = 0; provider.readNextFrame(nullptr, f); ++f) {
        std::unique_ptr<unsigned char, decltype(&std::free)> data(provider.getCurrentFrameData(), &std::free);
        if (!data) break;
        pictures.emplace_back(reinterpret_cast<const char*>(data.get()), (size_t)w * h * 4);
    }
    return pictures;
}

int largestDifference(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return -1;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i)
        most = std::max(most, std::abs((int)(unsigned char)a[i] - (int)(unsigned char)b[i]));
    return most;
}

TEST(MediaCorpus, VideosShowAsFfmpegDecodesThem) {
    TempFolder dir;
    const std::string source = "testsrc2=s=64x48:r=25:d=0.4";
    const struct {
        const char* name;
        std::vector<std::string> args;  // ffmpeg's, before the output
        int w, h;
        size_t pictures;
    } cases[] = {
        {"yuv420.mp4", {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-pix_fmt", "yuv420p"}, 64, 48, 10},
        {"yuv422.mp4", {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-pix_fmt", "yuv422p"}, 64, 48, 10},
        // What libx264 writes by default for RGB input.
        {"yuv444.mp4", {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-pix_fmt", "yuv444p"}, 64, 48, 10},
        {"yuv444-odd.mkv", {"-f", "lavfi", "-i", "testsrc2=s=70x30:r=25:d=0.2", "-c:v", "libx264", "-pix_fmt",
                            "yuv444p"}, 70, 30, 5},
        {"tiny.mp4", {"-f", "lavfi", "-i", "testsrc2=s=2x2:r=25:d=0.2", "-c:v", "libx264", "-pix_fmt", "yuv420p"},
         2, 2, 5},
        {"bframes.h264", {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-bf", "2", "-g", "10", "-pix_fmt",
                          "yuv420p"}, 64, 48, 10},
        // Its fifth picture garbled: MJPEG decodes as a packet is sent, so the
        // decoder refuses that packet at sending (H.264's threads refuse at
        // receiving), and ffmpeg decodes on past it.
        {"rejected.avi", {"-f", "lavfi", "-i", source, "-c:v", "mjpeg", "-q:v", "3"}, 64, 48, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::vector<std::string> args = c.args;
        args.push_back(path);
        ASSERT_TRUE(qvtest::runFfmpeg(args)) << qvtest::lastProgramErrors();
        // The raw stream ends with an access unit of a delimiter and an SEI, no picture.
        if (std::string(c.name) == "bframes.h264")
            qvtest::writeBinaryFile(path, qvtest::readBinaryFile(path) +
                                              std::string("\0\0\0\1\x09\xF0\0\0\0\1\x06\x05\x01\x00\x80", 15));
        if (std::string(c.name) == "rejected.avi") {
            std::string bytes = qvtest::readBinaryFile(path);
            size_t start = 0;
            for (int i = 0; i < 5 && start != std::string::npos; ++i)
                start = bytes.find("\xFF\xD8\xFF", i == 0 ? 0 : start + 1);
            ASSERT_NE(start, std::string::npos);
            const size_t end = bytes.find("\xFF\xD9", start);
            ASSERT_NE(end, std::string::npos);
            std::fill(bytes.begin() + (long)start, bytes.begin() + (long)end + 2, '\0');
            qvtest::writeBinaryFile(path, bytes);
        }
        std::vector<std::string> want = ffmpegPictures(path, c.w, c.h);
        ASSERT_EQ(want.size(), c.pictures);
        // The placeholder shows picture 3 until picture 5 is due, as a player does.
        if (std::string(c.name) == "rejected.avi") want.insert(want.begin() + 4, want[3]);
        const std::vector<std::string> got = placeholderPictures(path, c.w, c.h);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(largestDifference(got[i], want[i]), 0) << "picture " << i;
        EXPECT_EQ(FFVideoReader::firstPictureDecodes(path), 1);
    }
}

// Display matrices that turn, mirror, or both (a front camera's): the
// placeholder's pictures turned and mirrored as the metadata says are
// ffmpeg's autorotated pictures, byte for byte.
TEST(MediaCorpus, DisplayMatricesShowAsFfmpegAutorotates) {
    TempFolder dir;
    const std::string plain = dir.file("plain.mp4");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=0.2", "-c:v", "libx264", "-qp",
                                   "0", "-pix_fmt", "yuv444p", plain}));
    const struct {
        const char* name;
        int a, b, c, d;
        int turns;
        bool mirrored;
    } cases[] = {
        {"none", 1, 0, 0, 1, 0, false},
        {"turned", 0, 1, -1, 0, 1, false},
        {"turned back", 0, -1, 1, 0, 3, false},
        {"upside down", -1, 0, 0, -1, 2, false},
        {"mirrored", -1, 0, 0, 1, 0, true},
        {"flipped", 1, 0, 0, -1, 2, true},
        {"front camera", 0, 1, 1, 0, 1, true},
        {"turned back and mirrored", 0, -1, -1, 0, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".mp4");
        qvtest::writeBinaryFile(path, qvtest::withDisplayMatrix(qvtest::readBinaryFile(plain), c.a, c.b, c.c, c.d));
        VideoSourceProvider provider(path, nullptr);
        ASSERT_TRUE(provider.isValid());
        const VideoSourceMetadata& md = *provider.getMetadata();
        EXPECT_EQ(md.quarterTurns(), c.turns);
        EXPECT_EQ(md.mMirrored, c.mirrored);
        const int w = c.turns % 2 ? 48 : 64, h = c.turns % 2 ? 64 : 48;
        const std::vector<std::string> want = ffmpegPictures(path, w, h);
        const std::vector<std::string> stored = placeholderPictures(path, 64, 48);
        ASSERT_EQ(want.size(), 5u);
        ASSERT_EQ(stored.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            std::string shown(want[i].size(), '\0');
            copyTurned(reinterpret_cast<const unsigned char*>(stored[i].data()), 64, 48, 64 * 4, md.quarterTurns(),
                       reinterpret_cast<unsigned char*>(&shown[0]), false, md.mMirrored);
            EXPECT_EQ(largestDifference(shown, want[i]), 0) << "picture " << i;
        }
    }
}

// An MP4 that states its H.264 stream and none of whose pictures decodes:
// ffmpeg decodes nothing of it, and neither does the reader.
TEST(MediaCorpus, AFileNoPictureOfWhichDecodes) {
    TempFolder dir;
    const std::string good = dir.file("good.mp4");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x48:r=10:d=1", "-c:v", "libx264", good}));
    const std::string garbled = dir.file("garbled.mp4");
    qvtest::writeBinaryFile(garbled, qvtest::withGarbledMediaData(qvtest::readBinaryFile(good)));
    EXPECT_EQ(qvtest::probeStream(garbled, "v:0", "stream=codec_name")["codec_name"], "h264");
    EXPECT_TRUE(ffmpegPictures(garbled, 64, 48).empty());
    EXPECT_EQ(FFVideoReader::firstPictureDecodes(garbled), 0);
    EXPECT_TRUE(placeholderPictures(garbled, 64, 48).empty());
}

// A variable-rate MP3 without a Xing header, whose length is estimated from
// its first bit rate: noise first (a far higher rate than the tone after it)
// makes the estimate short of what decodes, the tone first makes it longer.
// Either way it is read to the end of its frames, as ffmpeg decodes it, with
// one WARNING naming it.
TEST(MediaCorpus, VariableRateMp3WithoutHeaderPlaysToItsEnd) {
    TempFolder dir;
    const std::string noise = "anoisesrc=d=1:r=44100:a=0.5";
    const std::string tone = "sine=frequency=440:duration=1:sample_rate=44100";
    for (const bool noiseFirst : {true, false}) {
        SCOPED_TRACE(noiseFirst ? "noise first, estimated short" : "tone first, estimated long");
        const std::string mp3 = dir.file(noiseFirst ? "short.mp3" : "long.mp3");
        ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", noiseFirst ? noise : tone, "-f", "lavfi", "-i",
                                       noiseFirst ? tone : noise, "-filter_complex", "[0][1]concat=n=2:v=0:a=1",
                                       "-c:a", "libmp3lame", "-q:a", "2", "-write_xing", "0", mp3}));
        const double estimated = qvtest::probeDuration(mp3);
        const std::vector<float> want = qvtest::decodeAudio(mp3, 44100);
        const double decoded = want.size() / 44100.0;
        if (noiseFirst)
            ASSERT_LT(estimated, decoded - 0.1) << "the estimate must fall short for the case to hold";
        else
            ASSERT_GT(estimated, decoded + 0.1) << "the estimate must run over for the case to hold";
        ::testing::internal::CaptureStdout();
        AudioFFmpegReader reader(mp3.c_str());
        AudioFFmpegReader again(mp3.c_str());
        const std::string log = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(reader.valid);
        // The reader leaves out an MP3 encoder's usual delay (576 + 529 samples)
        // at the start, which ffmpeg keeps without a header naming it.
        constexpr int64_t kDelay = 576 + 529;
        EXPECT_EQ(reader.lengthInSamples, (int64_t)want.size() - kDelay);
        const size_t warned = log.find("Audio file '" + mp3 + "' states ");
        ASSERT_NE(warned, std::string::npos) << log;
        EXPECT_EQ(log.find("[WARNING]", log.find("[WARNING]") + 1), std::string::npos) << "one WARNING: " << log;
        // Read through from the start, its last 0.16 s are as ffmpeg decodes them.
        std::vector<float> got((size_t)reader.lengthInSamples);
        float* const channels[1] = {got.data()};
        ASSERT_TRUE(reader.read(channels, 1, 0, (int)reader.lengthInSamples));
        const int64_t tail = 7056;
        double most = 0.0, level = 0.0;
        for (int64_t i = 1; i <= tail; ++i) {
            const float w = want[want.size() - (size_t)i];
            most = std::max(most, (double)std::fabs(got[got.size() - (size_t)i] - w));
            level = std::max(level, (double)std::fabs(w));
        }
        EXPECT_GT(level, 0.1);
        // Both decoders are libavcodec's: the samples agree but for float rounding.
        EXPECT_LT(most, 1e-4);
    }
}

// A FLAC written to a pipe, whose stream information states no total of
// samples (nor the container a length): the reader takes it by its frames,
// every sample ffmpeg decodes of it.
TEST(MediaCorpus, FlacWithoutASampleCountIsReadByItsFrames) {
    TempFolder dir;
    const std::string flac = dir.file("piped.flac");
    std::string bytes;
    ASSERT_TRUE(qvtest::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                    "sine=frequency=440:duration=2.741:sample_rate=44100", "-f", "flac", "pipe:1"},
                                   &bytes));
    qvtest::writeBinaryFile(flac, bytes);
    ASSERT_EQ(qvtest::probeStream(flac, "a:0", "stream=duration")["duration"], "N/A");
    const std::vector<float> want = qvtest::decodeAudio(flac, 44100);
    ASSERT_EQ(want.size(), 120878u);
    AudioFFmpegReader reader(flac.c_str());
    ASSERT_TRUE(reader.valid) << reader.problem();
    EXPECT_EQ(reader.lengthInSamples, (int64_t)want.size());
    std::vector<float> got((size_t)reader.lengthInSamples);
    float* const channels[1] = {got.data()};
    ASSERT_TRUE(reader.read(channels, 1, 0, (int)reader.lengthInSamples));
    double most = 0.0;
    for (size_t i = 0; i < got.size(); ++i) most = std::max(most, (double)std::fabs(got[i] - want[i]));
    // Both decoders are libavcodec's: the samples agree but for float rounding.
    EXPECT_LT(most, 1e-4);
}

}  // namespace
