// Plays one track: owns the chain behind it (read-ahead, resampler, speed
// and pitch) and adds start/stop, a gain ramp and position conversion
// between the output rate and the source's rate.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/CriticalSection.h"
#include "audio/PositionableAudioSource.h"

namespace Quorvane {
namespace Audio {

class BufferingAudioSource;
class ResamplingAudioSource;
class SonicAudioSource;
class TimeSliceThread;

class AudioTransportSource : public PositionableAudioSource {
public:
    AudioTransportSource();
    ~AudioTransportSource() override;

    AudioTransportSource(const AudioTransportSource&) = delete;
    AudioTransportSource& operator=(const AudioTransportSource&) = delete;

    // Builds source -> read-ahead (when readAheadSize > 0) -> resampler (when
    // sourceSampleRate > 0) -> speed and pitch. A null source tears it down.
    void setSource(PositionableAudioSource* newSource, int readAheadSize = 0, TimeSliceThread* thread = nullptr,
                   int maxNumChannels = 2, double sourceSampleRate = 0.0);

    void start();
    // Takes effect at once: the next block is silent.
    void stop();
    bool isPlaying() const { return playing.load(); }
    bool hasStreamFinished() const { return reachedEnd.load(); }

    // Output seconds; with speed s, t seconds of output are s * t seconds of source.
    void setPosition(double seconds);
    double getCurrentPosition() const;
    double getLengthInSeconds() const;

    // Ramp target of the next block.
    void setGain(float newGain) { gain.store(newGain); }
    float getGain() const { return gain.load(); }
    // Sets the gain and the gain the next block starts from (no ramp).
    void setGainWithoutRamp(float newGain);
    float getLastGain() const { return lastGain.load(); }

    // A speed of 0 or less is refused.
    void setSpeed(float newSpeed);
    void setPitch(float newPitch);
    float getSpeed() const;
    float getPitch() const;

    // Offline rendering: blocks wait for their read-ahead data.
    void setWaitBufferReady(bool shouldWait);

    void prepareToPlay(int blockSize, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const AudioSourceChannelInfo& info) override;

    void setNextReadPosition(int64_t newPosition) override;
    int64_t getNextReadPosition() const override;
    int64_t getTotalLength() const override;
    bool isLooping() const override;

    BufferingAudioSource* getBufferingStage() const { return bufferingStage; }
    ResamplingAudioSource* getResamplerStage() const { return resamplerStage; }

private:
    PositionableAudioSource* source = nullptr;
    ResamplingAudioSource* resamplerStage = nullptr;
    BufferingAudioSource* bufferingStage = nullptr;
    PositionableAudioSource* positionableSource = nullptr;
    AudioSource* masterSource = nullptr;
    SonicAudioSource* speedStage = nullptr;
    CriticalSection mLock;
    std::atomic<float> gain{1.0f};
    std::atomic<float> lastGain{1.0f};
    std::atomic<bool> playing{false};
    std::atomic<bool> stopped{true};
    double sampleRate = 44100.0;
    double sourceSampleRate = 0.0;
    int blockSize = 128;
    int readAheadSize = 0;
    bool prepared = false;
    std::atomic<bool> reachedEnd{false};
    float speed = 1.0f;
    float pitch = 1.0f;
    bool waitForBuffer = false;
};

}  // namespace Audio
}  // namespace Quorvane
