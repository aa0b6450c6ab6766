// Reads a positionable source ahead of the play position into a ring buffer
// on a TimeSliceThread, so that decoding never runs on the audio thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/AudioBuffer.h"
#include "audio/CriticalSection.h"
#include "audio/PositionableAudioSource.h"
#include "audio/TimeSliceClient.h"
#include "audio/TimeSliceThread.h"
#include "audio/WaitableEvent.h"

namespace Quorvane {
namespace Audio {

class BufferingAudioSource : public PositionableAudioSource, public TimeSliceClient {
public:
    BufferingAudioSource(PositionableAudioSource* source, TimeSliceThread& thread, bool ownsSource,
                         int samplesToBuffer, int numChannels, bool prefill);
    ~BufferingAudioSource() override;

    BufferingAudioSource(const BufferingAudioSource&) = delete;
    BufferingAudioSource& operator=(const BufferingAudioSource&) = delete;

    void prepareToPlay(int blockSize, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const AudioSourceChannelInfo& info) override;

    void setNextReadPosition(int64_t newPosition) override;
    int64_t getNextReadPosition() const override;
    int64_t getTotalLength() const override;
    bool isLooping() const override;

    int useTimeSlice() override;

    // True once [play position, + numSamples) is buffered, or nothing more
    // will come; false when the time ran out.
    bool waitForNextAudioBlockReady(const AudioSourceChannelInfo& info, unsigned timeoutMs);

    // Offline rendering: a block waits for its data (up to a long bound)
    // instead of turning what is missing into silence after 200 ms.
    void setWaitForBuffer(bool shouldWait) { waitForBuffer.store(shouldWait); }

    int getRingSize() const { return ring.getNumSamples(); }

    static constexpr unsigned kRealtimeWaitMs = 200;
    static constexpr unsigned kOfflineWaitMs = 10000;
    static constexpr int kPrefillLimitMs = 10000;

private:
    bool readNextBufferChunk();
    void readBufferSection(int64_t start, int length, int ringIndex);

    PositionableAudioSource* source;
    bool ownsSource;
    TimeSliceThread& thread;
    int bufferSize;
    int numChannels;
    AudioBuffer<float> ring;
    CriticalSection mLock;
    WaitableEvent bufferReady;
    int64_t validStart = 0;
    int64_t validEnd = 0;
    std::atomic<int64_t> playPosition{0};
    double rate = 0.0;
    bool lastLooping = false;
    bool prepared = false;
    bool prefill;
    std::atomic<bool> waitForBuffer{false};
};

}  // namespace Audio
}  // namespace Quorvane
