/*
 * Checks, mixes and muxes the sound of one render. The two checks judge the music and the caller's
 * tracks, addAudiosOfVideo() appends the sound of the video sources to the config's track list,
 * and setUp() plans the mix and opens the writer. writeAudio() then mixes on its own thread while
 * the video is made, and meets join() through two signals. mux() finally puts video and mix into
 * the output. The checks come before the appending, because the caller's tracks are counted there,
 * and join() comes before release().
 */
#include "tasks/RenderSound.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "audio/AudioBuffer.h"
#include "audio/AudioSource.h"
#include "audio/AudioTrackManager.h"
#include "foundation/RenderThread.h"
#include "foundation/TimeUnit.h"
#include "log/corelog.h"
#include "media/FFAudioWriter.h"
#include "media/MediaUtils.h"
#include "project/Config.h"
#include "renderer/AVSource.h"
#include "replace/RenderContext.h"
#include "tasks/AudioTrackPlanner.h"
#include "tasks/RenderTaskInfo.h"

namespace Quorvane {
namespace Core {

namespace {

// One AAC frame holds 1024 samples, the same figure mux() uses to work out the length of the mix.
constexpr int kAudioBlockSamples = 1024;

// What one opening of an audio file learned. A render asks it of its music
// and of its caller's tracks when it checks them and again when it plans the
// mix, all on its main thread: the answer is kept, by thread (no lock a fork
// could copy held), while the path names the same unchanged file.
struct AudioFacts {
    // The path as it was given: two spellings of one file are kept as two entries.
    std::string path;
    struct stat file {};  // device, inode, size and times when it was opened
    // Null when the file can be used. Copies of the facts share this pointer, so it must name text
    // that lives on, such as a literal.
    const char* problem = nullptr;
    bool hasAudio = false;
    int64_t durationMs = 0;
};

// Kept per thread. The 17th file pushes out the one opened first; a hit does not move an entry
// back to the newest place.
constexpr size_t kKeptFacts = 16;
thread_local std::vector<AudioFacts> gFacts;  // the files opened last, the newest at the back

// The change time is compared too, because a file can be rewritten and its modification time set
// back. Nanoseconds tell apart two writes within one second.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Takes the file's state before opening it: if the file changes in between, the kept state no
// longer matches and the next call opens it again. What is not a regular file, or is missing, is
// probed on each call and not kept.
AudioFacts audioFacts(const std::string& path) {
    struct stat file {};
    const bool regular = !path.empty() && stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
    if (regular) {
        for (const AudioFacts& kept : gFacts)
            if (kept.path == path && sameFile(kept.file, file)) return kept;
    }
    AudioFacts facts;
    facts.path = path;
    facts.file = file;
    facts.problem = MediaUtils::audioFileProblem(path, &facts.hasAudio, &facts.durationMs);
    if (regular) {
        if (gFacts.size() >= kKeptFacts) gFacts.erase(gFacts.begin());
        gFacts.push_back(facts);
    }
    return facts;
}

// Length in seconds of the audio of a file; false, with a warning, when it
// has none.
bool probeAudio(const std::string& path, float& seconds) {
    const AudioFacts facts = audioFacts(path);
    // On failure seconds keeps its old value.
    if (!facts.hasAudio) {
        VELogWarn("invalid music file %s", path.c_str());
        return false;
    }
    seconds = facts.durationMs / 1000.0f;
    return true;
}

}  // namespace

// False means the render must not go on. That happens for music refused earlier and for an
// unusable file that is not the template's own.
bool RenderSound::musicUsable(Config& config, bool output) {
    // Only an output file carries sound.
    if (!output) return true;
    // Music refused while the settings were taken comes first, with the cause noted then; its file
    // is not opened here.
    std::string path = config.refusedMusic();
    std::string cause = config.refusedMusicCause();
    if (path.empty()) {
        path = config.musicFile();
        // No music at all is no problem, so an empty path ends in true.
        const char* problem = path.empty() ? nullptr : audioFacts(path).problem;
        if (!problem) return true;
        cause = problem;
        // The template's own music is left out; the render goes on without it.
        if (config.musicIsTemplates()) {
            VELogWarn("Music '%s' cannot be used (%s): the template's music is left out", path.c_str(), cause.c_str());
            config.setMusicFile("");
            return true;
        }
    }
    VELogError("Music '%s' cannot be used (%s)", path.c_str(), cause.c_str());
    return false;
}

// The count is taken before addAudiosOfVideo() appends to the same list. setUp() hands it to the
// planner, so that the caller's tracks, which stand first, can be told from the appended ones.
bool RenderSound::callerTracksUsable(Config& config, bool output) {
    mCallerTracks = config.audioTracks()->size();
    if (!output) return true;
    std::vector<std::string> paths = mRefusedTracks;
    for (const Public::AudioTrackInfo& track : *config.audioTracks()) paths.push_back(track.filePath);
    bool usable = true;
    for (const std::string& path : paths) {
        const char* problem = audioFacts(path).problem;
        // The loop goes on after a bad track, so the log names all of them and not just the first.
        if (!problem) continue;
        VELogError("Audio track '%s' cannot be used (%s)", path.c_str(), problem);
        usable = false;
    }
    return usable;
}

// Finds where each video source plays on the output's timeline and appends a matching audio track
// for each distinct range. A source that is missing, silent, not a video file or without a range
// is passed over.
void RenderSound::addAudiosOfVideo(RenderContext& context, Config& config, bool loopAsset) {
    const float fps = context.frameRate();
    // Written this way round so that a rate that is not a number is turned away as well.
    if (!(fps > 0.0f)) return;
    // Output length in seconds: 300 frames at 30 fps give 10.
    const double V = double(context.duration()) / fps;
    std::map<std::string, std::vector<TimeData>> ranges;
    TimeData root;
    // The root range maps the whole output onto itself, from 0 to V; the ranges of the sources are
    // worked out from it.
    root.start = 0.0;
    root.end = V;
    root.sourceStart = 0.0;
    root.length = V;
    context.sourceTimeRange(ranges, root);

    const bool adaptVideo = config.adaptVideo();
    for (const auto& entry : context.allSources()) {
        AVSource* source = entry.second;
        if (!source || source->sourceType() != kAVFile || !(source->volume() > 0.0f)) continue;
        auto found = ranges.find(entry.first);
        if (found == ranges.end() || found->second.empty()) continue;
        double ms = 0.0;
        if (!MediaUtils::isFileHasAudio(source->mainFile().c_str(), ms)) continue;
        const double F = ms / 1000.0;

        std::vector<TimeData> kept;
        for (const TimeData& r : found->second) {
            bool repeated = false;
            // The same range listed twice would be mixed twice and sound louder, so a range equal
            // in all four times is taken once.
            for (const TimeData& k : kept) {
                if (VeSecondsEqual(k.start, r.start, true) && VeSecondsEqual(k.end, r.end, true) &&
                    VeSecondsEqual(k.sourceStart, r.sourceStart, true) && VeSecondsEqual(k.length, r.length, true)) {
                    repeated = true;
                    break;
                }
            }
            if (repeated) continue;
            kept.push_back(r);

            // span is the time filled on the output, R what the file still holds after the source
            // start. For a 10 s file shown from 2 to 14 with source start 4, span is 12 and R is
            // 6: the first track starts at 2 and lasts 6 s.
            const double span = r.end - r.start;
            const double R = F - r.sourceStart;
            Public::AudioTrackInfo info;
            info.filePath = source->mainFile();
            info.inPoint = float(r.start);
            info.duration = float(std::min(span, R));
            info.startTime = float(r.sourceStart);
            info.endTime = 0.0f;
            info.loop = !adaptVideo && loopAsset && span > F;
            info.volume = source->volume();
            VELogInfo("Add audio of Video:  %s, inPoint: %f, duration: %f, start: %f", info.filePath.c_str(),
                      double(info.inPoint), double(info.duration), double(info.startTime));
            config.audioTracks()->push_back(info);
            // Remembered so that a later refusal of this file can be counted as a failed
            // replacement.
            mVideoSoundFiles.insert(info.filePath);

            // A looping source fills what is left of its range with a second track. In the example
            // above it starts at 8 and lasts 6 s. With 0.1 s or less remaining in the file, no
            // second track is added.
            if (source->loop() && R > 0.1 && span > R) {
                Public::AudioTrackInfo rest;
                rest.filePath = source->mainFile();
                rest.inPoint = float(r.start + R);
                rest.duration = float(span - R);
                rest.volume = source->volume();
                VELogInfo("Add audio of Video:  %s, inPoint: %f, duration: %f, start: %f", rest.filePath.c_str(),
                          double(rest.inPoint), double(rest.duration), 0.0);
                config.audioTracks()->push_back(rest);
            }
        }
    }
}

// erase() returns 0 for music, for caller's tracks and for a file already reported, so one file
// counts once however many tracks it had.
void RenderSound::videoSoundRefused(const std::string& path) {
    if (mVideoSoundFiles.erase(path) == 0) return;
    ++mInfo->failedReplacements;
    mInfo->failedReplacementFiles.push_back(path);
}

// Returns kAudioNone when no track survives, kAudioFailed when the writer cannot start, and
// kAudioReady otherwise. Manager and writer are created before any of these is known, so release()
// has to follow in all three cases.
RenderSound::AudioSetup RenderSound::setUp(Config& config, unsigned long long frames, const std::string& aacPath) {
    mAudioManager = new Audio::AudioTrackManager();
    mAudioWriter = new FFAudioWriter(aacPath.c_str());

    const float fps = config.frameRate();
    const float V = fps > 0.0f ? float(frames) / fps : 0.0f;
    // Given to the planner to measure files; it also records a video's sound that turns out
    // unreadable.
    auto probe = [this](const std::string& path, float& seconds) {
        if (probeAudio(path, seconds)) return true;
        videoSoundRefused(path);
        return false;
    };
    // The music goes into the output only through the mix: what the mix
    // leaves out (named where it is refused) is never muxed as it is.
    const std::string music = config.musicFile();
    std::vector<Audio::AudioTrackInfo> planned =
        AudioTrackPlanner::plan(*config.audioTracks(), V, probe, mCallerTracks, music);
    for (const Audio::AudioTrackInfo& track : planned)
        if (mAudioManager->addTrack(track, nullptr).empty()) videoSoundRefused(track.path);

    if (mAudioManager->allTracks().empty()) {
        VELogWarn("Audio Composor has no valid audio tracks, skip");
        // Cleared so that mux() does not pick up the unmixed music.
        config.setMusicFile("");
        return kAudioNone;
    }
    mAudioManager->setTotalLength(mInfo->duration);
    const int rate = int(mAudioManager->mSampleRate);
    // Without its writer the render would lose all its sound: that is a failure.
    if (!mAudioWriter->addAudioInput(128000, rate, mAudioManager->mNumChannels, AVRational{1, rate},
                                     AV_SAMPLE_FMT_FLTP) ||
        !mAudioWriter->start()) {
        VELogError("Audio writer could not be set up for %s (%d Hz, %d channels)", aacPath.c_str(), rate,
                   mAudioManager->mNumChannels);
        return kAudioFailed;
    }
    // From here on the config's music is the mix, which is how mux() comes to use it. The original
    // path was read above for the planner, and a failed writer leaves it in place.
    config.setMusicFile(aacPath);
    mAudioMixed = true;
    // The exact length of the mix in samples, rounded to the nearest: 100 frames at 29.97 fps and
    // 44100 Hz give 147147.
    mMixedSamples = fps > 0.0f ? std::llround(double(frames) * rate / fps) : 0;
    return kAudioReady;
}

// Body of the audio thread. It mixes block by block into the writer, closes it, waits for the
// video and then reports back.
void RenderSound::writeAudio() {
    VELogInfo("Start audio writing");
    if (mAudioManager) {
        const int channels = mAudioManager->mNumChannels;
        const double rate = mAudioManager->mSampleRate;
        Audio::AudioBuffer<float> buffer(channels, kAudioBlockSamples);
        mAudioManager->start();
        mAudioManager->setWaitBufferReady(true);
        mAudioManager->prepareToPlay(kAudioBlockSamples, rate);

        AVFrame* frame = av_frame_alloc();
        if (frame) {
            frame->nb_samples = kAudioBlockSamples;
            frame->format = AV_SAMPLE_FMT_FLTP;
            av_channel_layout_default(&frame->ch_layout, channels);
            frame->sample_rate = int(rate);
            long index = 0;
            // Ends when the tracks are used up, when join() asks for a stop after a failed video,
            // or when the writer has failed. The error of a single write is not looked at;
            // writeFailed() shows it on the next round.
            while (!mAudioManager->isFinished() && !mStopAudio && !mAudioWriter->writeFailed()) {
                Audio::AudioSourceChannelInfo info(&buffer, 0, kAudioBlockSamples);
                mAudioManager->getNextAudioBlock(info);
                float** planes = buffer.getArrayOfWritePointers();
                // The frame borrows the buffer's channel planes without owning them. The second
                // bound keeps the index inside the frame's data array.
                for (int c = 0; c < channels && c < AV_NUM_DATA_POINTERS; ++c)
                    frame->data[c] = reinterpret_cast<uint8_t*>(planes[c]);
                frame->extended_data = frame->data;
                // Planar audio sets just the first line size, the bytes of one plane: 1024 floats
                // of 4 bytes are 4096.
                frame->linesize[0] = int(kAudioBlockSamples * sizeof(float));
                int error = 0;
                mAudioWriter->writeAudioFrame(frame, index, &error);
                ++index;
            }
            // The samples belong to the AudioBuffer, so the frame lets go of them before it is
            // freed.
            for (int c = 0; c < AV_NUM_DATA_POINTERS; ++c) frame->data[c] = nullptr;
            av_frame_free(&frame);
        } else {
            VELogError("Audio frame could not be allocated");
        }
        mAudioManager->stop();
        mAudioWriter->close();
    }
    // Both steps stand outside the condition, so join() gets its answer even when nothing was
    // mixed.
    mVideoDone.wait();
    mAudioDone.signal(1);
    VELogInfo("Audio thread exit");
}

int RenderSound::mux(Config& config, const std::string& videoFile, const std::string& output,
                     const std::string& fileTag, int64_t videoPackets) const {
    // Mixed audio already carries the music's volume and fade.
    MuxInputs inputs = config.muxInputs();
    inputs.videoPackets = videoPackets;
    if (mAudioMixed) {
        inputs.musicVolume = 1.0f;
        inputs.musicFadeoutDuration = 0;
        // The mix has looped the music already and is cut to the video's length.
        inputs.musicLoop = false;
        inputs.musicSamples = mMixedSamples;
        // The encoder's delay is passed apart from the sample count, which covers the mix alone.
        if (mAudioWriter) inputs.musicSkipSamples = mAudioWriter->encoderDelay();
        // Encoded once: its packets go into the output as they are.
        inputs.musicEncoded = true;
        // The file is the writer's own: what a probe would learn of it is known.
        MusicProbe music;
        // Filled in only if the writer produced packets. The time of a frame is rounded up to
        // whole microseconds before it is multiplied: at 44100 Hz it is 23220, so 431 packets come
        // to 10007 ms.
        if (mAudioWriter && mAudioManager && mAudioWriter->packetCount() > 0) {
            const int64_t rate = int64_t(mAudioManager->mSampleRate);
            music.hasAudio = rate > 0;
            music.format = "aac";
            music.sampleRate = int(rate);
            // Its frames of 1024 samples, timed as the probe times them.
            if (rate > 0) music.aacDurationMs = mAudioWriter->packetCount() * ((1024000000LL + rate - 1) / rate) / 1000;
        }
        return MediaUtils::muxVideoFile(videoFile, output, inputs, music, fileTag);
    }
    // Without a mix the config's inputs go in unchanged, apart from the packet count.
    return MediaUtils::muxVideoFile(videoFile, output, inputs, fileTag);
}

// Needs setUp() first, since the thread works with its manager and writer. The lambda holds this
// object's address, so the object must outlive the thread.
void RenderSound::startThread() {
    mAudioThread = new RenderThread();
    mAudioThread->async([this]() { writeAudio(); }, true);
}

// The signal must come before the wait: writeAudio() answers only after it has seen it, and the
// other order would leave both sides waiting. Once setUp() has made a manager, startThread() must
// have run, or nobody answers. After a good video the mix runs to its own end.
void RenderSound::join(bool videoFailed) {
    if (videoFailed) mStopAudio = true;
    mVideoDone.signal(1);
    if (mAudioManager) mAudioDone.wait();
}

void RenderSound::addAudioFrame(AVFrame* frame, long index) {
    // Without a writer the frame is dropped silently.
    if (!mAudioWriter) return;
    int error = 0;
    mAudioWriter->writeAudioFrame(frame, index, &error);
}

// The thread goes first because it uses the other two. It ends only after the signal from join(),
// so that call has to come earlier. The pointers are cleared, so a second call does nothing.
void RenderSound::release() {
    // Joins the audio thread.
    delete mAudioThread;
    mAudioThread = nullptr;
    delete mAudioManager;
    mAudioManager = nullptr;
    delete mAudioWriter;
    mAudioWriter = nullptr;
}

}  // namespace Core
}  // namespace Quorvane
