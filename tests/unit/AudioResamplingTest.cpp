/*
 * Drives a resampler, a speed stage and a mixer with inputs computed from the sample index, so
 * expected output can be worked out by formula. The resampler and speed tests that pull audio
 * first call prepareToPlay, then fetch blocks, and the source's delivered counter shows how much
 * input the stage took. One buffer is reused for successive blocks, so samples are checked or
 * copied out before the next pull. The ratio limits and the sample conversions are tested without
 * pulling audio.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AudioTestSupport.h"
#include "audio/MixerAudioSource.h"
#include "audio/ResamplingAudioSource.h"
#include "audio/SonicAudioSource.h"

using namespace Quorvane::Audio;
using QvAudioTest::FunctionSource;

namespace {

// One period is 48 samples at the 48 kHz input rate. The channel index is ignored, so both
// channels must come out equal.
float sine1k48(int64_t k, int) { return 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * double(k) / 48000.0)); }

TEST(AudioResampler, DownsamplingConsumptionAndZeroCrossings) {
    FunctionSource input(sine1k48);
    ResamplingAudioSource resampler(&input, false, 2);
    resampler.prepareToPlay(1024, 44100.0);
    // The ratio is input samples per output sample, here about 1.0884. A block of 1024 outputs
    // needs about 1114.56 inputs, so the whole number consumed varies between 1114 and 1115.
    resampler.setResamplingRatio(48000.0 / 44100.0);

    AudioBuffer<float> block(2, 1024);
    std::vector<float> out;
    int64_t before = 0;
    for (int b = 0; b < 180; ++b) {
        resampler.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 1024));
        const int64_t consumed = input.delivered - before;
        before = input.delivered;
        // The first block is left out because it also fetches the samples held ahead of the
        // output.
        if (b > 0) {
            EXPECT_TRUE(consumed == 1114 || consumed == 1115) << "block " << b << ": " << consumed;
        }
        for (int i = 0; i < 1024; ++i) {
            out.push_back(block.getReadPointer(0)[i]);
            ASSERT_EQ(block.getReadPointer(1)[i], block.getReadPointer(0)[i]);
        }
    }

    // The loop below reads up to index 176399; 180 blocks of 1024 give 184320 samples.
    ASSERT_GE(out.size(), size_t(4 * 44100));
    for (int second = 1; second <= 3; ++second) {
        int crossings = 0;
        float peak = 0.0f;
        // Starting at second 1 keeps the filter's start-up out of the figures and makes out[i - 1]
        // valid.
        for (size_t i = size_t(second) * 44100; i < size_t(second + 1) * 44100; ++i) {
            // A 1 kHz sine changes sign twice per period, so 2000 times a second. A wrong ratio
            // would shift the pitch and with it this count.
            if ((out[i - 1] < 0.0f) != (out[i] < 0.0f)) ++crossings;
            peak = std::max(peak, std::fabs(out[i]));
        }
        EXPECT_NEAR(crossings, 2000, 2) << "second " << second;
        // 1 kHz lies well inside the pass band.
        EXPECT_NEAR(peak, 0.5f, 0.02f);
    }
}

TEST(AudioResampler, RatioOneIsACopyAndFlushRestarts) {
    // Neighbouring samples differ, and so do the two channels within a frame, so a shift by one
    // frame breaks the exact comparison.
    auto value = [](int64_t k, int c) { return float(k % 1000) / 1000.0f + float(c) * 0.001f; };
    FunctionSource input(value);
    ResamplingAudioSource resampler(&input, false, 2);
    resampler.prepareToPlay(512, 44100.0);
    AudioBuffer<float> block(2, 512);
    int64_t produced = 0;
    for (int b = 0; b < 5; ++b) {
        resampler.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 512));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i) ASSERT_EQ(block.getReadPointer(c)[i], value(produced + i, c));
        produced += 512;
    }
    // About three input samples are held ahead of the output.
    EXPECT_EQ(input.delivered - produced, 3);

    // The flush drops the samples held ahead. After five blocks 2560 frames are out and 2563 were
    // delivered, so output resumes at input frame 2563, not 2560.
    resampler.flushBuffers();
    const int64_t restart = input.delivered;
    resampler.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 512));
    for (int i = 0; i < 512; ++i) ASSERT_EQ(block.getReadPointer(0)[i], value(restart + i, 0));
}

TEST(AudioResampler, UpsamplingInterpolatesThenFilters) {
    auto value = [](int64_t k, int) { return float((k * 37) % 101) / 101.0f - 0.5f; };
    FunctionSource input(value);
    ResamplingAudioSource resampler(&input, false, 1);
    resampler.setResamplingRatio(0.5);
    resampler.prepareToPlay(256, 44100.0);

    // p = 0.25: n = 1, c = 1 / (2 + sqrt 2).
    const double c = 1.0 / (2.0 + std::sqrt(2.0));
    // With c about 0.2929, k[0] to k[2] weight the current and the two previous inputs, and k[4]
    // and k[5] the two previous outputs, as in the recurrence below. k[5] comes to about 0.1716.
    const double* k = resampler.getCoefficients();
    EXPECT_NEAR(k[0], c, 1e-12);
    EXPECT_NEAR(k[1], 2 * c, 1e-12);
    EXPECT_NEAR(k[2], c, 1e-12);
    EXPECT_NEAR(k[4], 0.0, 1e-12);
    EXPECT_NEAR(k[5], c * (2.0 - std::sqrt(2.0)), 1e-12);

    AudioBuffer<float> block(1, 256);
    resampler.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 256));
    // Expected: input samples and midpoints in turn, through the biquad.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int i = 0; i < 256; ++i) {
        const int64_t j = i / 2;
        const float a = value(j, 0), b = value(j + 1, 0);
        // Even outputs fall on an input sample, odd ones halfway to the next: i = 0 gives
        // value(0), i = 1 the mean of value(0) and value(1), i = 2 gives value(1).
        const float u = (i % 2 == 0) ? a : a + 0.5f * (b - a);
        const double y = c * u + 2 * c * x1 + c * x2 - 0.0 * y1 - c * (2.0 - std::sqrt(2.0)) * y2;
        // The older history must be shifted first, or x1 and y1 would be lost. All four start at
        // zero, so a match from sample 0 means the resampler's filter starts empty too.
        x2 = x1;
        x1 = u;
        y2 = y1;
        y1 = y;
        ASSERT_NEAR(block.getReadPointer(0)[i], float(y), 1e-5f) << i;
    }
}

// Ratios of no two usable rates (1 kHz to 768 kHz) are ignored: one block
// would pull millions of input samples.
TEST(AudioResampler, RatiosBeyondUsableRatesAreIgnored) {
    FunctionSource input(sine1k48);
    ResamplingAudioSource resampler(&input, false, 2);
    resampler.setResamplingRatio(2.0);
    // The quotient is about 45351, while 769 and 1/769 lie just outside the limits.
    for (const double ignored : {0.0, -1.0, 2000000000.0 / 44100.0, 769.0, 1.0 / 769.0}) {
        resampler.setResamplingRatio(ignored);
        EXPECT_EQ(resampler.getResamplingRatio(), 2.0) << ignored;
    }
    // The limits themselves are accepted, and the value is kept exactly as given.
    for (const double taken : {768.0, 1.0 / 768.0, 768000.0 / 44100.0}) {
        resampler.setResamplingRatio(taken);
        EXPECT_EQ(resampler.getResamplingRatio(), taken);
    }
}

// Values beyond full scale saturate instead of wrapping: 1.5 gives 32767. The way back maps 32767
// to exactly 1.0 but -32768 to slightly below -1, so -1.0 does not survive a round trip unchanged.
TEST(AudioSpeed, FloatToShortConversion) {
    struct Case {
        float in;
        short out;
    } cases[] = {{-1.0f, -32768}, {0.0f, 0}, {0.5f, 16384}, {1.0f, 32767}, {1.5f, 32767}, {-2.0f, -32768}};
    for (const Case& c : cases) EXPECT_EQ(SonicAudioSource::floatToShort(c.in), c.out) << c.in;
    EXPECT_EQ(SonicAudioSource::shortToFloat(32767), 1.0f);
    EXPECT_NEAR(SonicAudioSource::shortToFloat(-32768), -1.00003f, 1e-5f);
}

TEST(AudioSpeed, UnitSpeedAndPitchAreTransparent) {
    auto value = [](int64_t k, int c) { return c == 0 ? 0.8f * float(std::sin(double(k) * 0.01)) : 0.0f; };
    FunctionSource input(value);
    SonicAudioSource speed(&input, false, 2);
    speed.prepareToPlay(1024, 44100.0);
    AudioBuffer<float> block(2, 1024);
    int64_t produced = 0;
    for (int b = 0; b < 20; ++b) {
        speed.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 1024));
        for (int i = 0; i < 1024; ++i) {
            // Output frame n is compared with input frame n, so unit speed may add no delay, even
            // in the first block.
            const float expected = value(produced + i, 0);
            // 16-bit quantisation: within two steps.
            ASSERT_NEAR(block.getReadPointer(0)[i], expected, 2.0f / 32767.0f) << produced + i;
            // A left-only signal stays left-only.
            ASSERT_EQ(block.getReadPointer(1)[i], 0.0f);
        }
        produced += 1024;
    }
}

TEST(AudioSpeed, DoubleSpeedConsumesTwiceTheInput) {
    FunctionSource input([](int64_t k, int) { return 0.3f * float(std::sin(double(k) * 0.05)); });
    SonicAudioSource speed(&input, false, 2);
    speed.setSpeed(2.0f);  // before preparing: applied when the stream is made
    speed.prepareToPlay(1024, 44100.0);
    EXPECT_EQ(speed.getSpeed(), 2.0f);
    AudioBuffer<float> block(2, 1024);
    const int blocks = 100;
    for (int b = 0; b < blocks; ++b) speed.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 1024));
    // 102400 output frames should take about 204800 input frames. The tolerance allows 5120 frames
    // either way, which leaves room for input read ahead.
    const double ratio = double(input.delivered) / double(blocks * 1024);
    EXPECT_NEAR(ratio, 2.0, 0.05);

    // A mono request on the stereo stage is filled on its one channel.
    AudioBuffer<float> mono(1, 1024);
    speed.getNextAudioBlock(AudioSourceChannelInfo(&mono, 0, 1024));
    float peak = 0.0f;
    // The sine's period is about 126 samples, so a block covers some eight periods and its peak
    // comes close to the amplitude.
    for (int i = 0; i < 1024; ++i) peak = std::max(peak, std::fabs(mono.getReadPointer(0)[i]));
    EXPECT_NEAR(peak, 0.3f, 0.05f);
}

TEST(AudioMixer, SumsInputsAndSkipsSilentOnes) {
    MixerAudioSource mixer;
    AudioBuffer<float> block(2, 256);

    // No inputs: a cleared region.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i) block.getWritePointer(c)[i] = 5.0f;
    mixer.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 256));
    EXPECT_TRUE(block.hasBeenCleared());
    EXPECT_EQ(block.getReadPointer(1)[17], 0.0f);

    auto first = [](int64_t k, int c) { return 0.25f + 0.001f * float(k) + float(c); };
    // The channel terms cancel in the sum, which is 0.75 - 0.001 * k on both channels.
    auto third = [](int64_t k, int c) { return 0.5f - 0.002f * float(k) - float(c); };
    bool silentDeleted = false;
    // The raw pointer is kept to read the prepared count and to name the source on removal. The
    // flag lives outside the source, so it can still be read after the deletion.
    auto* silent = new FunctionSource(nullptr, &silentDeleted);
    mixer.addInputSource(new FunctionSource(first), true);
    mixer.addInputSource(silent, false);
    mixer.addInputSource(new FunctionSource(third), true);
    mixer.prepareToPlay(256, 44100.0);
    EXPECT_EQ(silent->prepared, 1);

    mixer.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 256));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i) ASSERT_FLOAT_EQ(block.getReadPointer(c)[i], first(i, c) + third(i, c));

    // Values may leave [-1, 1]: no limiting.
    mixer.addInputSource(new FunctionSource([](int64_t, int) { return 0.9f; }), true);
    mixer.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 256));
    // The first two sources have moved on by 256 frames, so the sum is 0.75 - 0.256 + 0.9 = 1.394.
    EXPECT_GT(block.getReadPointer(1)[0], 1.0f);

    // The mixer owns its inputs, whatever the flag said.
    mixer.removeInputSource(silent);
    EXPECT_TRUE(silentDeleted);
    EXPECT_EQ(mixer.getNumInputs(), 3);
    EXPECT_FALSE(mixer.containsTrack("anything"));
}

}  // namespace
