// Opens an audio (or audio-bearing) file with FFmpeg, describes its
// first-choice audio stream, measures its length and decodes it packet by
// packet within an optional clip window. Decoding problems are printed to
// standard error.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace Quorvane {
namespace Core {

// The decoder's current frame and the reusable packet and frame.
struct AudioDecodeResult {
    bool hasFrame = false;
    double frameTime = 0.0;  // seconds
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

class FFAudioReader {
public:
    explicit FFAudioReader(const char* path);
    virtual ~FFAudioReader();

    FFAudioReader(const FFAudioReader&) = delete;
    FFAudioReader& operator=(const FFAudioReader&) = delete;

    bool hasAudio() const { return mStream != nullptr; }
    int64_t getDurationMilliSeconds() const { return mDuration; }
    float getDurationSeconds() const { return mDuration / 1000.0f; }
    int getBitRate() const { return mBitRate; }
    int getSampleRate() const { return mSampleRate; }
    int getSampleSize() const { return mSampleSize; }
    int getChannelCount() const { return mChannelCount; }
    uint64_t getChannelLayout() const { return mChannelLayout; }
    // The codec's fixed frame size; 0 for decoders without one (PCM).
    int64_t getFrameSize() const { return mFrameSize; }
    // Samples of one frame: the fixed size, else those of the last decoded
    // frame (1024 before the first).
    int64_t samplesPerFrame() const { return mFrameSize > 0 ? mFrameSize : mLastFrameSamples; }
    AVRational getTimeBase() const { return mTimeBase; }
    int getSampleFormat() const { return mSampleFormat; }
    std::string getFilePath() const { return mPath; }
    // The decoder's codec id, or AV_CODEC_ID_FIRST_UNKNOWN without a decoder.
    AVCodecID getCodecID() const;
    AudioDecodeResult* getDecodeResult() { return mDecodeResult; }

    // One more decoded frame is in the decode result.
    bool readNextAudioFrame();
    // Decoding goes on from exactly `ms`: it starts a little earlier, so the
    // first frame is whole, and the samples before `ms` are left out.
    bool seekAudioFrame(long ms);
    // Only 0 or a negative start is kept: -2000 starts 2 s into the file.
    void setClipStart(long ms);
    // Milliseconds after the clip start, limited to the file length; 0 = no end.
    void setClipEnd(long ms);

    // Length of a raw ADTS stream from its frame count; 0 when a header is broken.
    int64_t getAACDurationMs();
    // Length of the ADTS frame at `offset`, 0 when there is none there.
    static int getAdtsFrameLength(AVFormatContext* format, int64_t offset, int* headerSize);

private:
    static int openCodecContext(int* streamIndex, AVCodecContext** context,
                                AVFormatContext* format, enum AVMediaType type);
    bool readNextAudioPacket();
    // Milliseconds from the stream's first sample to the container's end (never negative).
    int64_t containerDuration() const;
    // The stream's first time, in its time base: its times are counted from there.
    int64_t origin() const;
    void rewind();
    // Leaves out the frame's samples before the seek target; false when the
    // whole frame lies before it.
    bool trimToSeekTarget(AVFrame* frame);

    int32_t mSampleRate = 0;
    int32_t mSampleSize = 0;
    int64_t mFrameSize = 0;
    int64_t mLastFrameSamples = 1024;
    uint64_t mChannelLayout = 0;
    int32_t mChannelCount = 0;
    int32_t mBitRate = 0;
    int64_t mDuration = 0;
    AVRational mTimeBase{0, 1};
    int32_t mSampleFormat = -1;
    int32_t mStreamIndex = -1;
    float mClipStart = 0.0f;
    float mClipEnd = 0.0f;
    // Sample (at the stream's rate) that decoding after a seek starts at, or
    // -1 once it is reached.
    int64_t mSeekTarget = -1;
    AVStream* mStream = nullptr;
    AVCodecContext* mCodecContext = nullptr;
    AVCodecParameters* mCodecParameters = nullptr;
    AVFormatContext* mFormatContext = nullptr;
    std::string mPath;
    AudioDecodeResult* mDecodeResult = nullptr;
};

}  // namespace Core
}  // namespace Quorvane
