// Pull interfaces of the audio graph: a stage fills a region of the caller's
// buffer, usually after asking its own input for a block.
#pragma once

#include <cstdint>

#include "audio/AudioBuffer.h"

namespace Quorvane {
namespace Audio {

struct AudioSourceChannelInfo {
    AudioBuffer<float>* buffer = nullptr;
    int startSample = 0;
    int numSamples = 0;

    AudioSourceChannelInfo() = default;
    AudioSourceChannelInfo(AudioBuffer<float>* b, int start, int n) : buffer(b), startSample(start), numSamples(n) {}

    // Zeroes the requested region of every channel (the whole buffer becomes
    // marked all zero when the region covers it).
    void clearActiveBufferRegion() const {
        if (buffer != nullptr) buffer->clearRegion(startSample, numSamples);
    }
};

class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual void prepareToPlay(int blockSize, double sampleRate) = 0;
    virtual void releaseResources() = 0;
    virtual void getNextAudioBlock(const AudioSourceChannelInfo& info) = 0;
};

}  // namespace Audio
}  // namespace Quorvane
