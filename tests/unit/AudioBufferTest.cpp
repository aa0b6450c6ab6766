#include <gtest/gtest.h>

#include "audio/AudioBuffer.h"
#include "audio/AudioSource.h"

using Quorvane::Audio::AudioBuffer;
using Quorvane::Audio::AudioSourceChannelInfo;

namespace {

void fill(AudioBuffer<float>& b, float v) {
    for (int c = 0; c < b.getNumChannels(); ++c) {
        float* d = b.getWritePointer(c);
        for (int i = 0; i < b.getNumSamples(); ++i) d[i] = v;
    }
}

TEST(AudioBuffer, BlockSizeFollowsLayout) {
    // (c + 1) pointers rounded to 16 bytes, samples rounded to 4, 32 spare bytes.
    struct Case {
        int channels, samples;
        size_t bytes;
    } cases[] = {
        {2, 1024, 32 + 2 * 4 * 1024 + 32},
        {1, 1, 16 + 1 * 4 * 4 + 32},
        {2, 1023, 32 + 2 * 4 * 1024 + 32},
        {3, 5, 32 + 3 * 4 * 8 + 32},
        {2, 0, 32 + 0 + 32},
    };
    for (const Case& c : cases) {
        AudioBuffer<float> b(c.channels, c.samples);
        EXPECT_EQ(b.getAllocatedBytes(), c.bytes) << c.channels << "x" << c.samples;
        EXPECT_EQ(b.getNumChannels(), c.channels);
        EXPECT_EQ(b.getNumSamples(), c.samples);
    }
    EXPECT_EQ(AudioBuffer<float>(2, 1024).getAllocatedBytes(), 8256u);
}

TEST(AudioBuffer, ChannelsAreAlignedAndSeparate) {
    AudioBuffer<float> b(3, 5);
    for (int c = 0; c < 3; ++c) {
        float* d = b.getWritePointer(c);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 16, 0u);
        for (int i = 0; i < 5; ++i) d[i] = float(c * 10 + i);
    }
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(b.getReadPointer(c)[i], float(c * 10 + i));
}

TEST(AudioBuffer, ClearingRegionsAndAllZeroFlag) {
    AudioBuffer<float> b(2, 16);
    fill(b, 1.0f);
    EXPECT_FALSE(b.hasBeenCleared());

    // A partial region leaves the flag as it was.
    AudioSourceChannelInfo partial(&b, 4, 8);
    partial.clearActiveBufferRegion();
    EXPECT_FALSE(b.hasBeenCleared());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i) EXPECT_EQ(b.getReadPointer(c)[i], (i >= 4 && i < 12) ? 0.0f : 1.0f);

    // The whole buffer marks it all zero.
    AudioSourceChannelInfo whole(&b, 0, 16);
    whole.clearActiveBufferRegion();
    EXPECT_TRUE(b.hasBeenCleared());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i) EXPECT_EQ(b.getReadPointer(c)[i], 0.0f);

    // Taking a write pointer clears the flag.
    b.getWritePointer(0)[3] = 0.5f;
    EXPECT_FALSE(b.hasBeenCleared());
    b.clear();
    EXPECT_TRUE(b.hasBeenCleared());
    EXPECT_EQ(b.getReadPointer(0)[3], 0.0f);

    AudioSourceChannelInfo none(nullptr, 0, 16);
    none.clearActiveBufferRegion();  // no buffer: nothing happens
}

TEST(AudioBuffer, AddingAndCopyingHonourAllZero) {
    AudioBuffer<float> dest(2, 8), zero(2, 8), ones(2, 8);
    fill(dest, 2.0f);
    zero.clear();
    fill(ones, 1.0f);

    // Adding an all-zero buffer changes nothing.
    for (int c = 0; c < 2; ++c) dest.addFrom(c, 0, zero, c, 0, 8);
    EXPECT_EQ(dest.getReadPointer(1)[5], 2.0f);

    // Adding into an all-zero buffer copies and clears its flag.
    AudioBuffer<float> silent(2, 8);
    silent.clear();
    // Put garbage behind the flag's back: a copy must overwrite it, not add.
    const_cast<float*>(silent.getReadPointer(0))[2] = 7.0f;
    silent.addFrom(0, 0, ones, 0, 0, 8);
    EXPECT_FALSE(silent.hasBeenCleared());
    EXPECT_EQ(silent.getReadPointer(0)[2], 1.0f);

    // A plain add sums.
    dest.addFrom(0, 2, ones, 0, 0, 4);
    EXPECT_EQ(dest.getReadPointer(0)[1], 2.0f);
    EXPECT_EQ(dest.getReadPointer(0)[2], 3.0f);
    EXPECT_EQ(dest.getReadPointer(0)[5], 3.0f);
    EXPECT_EQ(dest.getReadPointer(0)[6], 2.0f);

    // Copying from an all-zero buffer zeroes the region.
    dest.copyFrom(1, 0, zero, 0, 0, 3);
    EXPECT_EQ(dest.getReadPointer(1)[0], 0.0f);
    EXPECT_EQ(dest.getReadPointer(1)[2], 0.0f);
    EXPECT_EQ(dest.getReadPointer(1)[3], 2.0f);
}

TEST(AudioBuffer, ResizeKeepingContent) {
    AudioBuffer<float> b(2, 4);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i) b.getWritePointer(c)[i] = float(c * 4 + i + 1);
    b.setSizeKeepingContent(2, 10);
    ASSERT_EQ(b.getNumSamples(), 10);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(b.getReadPointer(c)[i], float(c * 4 + i + 1));
        for (int i = 4; i < 10; ++i) EXPECT_EQ(b.getReadPointer(c)[i], 0.0f);
    }
    b.setSizeKeepingContent(1, 2);
    EXPECT_EQ(b.getReadPointer(0)[1], 2.0f);

    // A cleared buffer resized plainly stays zero.
    b.clear();
    b.setSize(2, 100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(b.getReadPointer(1)[i], 0.0f);
}

}  // namespace
