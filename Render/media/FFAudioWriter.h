// Encodes planar audio frames to AAC and writes them into a file; the ".aac"
// suffix gives an ADTS stream.
#pragma once

#include <cstdint>
#include <string>

#include "media/WriteFailure.h"

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVStream;
struct AVCodecContext;
struct AVFormatContext;
struct AVCodecParameters;
struct AVFrame;

namespace Quorvane {
namespace Core {

class FFAudioWriter {
public:
    explicit FFAudioWriter(const char* path);
    ~FFAudioWriter();

    FFAudioWriter(const FFAudioWriter&) = delete;
    FFAudioWriter& operator=(const FFAudioWriter&) = delete;

    // "libfdk_aac" for signed 16-bit interleaved input, "aac" otherwise; the
    // encoder's own first sample format is used, not `format`.
    bool addAudioInput(long bitRate, int sampleRate, int channels, AVRational timeBase,
                       AVSampleFormat format);
    // A stream that carries already encoded audio.
    bool addAudioInput(AVCodecParameters* parameters);
    bool start();
    // Encodes one frame (null: drains one step). `pts` is preset on the packet;
    // a frame without its own pts is encoded at pts x its sample count.
    int writeAudioFrame(AVFrame* frame, long pts, int* gotPacket);
    // Drains the encoder into the file.
    int flushAudioStream();
    // 0 when the trailer was written, else 1.
    int close();

    // Samples the encoder puts before the first input sample (AAC's
    // priming); an ADTS file does not record them.
    int64_t encoderDelay() const;
    // Packets written so far (ADTS frames in an ".aac" file).
    int32_t packetCount() const { return mNumPacket; }
    // A write of the file failed (logged once, by name).
    bool writeFailed() const { return mWriteFailure.failed(); }
    // This writer's failures, to share their one ERROR with another writer's.
    WriteFailure& writeFailures() { return mWriteFailure; }

    // The encoder context (null when none), for inspection.
    const AVCodecContext* codecContext() const { return mAudioCodec; }

private:
    std::string mPath;
    int32_t mNumPacket = 0;
    bool mHasAudio = false;
    bool mHeaderWritten = false;
    bool mDrainStarted = false;
    AVStream* mAudioStream = nullptr;
    AVCodecContext* mAudioCodec = nullptr;
    AVFormatContext* mFormat = nullptr;
    WriteFailure mWriteFailure;
};

}  // namespace Core
}  // namespace Quorvane
