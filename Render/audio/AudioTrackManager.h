// Mixes the audio tracks of one render on a timeline into blocks of stereo
// planar float samples at 44100 Hz. Each track plays through its own chain:
// file reader -> window -> looping reader source -> read-ahead on the
// "audio buffer" thread -> resampler -> speed and pitch -> gain -> mixer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/AudioSource.h"
#include "audio/AudioTrackInfo.h"
#include "audio/CriticalSection.h"
#include "audio/MixerAudioSource.h"
#include "audio/TimeSliceThread.h"

namespace Quorvane {
namespace Audio {

class AudioFFmpegReader;

class AudioTrackManager : public AudioSource {
public:
    AudioTrackManager();
    ~AudioTrackManager() override;

    AudioTrackManager(const AudioTrackManager&) = delete;
    AudioTrackManager& operator=(const AudioTrackManager&) = delete;

    // Each returns the new track's id, or "" when the track was refused.
    // The manager takes ownership of the reader.
    std::string addTrack(const AudioTrackInfo& info, AudioFFmpegReader* reader = nullptr);
    std::string addTrack(const std::string& path, float startTime);
    void removeTrack(const std::string& id);
    std::string copyTrack(const std::string& id);
    std::string splitTrack(const std::string& id, float t);

    const std::vector<AudioTrack>& allTracks() const { return mTracks; }
    AudioTrackInfo* getTrackInfo(const std::string& id);
    AudioTrackInfo* trackFromID(const std::string& id);

    float getTrackSpeed(const std::string& id);
    float getTrackGain(const std::string& id);
    float getTrackFadeInTime(const std::string& id);
    float getTrackFadeOutTime(const std::string& id);
    bool getTrackLoop(const std::string& id);
    float getTrackPitch(const std::string& id);

    void setTrackGain(const std::string& id, float gain);
    void setTrackPitch(const std::string& id, float pitch);
    void setTrackFadeInTime(const std::string& id, float seconds);
    void setTrackFadeOutTime(const std::string& id, float seconds);
    void setTrackLoop(const std::string& id, bool loop);
    // Keeps the file section: the window's length on the timeline scales.
    void setTrackSpeed(const std::string& id, float speed);
    void setTrackStartTime(const std::string& id, float seconds);
    void setTrackInPoint(const std::string& id, float seconds);
    void setTrackOutPoint(const std::string& id, float seconds);

    // 0 or less: the mix ends after the largest out-point.
    void setTotalLength(float seconds);
    float getMaxOutPoint();
    void setPosition(float seconds);
    double getCurrentPosition() const;
    void start();
    void stop();
    void setWaitBufferReady(bool shouldWait);
    bool isFinished() const { return mFinished.load(); }

    void prepareToPlay(int blockSize, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const AudioSourceChannelInfo& info) override;

private:
    AudioTrack* findTrack(const std::string& id);
    void updateSection(AudioTrack& track);
    int64_t totalSamples();
    // Mixes the samples of `part` that start at timeline position `p`;
    // `blockStart` is the first sample of the whole block in its buffer.
    void mixPart(const AudioSourceChannelInfo& part, int64_t p, int blockStart);

    MixerAudioSource mMixer;

public:
    const double mSampleRate = 44100.0;
    const int mNumChannels = 2;
    std::atomic<bool> mFinished{false};

private:
    std::atomic<bool> mPlaying{false};
    std::atomic<bool> mStopped{true};
    std::atomic<int64_t> mTotalLength{-1};
    std::atomic<int64_t> mTimelinePosition{0};
    int64_t mLastBlockEnd = 0;
    std::vector<AudioTrack> mTracks;
    CriticalSection mLock;
    bool mWaitBufferReady = false;
    TimeSliceThread mBufferThread;
};

}  // namespace Audio
}  // namespace Quorvane
