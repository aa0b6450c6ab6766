// Converts a stream between rates by linear interpolation with a
// second-order low-pass filter (on the input when down-sampling, on the
// output when up-sampling).
#pragma once

#include <vector>

#include "audio/AudioBuffer.h"
#include "audio/AudioSource.h"
#include "audio/CriticalSection.h"
#include "audio/SpinLock.h"

namespace Quorvane {
namespace Audio {

class ResamplingAudioSource : public AudioSource {
public:
    ResamplingAudioSource(AudioSource* input, bool ownsInput, int numChannels);
    ~ResamplingAudioSource() override;

    ResamplingAudioSource(const ResamplingAudioSource&) = delete;
    ResamplingAudioSource& operator=(const ResamplingAudioSource&) = delete;

    // Input samples per output sample; ignored unless within the ratio of
    // two usable rates (SampleRates.h).
    void setResamplingRatio(double ratio);
    double getResamplingRatio() const;

    void prepareToPlay(int blockSize, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const AudioSourceChannelInfo& info) override;

    void flushBuffers();

    struct FilterState {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };

    // Stores a0 and the other five divided by a0.
    void setFilterCoefficients(double b0, double b1, double b2, double a0, double a1, double a2);
    void resetFilters();
    const double* getCoefficients() const { return coefficients; }

private:
    void createLowPass(double ratio);
    void applyFilter(float* samples, int n, FilterState& state);

    const bool ownsInput;
    AudioSource* input;
    double ratio = 1.0;
    double lastRatio = 1.0;
    AudioBuffer<float> buffer;
    int readIndex = 0;
    int available = 0;
    double fraction = 0.0;
    double coefficients[6] = {0, 0, 0, 1, 0, 0};
    SpinLock ratioLock;
    CriticalSection mLock;
    const int numChannels;
    std::vector<float*> destPointers;
    std::vector<const float*> sourcePointers;
    std::vector<FilterState> filterStates;
};

}  // namespace Audio
}  // namespace Quorvane
