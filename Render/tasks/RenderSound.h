// The sound of a render and the mux: the caller's music and tracks checked
// before anything is drawn, the videos' sound taken as tracks, the mix
// written as AAC on a thread of its own beside the frame loop, and the
// final join of video and sound.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Semaphore.h"

struct AVFrame;

namespace Quorvane {
namespace Audio {
class AudioTrackManager;
}
namespace Core {

class Config;
class FFAudioWriter;
class RenderContext;
class RenderThread;
struct RenderTaskInfo;

class RenderSound {
public:
    // The audio mix of the render, when there is one: kAudioNone without
    // valid tracks, kAudioFailed when the AAC writer cannot be set up.
    enum AudioSetup { kAudioNone, kAudioReady, kAudioFailed };

    explicit RenderSound(RenderTaskInfo*& info) : mInfo(info) {}
    RenderSound(const RenderSound&) = delete;
    RenderSound& operator=(const RenderSound&) = delete;
    ~RenderSound() { release(); }

    void setRetainAudioOfVideo(bool retain) { mRetainAudioOfVideo = retain; }
    bool retainAudioOfVideo() const { return mRetainAudioOfVideo; }
    // A track the caller asked for that was not taken.
    void refuseTrack(const std::string& path) { mRefusedTracks.push_back(path); }
    // The caller's audio tracks lead the project's list (a script's, the
    // videos' sound and the music follow): their count.
    size_t callerTracks() const { return mCallerTracks; }
    void setCallerTracks(size_t count) { mCallerTracks = count; }

    // False, with an error naming the file and the cause, when the music asked
    // for was refused or the project's music has no audio that decodes; the
    // template's own music that does not decode is dropped with a warning.
    // Only an output file carries sound (`output`).
    static bool musicUsable(Config& config, bool output);
    // False, with an error naming the file and the cause for each, when an
    // audio track of the caller's is missing or has no audio that decodes.
    bool callerTracksUsable(Config& config, bool output);
    // The audio of the scene's videos while they are on screen, as tracks.
    void addAudiosOfVideo(RenderContext& context, Config& config, bool loopAsset);
    // A video whose sound the caller asked to keep cannot be used: a failed
    // replacement.
    void videoSoundRefused(const std::string& path);

    // Plans the tracks of a render of `frames` frames and sets up the mix
    // into `aacPath`.
    AudioSetup setUp(Config& config, unsigned long long frames, const std::string& aacPath);
    FFAudioWriter* writer() const { return mAudioWriter; }
    // Writes the mix on a thread of its own until the video is done.
    void startThread();
    // After the frame loop: the mix ends (at once when the video write
    // failed) and the thread is waited for.
    void join(bool videoFailed);
    // A frame of a caller's audio composer.
    void addAudioFrame(AVFrame* frame, long index);
    // Joins the video file and the sound into the output; the mux's result. A
    // video with `videoPackets` above 0 holds that many packets: one read
    // short of them fails the mux.
    int mux(Config& config, const std::string& videoFile, const std::string& output, const std::string& fileTag,
            int64_t videoPackets = 0) const;
    // Ends the thread and lets go of the mix and its writer.
    void release();

private:
    void writeAudio();

    RenderTaskInfo*& mInfo;
    bool mRetainAudioOfVideo = false;
    // Files whose sound the caller asked to keep (the videos'): one that
    // cannot be used counts as a failed replacement.
    std::set<std::string> mVideoSoundFiles;
    std::vector<std::string> mRefusedTracks;
    size_t mCallerTracks = 0;
    Audio::AudioTrackManager* mAudioManager = nullptr;
    RenderThread* mAudioThread = nullptr;
    FFAudioWriter* mAudioWriter = nullptr;
    // The music file is the engine's own mix, which already holds the music's
    // volume and fade-out: the mux must not apply them again.
    bool mAudioMixed = false;
    int64_t mMixedSamples = 0;  // of the mixed sound: as long as the video
    // The video write failed: the audio thread stops too.
    std::atomic<bool> mStopAudio{false};
    Semaphore mVideoDone{0};
    Semaphore mAudioDone{0};
};

}  // namespace Core
}  // namespace Quorvane
