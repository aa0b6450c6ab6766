#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "MediaCheck.h"
#include "media/FFAudioReader.h"
#include "media/FFAudioWriter.h"

using namespace Quorvane::Core;
using qvtest::TempFolder;

namespace {

// Writes `blocks` blocks of 1024 stereo planar-float samples as the render
// task's audio thread does: one frame reused, planes pointing at the block,
// the block index as pts.
void writeSine(FFAudioWriter& writer, int blocks) {
    std::vector<float> left(1024), right(1024);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = 1024;
    frame->sample_rate = 44100;
    av_channel_layout_default(&frame->ch_layout, 2);
    frame->data[0] = reinterpret_cast<uint8_t*>(left.data());
    frame->data[1] = reinterpret_cast<uint8_t*>(right.data());
    frame->extended_data = frame->data;
    frame->linesize[0] = 1024 * sizeof(float);
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 1024; ++i) {
            double t = (b * 1024.0 + i) / 44100.0;
            left[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * t));
            right[i] = left[i];
        }
        int got = 0;
        EXPECT_GE(writer.writeAudioFrame(frame, b, &got), 0);
        EXPECT_EQ(frame->pts, AV_NOPTS_VALUE);  // the caller's frame is left as it was
    }
    av_frame_free(&frame);
}

TEST(FFAudioWriter, AacFileOf431Blocks) {
    TempFolder dir;
    const std::string path = dir.file("out.mp4.aac");
    FFAudioWriter writer(path.c_str());
    ASSERT_TRUE(writer.addAudioInput(128000, 44100, 2, AVRational{1, 44100}, AV_SAMPLE_FMT_FLTP));
    ASSERT_NE(writer.codecContext(), nullptr);
    EXPECT_EQ(writer.codecContext()->frame_size, 1024);
    ASSERT_TRUE(writer.start());
    writeSine(writer, 431);
    ASSERT_EQ(writer.close(), 0);

    auto a = qvtest::probeStream(path, "a:0", "stream=codec_name,sample_rate,channels,nb_read_packets");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["sample_rate"], "44100");
    EXPECT_EQ(a["channels"], "2");

    // 431 blocks plus the encoder's 1024-sample priming: 432 ADTS frames, all
    // drained at close; ADTS length 432 x 23220 / 1000 ms.
    std::string bytes = qvtest::readWholeFile(path);
    int frames = qvtest::adtsFrameCount(bytes);
    EXPECT_EQ(frames, 432);
    FFAudioReader reader(path.c_str());
    ASSERT_TRUE(reader.hasAudio());
    EXPECT_EQ(reader.getAACDurationMs(), int64_t(frames) * ((1024000000 + 44100 - 1) / 44100) / 1000);
    EXPECT_EQ(reader.getAACDurationMs(), 10031);

    // The sine survives: RMS of 0.5 / sqrt(2) in the middle of the file.
    std::vector<float> samples = qvtest::decodeAudio(path, 44100);
    ASSERT_GT(samples.size(), 44100u * 9);
    double sum = 0;
    for (size_t i = 44100 * 2; i < 44100 * 8; ++i) sum += double(samples[i]) * samples[i];
    EXPECT_NEAR(std::sqrt(sum / (44100 * 6)), 0.5 / std::sqrt(2.0), 0.02);
}

TEST(FFAudioWriter, EncoderChoiceAndItsSampleFormat) {
    TempFolder dir;
    {
        // Signed 16-bit input asks for libfdk_aac, which this FFmpeg lacks.
        FFAudioWriter writer(dir.file("s16.aac").c_str());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(writer.addAudioInput(128000, 44100, 2, AVRational{1, 44100}, AV_SAMPLE_FMT_S16));
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(": Could not find encoder: libfdk_aac "), std::string::npos) << log;
        EXPECT_EQ(writer.codecContext(), nullptr);
        int got = 5;
        EXPECT_EQ(writer.writeAudioFrame(nullptr, 0, &got), -1);
        EXPECT_EQ(got, 0);
    }
    {
        // Any other format takes "aac", whose own sample format is planar float.
        FFAudioWriter writer(dir.file("s32.aac").c_str());
        ASSERT_TRUE(writer.addAudioInput(96000, 48000, 1, AVRational{1, 48000}, AV_SAMPLE_FMT_S32));
        ASSERT_NE(writer.codecContext(), nullptr);
        EXPECT_EQ(writer.codecContext()->sample_fmt, AV_SAMPLE_FMT_FLTP);
        EXPECT_EQ(writer.codecContext()->ch_layout.nb_channels, 1);
        EXPECT_EQ(writer.codecContext()->sample_rate, 48000);
        EXPECT_EQ(writer.codecContext()->bit_rate, 96000);
    }
}

TEST(FFAudioWriter, NoEncodingWithoutTheEncodingInput) {
    TempFolder dir;
    {
        FFAudioWriter writer(dir.file("none.aac").c_str());
        int got = 3;
        EXPECT_EQ(writer.writeAudioFrame(nullptr, 0, &got), -1);
        EXPECT_EQ(got, 0);
        EXPECT_NE(writer.close(), 0);
    }
    EXPECT_FALSE(qvtest::fileExists(dir.file("none.aac")));
    {
        // The packet-copy form carries encoded audio: frames are refused.
        AVCodecParameters* params = avcodec_parameters_alloc();
        params->codec_type = AVMEDIA_TYPE_AUDIO;
        params->codec_id = AV_CODEC_ID_AAC;
        params->sample_rate = 44100;
        av_channel_layout_default(&params->ch_layout, 2);
        FFAudioWriter writer(dir.file("copy.aac").c_str());
        EXPECT_TRUE(writer.addAudioInput(params));
        avcodec_parameters_free(&params);
        EXPECT_EQ(writer.codecContext(), nullptr);
        int got = 0;
        EXPECT_EQ(writer.writeAudioFrame(nullptr, 0, &got), -1);
    }
}

}  // namespace
