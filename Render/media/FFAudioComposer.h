// Mixes audio files on a timeline through an FFmpeg filter graph (per track:
// volume and fades; then amix and re-chunking into frames of a fixed size)
// and hands every mixed frame to a delegate. Tracks are padded with silence
// before their in point and after their end up to the maximum duration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

struct AVAudioFifo;
struct AVFilter;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFilterInOut;
struct AVFrame;

namespace Quorvane {
namespace Core {

class FFAudioReader;

class FFAudioComposerDelegate {
public:
    virtual ~FFAudioComposerDelegate();
    // Once, before the graph is built.
    virtual void prepareAudioEncoder() = 0;
    // Every mixed frame with its time x samples per frame; finally a null frame with isLast.
    virtual void addAudioNewFrame(AVFrame* frame, long value, bool isLast) = 0;
};

class FFAudioComposer {
public:
    class AudioTrack {
    public:
        AudioTrack(FFAudioComposer* owner, FFAudioReader* reader, unsigned long index);
        ~AudioTrack();
        AudioTrack(const AudioTrack&) = delete;
        AudioTrack& operator=(const AudioTrack&) = delete;

        // keepDuration false shortens the duration by the move of the start.
        void setStartTime(float t, bool keepDuration);
        // Clamped to 0..source length.
        void setDuration(float d);
        void setInPoint(float t);
        void setVolume(float v);
        void setFadeinDuration(float d) { mFadeIn = d; }
        void setFadeoutDuration(float d) { mFadeOut = d; }
        // Non-positive seconds: the reader starts that far into the file.
        void setClipStart(float seconds);
        void setClipDuration(float seconds);
        void setClipEnd(float seconds);

        float getOutPoint() const { return mInPoint + mDuration; }
        bool isTrimmed() const;
        unsigned long getIndex() const { return mIndex; }
        FFAudioReader* getReader() const { return mReader; }
        float getStartTime() const { return mStartTime; }
        float getInPoint() const { return mInPoint; }
        float getVolume() const { return mVolume; }
        float getDuration() const { return mDuration; }
        float getFadeinDuration() const { return mFadeIn; }
        float getFadeoutDuration() const { return mFadeOut; }

    private:
        friend class FFAudioComposer;
        float clampDuration(float d) const;
        // A frame of zeros with the reader's format starting at `sample` of
        // the track; null when it cannot be made.
        AVFrame* silentFrame(int64_t sample) const;

        unsigned long mIndex;
        std::string mFilterLabel;
        std::string mOutputLabel;
        FFAudioReader* mReader;
        AVFilterContext* mSource = nullptr;
        float mStartTime = 0.0f;
        float mInPoint = 0.0f;
        float mDuration = 0.0f;
        float mVolume = 1.0f;
        float mSourceLength = 0.0f;
        bool mFinished = false;
        float mFadeIn = -1.0f;
        float mFadeOut = -1.0f;
        int64_t mFirstPts = -1;
        double mSilentFramesBefore = 0.0;
        // Samples given to the track's source so far: where the track is.
        int64_t mSamples = 0;
        FFAudioComposer* mOwner;
    };

    explicit FFAudioComposer(FFAudioComposerDelegate* delegate);
    ~FFAudioComposer();
    FFAudioComposer(const FFAudioComposer&) = delete;
    FFAudioComposer& operator=(const FFAudioComposer&) = delete;

    // Null when the file has no audio.
    AudioTrack* addAudioTrack(std::string path);
    bool removeAudioTrack(AudioTrack* track);
    bool removeAudioTrack(unsigned long index);
    AudioTrack* getAudioTrack(unsigned long index) const;
    unsigned long getTrackCount() const { return mTracks.size(); }
    unsigned long getNumTracks() const { return mTracks.size(); }

    float getStartTimeForTrack(unsigned long index) const;
    float getInPointForTrack(unsigned long index) const;
    float getOutPointForTrack(unsigned long index) const;
    float getVolumeForTrack(unsigned long index) const;
    float getDurationForTrack(unsigned long index) const;
    bool isTrackTrimmed(unsigned long index) const;
    void setTrackStartTime(unsigned long index, float t, bool keepDuration);
    void setTrackInPoint(unsigned long index, float t);
    void setTrackDuration(unsigned long index, float d);
    void setTrackVolume(unsigned long index, float v);

    // Ignored once the export is prepared.
    void setSampleFormat(AVSampleFormat format);
    void setChannelCount(int channels);
    void setSampleRate(uint64_t rate);
    void setSamplePerFrame(uint64_t samples);
    AVSampleFormat getSampleFormat() const { return mSampleFormat; }
    int getChannelCount() const { return mChannelCount; }
    uint64_t getSampleRate() const { return mSampleRate; }
    uint64_t getSamplePerFrame() const { return mSamplesPerFrame; }
    void setMaxDuration(float seconds) { mMaxDuration = seconds; }
    float getMaxDuration() const { return mMaxDuration; }

    // The graph text of the current tracks.
    std::string composeFilterDescription();
    // Runs the whole export on the calling thread; false without a track.
    bool exportAudio();
    void killExport() { mStopped = true; }
    float getCurrentPTS() const { return mCurrentPts; }
    float getPresentationTimeForSample(uint64_t n);

private:
    float frameSeconds();
    void prepareForExport();
    bool initFilters(const std::string& description);
    // Gives each track its next frame (decoded, or silence before its in
    // point and after its end up to the longest); false when none was given.
    bool fillAudioFifoBuffer();
    int flushFifoBufferSink(bool final);
    void renumber();

    AVFilterGraph* mGraph = nullptr;
    AVFilterContext* mSink = nullptr;
    const AVFilter* mSinkFilter = nullptr;
    AVFilterInOut* mInputs = nullptr;
    AVAudioFifo* mFifo = nullptr;
    uint64_t mSamplesPerFrame = 1024;
    uint64_t mSampleRate = 44100;
    AVSampleFormat mSampleFormat = AV_SAMPLE_FMT_FLTP;
    int mChannelCount = 1;
    uint64_t mChannelLayout;
    FFAudioComposerDelegate* mDelegate;
    int mDelivered = 0;
    float mMaxDuration = -1.0f;
    float mCurrentPts = 0.0f;
    float mFrameSeconds = -1.0f;
    bool mGraphReady = false;
    AVFrame* mSilentFrame = nullptr;
    AVFrame* mOutputFrame = nullptr;
    std::vector<AudioTrack*> mTracks;
    bool mStopped = false;
};

}  // namespace Core
}  // namespace Quorvane
