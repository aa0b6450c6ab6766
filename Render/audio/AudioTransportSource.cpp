/*
 * Plays one positionable source through optional read-ahead, optional resampling and a speed and
 * pitch stage, then applies a gain that ramps between blocks. setSource() builds this chain and
 * swaps it in; start() and stop() open and close it, and getNextAudioBlock() pulls through it and
 * notices the end. Positions cross three scales: seconds as heard, samples at the output rate and
 * samples at the source rate. The lock covers the stage pointers and settings and is taken again
 * by nested calls, so it must be re-entrant.
 */
#include "audio/AudioTransportSource.h"

#include "audio/BufferingAudioSource.h"
#include "audio/ResamplingAudioSource.h"
#include "audio/SonicAudioSource.h"
#include "audio/TimeSliceThread.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Audio {

AudioTransportSource::AudioTransportSource() = default;

// Takes the wrapper stages down by the same path as a change of source; with no source set it
// returns at once.
AudioTransportSource::~AudioTransportSource() { setSource(nullptr, 0, nullptr, 2, 0.0); }

void AudioTransportSource::setSource(PositionableAudioSource* newSource, int newReadAheadSize,
                                     TimeSliceThread* thread, int maxNumChannels, double newSourceSampleRate) {
    if (newSource == source) {
        if (source == nullptr) return;
        // Setting the same source again first detaches it, so that it is never wrapped by the old
        // and the new chain together.
        setSource(nullptr, 0, nullptr, 2, 0.0);
    }

    ResamplingAudioSource* newResampler = nullptr;
    BufferingAudioSource* newBuffering = nullptr;
    PositionableAudioSource* newPositionable = nullptr;
    SonicAudioSource* newSpeed = nullptr;
    bool wasPrepared = false;
    int size = 0;
    double rate = 0.0;
    float currentSpeed = 1.0f, currentPitch = 1.0f;
    bool wait = false;
    {
        ScopedLock sl(mLock);
        // Settings are copied out under the lock, so that the new chain can be built without
        // holding up a block being played.
        readAheadSize = newReadAheadSize;
        sourceSampleRate = newSourceSampleRate;
        wasPrepared = prepared;
        size = blockSize;
        rate = sampleRate;
        currentSpeed = speed;
        currentPitch = pitch;
        wait = waitForBuffer;
    }

    if (newSource != nullptr) {
        newPositionable = newSource;
        if (newReadAheadSize > 0 && thread != nullptr) {
            newBuffering = new BufferingAudioSource(newSource, *thread, false, newReadAheadSize, maxNumChannels, true);
            newBuffering->setWaitForBuffer(wait);
            newPositionable = newBuffering;
        }
        // Goes through the read-ahead stage when there is one, so that the stage and the source
        // agree on the position.
        newPositionable->setNextReadPosition(0);
        // A source rate of 0 means no conversion: the speed stage then reads straight from the
        // positionable stage.
        if (newSourceSampleRate > 0) newResampler = new ResamplingAudioSource(newPositionable, false, maxNumChannels);
        newSpeed = new SonicAudioSource(newResampler != nullptr ? static_cast<AudioSource*>(newResampler)
                                                                 : static_cast<AudioSource*>(newPositionable),
                                        false, maxNumChannels);
        newSpeed->setSpeed(currentSpeed);
        newSpeed->setPitch(currentPitch);
        if (wasPrepared) {
            // The ratio is source rate over output rate: a 48000 Hz file played at 44100 Hz gives
            // about 1.088.
            if (newResampler != nullptr && newSourceSampleRate > 0 && rate > 0)
                newResampler->setResamplingRatio(newSourceSampleRate / rate);
            newSpeed->prepareToPlay(size, rate);
        }
    }

    ResamplingAudioSource* oldResampler = nullptr;
    BufferingAudioSource* oldBuffering = nullptr;
    AudioSource* oldMaster = nullptr;
    SonicAudioSource* oldSpeed = nullptr;
    {
        ScopedLock sl(mLock);
        oldResampler = resamplerStage;
        oldBuffering = bufferingStage;
        oldMaster = masterSource;
        oldSpeed = speedStage;

        resamplerStage = newResampler;
        bufferingStage = newBuffering;
        positionableSource = newPositionable;
        speedStage = newSpeed;
        // The speed stage is the outermost, so pulling from it drives the whole chain.
        masterSource = newSpeed;
        source = newSource;
        reachedEnd.store(false);
        // A new source starts out stopped; start() must be called again.
        playing.store(false);
        stopped.store(true);
    }

    // Runs after the swap and outside the lock, when getNextAudioBlock() can no longer reach the
    // old stages. Resources are released while the whole chain still exists. The wrapped source
    // isn't deleted here: its owner keeps it and must detach it before deleting it.
    if (oldMaster != nullptr) oldMaster->releaseResources();
    delete oldSpeed;
    delete oldBuffering;
    delete oldResampler;
}

void AudioTransportSource::start() {
    // Returning early when already playing keeps this cheap for AudioTrackManager, which calls it
    // for every part of a block.
    if (playing.load()) return;
    ScopedLock sl(mLock);
    if (masterSource == nullptr) return;
    playing.store(true);
    stopped.store(false);
    reachedEnd.store(false);
}

void AudioTransportSource::stop() {
    if (!playing.load()) return;
    ScopedLock sl(mLock);
    playing.store(false);
    stopped.store(true);
}

void AudioTransportSource::setPosition(double seconds) {
    double rate = 0.0;
    float s = 1.0f;
    {
        ScopedLock sl(mLock);
        rate = sampleRate;
        s = speed;
    }
    // Seconds as heard times speed give the distance in the source: 2 s at speed 1.5 and 44100 Hz
    // is 132300 output samples, which setNextReadPosition() turns into 144000 for a 48000 Hz
    // source. Before prepareToPlay() has set a rate, the call does nothing.
    if (rate > 0) setNextReadPosition(int64_t(double(s) * seconds * rate));
}

double AudioTransportSource::getCurrentPosition() const {
    ScopedLock sl(mLock);
    if (sampleRate <= 0) return 0.0;
    // Reverses setPosition(): dividing by the speed turns source time back into time as heard.
    return double(getNextReadPosition()) / sampleRate / speed;
}

double AudioTransportSource::getLengthInSeconds() const {
    ScopedLock sl(mLock);
    if (sampleRate <= 0) return 0.0;
    return double(getTotalLength()) / sampleRate / speed;
}

void AudioTransportSource::setGainWithoutRamp(float newGain) {
    ScopedLock sl(mLock);
    gain.store(newGain);
    // Making both gains equal leaves the next block nothing to ramp.
    lastGain.store(newGain);
}

void AudioTransportSource::setSpeed(float newSpeed) {
    if (!(newSpeed > 0.0f)) {
        VELogWarn("Refusing audio speed %f", double(newSpeed));
        return;
    }
    ScopedLock sl(mLock);
    // Without a source the value is dropped, not kept for later. Once accepted, it carries over to
    // the chains of later sources.
    if (speedStage == nullptr) return;
    speed = newSpeed;
    speedStage->setSpeed(newSpeed);
}

void AudioTransportSource::setPitch(float newPitch) {
    ScopedLock sl(mLock);
    if (speedStage == nullptr) return;
    pitch = newPitch;
    speedStage->setPitch(newPitch);
}

float AudioTransportSource::getSpeed() const {
    ScopedLock sl(mLock);
    return speed;
}

float AudioTransportSource::getPitch() const {
    ScopedLock sl(mLock);
    return pitch;
}

void AudioTransportSource::setWaitBufferReady(bool shouldWait) {
    ScopedLock sl(mLock);
    // Kept even when there is no read-ahead stage, so the next setSource() can apply it.
    waitForBuffer = shouldWait;
    if (bufferingStage != nullptr) bufferingStage->setWaitForBuffer(shouldWait);
}

void AudioTransportSource::setNextReadPosition(int64_t newPosition) {
    ScopedLock sl(mLock);
    if (positionableSource == nullptr) return;
    if (sampleRate > 0 && sourceSampleRate > 0)
        newPosition = int64_t(double(newPosition) * sourceSampleRate / sampleRate);
    positionableSource->setNextReadPosition(newPosition);
    // The resampler may still hold samples from before the jump, which would otherwise be heard at
    // the new position.
    if (resamplerStage != nullptr) resamplerStage->flushBuffers();
    reachedEnd.store(false);
}

int64_t AudioTransportSource::getNextReadPosition() const {
    ScopedLock sl(mLock);
    if (positionableSource == nullptr) return 0;
    // The inverse of the ratio used when seeking; 1 while either rate is unknown.
    const double ratio = (sampleRate > 0 && sourceSampleRate > 0) ? sampleRate / sourceSampleRate : 1.0;
    return int64_t(double(positionableSource->getNextReadPosition()) * ratio);
}

int64_t AudioTransportSource::getTotalLength() const {
    ScopedLock sl(mLock);
    if (positionableSource == nullptr) return 0;
    const double ratio = (sampleRate > 0 && sourceSampleRate > 0) ? sampleRate / sourceSampleRate : 1.0;
    return int64_t(double(positionableSource->getTotalLength()) * ratio);
}

bool AudioTransportSource::isLooping() const {
    ScopedLock sl(mLock);
    return positionableSource != nullptr && positionableSource->isLooping();
}

void AudioTransportSource::prepareToPlay(int newBlockSize, double newSampleRate) {
    ScopedLock sl(mLock);
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    if (masterSource != nullptr) masterSource->prepareToPlay(newBlockSize, newSampleRate);
    if (resamplerStage != nullptr && sourceSampleRate > 0 && newSampleRate > 0)
        resamplerStage->setResamplingRatio(sourceSampleRate / newSampleRate);
    reachedEnd.store(false);
    // Tells setSource() to prepare later chains itself, with the block size and rate stored above.
    prepared = true;
}

void AudioTransportSource::releaseResources() {
    ScopedLock sl(mLock);
    if (masterSource != nullptr) masterSource->releaseResources();
    prepared = false;
}

void AudioTransportSource::getNextAudioBlock(const AudioSourceChannelInfo& info) {
    ScopedLock sl(mLock);
    // Read once, so that a gain changed during the block can't alter the ramp halfway; it counts
    // from the next block.
    const float target = gain.load();
    if (masterSource == nullptr || stopped.load()) {
        info.clearActiveBufferRegion();
        stopped.store(true);
        // Silence leaves no old gain behind, so playback resumes at the gain last set. A fade-in
        // preset to 0 therefore still rises from 0.
        lastGain.store(target);
        return;
    }

    masterSource->getNextAudioBlock(info);

    // A looping source has no end. For others the current block is still output below, and silence
    // begins with the next.
    if (!positionableSource->isLooping() &&
        positionableSource->getNextReadPosition() > positionableSource->getTotalLength() + 1) {
        playing.store(false);
        reachedEnd.store(true);
    }
    stopped.store(!playing.load());

    AudioBuffer<float>* buffer = info.buffer;
    const int n = info.numSamples;
    const float from = lastGain.load();
    // A buffer marked as cleared holds only silence, so scaling it would change nothing.
    if (buffer != nullptr && n > 0 && !buffer->hasBeenCleared()) {
        for (int c = buffer->getNumChannels(); --c >= 0;) {
            if (target != from) {
                float* d = buffer->getWritePointer(c, info.startSample);
                // The ramp stops one step short of the target, which the next block starts from
                // through lastGain: from 0 to 1 over 4 samples gives 0, 0.25, 0.5 and 0.75.
                const float step = (target - from) / float(n);
                float g = from;
                for (int j = 0; j < n; ++j) {
                    d[j] *= g;
                    g += step;
                }
            } else if (target == 0.0f) {
                buffer->clear(c, info.startSample, n);
            } else if (target != 1.0f) {
                float* d = buffer->getWritePointer(c, info.startSample);
                for (int j = 0; j < n; ++j) d[j] *= target;
            }
        }
    }
    lastGain.store(target);
}

}  // namespace Audio
}  // namespace Quorvane
