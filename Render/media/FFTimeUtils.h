// Time conversions on an FFmpeg audio stream, rounding to the nearest value
// and passing the minimum and maximum timestamps through.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Quorvane {
namespace Core {

class FFTimeUtils {
public:
    // Samples per codec frame, in stream time-base units.
    static int64_t getAudioFrameDuration(const AVStream* stream);
    static double getAudioFrameDurationInSeconds(const AVStream* stream);
    // Start of codec frame n, in stream time-base units.
    static int64_t getAudioPtsForAudioFrame(const AVStream* stream, int64_t frame);
    static double getAudioPtsInSecondsForAudioFrame(const AVStream* stream, int64_t frame);
    static double convertFFTimeToSeconds(int64_t timestamp, AVRational timeBase);
};

}  // namespace Core
}  // namespace Quorvane
