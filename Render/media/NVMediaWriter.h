// Hardware H.264 writer: encodes the rendered GL texture through NvPipe and,
// with raw output on (setEnableMux(true)), appends each access unit to an
// Annex-B elementary stream file that the final mux copies into MP4.
// The container path (raw output off) is not supported: frames then report -1
// and close() fails without touching the muxer.
// With the software stand-in of NvPipe, which reads every texture back, the
// writer reads the texture itself and converts and encodes it on a thread of
// its own while the next frame is drawn; the stream is the same.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "media/FFRgbaConverter.h"
#include "media/MediaWriter.h"
#include "media/OverBlack.h"

struct AVStream;
struct AVCodecContext;
struct AVFormatContext;

namespace Quorvane {
namespace Core {

class VideoEncodeThread;

class NVMediaWriter : public MediaWriter {
public:
    explicit NVMediaWriter(const char* path);
    ~NVMediaWriter() override;

    void setBitrateControl(float control) override;
    void setEnableMux(bool enable) override;
    // Succeeds once per writer; a second call changes nothing and gives 20020.
    bool addVideoInput(int width, int height, float fps, int* error) override;
    bool start() override;
    // 0 when the raw stream was closed intact; 20021 when a write failed.
    int close() override;
    const AVCodecContext* videoCodec() const override { return mVideoCodec; }
    // Pixels are not accepted: -1.
    int writeVideoFrameData(unsigned char* rgba, int frameIndex, int fps, int* gotPacket) override;
    // 0 appended (or, encoding beside the drawing, read and queued), 20021
    // encoding or writing failed, -1 raw output off.
    int writeVideoFrameData(unsigned int texture, int frameIndex, int fps) override;

    // Encodes one frame of RGBA rows read back by the caller (the input size,
    // width x 4 bytes a row, rows as glReadPixels gives them) and appends it:
    // the same access unit as the texture of those pixels gives. 0, 20021
    // encoding or writing failed, -1 raw output off.
    int writeVideoFrameRows(const unsigned char* rgba);
    // With the software stand-in, as the libx264 writer: a decoded picture
    // of the encoded size without alpha, BT.601 limited range, is encoded as
    // it is (YUV 4:2:0) or converted once. 0 appended, 20021 encoding or
    // writing failed, -1 not taken.
    bool takesPicture(const AVFrame* picture) const override;
    bool takesPictures() const override;
    int writeVideoPicture(AVFrame* picture, int frameIndex) override;
    // With the software stand-in, the picture encoded last again.
    bool repeatsLastFrame() const override;
    int writeRepeatedFrame(int frameIndex) override;
    int64_t packetsWritten() const override { return mNumPacket; }

    // (uint64)((float)(width x height) x fps x control), at least kMinVideoBitRate.
    static uint64_t videoBitRate(int width, int height, float fps, float control);
    // The encoder reads every texture back to host memory (the software
    // stand-in): rows a caller read back cost it nothing more, and a frame
    // need not be drawn to be encoded.
    static bool encodesHostRows();

private:
    // Appends one access unit to the raw file; false (logged) when that failed.
    bool appendAccessUnit(uint64_t size);
    // Encodes rows `pitch` bytes apart and appends them; false (logged) on failure.
    bool encodeRows(const unsigned char* rows, uint64_t pitch);
    // Notes the encoder's failure with its message; kMediaWriterErrorEncode.
    int encoderFailed();

    void* mEncoder = nullptr;  // NvPipe handle
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    // The encoded size: the input size rounded down to even.
    int32_t mEncodeWidth = 0;
    int32_t mEncodeHeight = 0;
    float mFps = 0.0f;
    std::string mPath;
    std::vector<uint8_t> mEncodeBuffer;
    OverBlack mOverBlack;                // frames laid over black
    std::vector<uint8_t> mFallbackRows;  // a texture read back without the thread
    std::vector<uint8_t> mPackedRows;    // rows read back without an odd last column
    FFRgbaConverter mPictureConverter;   // decoded pictures of another layout
    bool mHasVideo = false;
    AVStream* mVideoStream = nullptr;
    AVCodecContext* mVideoCodec = nullptr;
    AVFormatContext* mFormat = nullptr;
    int32_t mNumPacket = 0;
    std::ofstream mRawFile;
    bool mRawOutput = false;
    std::atomic<bool> mWriteFailed{false};
    std::unique_ptr<VideoEncodeThread> mEncodeThread;  // encoding beside the drawing
    float mBitrateControl = 0.25f;
};

}  // namespace Core
}  // namespace Quorvane
