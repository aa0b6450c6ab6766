// H.264 (libx264, preset "ultrafast") from RGBA pixels into the container the
// path's suffix names; the tasks give it the output name followed by ".mp4".
#pragma once

#include <cstdint>
#include <string>

#include "media/FFRgbaConverter.h"
#include "media/MediaWriter.h"
#include "media/OverBlack.h"

struct AVFrame;
struct AVStream;
struct AVCodecContext;
struct AVFormatContext;

namespace Quorvane {
namespace Core {

class FFMediaWriter : public MediaWriter {
public:
    explicit FFMediaWriter(const char* path);
    ~FFMediaWriter() override;

    void setBitrateControl(float control) override;
    bool addVideoInput(int width, int height, float fps, int* error) override;
    bool start() override;
    int close() override;
    const AVCodecContext* videoCodec() const override { return mVideoCodec; }
    // `fps` is not used: the presentation time is `frameIndex` at 1/fps.
    int writeVideoFrameData(unsigned char* rgba, int frameIndex, int fps, int* gotPacket) override;
    // Textures are not accepted: -1.
    int writeVideoFrameData(unsigned int texture, int frameIndex, int fps) override;
    // A picture of the encoded size without alpha whose colours are those
    // of the RGBA conversion (BT.601, limited range, as an untagged picture
    // is read): YUV 4:2:0 goes to the encoder as it is, other layouts in one
    // conversion.
    bool takesPicture(const AVFrame* picture) const override;
    bool takesPictures() const override;
    int writeVideoPicture(AVFrame* picture, int frameIndex) override;
    bool repeatsLastFrame() const override { return true; }
    int writeRepeatedFrame(int frameIndex) override;
    int64_t packetsWritten() const override { return mNumPacket; }

    // Encodes one converted frame (null: drains); -1 without a video encoder.
    int writeVideoFrame(AVFrame* frame, int* gotPacket);
    // Drains the encoder: 0, or the first error.
    int flushVideoStream();
    int flush();

    // (int64)((float)(width x height) x fps x control), the pixel count
    // multiplied as 32-bit integers; at least kMinVideoBitRate.
    static int64_t videoBitRate(int width, int height, float fps, float control);

private:
    void initSwsScaleContexts();
    void freeSwsScaleContexts();

    FFRgbaConverter mConverter;
    FFRgbaConverter mPictureConverter;  // decoded pictures of another layout
    OverBlack mOverBlack;
    AVFrame* mLastFrame = nullptr;  // a reference to the frame encoded last
    std::string mPath;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    // The encoded size: the input size rounded down to even.
    int32_t mEncodeWidth = 0;
    int32_t mEncodeHeight = 0;
    int32_t mNumPacket = 0;
    bool mHasVideo = false;
    bool mHeaderWritten = false;
    bool mDrainStarted = false;
    AVStream* mVideoStream = nullptr;
    AVCodecContext* mVideoCodec = nullptr;
    AVFormatContext* mFormat = nullptr;
    float mBitrateControl = 0.25f;
};

}  // namespace Core
}  // namespace Quorvane
