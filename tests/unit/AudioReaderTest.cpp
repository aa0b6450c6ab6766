#include <cstdio>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "RenderTaskSupport.h"
#include "TextFixtures.h"
#include "audio/AudioBuffer.h"
#include "audio/AudioFFmpegReader.h"
#include "audio/AudioReaderSource.h"
#include "audio/AudioSubsectionReader.h"

using namespace Quorvane::Audio;
using QvAudioTest::rampValue;
using QvAudioTest::TempDir;

namespace {

constexpr int kFrames = 100000;

class AudioReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        stereo = dir.file("ramp.wav");
        // Left holds k mod 32768, right its negative.
        ASSERT_TRUE(QvAudioTest::writeWav(stereo, 44100, 2, kFrames, [](int k, int c) {
            return int16_t(c == 0 ? QvAudioTest::ramp(k) : -QvAudioTest::ramp(k));
        }));
    }

    static float right(int64_t k) { return -rampValue(k); }

    TempDir dir;
    std::string stereo;
};

TEST_F(AudioReaderTest, OpensWavAndDescribesIt) {
    AudioFFmpegReader reader(stereo.c_str());
    ASSERT_TRUE(reader.valid);
    EXPECT_EQ(reader.sampleRate, 44100.0);
    EXPECT_EQ(reader.numChannels, 2);
    EXPECT_EQ(reader.lengthInSamples, kFrames);
    EXPECT_EQ(reader.bitsPerSample, 16);
    EXPECT_TRUE(reader.floatSamples);
}

TEST_F(AudioReaderTest, MissingOrSilentFilesAreNotValid) {
    AudioFFmpegReader missing(dir.file("nothing.wav").c_str());
    EXPECT_FALSE(missing.valid);

    const std::string text = dir.file("text.wav");
    FILE* f = fopen(text.c_str(), "w");
    fputs("not audio at all", f);
    fclose(f);
    AudioFFmpegReader junk(text.c_str());
    EXPECT_FALSE(junk.valid);

    // A file without samples has no usable length.
    const std::string empty = dir.file("empty.wav");
    ASSERT_TRUE(QvAudioTest::writeWav(empty, 44100, 2, 0, [](int, int) { return int16_t(0); }));
    AudioFFmpegReader none(empty.c_str());
    EXPECT_FALSE(none.valid);
}

TEST_F(AudioReaderTest, SequentialAndRandomReadsAreExact) {
    AudioReaderSource source(new AudioFFmpegReader(stereo.c_str()), true);
    AudioBuffer<float> buffer(2, 1024);
    for (int block = 0; block < 40; ++block) {
        source.getNextAudioBlock(AudioSourceChannelInfo(&buffer, 0, 1024));
        for (int i = 0; i < 1024; ++i) {
            const int64_t k = int64_t(block) * 1024 + i;
            ASSERT_EQ(buffer.getReadPointer(0)[i], rampValue(k)) << k;
            ASSERT_EQ(buffer.getReadPointer(1)[i], right(k)) << k;
        }
    }
    EXPECT_EQ(source.getNextReadPosition(), 40 * 1024);

    // Jumps backwards and forwards land exactly.
    for (int64_t start : {int64_t(5), int64_t(77777), int64_t(1234), int64_t(40960)}) {
        source.setNextReadPosition(start);
        source.getNextAudioBlock(AudioSourceChannelInfo(&buffer, 100, 500));
        for (int i = 0; i < 500; ++i) {
            ASSERT_EQ(buffer.getReadPointer(0)[100 + i], rampValue(start + i)) << start;
            ASSERT_EQ(buffer.getReadPointer(1)[100 + i], right(start + i)) << start;
        }
    }
}

// Positions inside an AAC file, forwards and backwards, land exactly on the
// samples a decode from the start has there (near the start too, where the
// encoder delay is read again and dropped).
TEST_F(AudioReaderTest, PositionsInsideCompressedFilesAreExact) {
    const std::string file = dir.file("tone.m4a");
    ASSERT_EQ(TempDir::run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=660:sample_rate=44100:duration=2", "-ac", "2", "-c:a", "aac", file}),
              0);
    std::vector<float> reference(88200);
    AudioFFmpegReader whole(file.c_str());
    float* const all[1] = {reference.data()};
    ASSERT_TRUE(whole.read(all, 1, 0, 88200));
    AudioFFmpegReader jumping(file.c_str());
    std::vector<float> got(2000);
    float* const part[1] = {got.data()};
    for (int64_t start : {int64_t(100), int64_t(5000), int64_t(44100), int64_t(3000), int64_t(1500)}) {
        ASSERT_TRUE(jumping.read(part, 1, start, 2000)) << start;
        for (int i = 0; i < 2000; ++i) ASSERT_NEAR(got[size_t(i)], reference[size_t(start + i)], 1e-4f) << start << " " << i;
    }
}

TEST_F(AudioReaderTest, LoopingSourceWrapsExactly) {
    const int64_t sectionStart = 5000;
    auto* section = new AudioSubsectionReader(new AudioFFmpegReader(stereo.c_str()), sectionStart, 1000, true);
    AudioReaderSource source(section, true);
    source.setLooping(true);
    EXPECT_EQ(source.getTotalLength(), 1000);
    source.setNextReadPosition(900);

    AudioBuffer<float> buffer(2, 256);
    source.getNextAudioBlock(AudioSourceChannelInfo(&buffer, 0, 256));
    for (int i = 0; i < 256; ++i) {
        const int64_t k = sectionStart + (i < 100 ? 900 + i : i - 100);
        ASSERT_EQ(buffer.getReadPointer(0)[i], rampValue(k)) << i;
        ASSERT_EQ(buffer.getReadPointer(1)[i], right(k)) << i;
    }
    EXPECT_EQ(source.getNextReadPosition(), 156);

    // A request longer than the section repeats it as often as needed.
    AudioBuffer<float> longer(2, 2500);
    source.getNextAudioBlock(AudioSourceChannelInfo(&longer, 0, 2500));
    for (int i = 0; i < 2500; ++i) ASSERT_EQ(longer.getReadPointer(0)[i], rampValue(sectionStart + (156 + i) % 1000)) << i;
    EXPECT_EQ(source.getNextReadPosition(), (156 + 2500) % 1000);
}

TEST_F(AudioReaderTest, SubsectionPadsWithZeros) {
    const int64_t sectionStart = 3000;
    AudioSubsectionReader section(new AudioFFmpegReader(stereo.c_str()), sectionStart, 1000, true);
    EXPECT_EQ(section.lengthInSamples, 1000);
    AudioBuffer<float> buffer(2, 256);
    section.read(&buffer, 0, 256, 900, true, true);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(buffer.getReadPointer(0)[i], i < 100 ? rampValue(sectionStart + 900 + i) : 0.0f) << i;
        ASSERT_EQ(buffer.getReadPointer(1)[i], i < 100 ? right(sectionStart + 900 + i) : 0.0f) << i;
    }

    // A read that starts at or past the section's end is silence, though the
    // file goes on there.
    for (int64_t from : {int64_t(1000), int64_t(1200)}) {
        AudioBuffer<float> past(2, 256);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i) past.getWritePointer(c)[i] = 0.25f;
        section.read(&past, 0, 256, from, true, true);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i) ASSERT_EQ(past.getReadPointer(c)[i], 0.0f) << from << " channel " << c << " at " << i;
    }

    // The length is limited to what the file has after the start.
    AudioSubsectionReader tail(new AudioFFmpegReader(stereo.c_str()), kFrames - 10, 500, true);
    EXPECT_EQ(tail.lengthInSamples, 10);
    tail.setStartSampleAndLength(kFrames + 10, 500);
    EXPECT_EQ(tail.lengthInSamples, 0);
}

TEST_F(AudioReaderTest, ChannelLayouts) {
    const std::string mono = dir.file("mono.wav");
    ASSERT_TRUE(QvAudioTest::writeWav(mono, 22050, 1, 5000, [](int k, int) { return QvAudioTest::ramp(k * 3); }));
    const std::string six = dir.file("six.wav");
    ASSERT_TRUE(QvAudioTest::writeWav(six, 48000, 6, 5000, [](int k, int c) { return int16_t((k % 4096) * 8 + c); }));

    AudioBuffer<float> buffer(2, 3000);
    AudioFFmpegReader monoReader(mono.c_str());
    ASSERT_TRUE(monoReader.valid);
    EXPECT_EQ(monoReader.numChannels, 1);
    monoReader.read(&buffer, 0, 3000, 0, true, true);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(buffer.getReadPointer(0)[i], rampValue(i * 3)) << i;
        ASSERT_EQ(buffer.getReadPointer(1)[i], buffer.getReadPointer(0)[i]) << i;
    }

    // Six channels (L R C LFE Ls Rs) are mixed down: centre and surrounds at
    // -3 dB, the LFE left out.
    AudioFFmpegReader sixReader(six.c_str());
    ASSERT_TRUE(sixReader.valid);
    EXPECT_EQ(sixReader.numChannels, 6);
    sixReader.read(&buffer, 0, 3000, 0, true, true);
    const double g = std::sqrt(0.5);
    for (int i = 0; i < 3000; ++i) {
        auto v = [i](int c) { return double((i % 4096) * 8 + c) / 32768.0; };
        ASSERT_NEAR(buffer.getReadPointer(0)[i], v(0) + g * v(2) + g * v(4), 1e-6) << i;
        ASSERT_NEAR(buffer.getReadPointer(1)[i], v(1) + g * v(2) + g * v(5), 1e-6) << i;
    }

    // Only the right flag: the file's second channel goes to channel 0, and
    // channel 1 gets a copy.
    AudioFFmpegReader stereoReader(stereo.c_str());
    stereoReader.read(&buffer, 0, 100, 10, false, true);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(buffer.getReadPointer(0)[i], right(10 + i));
        ASSERT_EQ(buffer.getReadPointer(1)[i], right(10 + i));
    }
}

// The frames give the length, less the encoder's delay of one frame, which
// the file does not record and which is not played.
TEST_F(AudioReaderTest, AdtsFramesGiveTheLength) {
    const std::string aac = dir.file("tone.aac");
    ASSERT_EQ(TempDir::run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=5",
                            "-c:a", "aac", "-frames:a", "100", "-f", "adts", aac}),
              0);
    AudioFFmpegReader reader(aac.c_str());
    ASSERT_TRUE(reader.valid);
    EXPECT_EQ(reader.primingSkipped(), 1024);
    EXPECT_EQ(reader.lengthInSamples, 99 * 1024);

    // The file still decodes from its start after the frames were counted.
    AudioBuffer<float> buffer(2, 1024);
    float peak = 0.0f;
    for (int block = 0; block < 100; ++block) {
        reader.read(&buffer, 0, 1024, int64_t(block) * 1024, true, true);
        for (int i = 0; i < 1024; ++i) peak = std::max(peak, std::fabs(buffer.getReadPointer(0)[i]));
    }
    EXPECT_GT(peak, 0.1f);
}

TEST_F(AudioReaderTest, ReadingOutsideTheFileGivesSilence) {
    AudioFFmpegReader reader(stereo.c_str());
    std::vector<float> left(300, 9.0f), rightChannel(300, 9.0f);
    float* chans[2] = {left.data(), rightChannel.data()};

    EXPECT_TRUE(reader.read(chans, 2, kFrames - 10, 100));
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(left[size_t(i)], i < 10 ? rampValue(kFrames - 10 + i) : 0.0f) << i;
        ASSERT_EQ(rightChannel[size_t(i)], i < 10 ? right(kFrames - 10 + i) : 0.0f) << i;
    }
    for (int round = 0; round < 5; ++round) {
        std::fill(left.begin(), left.end(), 9.0f);
        EXPECT_TRUE(reader.read(chans, 2, kFrames + 5000 + round * 300, 300));
        for (float v : left) ASSERT_EQ(v, 0.0f);
    }

    // Before position 0: silence, then the file.
    std::fill(left.begin(), left.end(), 9.0f);
    EXPECT_TRUE(reader.read(chans, 2, -50, 100));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(left[size_t(i)], i < 50 ? 0.0f : rampValue(i - 50)) << i;
}

TEST_F(AudioReaderTest, MaxLevels) {
    AudioFFmpegReader reader(stereo.c_str());
    Range<float> levels[2];
    reader.readMaxLevels(0, 40000, levels, 2);
    EXPECT_EQ(levels[0].start, 0.0f);
    EXPECT_EQ(levels[0].end, 32767.0f / 32768.0f);
    EXPECT_EQ(levels[1].start, -32767.0f / 32768.0f);
    EXPECT_EQ(levels[1].end, 0.0f);

    reader.readMaxLevels(100, 50, levels, 2);
    EXPECT_EQ(levels[0].start, rampValue(100));
    EXPECT_EQ(levels[0].end, rampValue(149));

    reader.readMaxLevels(0, 0, levels, 2);
    EXPECT_EQ(levels[0].start, 0.0f);
    EXPECT_EQ(levels[0].end, 0.0f);
}

TEST_F(AudioReaderTest, FramesLongerThanTheArraysAreDelivered) {
    // 8-bit mono WAV packets hold 4096 samples, twice the default arrays.
    const std::string bytes = dir.file("u8.wav");
    ASSERT_EQ(TempDir::run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "aevalsrc=exprs='(mod(n\\,200)-100)/128':sample_rate=44100:duration=1", "-c:a", "pcm_u8",
                            bytes}),
              0);
    AudioFFmpegReader u8(bytes.c_str());
    ASSERT_TRUE(u8.valid);
    EXPECT_EQ(u8.getCapacity(), 2048);
    std::vector<float> data(20000);
    float* chans[1] = {data.data()};
    ASSERT_TRUE(u8.read(chans, 1, 0, 20000));
    for (int i = 0; i < 20000; ++i) ASSERT_NEAR(data[size_t(i)], float(i % 200 - 100) / 128.0f, 1.0f / 128.0f) << i;

    // Opus packets of 120 ms decode to 5760 samples.
    const std::string opus = dir.file("long.opus");
    ASSERT_EQ(TempDir::run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=2",
                            "-c:a", "libopus", "-frame_duration", "120", opus}),
              0);
    AudioFFmpegReader longFrames(opus.c_str());
    ASSERT_TRUE(longFrames.valid);
    std::vector<float> tone(48000);
    float* toneChans[1] = {tone.data()};
    ASSERT_TRUE(longFrames.read(toneChans, 1, 0, 48000));
    double energy = 0.0;
    for (int i = 12000; i < 36000; ++i) energy += double(tone[size_t(i)]) * tone[size_t(i)];
    // The lavfi sine has amplitude 1/8: mean square 1/128.
    EXPECT_NEAR(energy / 24000.0, 1.0 / 128.0, 0.2 / 128.0);
    EXPECT_GE(longFrames.left.size(), 5760u);
}

// A looped file joins its passes back to back where it records its encoder
// delay and padding: no silence at a loop point, each pass as long as the
// sound. Read as the mixer reads a music track: a looping section of the file.
TEST_F(AudioReaderTest, LoopedFilesJoinWithoutAGap) {
    const struct {
        const char* name;
        const char* codec;
        const char* seconds;
        int64_t samples;
        bool removed;  // the file is gone once opened: loops seek in the open one
    } cases[] = {
        {"tone.wav", "pcm_s16le", "2", 88200, false},
        {"tone.mp3", "libmp3lame", "2", 88200, false},
        {"short.mp3", "libmp3lame", "1.5", 66150, false},
        {"tone.m4a", "aac", "2", 88200, false},
        {"gone.wav", "pcm_s16le", "2", 88200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(c.name);
        ASSERT_EQ(TempDir::run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                std::string("sine=frequency=660:sample_rate=44100:duration=") + c.seconds, "-ac", "2",
                                "-c:a", c.codec, file}),
                  0);
        auto* reader = new AudioFFmpegReader(file.c_str());
        ASSERT_TRUE(reader->valid);
        EXPECT_EQ(reader->lengthInSamples, c.samples);
        if (c.removed) {
            ASSERT_EQ(std::remove(file.c_str()), 0);
        }
        AudioReaderSource source(new AudioSubsectionReader(reader, 0, int64_t(1) << 40, true), true);
        source.setLooping(true);
        const int block = 1024;
        const size_t total = size_t(c.samples) * 3 + 5000;
        std::vector<float> played;
        AudioBuffer<float> buffer(2, block);
        while (played.size() < total) {
            source.getNextAudioBlock(AudioSourceChannelInfo(&buffer, 0, block));
            played.insert(played.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
        }
        // No quiet window about a loop point, and every pass begins as the first.
        for (int pass = 1; pass <= 3; ++pass) {
            const size_t at = size_t(c.samples) * size_t(pass);
            EXPECT_GT(qvtest::quietestWindow(played, 44100, double(at) / 44100 - 0.1, double(at) / 44100 + 0.1), 0.01)
                << "pass " << pass;
            for (size_t i = 0; i < 4410; ++i) ASSERT_EQ(played[at + i], played[i]) << "pass " << pass << " " << i;
        }
    }
}

// A transport stream holds ten or more pictures between two of its sound's
// packets at places: the sound is read through them without a gap.
TEST_F(AudioReaderTest, PicturesBetweenSoundPacketsLeaveNoGap) {
    const std::string file = dir.file("tone.ts");
    ASSERT_EQ(TempDir::run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=30:d=2.4", "-f",
                            "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2.4", "-c:v", "libx264",
                            "-c:a", "aac", file}),
              0);
    AudioFFmpegReader reader(file.c_str());
    ASSERT_TRUE(reader.valid) << reader.problem();
    std::vector<float> whole(size_t(2.3 * 44100));
    for (size_t at = 0; at < whole.size(); at += 2048) {
        float* const part[1] = {whole.data() + at};
        ASSERT_TRUE(reader.read(part, 1, int64_t(at), int(std::min<size_t>(2048, whole.size() - at)))) << at;
    }
    EXPECT_GT(qvtest::quietestWindow(whole, 44100, 0.05, 2.25), 0.05);
}

// Beeps at 0.5, 1, 2 and 3 s start on time in every container and codec:
// the encoder delay is left out whether the file records it (MP4, an MP3's
// LAME header) or not (raw ADTS, Matroska), read from the start and from
// inside the file. The length is the sound's, Matroska's and WebM's too.
TEST_F(AudioReaderTest, EveryFormatStartsOnTime) {
    const struct {
        const char* name;
        std::vector<std::string> codec;
    } cases[] = {
        {"beeps.aac", {"-c:a", "aac", "-f", "adts"}},
        {"beeps-aac.mkv", {"-c:a", "aac"}},
        {"beeps.m4a", {"-c:a", "aac"}},
        {"beeps.mp3", {"-c:a", "libmp3lame"}},
        {"beeps-mp3.mkv", {"-c:a", "libmp3lame"}},
        {"beeps.webm", {"-c:a", "libopus"}},
        {"beeps.ogg", {"-c:a", "libvorbis"}},
        {"beeps.flac", {"-c:a", "flac"}},
    };
    const double beeps[] = {0.5, 1.0, 2.0, 3.0};
    const std::string source =
        "aevalsrc='0.8*sin(2*PI*1000*t)*(between(t,0.5,0.55)+between(t,1,1.05)+between(t,2,2.05)+between(t,3,3.05))'"
        ":s=44100:d=3.5";
    // Seconds of the first sample above the threshold at or after `from`.
    auto onset = [](const std::vector<float>& samples, double rate, double from) {
        for (size_t i = size_t(from * rate); i < samples.size(); ++i)
            if (std::fabs(samples[i]) > 0.3f) return double(i) / rate;
        return -1.0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(c.name);
        std::vector<std::string> args{"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", source};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back(file);
        ASSERT_EQ(TempDir::run(args), 0);
        AudioFFmpegReader reader(file.c_str());
        ASSERT_TRUE(reader.valid) << reader.problem();
        const double rate = reader.sampleRate;
        EXPECT_NEAR(double(reader.lengthInSamples) / rate, 3.5, 0.03);
        std::vector<float> whole(size_t(3.5 * rate));
        float* const all[1] = {whole.data()};
        ASSERT_TRUE(reader.read(all, 1, 0, int(whole.size())));
        for (const double at : beeps) EXPECT_NEAR(onset(whole, rate, at - 0.1), at, 0.001) << at;

        // From inside the file.
        AudioFFmpegReader inside(file.c_str());
        const int64_t from = int64_t(1.5 * rate);
        std::vector<float> rest(size_t(2 * rate));
        float* const part[1] = {rest.data()};
        ASSERT_TRUE(inside.read(part, 1, from, int(rest.size())));
        for (const double at : {2.0, 3.0}) EXPECT_NEAR(onset(rest, rate, at - 1.6) + 1.5, at, 0.001) << at;
    }
}

// A header that claims a rate no audio has is refused when the file is
// opened, by its rate; the rates real audio uses are read.
TEST_F(AudioReaderTest, RatesOutsideWhatAudioUsesAreRefused) {
    const struct {
        int rate;
        bool usable;
    } cases[] = {{2000000000, false}, {50000000, false}, {4000000, false}, {768001, false}, {999, false},
                 {1000, true},        {8000, true},      {96000, true},    {768000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string file = dir.file("rate" + std::to_string(c.rate) + ".wav");
        ASSERT_TRUE(QvAudioTest::writeWav(file, c.rate, 1, 4000, [](int k, int) { return QvAudioTest::ramp(k); }));
        AudioFFmpegReader reader(file.c_str());
        EXPECT_EQ(reader.valid, c.usable);
        if (c.usable) {
            EXPECT_EQ(reader.problem(), "");
        } else {
            EXPECT_NE(reader.problem().find(std::to_string(c.rate) + " Hz"), std::string::npos) << reader.problem();
        }
    }
}

// Sound that ends before the length its file states is named once, with
// where it stopped; the rest is silence. A whole file is not named.
TEST_F(AudioReaderTest, ASoundThatEndsEarlyIsNamedOnce) {
    const std::string wav = dir.file("cut.wav");
    ASSERT_TRUE(QvAudioTest::writeWav(wav, 44100, 1, 88200, [](int k, int) { return QvAudioTest::ramp(k); }));
    const std::string mp3 = dir.file("cut.mp3");
    ASSERT_EQ(TempDir::run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                            "-c:a", "libmp3lame", mp3}),
              0);
    const std::string whole = dir.file("whole.mp3");
    ASSERT_EQ(TempDir::run({"cp", mp3, whole}), 0);
    // Each file keeps about its first second (the WAV's header still says 2 s).
    ASSERT_EQ(truncate(wav.c_str(), 44 + 44100 * 2), 0);
    const std::string bytes = QvAudioTest::readFile(mp3);
    ASSERT_EQ(truncate(mp3.c_str(), off_t(bytes.size() / 2)), 0);

    for (const std::string& file : {wav, mp3, whole}) {
        SCOPED_TRACE(file);
        const std::string log = qvtest::captureLog([&] {
            for (int pass = 0; pass < 2; ++pass) {
                AudioFFmpegReader reader(file.c_str());
                ASSERT_TRUE(reader.valid);
                std::vector<float> samples(size_t(reader.lengthInSamples) + 4096, 1.0f);
                float* const all[1] = {samples.data()};
                EXPECT_TRUE(reader.read(all, 1, 0, int(samples.size())));
                EXPECT_EQ(samples.back(), 0.0f);
            }
        });
        size_t count = 0;
        for (size_t at = log.find("cut short"); at != std::string::npos; at = log.find("cut short", at + 1)) ++count;
        if (file == whole) {
            EXPECT_EQ(count, 0u) << log;
            continue;
        }
        EXPECT_EQ(count, 1u) << log;
        const std::string named = "Audio file '" + file + "' is cut short: its sound ends at ";
        const size_t line = log.find(named);
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NEAR(std::stod(log.substr(line + named.size())), 1.0, 0.05) << log;
    }
}

}  // namespace
