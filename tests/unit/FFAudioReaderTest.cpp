/*
 * Checks the audio reader and the metadata class built for the same files against figures obtained
 * apart from them. The tests make short files with ffmpeg, ask ffprobe for packet counts and
 * container times, and compare these with what the reader reports. They then decode frame by
 * frame, where readNextAudioFrame advances and getDecodeResult gives the current frame and its
 * time. Clip limits are set before the first read. Raw AAC takes its length from counted frames,
 * other inputs from the container.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "FontFixtures.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "media/AudioSourceMetadata.h"
#include "media/FFAudioReader.h"

using namespace Quorvane::Core;
using qvtest::runFfmpeg;
using qvtest::TempFolder;

namespace {

// A value ffprobe prints for one entry ("section|key=value"), as text.
std::string probe(const std::vector<std::string>& args, const std::string& key) {
    // The arguments name the entry and the file; the compact format prints lines such as
    // "format|duration=10.03".
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-of", "compact"});
    std::string out;
    EXPECT_TRUE(qvtest::runProgram(argv, &out)) << qvtest::lastProgramErrors();
    size_t at = out.find(key + "=");
    // A missing key gives an empty text, which atoll and atof in the callers turn into 0.
    if (at == std::string::npos) return "";
    at += key.size() + 1;
    // The value ends at the next separator or line end. If neither follows, the subtraction still
    // leaves a length past the end, and substr takes the rest.
    return out.substr(at, out.find_first_of("|\n", at) - at);
}

// Has ffprobe read the whole file and count the packets, so the number does not depend on a length
// stored in a header.
int64_t packetCount(const std::string& path) {
    return std::atoll(probe({"-count_packets", "-select_streams", "a:0", "-show_entries",
                             "stream=nb_read_packets", path},
                            "nb_read_packets")
                          .c_str());
}

// Container duration minus start time in ms, from ffprobe's microsecond figures.
int64_t containerMs(const std::string& path) {
    std::string duration = probe({"-show_entries", "format=duration", path}, "duration");
    std::string start = probe({"-show_entries", "format=start_time", path}, "start_time");
    // Rounded, because a decimal text times 1000000 can land just below the whole number and would
    // lose a microsecond if cut.
    int64_t durationUs = std::llround(std::atof(duration.c_str()) * 1000000);
    int64_t startUs = start == "N/A" ? 0 : std::llround(std::atof(start.c_str()) * 1000000);
    // Adding 500 rounds to the nearest millisecond. A start at or before 0 counts as 0. With a
    // duration of 10031020 us and a start of 25057 us the result is 10031 - 25 = 10006 ms.
    int64_t startMs = startUs >= 1 ? (startUs + 500) / 1000 : 0;
    return (durationUs + 500) / 1000 - startMs;
}

TEST(FFAudioReader, AdtsLengthFromTheFrameCount) {
    TempFolder dir;
    struct Case {
        int rate;
        // Rounded up to whole microseconds: 1024000000 / 44100 is 23219.95, giving 23220, and for
        // 48000 it is 21333.3, giving 21334.
        int64_t frameUs;  // ceil(1024000000 / rate)
    } cases[] = {{44100, 23220}, {48000, 21334}};
    for (const Case& c : cases) {
        std::string path = dir.file("tone" + std::to_string(c.rate) + ".aac");
        ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-c:a", "aac",
                               "-ar", std::to_string(c.rate), path}))
            << qvtest::lastProgramErrors();
        const int64_t packets = packetCount(path);
        // Ten seconds hold about 431 frames at 44100 Hz and 469 at 48000, so fewer than 400 means
        // the file or the count went wrong.
        ASSERT_GT(packets, 400);
        // Multiplied first and then cut to milliseconds: 432 packets at 23220 us give 10031040 us,
        // or 10031 ms.
        const int64_t expected = packets * c.frameUs / 1000;

        FFAudioReader reader(path.c_str());
        ASSERT_TRUE(reader.hasAudio());
        EXPECT_EQ(reader.getDurationMilliSeconds(), expected) << c.rate;
        EXPECT_FLOAT_EQ(reader.getDurationSeconds(), expected / 1000.0f);
        EXPECT_EQ(reader.getSampleRate(), c.rate);
        EXPECT_EQ(reader.getFrameSize(), 1024);
        EXPECT_EQ(reader.getChannelCount(), 1);
        EXPECT_EQ(reader.getChannelLayout(), (uint64_t)AV_CH_LAYOUT_MONO);
        EXPECT_EQ(reader.getSampleFormat(), AV_SAMPLE_FMT_FLTP);
        EXPECT_EQ(reader.getSampleSize(), 4);
        EXPECT_EQ(reader.getCodecID(), AV_CODEC_ID_AAC);
        EXPECT_EQ(reader.getFilePath(), path);
        EXPECT_GT(reader.getBitRate(), 0);

        // Measuring put the input back to its start: decoding reads the whole file.
        EXPECT_EQ(reader.getAACDurationMs(), expected);
        int64_t frames = 0;
        // Start below any real time, so the first comparison inside the loop passes.
        double first = -1, last = -1;
        while (reader.readNextAudioFrame()) {
            AudioDecodeResult* result = reader.getDecodeResult();
            ASSERT_TRUE(result->hasFrame);
            if (frames == 0) first = result->frameTime;
            EXPECT_GE(result->frameTime, last);
            last = result->frameTime;
            ++frames;
        }
        // At the end the result is marked as empty, and reading again keeps returning false.
        EXPECT_FALSE(reader.getDecodeResult()->hasFrame);
        EXPECT_FALSE(reader.readNextAudioFrame());
        EXPECT_NEAR(first, 0.0, 0.001);
        EXPECT_GE(frames, packets - 2);  // the decoder may keep its last frames
        EXPECT_LE(frames, packets);

        // The metadata class must report the same length as the reader for the same file.
        AudioSourceMetadata meta(path.c_str());
        EXPECT_TRUE(meta.hasAudio());
        EXPECT_EQ(meta.duration(), expected);
        EXPECT_FLOAT_EQ(meta.durationInSeconds(), expected / 1000.0f);
    }
}

TEST(FFAudioReader, BrokenAdtsHeaderFallsBackToTheContainer) {
    TempFolder dir;
    std::string good = dir.file("tone.aac");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-c:a", "aac",
                           "-ar", "44100", good}));
    std::string bytes = qvtest::readBinaryFile(good);
    // Walk ten ADTS frames and break the sync word of the eleventh.
    size_t offset = 0;
    // Each ADTS header holds the length of its own frame, header included, so adding it leads to
    // the next header. The assertion stops the walk if it ever lands elsewhere.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ((unsigned char)bytes[offset], 0xFF);
        // The length has 13 bits: two from byte 3, eight from byte 4 and three from byte 5. With
        // 0, 0x2E and 0xBF that is 0 + 368 + 5 = 373 bytes.
        size_t length = (((unsigned char)bytes[offset + 3] & 3) << 11) |
                        ((unsigned char)bytes[offset + 4] << 3) |
                        ((unsigned char)bytes[offset + 5] >> 5);
        offset += length;
    }
    // The first ten frames stay whole, so the file still opens as AAC and the count fails partway.
    bytes[offset] = 0x00;
    std::string broken = dir.file("broken.aac");
    qvtest::writeBinaryFile(broken, bytes);

    FFAudioReader reader(broken.c_str());
    ASSERT_TRUE(reader.hasAudio());
    // A count that breaks off gives 0, not the length of the ten frames before the damage; 0 is
    // what sends the reader to the container's duration.
    EXPECT_EQ(reader.getAACDurationMs(), 0);
    int64_t expected = containerMs(broken);
    // Makes sure the two sources differ for this file. If they agreed, the check below could not
    // tell which one the reader used.
    EXPECT_NE(expected, packetCount(good) * 23220 / 1000);
    EXPECT_NEAR((double)reader.getDurationMilliSeconds(), (double)expected, 1.0);
}

TEST(FFAudioReader, ContainersGiveTheirOwnDuration) {
    TempFolder dir;
    std::string m4a = dir.file("tone.m4a");
    // Holds video as the first input and audio as the second, so the reader has to pick out the
    // audio stream.
    std::string av = dir.file("av.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac",
                           m4a}));
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=2", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=2", "-c:v", "libx264", "-pix_fmt",
                           "yuv420p", "-c:a", "aac", av}));
    for (const std::string& path : {m4a, av}) {
        FFAudioReader reader(path.c_str());
        ASSERT_TRUE(reader.hasAudio()) << path;
        EXPECT_EQ(reader.getCodecID(), AV_CODEC_ID_AAC);
        EXPECT_EQ(reader.getAACDurationMs(), 0) << path;  // no ADTS sync at byte 0
        // One millisecond of slack covers different rounding of the same container times.
        EXPECT_NEAR((double)reader.getDurationMilliSeconds(), (double)containerMs(path), 1.0)
            << path;
        EXPECT_TRUE(reader.readNextAudioFrame()) << path;
    }
}

TEST(FFAudioReader, ClipWindow) {
    TempFolder dir;
    std::string path = dir.file("tone.m4a");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-c:a", "aac",
                           "-ar", "44100", path}));
    // Length of one AAC frame in seconds, about 0.0232, used as the slack for clip edges.
    const double frame = 1024.0 / 44100;
    {
        FFAudioReader reader(path.c_str());
        ASSERT_TRUE(reader.hasAudio());
        // A start inside the file is given as a negative number: -1500 begins at 1.5 s.
        reader.setClipStart(-1500);
        // Counted from the clip start, so reading ends at 1500 + 3000 = 4500 ms.
        reader.setClipEnd(3000);  // 3 s after the start
        std::vector<double> times;
        while (reader.readNextAudioFrame()) times.push_back(reader.getDecodeResult()->frameTime);
        ASSERT_FALSE(times.empty());
        EXPECT_GE(times.front(), 1.5 - frame);
        EXPECT_LE(times.front(), 1.5 + frame);
        EXPECT_LE(times.back(), 4.5);
        // The last frame starts before the end, and up to three frames (about 70 ms) may be
        // lacking.
        EXPECT_GE(times.back(), 4.5 - 3 * frame);
    }
    {
        // A positive start is read from 0; an end past the file is limited to it.
        FFAudioReader reader(path.c_str());
        reader.setClipStart(500);
        reader.setClipEnd(60000);
        std::vector<double> times;
        while (reader.readNextAudioFrame()) times.push_back(reader.getDecodeResult()->frameTime);
        ASSERT_FALSE(times.empty());
        EXPECT_NEAR(times.front(), 0.0, frame);
        EXPECT_GE(times.back(), 6.0 - 3 * frame);
    }
}

// A clip start anywhere in an AAC file gives exactly the samples ffmpeg's
// decode has there, from the first one on, with its time.
TEST(FFAudioReader, ClipStartIsExact) {
    TempFolder dir;
    const std::string path = dir.file("tone.m4a");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac", "-ar", "44100", path}));
    // Collects whole frames until count is reached, so the result can be longer than asked, or
    // shorter if the file ends. The samples are copied out before the next read, and the time is
    // taken from the first frame.
    auto samples = [](FFAudioReader& reader, size_t count, double* firstTime) {
        std::vector<float> out;
        while (out.size() < count && reader.readNextAudioFrame()) {
            const AVFrame* frame = reader.getDecodeResult()->frame;
            if (out.empty() && firstTime) *firstTime = reader.getDecodeResult()->frameTime;
            const float* plane = reinterpret_cast<const float*>(frame->extended_data[0]);
            out.insert(out.end(), plane, plane + frame->nb_samples);
        }
        return out;
    };
    // What ffmpeg's own decode gives, its encoder delay left out.
    const std::vector<float> reference = qvtest::decodeAudio(path, 44100);
    // The furthest sample needed is 54419 + 4096 = 58515, so 88200 covers all starts below.
    ASSERT_GE(reference.size(), size_t(2 * 44100));
    // Starts at 0, within the first frame (sample 441) and in the middle of later ones (22050 and
    // 54419), since a seek that stops at frame borders would pass just the first.
    for (long ms : {0L, 10L, 500L, 1234L}) {
        SCOPED_TRACE(ms);
        FFAudioReader reader(path.c_str());
        // Negated because a positive start is read from 0.
        reader.setClipStart(-ms);
        double first = -1.0;
        const std::vector<float> got = samples(reader, 4096, &first);
        const size_t start = size_t(ms * 44100 / 1000);
        // Half a sample of slack: the time must name the exact sample, not its frame.
        EXPECT_NEAR(first, double(start) / 44100, 0.5 / 44100);
        ASSERT_GE(got.size(), 4096u);
        for (size_t i = 0; i < 4096; ++i) ASSERT_NEAR(got[i], reference[start + i], 1e-4f) << i;
    }
}

TEST(FFAudioReader, FilesWithoutAudio) {
    TempFolder dir;
    std::string video = dir.file("video.mp4");
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=1", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", video}));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Built while both outputs are captured, because the messages are written during construction.
    AudioSourceMetadata meta(video.c_str());
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(meta.hasAudio());
    EXPECT_EQ(meta.duration(), 0);
    // The metadata class reports on standard output and the reader on standard error, so each text
    // is looked for in its own capture.
    EXPECT_NE(log.find("invalid music file " + video), std::string::npos) << log;
    EXPECT_NE(err.find("Could not find audio stream in file\n"), std::string::npos) << err;

    ::testing::internal::CaptureStderr();
    FFAudioReader reader(video.c_str());
    ::testing::internal::GetCapturedStderr();
    // A reader without audio can still be used: its calls return 0, false or an unknown codec, so
    // callers may test hasAudio or simply the results.
    EXPECT_FALSE(reader.hasAudio());
    EXPECT_EQ(reader.getDurationMilliSeconds(), 0);
    EXPECT_FALSE(reader.readNextAudioFrame());
    EXPECT_FALSE(reader.seekAudioFrame(100));
    EXPECT_EQ(reader.getCodecID(), AV_CODEC_ID_FIRST_UNKNOWN);

    std::string missing = dir.file("missing.aac");
    ::testing::internal::CaptureStdout();
    // A file that cannot be opened is reported on standard output, and the object behaves like one
    // without audio.
    FFAudioReader none(missing.c_str());
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("fail to open source file: " + missing), std::string::npos) << log;
    EXPECT_FALSE(none.hasAudio());
    EXPECT_FALSE(none.readNextAudioFrame());
    EXPECT_EQ(none.getAACDurationMs(), 0);
}

}  // namespace
