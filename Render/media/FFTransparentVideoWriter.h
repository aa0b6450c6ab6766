// Video with alpha from RGBA pixels: ProRes 4444 ("prores_ks") in MOV when the
// path's suffix is "mov" (any case), otherwise VP8 with alpha ("libvpx") in WebM.
#pragma once

#include <cstdint>
#include <string>

#include "media/FFRgbaConverter.h"
#include "media/MediaWriter.h"

struct AVFrame;
struct AVStream;
struct AVCodecContext;
struct AVFormatContext;

namespace Quorvane {
namespace Core {

enum TransparentContainer : int32_t {
    kTransparentMov = 0,   // ProRes 4444, yuva444p10le
    kTransparentWebm = 1,  // VP8 with alpha, yuva420p
};

class FFTransparentVideoWriter : public MediaWriter {
public:
    explicit FFTransparentVideoWriter(const char* path);
    ~FFTransparentVideoWriter() override;

    // The bit rate is width x height x fps: the factor is ignored.
    void setBitrateControl(float control) override {}
    bool addVideoInput(int width, int height, float fps, int* error) override;
    bool start() override;
    int close() override;
    const AVCodecContext* videoCodec() const override { return mVideoCodec; }
    int writeVideoFrameData(unsigned char* rgba, int frameIndex, int fps, int* gotPacket) override;
    int writeVideoFrameData(unsigned int texture, int frameIndex, int fps) override;

    int writeVideoFrame(AVFrame* frame, int* gotPacket);
    int flushVideoStream();
    int flush();

    TransparentContainer container() const { return mContainer; }

private:
    bool addMovVideoInput(int width, int height, float fps, int* error);
    bool addWebmVideoInput(int width, int height, float fps, int* error);
    // Creates the stream and opens `encoderName` with the given pixel format and options.
    bool addEncodedVideoInput(const char* encoderName, const char* missingText, int pixelFormat,
                              int width, int height, float fps, const char* const* options,
                              int* error);
    void initSwsScaleContexts();
    void freeSwsScaleContexts();

    FFRgbaConverter mConverter;
    std::string mPath;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mNumPacket = 0;
    bool mHasVideo = false;
    bool mHeaderWritten = false;
    bool mDrainStarted = false;
    AVStream* mVideoStream = nullptr;
    AVCodecContext* mVideoCodec = nullptr;
    AVFormatContext* mFormat = nullptr;
    TransparentContainer mContainer = kTransparentWebm;
};

}  // namespace Core
}  // namespace Quorvane
