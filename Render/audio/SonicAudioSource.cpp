/*
 * Passes an input source through a sonic stream: blocks of floats are pulled, written as 16-bit
 * samples, and read back as floats once the stream has enough output. The stream is created in
 * prepareToPlay and destroyed in releaseResources. Without a stream, blocks are silent, and speed
 * and pitch are merely stored until the next prepareToPlay applies them. mLock guards the stream,
 * the settings and the shared scratch buffer.
 */
#include "audio/SonicAudioSource.h"

extern "C" {
#include <sonic.h>
}

#include <algorithm>
#include <cmath>

namespace Quorvane {
namespace Audio {

namespace {
constexpr int kInputBlock = 1024;
}

// The count is held to 1 or 2 because the code passes samples on as one left and one right
// pointer.
SonicAudioSource::SonicAudioSource(AudioSource* in, bool owns, int channels)
    : ownsInput(owns), input(in), numChannels(std::max(1, std::min(channels, 2))) {}

SonicAudioSource::~SonicAudioSource() {
    if (stream != nullptr) sonicDestroyStream(stream);
    if (ownsInput) delete input;
}

short SonicAudioSource::floatToShort(float v) {
    // Shifting the range above zero first makes the truncation round down on both sides of zero:
    // -0.25 becomes 24576 and then -8192, while a tiny negative value becomes -1.
    float t = std::trunc((1.0f + v) * 32768.0f);
    // The negated test also catches NaN, whose conversion to int would be undefined; it ends up as
    // -32768.
    if (!(t >= 0.0f)) t = 0.0f;
    if (t > 65535.0f) t = 65535.0f;
    return short(int(t) - 32768);
}

void SonicAudioSource::prepareToPlay(int blockSize, double sampleRate) {
    if (input != nullptr) input->prepareToPlay(blockSize, sampleRate);
    ScopedLock sl(mLock);
    buffer.setSize(numChannels, kInputBlock);
    // Rate and channel count are given at creation, so preparing again replaces the stream. The
    // new one starts with sonic's defaults and needs the stored speed and pitch.
    if (stream != nullptr) sonicDestroyStream(stream);
    stream = sonicCreateStream(int(sampleRate), numChannels);
    if (stream != nullptr) {
        sonicSetSpeed(stream, speed);
        sonicSetPitch(stream, pitch);
    }
    prepared = stream != nullptr;
}

void SonicAudioSource::releaseResources() {
    if (input != nullptr) input->releaseResources();
    ScopedLock sl(mLock);
    if (stream != nullptr) sonicDestroyStream(stream);
    // Cleared so that the destructor or a later prepareToPlay does not destroy the same stream
    // again.
    stream = nullptr;
    prepared = false;
}

void SonicAudioSource::setSpeed(float s) {
    ScopedLock sl(mLock);
    // prepared implies a stream that is not null, since prepareToPlay derives it from the pointer
    // and releaseResources clears both.
    if (prepared) {
        if (s != speed) {
            speed = s;
            sonicSetSpeed(stream, s);
        }
    } else {
        speed = s;
    }
}

void SonicAudioSource::setPitch(float p) {
    ScopedLock sl(mLock);
    if (prepared) {
        if (p != pitch) {
            pitch = p;
            sonicSetPitch(stream, p);
        }
    } else {
        pitch = p;
    }
}

float SonicAudioSource::getSpeed() const {
    ScopedLock sl(mLock);
    return speed;
}

float SonicAudioSource::getPitch() const {
    ScopedLock sl(mLock);
    return pitch;
}

void SonicAudioSource::flushBuffers() {
    ScopedLock sl(mLock);
    // sonic's flush turns the pending input into output at once; it does not discard output that
    // is waiting to be read.
    if (stream != nullptr) sonicFlushStream(stream);
}

// Takes no lock itself; getNextAudioBlock calls it with mLock held, which also protects scratch.
int SonicAudioSource::sonicWriteChannelsToStream(const float* left, const float* right, int n) {
    if (stream == nullptr) return 0;
    const int channels = sonicGetNumChannels(stream);
    if (right == nullptr) right = left;
    scratch.resize(size_t(std::max(1, n * channels)));
    if (channels == 1) {
        for (int i = 0; i < n; ++i) scratch[size_t(i)] = floatToShort(left[i]);
    } else {
        // Frame i takes places 2i and 2i + 1, so frame 3 lands at 6 and 7. The count passed to
        // sonic is in frames, not in shorts.
        for (int i = 0; i < n; ++i) {
            scratch[size_t(2 * i)] = floatToShort(left[i]);
            scratch[size_t(2 * i + 1)] = floatToShort(right[i]);
        }
    }
    return sonicWriteShortToStream(stream, scratch.data(), n);
}

int SonicAudioSource::sonicReadChannelsFromStream(float* left, float* right, int n) {
    if (stream == nullptr || n <= 0) return 0;
    const int channels = sonicGetNumChannels(stream);
    scratch.resize(size_t(n * channels));
    // The stream may hand over fewer than n frames, so the loops below convert k of them and leave
    // the rest of the output alone.
    const int k = sonicReadShortFromStream(stream, scratch.data(), n);
    if (channels == 1) {
        for (int i = 0; i < k; ++i) left[i] = shortToFloat(scratch[size_t(i)]);
        if (right != nullptr) std::copy(left, left + k, right);
    } else {
        for (int i = 0; i < k; ++i) {
            left[i] = shortToFloat(scratch[size_t(2 * i)]);
            if (right != nullptr) right[i] = shortToFloat(scratch[size_t(2 * i + 1)]);
        }
    }
    return k;
}

void SonicAudioSource::getNextAudioBlock(const AudioSourceChannelInfo& info) {
    const int n = info.numSamples;
    if (info.buffer == nullptr || n <= 0) return;
    ScopedLock sl(mLock);
    if (!prepared || stream == nullptr) {
        info.clearActiveBufferRegion();
        return;
    }
    // If the stream has two channels but the output has one, right stays null: the left channel
    // feeds both sides and one side is read back.
    const bool twoChannels = std::min(numChannels, info.buffer->getNumChannels()) >= 2;

    // The input needed depends on the speed: at speed 2, 1024 output frames use up about 2048
    // input frames, or two pulls. Surplus output stays in the stream for the next block.
    while (sonicSamplesAvailable(stream) < n) {
        AudioSourceChannelInfo pull(&buffer, 0, kInputBlock);
        if (input != nullptr)
            input->getNextAudioBlock(pull);
        else
            pull.clearActiveBufferRegion();
        const float* left = buffer.getReadPointer(0);
        const float* right = twoChannels ? buffer.getReadPointer(1) : nullptr;
        sonicWriteChannelsToStream(left, right, kInputBlock);
    }

    float* left = info.buffer->getWritePointer(0, info.startSample);
    float* right = twoChannels ? info.buffer->getWritePointer(1, info.startSample) : nullptr;
    const int got = sonicReadChannelsFromStream(left, right, n);
    if (got < n) {
        info.buffer->clear(0, info.startSample + got, n - got);
        if (right != nullptr) info.buffer->clear(1, info.startSample + got, n - got);
    }
}

}  // namespace Audio
}  // namespace Quorvane
