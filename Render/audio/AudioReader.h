// Abstract reader of an audio stream. readSamples delivers either 32-bit
// floats (as bit patterns in the int arrays) or 32-bit integers scaled to the
// full int range.
#pragma once

#include <cstdint>

#include "common/QVCommon.h"
#include "audio/AudioBuffer.h"
#include "audio/Range.h"

namespace Quorvane {
namespace Audio {

class VE_EXPORT AudioReader {
public:
    virtual ~AudioReader() {}

    // Min/max of each channel over a range of the stream.
    virtual void readMaxLevels(int64_t startSample, int64_t numSamples, Range<float>* results,
                               int numChannelsToRead);

    // Fills samples destOffset .. destOffset + numSamples - 1 of each non-null
    // destination channel; false on a read error.
    virtual bool readSamples(int** destChannels, int destChannelCount, int destOffset, int64_t fileStart,
                             int numSamples) = 0;

    // Negative starts give silence for the part before 0; destination channels
    // beyond the stream's get copies of the last read channel or zeros.
    bool read(int** destChannels, int destChannelCount, int64_t sourceStart, int numSamplesToRead,
              bool copyToExtraChannels);
    bool read(float* const* destChannels, int destChannelCount, int64_t sourceStart, int numSamples);
    // Reads into a buffer region; a mono stream plays on both channels of a
    // stereo buffer.
    void read(AudioBuffer<float>* buffer, int destStart, int numSamples, int64_t readerStart, bool useLeft,
              bool useRight);

    double sampleRate = 0.0;
    int bitsPerSample = 0;
    int64_t lengthInSamples = 0;
    int numChannels = 0;
    bool floatSamples = false;
};

}  // namespace Audio
}  // namespace Quorvane
