/*
 * Tests the playing chain below the mixer: AudioTransportSource with its gain, speed and position,
 * and BufferingAudioSource, which reads ahead into a ring on a background thread. The first group
 * feeds the transport a constant source without read-ahead, so a sample's value shows the gain
 * directly. The second group shares one running TimeSliceThread and reads ramp files or slow,
 * blocked and empty sources through the ring. Blocks either wait for their data or turn what is
 * missing into silence, and both ways are covered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "AudioTestSupport.h"
#include "audio/AudioFFmpegReader.h"
#include "audio/AudioReaderSource.h"
#include "audio/AudioSubsectionReader.h"
#include "audio/AudioTransportSource.h"
#include "audio/BufferingAudioSource.h"
#include "audio/SonicAudioSource.h"
#include "audio/Thread.h"
#include "audio/TimeSliceThread.h"

using namespace Quorvane::Audio;
using QvAudioTest::ConstantSource;
using QvAudioTest::TempDir;

namespace {

// 0.5 after the speed stage's 16-bit round trip.
const float kHalf = float(SonicAudioSource::floatToShort(0.5f)) / 32767.0f;

// Holds one transport and a stereo block of 1024 samples. A test calls prepare() first, then
// start(), and takes blocks with pull().
class TransportTest : public ::testing::Test {
protected:
    // Sources outlive the transport that reads them.
    ConstantSource& prepare(float value, int64_t length, double sourceRate = 0.0) {
        // Assigning a new source destroys the old one while the transport still refers to it, so
        // prepare() is meant to be called once per test.
        source = std::make_unique<ConstantSource>(value, length);
        // A read-ahead of 0 and no thread leave out the ring, so the source is read directly
        // within pull(). In these tests a source rate of 0 means no rate conversion.
        transport.setSource(source.get(), 0, nullptr, 2, sourceRate);
        transport.prepareToPlay(1024, 44100.0);
        return *source;
    }
    void pull() { transport.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 1024)); }
    // Compares the samples of both channels, so it does not depend on the buffer's own cleared
    // flag.
    bool silent() const {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1024; ++i)
                if (block.getReadPointer(c)[i] != 0.0f) return false;
        return true;
    }

    // Declared before the transport, so it is destroyed after it.
    std::unique_ptr<ConstantSource> source;
    AudioTransportSource transport;
    AudioBuffer<float> block{2, 1024};
};

// The source is long enough never to run out here, so silence can only come from the transport
// being stopped. Stopping and starting both act from the first sample of the next block, without a
// fade.
TEST_F(TransportTest, StopSilencesTheNextBlock) {
    prepare(0.5f, 1 << 30);
    pull();
    EXPECT_TRUE(silent()) << "not started";

    transport.start();
    EXPECT_TRUE(transport.isPlaying());
    pull();
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(block.getReadPointer(1)[i], kHalf);

    transport.stop();
    pull();
    EXPECT_TRUE(silent());
    // The buffer must also be marked as cleared, which is more than holding samples that are 0.
    EXPECT_TRUE(block.hasBeenCleared());
    pull();
    EXPECT_TRUE(silent());

    transport.start();
    pull();
    EXPECT_EQ(block.getReadPointer(0)[0], kHalf);
}

// A new gain is reached over one block: sample j has old + (new - old) * j / 1024, and the block
// after it is constant. From 0 to 0.5, sample 512 has gain 0.25.
TEST_F(TransportTest, GainChangesRampOverTheBlock) {
    prepare(0.5f, 1 << 30);
    transport.start();
    // Settles the gain at 1, so the next change has a known value to ramp from.
    pull();  // at gain 1

    transport.setGain(0.0f);
    pull();
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 1024; ++j)
            ASSERT_NEAR(block.getReadPointer(c)[j], kHalf * (1.0f - float(j) / 1024.0f), 1e-5f) << j;
    // The last sample keeps 1/1024 of the signal.
    EXPECT_GT(block.getReadPointer(0)[1023], 0.0f);

    // The target of 0 is reached at the start of this block, so it is silent throughout.
    pull();
    EXPECT_TRUE(silent());

    transport.setGain(0.5f);
    pull();
    for (int j = 0; j < 1024; ++j) ASSERT_NEAR(block.getReadPointer(0)[j], kHalf * 0.5f * float(j) / 1024.0f, 1e-5f);
    pull();
    for (int j = 0; j < 1024; ++j) ASSERT_EQ(block.getReadPointer(0)[j], kHalf * 0.5f);

    // Without a ramp the next block starts at the new gain.
    transport.setGainWithoutRamp(0.25f);
    pull();
    for (int j = 0; j < 1024; ++j) ASSERT_EQ(block.getReadPointer(0)[j], kHalf * 0.25f);
}

// Positions are counted in output samples at normal speed, while times in seconds are divided by
// the speed. At speed 1.5, 2 s is 1.5 * 2 * 44100 = 132300 output samples, or 144000 samples of
// the 48 kHz source.
TEST_F(TransportTest, PositionsConvertBetweenRatesAndSpeed) {
    ConstantSource& source = prepare(0.5f, 480000, 48000.0);  // 10 s at 48 kHz
    transport.setSpeed(1.5f);
    EXPECT_EQ(transport.getSpeed(), 1.5f);

    transport.setPosition(2.0);
    ASSERT_FALSE(source.positionsSet.empty());
    // trunc(trunc(1.5 * 2.0 * 44100) * 48000 / 44100)
    EXPECT_EQ(source.positionsSet.back(), 3 * 48000);
    EXPECT_EQ(transport.getNextReadPosition(), 132300);
    EXPECT_DOUBLE_EQ(transport.getCurrentPosition(), 2.0);
    // The total is converted to the output rate, 480000 * 44100 / 48000, but not divided by the
    // speed; the length in seconds is.
    EXPECT_EQ(transport.getTotalLength(), 441000);
    EXPECT_NEAR(transport.getLengthInSeconds(), 10.0 / 1.5, 1e-9);

    // Speeds of 0 or less are refused.
    transport.setSpeed(0.0f);
    transport.setSpeed(-2.0f);
    EXPECT_EQ(transport.getSpeed(), 1.5f);
}

// The source ends inside the third block. That block still delivers its 3000 - 2048 = 952 samples,
// indexes 0 to 951, followed by silence, and the transport then stops by itself.
TEST_F(TransportTest, SourceRunningOutStopsAfterThatBlock) {
    prepare(0.5f, 3000);
    transport.start();
    pull();
    pull();
    EXPECT_TRUE(transport.isPlaying());
    pull();  // position 3072 passes 3000 + 1
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_TRUE(transport.hasStreamFinished());
    EXPECT_EQ(block.getReadPointer(0)[3000 - 2048 - 1], kHalf);
    EXPECT_EQ(block.getReadPointer(0)[3000 - 2048], 0.0f);
    pull();
    EXPECT_TRUE(silent());

    // A looping source never runs out.
    ConstantSource looping(0.5f, 100);
    looping.setLooping(true);
    AudioTransportSource other;
    other.setSource(&looping, 0, nullptr, 2, 0.0);
    other.prepareToPlay(1024, 44100.0);
    other.start();
    // Five blocks are 5120 samples, far more than the source's 100.
    for (int b = 0; b < 5; ++b) other.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 1024));
    EXPECT_TRUE(other.isPlaying());
    EXPECT_EQ(block.getReadPointer(0)[1000], kHalf);
}

// Provides the shared reading thread and a ramp file of 200000 samples. The thread is a member, so
// sources made inside a test are gone before TearDown stops it.
class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Started before any source is attached; blocks that wait for data depend on it running.
        thread.startThread();
        wav = dir.file("ramp.wav");
        ASSERT_TRUE(QvAudioTest::writeWav(wav, 44100, 2, 200000, [](int k, int) { return QvAudioTest::ramp(k); }));
    }
    void TearDown() override { thread.stopThread(2000); }

    // Ramp sample k after the 16-bit round trip of the speed stage.
    static float expected(int64_t k) { return float(k % 32768) / 32767.0f; }

    TempDir dir;
    std::string wav;
    TimeSliceThread thread{"audio buffer"};
};

TEST_F(ReadAheadTest, TransportPlaysTheFileThroughTheRing) {
    AudioReaderSource reader(new AudioFFmpegReader(wav.c_str()), true);
    AudioTransportSource transport;
    transport.setSource(&reader, 32768, &thread, 2, 44100.0);
    // A read-ahead size together with a thread is what makes the transport put in the ring.
    ASSERT_NE(transport.getBufferingStage(), nullptr);
    // Without waiting, the first blocks could come out silent and the exact comparison below would
    // fail.
    transport.setWaitBufferReady(true);
    transport.prepareToPlay(1024, 44100.0);
    EXPECT_EQ(transport.getBufferingStage()->getRingSize(), 32768);
    transport.start();

    AudioBuffer<float> block(2, 1024);
    int64_t k = 0;
    // 60 blocks are 61440 samples, nearly twice the ring's 32768, so places in the ring are used
    // again.
    for (int b = 0; b < 60; ++b) {
        transport.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 1024));
        for (int i = 0; i < 1024; ++i) {
            ASSERT_EQ(block.getReadPointer(0)[i], expected(k + i)) << k + i;
            ASSERT_EQ(block.getReadPointer(1)[i], expected(k + i)) << k + i;
        }
        k += 1024;
    }

    // A backwards jump: the waiting block gets the data of the new place.
    transport.setPosition(1.0);
    transport.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 1024));
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(block.getReadPointer(0)[i], expected(44100 + i)) << i;
    transport.releaseResources();
}

// A looped section read through the ring: every block, also those that
// span the section's end and those past the ring's size, holds the section
// from where the loop has got to; the position wraps.
TEST_F(ReadAheadTest, ALoopedSectionGoesRoundThroughTheRing) {
    // The section is longer than the ring of 4096, so a whole pass never fits into it.
    const int64_t start = 3000, length = 5000;
    AudioReaderSource looped(new AudioSubsectionReader(new AudioFFmpegReader(wav.c_str()), start, length, true), true);
    looped.setLooping(true);
    BufferingAudioSource buffering(&looped, thread, false, 4096, 2, false);
    buffering.setWaitForBuffer(true);
    buffering.prepareToPlay(1000, 44100.0);
    EXPECT_TRUE(buffering.isLooping());
    // Begins 500 samples before the section's end, so the first block already has to join the end
    // to the beginning.
    buffering.setNextReadPosition(4500);
    AudioBuffer<float> block(2, 1000);
    int64_t at = 4500;
    for (int b = 0; b < 14; ++b) {
        buffering.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 1000));
        for (int i = 0; i < 1000; ++i) {
            // Position at counts on without wrapping. In the first block, sample 499 is file
            // sample 7999 and sample 500 is file sample 3000 again.
            const float want = QvAudioTest::rampValue(start + (at + i) % length);
            ASSERT_EQ(block.getReadPointer(0)[i], want) << "block " << b << " sample " << i;
            ASSERT_EQ(block.getReadPointer(1)[i], want) << "block " << b << " sample " << i;
        }
        at += 1000;
    }
    // Compared modulo the length because the source's own position wraps while at does not. After
    // 14 blocks at is 18500, which is 3500 within the section.
    EXPECT_EQ(buffering.getNextReadPosition() % length, at % length);
}

// The expected sizes are the largest of the request, two blocks and 1024: 100 with blocks of 256
// gives 1024, and 5000 with blocks of 4096 gives 8192.
TEST_F(ReadAheadTest, RingSizeFollowsTheRequest) {
    struct Case {
        int readAhead, blockSize, ring;
    } cases[] = {{100, 256, 1024}, {100, 1000, 2000}, {32768, 1024, 32768}, {5000, 4096, 8192}};
    for (const Case& c : cases) {
        ConstantSource source(0.5f, 100000);
        AudioTransportSource transport;
        transport.setSource(&source, c.readAhead, &thread, 2, 0.0);
        transport.prepareToPlay(c.blockSize, 44100.0);
        EXPECT_EQ(transport.getBufferingStage()->getRingSize(), c.ring) << c.readAhead << "/" << c.blockSize;
    }
}

// Each chunk takes 300 ms to read.
class SlowSource : public ConstantSource {
public:
    SlowSource() : ConstantSource(0.5f, 1 << 30) {}
    void getNextAudioBlock(const AudioSourceChannelInfo& info) override {
        Thread::sleep(300);
        ConstantSource::getNextAudioBlock(info);
    }
};

// Reads nothing until opened, however long the reader waits.
class ClosedSource : public ConstantSource {
public:
    ClosedSource() : ConstantSource(0.5f, 1 << 30) {}
    void getNextAudioBlock(const AudioSourceChannelInfo& info) override {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition checks the flag, so a call to open() made before the reader gets here is
        // not missed.
        opened.wait(lock, [this] { return isOpen; });
        // Released before the actual read, so open() does not have to wait for it.
        lock.unlock();
        ConstantSource::getNextAudioBlock(info);
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex);
        isOpen = true;
        opened.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;
};

// Without setWaitForBuffer() a block must return at once even though the source is still closed; a
// version that waited would hang here.
TEST_F(ReadAheadTest, RealtimeBlocksTurnMissingDataIntoSilence) {
    ClosedSource source;
    {
        BufferingAudioSource buffering(&source, thread, false, 4096, 2, false);
        buffering.prepareToPlay(512, 44100.0);
        AudioBuffer<float> block(2, 512);
        block.clear();
        // A value other than 0 in the buffer shows that the block is really overwritten with
        // silence and not just left as it was.
        block.getWritePointer(0)[0] = 1.0f;
        buffering.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 512));
        EXPECT_EQ(block.getReadPointer(0)[0], 0.0f);
        // The position moves on by the whole block although no data arrived, so playback keeps its
        // time.
        EXPECT_EQ(buffering.getNextReadPosition(), 512);
        source.open();  // lets the reading thread finish before the source is removed
    }
}

// The opposite of the realtime case: each call returns with its samples complete, however slow the
// source. The expected value is exactly 0.5, since there is no speed stage between.
TEST_F(ReadAheadTest, OfflineBlocksWaitForTheirData) {
    SlowSource source;
    BufferingAudioSource buffering(&source, thread, false, 4096, 2, false);
    buffering.setWaitForBuffer(true);
    buffering.prepareToPlay(512, 44100.0);
    AudioBuffer<float> block(2, 512);
    for (int b = 0; b < 3; ++b) {
        buffering.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 512));
        for (int i = 0; i < 512; ++i) ASSERT_EQ(block.getReadPointer(1)[i], 0.5f) << b;
    }
    EXPECT_EQ(buffering.getNextReadPosition(), 1536);
}

// The wait must see that a block needs no data from the source instead of using up its timeout of
// 60 s.
TEST_F(ReadAheadTest, WaitEndsAtOnceWhenNothingMoreWillCome) {
    ConstantSource source(0.5f, 1000);
    BufferingAudioSource buffering(&source, thread, false, 4096, 2, false);
    buffering.prepareToPlay(512, 44100.0);
    buffering.setNextReadPosition(5000);
    // The wait fills nothing, so the info carries no buffer, just the number of samples.
    AudioSourceChannelInfo info(nullptr, 0, 512);
    // Position 5000 lies beyond the source's 1000 samples, so the block counts as ready.
    EXPECT_TRUE(buffering.waitForNextAudioBlockReady(info, 60000));
    // The block covers -600 to -89 and so ends before the source begins, which also leaves nothing
    // to wait for.
    buffering.setNextReadPosition(-600);
    EXPECT_TRUE(buffering.waitForNextAudioBlockReady(info, 60000));

    ConstantSource empty(0.5f, 0);
    BufferingAudioSource nothing(&empty, thread, false, 4096, 2, false);
    nothing.prepareToPlay(512, 44100.0);
    // A source of length 0 has no block to become ready, so here the answer is false.
    EXPECT_FALSE(nothing.waitForNextAudioBlockReady(info, 60000));
}

}  // namespace
