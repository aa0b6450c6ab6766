/*
 * Shifts each request by sectionStart, passes it to the source reader, and gives silence beyond
 * the section's end.
 */
#include "audio/AudioSubsectionReader.h"

#include <algorithm>
#include <cstring>

namespace Quorvane {
namespace Audio {

AudioSubsectionReader::AudioSubsectionReader(AudioReader* src, int64_t start, int64_t length, bool owns)
    : source(src), ownsSource(owns) {
    // The format is copied once, here. Without a source it keeps the base defaults and readSamples
    // fails.
    if (source != nullptr) {
        sampleRate = source->sampleRate;
        bitsPerSample = source->bitsPerSample;
        numChannels = source->numChannels;
        floatSamples = source->floatSamples;
    }
    setStartSampleAndLength(start, length);
}

AudioSubsectionReader::~AudioSubsectionReader() {
    if (ownsSource) delete source;
}

void AudioSubsectionReader::setStartSampleAndLength(int64_t start, int64_t length) {
    sectionStart = start;
    // With a source of 1000 samples, a start of 900 and a length of 300 give a section of 100; a
    // start past the end gives 0.
    const int64_t available = source != nullptr ? std::max<int64_t>(0, source->lengthInSamples - start) : 0;
    sectionLength = std::min(length, available);
    lengthInSamples = sectionLength;
}

bool AudioSubsectionReader::readSamples(int** destChannels, int destChannelCount, int destOffset,
                                        int64_t fileStart, int numSamples) {
    if (source == nullptr) return false;
    const int64_t remaining = sectionLength - fileStart;
    // Past the section's end the file goes on, but the section does not.
    if (remaining <= 0) {
        for (int c = 0; c < destChannelCount; ++c)
            if (destChannels[c] != nullptr)
                std::memset(destChannels[c] + destOffset, 0, sizeof(int) * size_t(numSamples));
        return true;
    }
    // In a section of 100, a read of 64 from 60 zeroes all 64 slots, then fetches only 40, so the
    // last 24 stay silent.
    if (remaining < numSamples) {
        for (int c = 0; c < destChannelCount; ++c)
            if (destChannels[c] != nullptr)
                std::memset(destChannels[c] + destOffset, 0, sizeof(int) * size_t(numSamples));
        numSamples = int(remaining);
    }
    // Goes straight to the source's readSamples, without the channel and negative-start handling
    // of read, so the arguments must already be within range, as read makes them.
    return source->readSamples(destChannels, destChannelCount, destOffset, fileStart + sectionStart, numSamples);
}

}  // namespace Audio
}  // namespace Quorvane
