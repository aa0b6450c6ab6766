/*
 * Places an audio stream's codec frames in time: a frame number becomes samples, samples become
 * stream time-base units, and those become seconds.
 */
#include "media/FFTimeUtils.h"

namespace Quorvane {
namespace Core {

namespace {

// Samples rescaled from the decoder's time base (1 / sample rate) to the stream's.
int64_t samplesToStreamTime(const AVStream* stream, int64_t samples) {
    const int rate = stream->codecpar->sample_rate;
    // An unusable rate or time base gives 0 instead of reaching the rescaling.
    if (rate <= 0 || stream->time_base.num <= 0 || stream->time_base.den <= 0) return 0;
    // At 48000 Hz with a time base of 1/1000, 1024 samples are 21.33 units, returned as 21.
    return av_rescale_q_rnd(samples, AVRational{1, rate}, stream->time_base,
                            (AVRounding)(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

}  // namespace

int64_t FFTimeUtils::getAudioFrameDuration(const AVStream* stream) {
    return samplesToStreamTime(stream, stream->codecpar->frame_size);
}

double FFTimeUtils::getAudioFrameDurationInSeconds(const AVStream* stream) {
    return convertFFTimeToSeconds(getAudioFrameDuration(stream), stream->time_base);
}

int64_t FFTimeUtils::getAudioPtsForAudioFrame(const AVStream* stream, int64_t frame) {
    // Multiplying before rescaling rounds only once: with 1024 samples a frame at that rate, frame
    // 3 starts at 3072 samples, 64 units, not 3 x 21 = 63.
    return samplesToStreamTime(stream, frame * stream->codecpar->frame_size);
}

double FFTimeUtils::getAudioPtsInSecondsForAudioFrame(const AVStream* stream, int64_t frame) {
    return convertFFTimeToSeconds(getAudioPtsForAudioFrame(stream, frame), stream->time_base);
}

double FFTimeUtils::convertFFTimeToSeconds(int64_t timestamp, AVRational timeBase) {
    if (timeBase.den == 0) return 0.0;
    return (double)timeBase.num / timeBase.den * timestamp;
}

}  // namespace Core
}  // namespace Quorvane
