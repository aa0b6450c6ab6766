/*
 * Builds a playback chain for each accepted track and mixes the chains block by block along one
 * timeline counted in samples at 44100 Hz. Adding a track wraps its reader in a window and a
 * transport and hands the transport to the mixer; the setters record a value and, where the live
 * chain holds a copy, pass it on. A block request decides for each track whether it sounds, from
 * where and how loud, and then lets the mixer pull. Methods call one another with mLock held, so
 * that lock must stay re-entrant.
 */
#include "audio/AudioTrackManager.h"

#include <algorithm>

#include "audio/AudioFFmpegReader.h"
#include "audio/AudioReaderSource.h"
#include "audio/AudioSubsectionReader.h"
#include "audio/AudioTransportSource.h"
#include "audio/Thread.h"
#include "audio/Unique.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Audio {

namespace {
constexpr int kReadAheadSamples = 32768;
}

AudioTrackManager::AudioTrackManager() : mBufferThread("audio buffer") { mBufferThread.startThread(); }

AudioTrackManager::~AudioTrackManager() {
    // The mixer lets go of the transports first, because their chains read from the reader sources
    // deleted next.
    mMixer.removeAllInputs();
    for (AudioTrack& track : mTracks) delete track.readerSource;
    mTracks.clear();
    mBufferThread.stopThread(2000);
}

AudioTrack* AudioTrackManager::findTrack(const std::string& id) {
    for (AudioTrack& track : mTracks)
        if (track.id == id) return &track;
    return nullptr;
}

int64_t AudioTrackManager::totalSamples() {
    int64_t total = mTotalLength.load();
    // Without a set length the mix lasts as long as the track that ends last: a largest out-point
    // of 2.5 s gives 110250 samples.
    if (total <= 0) total = int64_t(double(getMaxOutPoint()) * mSampleRate);
    return total;
}

std::string AudioTrackManager::addTrack(const AudioTrackInfo& info, AudioFFmpegReader* reader) {
    // Written as a negated comparison so that NaN is refused along with zero and negative speeds.
    // The reader is deleted on refusal too, since the manager owns it from the moment of the call.
    if (!(info.speed > 0.0f)) {
        VELogWarn("Refusing audio track %s with speed %f", info.path.c_str(), double(info.speed));
        delete reader;
        return "";
    }
    if (reader == nullptr) reader = new AudioFFmpegReader(info.path.c_str());
    if (!reader->valid) {
        VELogWarn("Audio track '%s' cannot be used (%s): it is left out", info.path.c_str(),
                  reader->problem().c_str());
        delete reader;
        return "";
    }

    const double rate = reader->sampleRate;
    // A timeline distance from startTime becomes a file distance when multiplied by the speed.
    // With startTime 2, inPoint 3, speed 2 and a 48000 Hz file, the window starts at file sample
    // 96000, which is 2 s into the file.
    const int64_t start = int64_t(double(info.inPoint - info.startTime) * rate * info.speed);
    const int64_t length = int64_t(double(info.outPoint - info.startTime) * rate * info.speed);
    AudioSubsectionReader* subsection = new AudioSubsectionReader(reader, start, length, true);
    AudioReaderSource* readerSource = new AudioReaderSource(subsection, true);
    readerSource->setLooping(info.loop);

    AudioTransportSource* transport = new AudioTransportSource();
    transport->setSource(readerSource, kReadAheadSamples, &mBufferThread, mNumChannels, rate);
    // Speed and pitch must follow setSource(): the transport ignores both while it has no speed
    // stage.
    transport->setSpeed(info.speed);
    transport->setPitch(info.pitch);
    // A fade-in starts from silence: no ramp from full gain in the first block.
    transport->setGainWithoutRamp(info.fadeIn > 0.0f ? 0.0f : info.volume);
    {
        ScopedLock sl(mLock);
        transport->setWaitBufferReady(mWaitBufferReady);
    }

    // The transport is still stopped here and gives silence. It can sound only once the track is
    // in mTracks, where mixPart() finds and starts it.
    mMixer.addInputSource(transport, true);

    ScopedLock sl(mLock);
    mFinished.store(mTimelinePosition.load() > totalSamples() + 1);
    AudioTrack track;
    static_cast<AudioTrackInfo&>(track) = info;
    track.transport = transport;
    track.readerSource = readerSource;
    track.subsection = subsection;
    // Replaces whatever id came in with info, so that copied and split tracks get ids of their
    // own.
    track.id = Unique::GenerateID();
    mTracks.push_back(track);
    return track.id;
}

std::string AudioTrackManager::addTrack(const std::string& path, float startTime) {
    AudioFFmpegReader* reader = new AudioFFmpegReader(path.c_str());
    if (!reader->valid) {
        VELogWarn("Audio track '%s' cannot be used (%s): it is left out", path.c_str(), reader->problem().c_str());
        delete reader;
        return "";
    }
    const float length = float(double(reader->lengthInSamples) / reader->sampleRate);
    AudioTrackInfo info;
    info.path = path;
    info.startTime = startTime;
    // A negative start cuts off the head of the file. With startTime -2 and a 10 s file the window
    // is 0 to 8, and playback begins 2 s into the file.
    info.inPoint = std::max(startTime, 0.0f);
    info.outPoint = startTime + length;
    info.duration = length;
    // Hands the open reader on, so the file isn't opened a second time.
    return addTrack(info, reader);
}

void AudioTrackManager::removeTrack(const std::string& id) {
    ScopedLock sl(mLock);
    for (auto it = mTracks.begin(); it != mTracks.end(); ++it) {
        if (it->id != id) continue;
        // The transport leaves the mixer before its reader source is deleted, as its chain still
        // reads from that source. Erasing invalidates the iterator, hence the return right after.
        mMixer.removeInputSource(it->transport);
        delete it->readerSource;
        mTracks.erase(it);
        return;
    }
}

std::string AudioTrackManager::copyTrack(const std::string& id) {
    ScopedLock sl(mLock);
    AudioTrack* track = findTrack(id);
    if (track == nullptr) return "";
    // Copies only the plain settings, not the chain pointers, so addTrack() opens a new reader and
    // builds a separate chain.
    const AudioTrackInfo copy = *track;
    return addTrack(copy);
}

std::string AudioTrackManager::splitTrack(const std::string& id, float t) {
    ScopedLock sl(mLock);
    AudioTrack* track = findTrack(id);
    // t counts from the in-point, not from timeline zero, and must fall strictly inside the window
    // so that neither half is empty. NaN fails the check as well.
    if (track == nullptr || !(t > 0.0f) || !(t < track->outPoint - track->inPoint)) return "";
    // Taken before the first half is shortened. startTime stays the same in both halves, so the
    // second goes on in the file where the first ends: a window of 2 to 10 split at t = 3 gives 2
    // to 5 and 5 to 10.
    AudioTrackInfo second = *track;
    second.inPoint = track->inPoint + t;
    second.outPoint = track->outPoint;
    setTrackOutPoint(id, track->inPoint + t);
    return addTrack(second);
}

// The pointer leads into mTracks, so it must not be kept across adding or removing a track, which
// can move the elements. It is null for an unknown id.
AudioTrackInfo* AudioTrackManager::getTrackInfo(const std::string& id) {
    ScopedLock sl(mLock);
    return findTrack(id);
}

AudioTrackInfo* AudioTrackManager::trackFromID(const std::string& id) { return findTrack(id); }

// An unknown id gives 0 here and in the gain and fade getters and false for looping, but 1, the
// neutral value, for pitch.
float AudioTrackManager::getTrackSpeed(const std::string& id) {
    AudioTrack* track = findTrack(id);
    return track != nullptr ? track->speed : 0.0f;
}

float AudioTrackManager::getTrackGain(const std::string& id) {
    AudioTrack* track = findTrack(id);
    return track != nullptr ? track->volume : 0.0f;
}

float AudioTrackManager::getTrackFadeInTime(const std::string& id) {
    AudioTrack* track = findTrack(id);
    return track != nullptr ? track->fadeIn : 0.0f;
}

float AudioTrackManager::getTrackFadeOutTime(const std::string& id) {
    AudioTrack* track = findTrack(id);
    return track != nullptr ? track->fadeOut : 0.0f;
}

bool AudioTrackManager::getTrackLoop(const std::string& id) {
    AudioTrack* track = findTrack(id);
    return track != nullptr && track->loop;
}

float AudioTrackManager::getTrackPitch(const std::string& id) {
    ScopedLock sl(mLock);
    AudioTrack* track = findTrack(id);
    return track != nullptr ? track->pitch : 1.0f;
}

void AudioTrackManager::setTrackGain(const std::string& id, float gain) {
    ScopedLock sl(mLock);
    AudioTrack* track = findTrack(id);
    if (track == nullptr) return;
    track->volume = gain;
    // Takes effect at once, but mixPart() sets the gain again from volume and the fades for each
    // part in which the track is audible.
    track->transport->setGain(gain);
}

void AudioTrackManager::setTrackPitch(const std::string& id, float pitch) {
    ScopedLock sl(mLock);
    AudioTrack* track = findTrack(id);
    if (track == nullptr) return;
    track->pitch = pitch;
    track->transport->setPitch(pitch);
}

// The fade times are only stored: mixPart() reads them afresh for each part, so the transport
// needs no call.
void AudioTrackManager::setTrackFadeInTime(const std::string& id, float seconds) {
    AudioTrack* track = findTrack(id);
    if (track != nullptr) track->fadeIn = seconds;
}

void AudioTrackManager::setTrackFadeOutTime(const std::string& id, float seconds) {
    AudioTrack* track = findTrack(id);
    if (track != nullptr) track->fadeOut = seconds;
}

void AudioTrackManager::setTrackLoop(const std::string& id, bool loop) {
    AudioTrack* track = findTrack(id);
    if (track == nullptr) return;
    track->loop = loop;
    track->readerSource->setLooping(loop);
}

void AudioTrackManager::setTrackSpeed(const std::string& id, float speed) {
    if (!(speed > 0.0f)) {
        VELogWarn("Ignoring audio track speed %f", double(speed));
        return;
    }
    ScopedLock sl(mLock);
    AudioTrack* track = findTrack(id);
    if (track == nullptr) return;
    const float old = track->speed;
    // Scales both distances from the in-point, which stays fixed, by old / speed. With start 0, in
    // 2, out 10 and speed 1 changed to 2, start becomes 1 and out becomes 6. The file positions
    // remain (2 - 1) * 2 = 2 and (6 - 1) * 2 = 10, so the section needs no update.
    track->startTime = track->inPoint - (track->inPoint - track->startTime) * old / speed;
    track->outPoint = (track->outPoint - track->inPoint) * old / speed + track->inPoint;
    track->speed = speed;
    track->transport->setSpeed(speed);
}

// The file section runs from the file position of inPoint; its length is
// the file position of outPoint (the reader limits it to the file).
void AudioTrackManager::updateSection(AudioTrack& track) {
    const double rate = track.subsection->sampleRate;
    const int64_t start = int64_t(double((track.inPoint - track.startTime) * track.speed) * rate);
    const int64_t length = int64_t(double((track.outPoint - track.startTime) * track.speed) * rate);
    track.subsection->setStartSampleAndLength(start, length);
}

void AudioTrackManager::setTrackStartTime(const std::string& id, float seconds) {
    ScopedLock sl(mLock);
    AudioTrack* track = findTrack(id);
    if (track == nullptr) return;
    track->startTime = seconds;
    updateSection(*track);
}

void AudioTrackManager::setTrackInPoint(const std::string& id, float seconds) {
    ScopedLock sl(mLock);
    AudioTrack* track = findTrack(id);
    if (track == nullptr) return;
    track->inPoint = seconds;
    updateSection(*track);
}

void AudioTrackManager::setTrackOutPoint(const std::string& id, float seconds) {
    ScopedLock sl(mLock);
    AudioTrack* track = findTrack(id);
    if (track == nullptr) return;
    track->outPoint = seconds;
    updateSection(*track);
}

void AudioTrackManager::setTotalLength(float seconds) { mTotalLength.store(int64_t(double(seconds) * mSampleRate)); }

float AudioTrackManager::getMaxOutPoint() {
    ScopedLock sl(mLock);
    float largest = 0.0f;
    for (const AudioTrack& track : mTracks) largest = std::max(largest, track.outPoint);
    return largest;
}

void AudioTrackManager::setPosition(float seconds) {
    ScopedLock sl(mLock);
    // Only the timeline moves here. The transports are repositioned by the next mixPart(), which
    // sees that its position differs from mLastBlockEnd.
    mTimelinePosition.store(int64_t(double(seconds) * mSampleRate));
    mFinished.store(totalSamples() + 1 < mTimelinePosition.load());
}

double AudioTrackManager::getCurrentPosition() const { return double(mTimelinePosition.load()) / mSampleRate; }

void AudioTrackManager::start() {
    if (mPlaying.load()) return;
    ScopedLock sl(mLock);
    mPlaying.store(true);
    mStopped.store(false);
}

void AudioTrackManager::stop() {
    if (!mPlaying.load()) return;
    mPlaying.store(false);
    // mStopped is set by getNextAudioBlock() after one more mixed block, so this waits for the
    // thread that pulls blocks. The wait ends after 500 naps of 2 ms, about 1 s, when nobody
    // pulls. mLock must not be held here, or that block could not run.
    for (int i = 0; i < 500 && !mStopped.load(); ++i) Thread::sleep(2);
}

void AudioTrackManager::setWaitBufferReady(bool shouldWait) {
    ScopedLock sl(mLock);
    mWaitBufferReady = shouldWait;
    for (AudioTrack& track : mTracks) track.transport->setWaitBufferReady(shouldWait);
}

void AudioTrackManager::prepareToPlay(int blockSize, double) {
    // The rate passed in is ignored: the mix runs at mSampleRate, and each transport resamples its
    // file to it.
    mMixer.prepareToPlay(blockSize, mSampleRate);
    mFinished.store(false);
}

void AudioTrackManager::releaseResources() { mMixer.releaseResources(); }

// A track whose window starts inside a block starts at its own sample: the
// block is mixed in parts split at such starts.
void AudioTrackManager::getNextAudioBlock(const AudioSourceChannelInfo& info) {
    ScopedLock sl(mLock);
    if (mStopped.load()) {
        info.clearActiveBufferRegion();
        return;
    }

    const int64_t p = mTimelinePosition.load();
    const int n = info.numSamples;
    const double rate = mSampleRate;
    for (int done = 0; done < n;) {
        int part = n - done;
        for (const AudioTrack& track : mTracks) {
            const int64_t inS = int64_t(double(track.inPoint) * rate);
            // Shrinks the part to the nearest in-point still ahead, whatever the order of the
            // tracks. At p = 0 with n = 1024 and a track starting at 300, the parts are 300 and
            // 724 samples. An in-point exactly at the part's start causes no split, so part stays
            // above 0 and the loop advances.
            if (inS > p + done && inS < p + done + part) part = int(inS - (p + done));
        }
        mixPart(AudioSourceChannelInfo(info.buffer, info.startSample + done, part), p + done, info.startSample);
        done += part;
    }

    mTimelinePosition.store(p + n);
    mLastBlockEnd = p + n;
    // The block that passes the end is still delivered; the ones after it are silent, since
    // mStopped follows mPlaying below.
    if (totalSamples() + 1 < p + n) {
        mPlaying.store(false);
        mFinished.store(true);
    }
    mStopped.store(!mPlaying.load());
}

void AudioTrackManager::mixPart(const AudioSourceChannelInfo& info, int64_t p, int s) {
    const int n = info.numSamples;
    const double rate = mSampleRate;

    for (AudioTrack& track : mTracks) {
        AudioTransportSource* transport = track.transport;
        const int64_t inS = int64_t(double(track.inPoint) * rate);
        const int64_t outS = int64_t(double(track.outPoint) * rate);
        if (p < inS || p >= outS) {
            // Rewinds while the track is outside its window, so that it can later enter at its
            // in-point without a seek.
            transport->setPosition(0.0);
            transport->stop();
            continue;
        }

        float g = track.volume;
        // Fade times are in file seconds, so a higher speed shortens them: 2 s at speed 2 gives
        // 44100 samples. A fade-in of 0 fails the test below, as p is at least inS here, so there
        // is no division by 0.
        const int fadeInS = int(double(track.fadeIn * (1.0f / track.speed)) * rate);
        if (p < inS + fadeInS) {
            // Fade-in: the gain reached at the end of the block.
            g = track.volume * std::min(1.0f, float(p + n - inS) / float(fadeInS));
        } else {
            const int fadeOutS = int(double(track.fadeOut * (1.0f / track.speed)) * rate);
            // Fade-out: the gain at the block's first position.
            if (p > outS - fadeOutS) g = track.volume * std::max(0.0f, float(outS - p - s) / float(fadeOutS));
        }
        transport->setGain(g);
        // Seeks only after a jump in the timeline, as a seek on continuous playback would discard
        // buffered samples. The position counts from the in-point: p = 88200 with inPoint 0.5
        // gives 1.5 s.
        if (p != mLastBlockEnd) transport->setPosition(double(p) / rate - double(track.inPoint));
        transport->start();
    }

    mMixer.getNextAudioBlock(info);
    // Updated after the loop, so that all tracks compare p with the same previous end.
    mLastBlockEnd = p + n;
}

}  // namespace Audio
}  // namespace Quorvane
