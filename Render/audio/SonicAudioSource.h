// Changes a stream's speed and pitch independently with the sonic
// time-stretching library, which works on interleaved 16-bit samples.
#pragma once

#include <vector>

#include "audio/AudioBuffer.h"
#include "audio/AudioSource.h"
#include "audio/CriticalSection.h"

struct sonicStreamStruct;

namespace Quorvane {
namespace Audio {

class SonicAudioSource : public AudioSource {
public:
    SonicAudioSource(AudioSource* input, bool ownsInput, int numChannels);
    ~SonicAudioSource() override;

    SonicAudioSource(const SonicAudioSource&) = delete;
    SonicAudioSource& operator=(const SonicAudioSource&) = delete;

    void prepareToPlay(int blockSize, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const AudioSourceChannelInfo& info) override;

    // Applied at once when prepared, otherwise when the stream is created.
    void setSpeed(float speed);
    void setPitch(float pitch);
    float getSpeed() const;
    float getPitch() const;
    void flushBuffers();

    // -1.0 -> -32768, 0 -> 0, 0.5 -> 16384, 1.0 and above -> 32767.
    static short floatToShort(float v);
    static float shortToFloat(short s) { return float(s) / 32767.0f; }

    // Appends n frames of left/right (right may be null: left on both) as
    // interleaved 16-bit pairs; 0 when the stream refuses them.
    int sonicWriteChannelsToStream(const float* left, const float* right, int n);
    // Takes up to n frames from the front of the stream's output.
    int sonicReadChannelsFromStream(float* left, float* right, int n);

private:
    const bool ownsInput;
    AudioSource* input;
    const int numChannels;
    float speed = 1.0f;
    float pitch = 1.0f;
    AudioBuffer<float> buffer;
    CriticalSection mLock;
    bool prepared = false;
    sonicStreamStruct* stream = nullptr;
    std::vector<short> scratch;
};

}  // namespace Audio
}  // namespace Quorvane
