/*
 * Builds bare audio streams in memory and checks frame durations and start times, in stream units
 * and in seconds, against values worked out by hand.
 */
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/FFTimeUtils.h"

using namespace Quorvane::Core;

namespace {

TEST(FFTimeUtils, AudioFrameTimesInStreamUnits) {
    struct Case {
        int sampleRate;
        int frameSize;
        AVRational timeBase;
        // Rounded once from the exact time, not three times the rounded duration: in milliseconds
        // frame 3 starts at 70, while 3 * 23 would give 69.
        int64_t frame3Pts;
        int64_t duration;
    } cases[] = {
        {44100, 1024, {1, 44100}, 3072, 1024},
        {44100, 1024, {1, 1000}, 70, 23},  // 69.66 and 23.22 ms round to nearest
        {48000, 1152, {1, 90000}, 6480, 2160},
    };
    for (const Case& c : cases) {
        AVFormatContext* format = avformat_alloc_context();
        AVStream* stream = avformat_new_stream(format, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        stream->codecpar->sample_rate = c.sampleRate;
        stream->codecpar->frame_size = c.frameSize;
        stream->time_base = c.timeBase;
        EXPECT_EQ(FFTimeUtils::getAudioFrameDuration(stream), c.duration);
        EXPECT_EQ(FFTimeUtils::getAudioPtsForAudioFrame(stream, 3), c.frame3Pts);
        // The seconds come from the rounded units: 23 units of 1/1000 give 0.023, not 0.02322.
        EXPECT_DOUBLE_EQ(FFTimeUtils::getAudioFrameDurationInSeconds(stream),
                         (double)c.duration * c.timeBase.num / c.timeBase.den);
        EXPECT_DOUBLE_EQ(FFTimeUtils::getAudioPtsInSecondsForAudioFrame(stream, 3),
                         (double)c.frame3Pts * c.timeBase.num / c.timeBase.den);
        // Frees the stream along with its context.
        avformat_free_context(format);
    }
    EXPECT_DOUBLE_EQ(FFTimeUtils::convertFFTimeToSeconds(512, AVRational{1, 12800}), 0.04);
}

}  // namespace
