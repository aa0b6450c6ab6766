// Abstract video writer driven by the render and cut tasks: one encoder, one
// intermediate file. Writers of kind kMediaWriterNV take GL textures, the
// others RGBA pixels (4 bytes per pixel, first row on top).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "media/WriteFailure.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVStream;

namespace Quorvane {
namespace Core {

class FFRgbaConverter;

enum MediaWriterType : int32_t {
    kMediaWriterFF = 0,           // libx264 H.264 (FFMediaWriter)
    kMediaWriterNV = 1,           // hardware H.264 from GL textures (NVMediaWriter)
    kMediaWriterTransparent = 2,  // ProRes 4444 in MOV or VP8 with alpha in WebM
};

// Adding the video input failed (encoder missing, stream not created, encoder
// not opened, hardware encoder not created).
constexpr int kMediaWriterErrorAddVideo = 20020;
// Encoding a frame, or writing it, failed.
constexpr int kMediaWriterErrorEncode = 20021;
// Lowest video bit rate a writer asks of its encoder, bit/s.
constexpr int64_t kMinVideoBitRate = 1000;

class MediaWriter {
public:
    explicit MediaWriter(MediaWriterType type) : mType(type) {}
    virtual ~MediaWriter() = default;

    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    // Factor of the bit-rate formula width x height x fps x factor.
    virtual void setBitrateControl(float control) = 0;
    // Only the hardware writer uses it (raw stream output).
    virtual void setEnableMux(bool enable) {}
    // On success writes 0 to *error (when given); on failure 20020.
    virtual bool addVideoInput(int width, int height, float fps, int* error) = 0;
    virtual bool start() = 0;
    // 0 when the file was finished.
    virtual int close() = 0;
    virtual int writeVideoFrameData(unsigned char* rgba, int frameIndex, int fps, int* gotPacket) = 0;
    virtual int writeVideoFrameData(unsigned int texture, int frameIndex, int fps) = 0;

    // The video encoder's settings once addVideoInput succeeded, else null.
    virtual const AVCodecContext* videoCodec() const { return nullptr; }

    // Whether writeVideoPicture encodes `picture`, a decoded video picture
    // of the input size shown as it is, without converting it through RGBA
    // (and so as close to it as the encoder's format allows); false for
    // writers that take only RGBA or textures.
    virtual bool takesPicture(const AVFrame* picture) const { return false; }
    // Whether it takes pictures at all now: an 8-bit 4:2:0 picture of the
    // input size in BT.601 limited range is then taken.
    virtual bool takesPictures() const { return false; }
    // Encodes a picture takesPicture accepted as frame `frameIndex`, and
    // frees it; -1 when it cannot.
    virtual int writeVideoPicture(AVFrame* picture, int frameIndex);
    static void freePicture(AVFrame** picture);
    // Whether writeRepeatedFrame encodes the frame written last again
    // without converting its pixels again.
    virtual bool repeatsLastFrame() const { return false; }
    // Encodes the frame written last (as RGBA rows or a picture) again as
    // frame `frameIndex`: the same encoder input; -1 when there is none.
    virtual int writeRepeatedFrame(int frameIndex) { return -1; }

    // Video packets written into the file so far (0: not counted).
    virtual int64_t packetsWritten() const { return 0; }

    MediaWriterType type() const { return mType; }
    // The process ends soon after this writer: its destructor still closes
    // the file but leaves the encoder's memory and threads to the process's
    // end, which drops them at once instead of unmapping them one by one.
    void leaveEncoderToProcessEnd() { mLeaveEncoder = true; }
    // Every frame given as RGBA rows is opaque (the caller knows: its
    // composition is drawn over an opaque background), so a writer of a
    // format without alpha need not look for transparency to lay over black.
    void setFramesOpaque(bool opaque) { mFramesOpaque = opaque; }
    // A write of the file or the encoder failed (each logged once, by name):
    // the render stops.
    bool writeFailed() const { return mWriteFailure.failed() || mEncodeFailed.load(); }
    // The encoder (or the conversion before it) failed on a frame.
    bool encodeFailed() const { return mEncodeFailed.load(); }
    // This writer's failures, to share their one ERROR with another writer's.
    WriteFailure& writeFailures() { return mWriteFailure; }
    // Encoding a frame found no memory: the encoder's failure, its ERROR
    // written without taking any.
    void noteRefusedMemory();

protected:
    // Records the first failure of the encoder: one ERROR naming the writer,
    // its file and `cause` followed by `detail`. Takes no memory: it runs
    // where the encoder found none.
    void noteEncodeFailure(const char* writer, const std::string& path, const char* cause, const char* detail = "");
    // The encoder and file of a software writer, for encodeFrame and drainFrames.
    struct Encoding {
        AVCodecContext* codec;
        AVStream* stream;
        AVFormatContext* format;
        bool* drainStarted;
        int32_t* packetCount;
        const char* writer;
        const std::string& path;
    };
    // Encodes `frame` and writes its packets (FFEncodeUtil::encodeAndWrite);
    // a null frame is one the conversion could not make. A failure is noted
    // (a write of the file as such, else the encoder's); once the encoder has
    // failed nothing more is sent to it (kMediaWriterErrorEncode).
    int encodeFrame(const Encoding& encoding, const AVFrame* frame, int* gotPacket);
    // Drains the encoder at the end, noting a failure as encodeFrame does;
    // -1 without a drain when the encoder has failed.
    int drainFrames(const Encoding& encoding);
    // Frees the encoder, unless it is left to the process's end.
    void releaseEncoder(AVCodecContext** codec);
    // Whether `picture` is a decoded picture of width x height without
    // alpha whose colours are those of the RGBA conversion into BT.601
    // limited range (as an untagged picture is read), so that an encoder of
    // YUV 4:2:0 in that range may take it without going through RGBA.
    static bool encodableAsDecoded(const AVFrame* picture, int width, int height);
    // A picture encodableAsDecoded accepted as the YUV 4:2:0 frame `pts` for
    // the encoder: YUV 4:2:0 its own planes (what the decoder attached left
    // out), another layout converted once by `converter` (set up for it as
    // needed); null when it cannot be converted. A converted picture is
    // freed at once (`picture` null then); the caller frees it otherwise.
    static AVFrame* encoderFrame(AVFrame*& picture, int64_t pts, FFRgbaConverter& converter, int width,
                                 int height, const char* writerName);

    MediaWriterType mType;
    WriteFailure mWriteFailure;
    std::atomic<bool> mEncodeFailed{false};
    bool mLeaveEncoder = false;
    bool mFramesOpaque = false;
};

}  // namespace Core
}  // namespace Quorvane
