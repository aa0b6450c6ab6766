// One-shot probe of an audio file: length and format of its audio stream.
#pragma once

#include <cstdint>
#include <string>

namespace Quorvane {
namespace Core {

class AudioSourceMetadata {
public:
    explicit AudioSourceMetadata(const char* path);

    int64_t duration() const { return mDuration; }
    float durationInSeconds() const { return mDuration / 1000.0f; }
    bool hasAudio() const { return mHasAudio; }

private:
    int32_t mSampleRate = 0;
    int32_t mSampleSize = 0;
    int64_t mFrameSize = 0;
    int32_t mChannelCount = 0;
    int32_t mBitRate = 0;
    int64_t mDuration = 0;  // milliseconds
    std::string mPath;
    bool mHasAudio = false;
};

}  // namespace Core
}  // namespace Quorvane
