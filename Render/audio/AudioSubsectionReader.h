// Presents a window of another reader as a reader of its own.
#pragma once

#include <cstdint>

#include "audio/AudioReader.h"

namespace Quorvane {
namespace Audio {

class AudioSubsectionReader : public AudioReader {
public:
    AudioSubsectionReader(AudioReader* source, int64_t start, int64_t length, bool ownsSource);
    ~AudioSubsectionReader() override;

    AudioSubsectionReader(const AudioSubsectionReader&) = delete;
    AudioSubsectionReader& operator=(const AudioSubsectionReader&) = delete;

    // The length is limited to what the source has after start.
    void setStartSampleAndLength(int64_t start, int64_t length);

    bool readSamples(int** destChannels, int destChannelCount, int destOffset, int64_t fileStart,
                     int numSamples) override;

    AudioReader* getSource() const { return source; }
    int64_t getSectionStart() const { return sectionStart; }
    int64_t getSectionLength() const { return sectionLength; }

private:
    AudioReader* source;
    int64_t sectionStart = 0;
    int64_t sectionLength = 0;
    bool ownsSource;
};

}  // namespace Audio
}  // namespace Quorvane
