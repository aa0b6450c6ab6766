// Sums any number of sources into one block (no scaling, no limiting).
#pragma once

#include <string>
#include <vector>

#include "audio/AudioBuffer.h"
#include "audio/AudioSource.h"
#include "audio/CriticalSection.h"

namespace Quorvane {
namespace Audio {

class MixerAudioSource : public AudioSource {
public:
    MixerAudioSource() = default;
    ~MixerAudioSource() override;

    MixerAudioSource(const MixerAudioSource&) = delete;
    MixerAudioSource& operator=(const MixerAudioSource&) = delete;

    // The mixer owns every input, whatever the flag says.
    void addInputSource(AudioSource* input, bool deleteWhenRemoved = true);
    void removeInputSource(AudioSource* input);
    void removeAllInputs();
    bool containsTrack(const std::string& id) const;
    int getNumInputs() const;

    void prepareToPlay(int blockSize, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const AudioSourceChannelInfo& info) override;

private:
    std::vector<AudioSource*> inputs;
    std::vector<std::string> trackIds;
    CriticalSection mLock;
    AudioBuffer<float> tempBuffer;
    double sampleRate = 0.0;
    int blockSize = 0;
};

}  // namespace Audio
}  // namespace Quorvane
