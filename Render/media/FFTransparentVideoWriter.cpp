/*
 * Encodes RGBA pictures with alpha into a MOV or WebM file, the path's suffix deciding container,
 * encoder and pixel format together. The calls have to come in order: adding the video input opens
 * the encoder, start() writes the header and then sets up the pixel conversion, frames are
 * converted and encoded, and close() drains the encoder and finishes the output. The write and
 * flush calls answer -1 until both the encoder and the header exist. Encoding and draining are
 * handed the same packet count and drain flag.
 */
#include "media/FFTransparentVideoWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "foundation/FileManager.h"
#include "foundation/StringUtil.h"
#include "log/corelog.h"
#include "media/FFEncodeUtil.h"

namespace Quorvane {
namespace Core {

namespace {

// Must name the same formats that the two add methods open their encoders with, since converted
// frames go straight to them.
AVPixelFormat targetFormat(TransparentContainer container) {
    return container == kTransparentMov ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUVA420P;
}

}  // namespace

FFTransparentVideoWriter::FFTransparentVideoWriter(const char* path)
    : MediaWriter(kMediaWriterTransparent), mPath(path ? path : "") {
    mContainer = StringUtil::strToLower(FileManager::suffix(mPath)) == "mov" ? kTransparentMov
                                                                             : kTransparentWebm;
    VELogInfo("FFTransparentVideoWriter(): %s", mPath.c_str());
    mFormat = FFEncodeUtil::createOutputContext(mPath.c_str(), 5);
}

FFTransparentVideoWriter::~FFTransparentVideoWriter() {
    if (mHasVideo) freeSwsScaleContexts();
    FFEncodeUtil::closeAndFree(&mFormat);
    releaseEncoder(&mVideoCodec);
    VELogInfo("FFTransparentVideoWriter release finish");
}

bool FFTransparentVideoWriter::addVideoInput(int width, int height, float fps, int* error) {
    // One encoder per writer: a second call is refused and the first input stays as it is.
    if (mVideoCodec) {
        VELogInfo("FFTransparentVideoWriter: video input already added");
        if (error) *error = kMediaWriterErrorAddVideo;
        return false;
    }
    return mContainer == kTransparentMov ? addMovVideoInput(width, height, fps, error)
                                         : addWebmVideoInput(width, height, fps, error);
}

bool FFTransparentVideoWriter::addMovVideoInput(int width, int height, float fps, int* error) {
    // ProRes frames are coded independently: threads change no byte.
    const std::string threads = std::to_string(FFEncodeUtil::encoderThreadCount());
    // The array points into `threads`, which therefore has to live until the call below returns; a
    // null ends the name and value pairs.
    const char* const options[] = {"profile", "4444", "bits_per_mb", "8000",
                                   "vendor",  "apl0", "threads",     threads.c_str(), nullptr};
    return addEncodedVideoInput("prores_ks", "Could not find encoder: Apple ProRes 444",
                                AV_PIX_FMT_YUVA444P10LE, width, height, fps, options, error);
}

bool FFTransparentVideoWriter::addWebmVideoInput(int width, int height, float fps, int* error) {
    // FFmpeg's libvpx wrapper refuses VP8 with alpha while alternate reference frames are on,
    // hence "auto-alt-ref" 0.
    static const char* const options[] = {"speed",    "4", "quality",      "realtime",
                                          "cpu-used", "4", "auto-alt-ref", "0",
                                          nullptr};
    return addEncodedVideoInput("libvpx", "Could not find encoder:  libvpx", AV_PIX_FMT_YUVA420P,
                                width, height, fps, options, error);
}

bool FFTransparentVideoWriter::addEncodedVideoInput(const char* encoderName,
                                                    const char* missingText, int pixelFormat,
                                                    int width, int height, float fps,
                                                    const char* const* options, int* error) {
    // Frees and nulls the encoder, so the write calls keep answering -1 and another
    // addVideoInput() is let through.
    auto fail = [&]() {
        avcodec_free_context(&mVideoCodec);
        if (error) *error = kMediaWriterErrorAddVideo;
        return false;
    };
    mWidth = width;
    mHeight = height;
    mHasVideo = true;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (!codec) {
        VELogError("%s", missingText);
        return fail();
    }
    FFEncodeUtil::VideoSettings settings;
    settings.width = width;
    settings.height = height;
    settings.pixelFormat = pixelFormat;
    settings.fps = fps;
    // One bit for each pixel of a picture: 1280 x 720 at 30 fps gives 27648000 bits a second.
    settings.bitRate = static_cast<int64_t>(static_cast<float>(width * height) * fps);
    settings.globalHeaderForMovFamily = true;
    settings.options = options;
    if (!FFEncodeUtil::openVideoEncoder(mFormat, codec, settings, &mVideoStream, &mVideoCodec))
        return fail();
    if (error) *error = 0;
    return true;
}

bool FFTransparentVideoWriter::start() {
    int error = 0;
    if (!FFEncodeUtil::openAndWriteHeader(mFormat, mPath, mContainer == kTransparentMov, &error)) {
        // A header that cannot be written is the first failed write.
        mWriteFailure.check(mFormat, mPath);
        mWriteFailure.note(mPath, FFEncodeUtil::errorText(error));
        return false;
    }
    mHeaderWritten = true;
    // A failure in here is only logged and start() still succeeds: writeVideoFrameData() then
    // answers -1, while writeVideoFrame() needs no conversion.
    initSwsScaleContexts();
    return true;
}

void FFTransparentVideoWriter::initSwsScaleContexts() {
    if (!mHasVideo || mConverter.ready() || mWidth <= 0 || mHeight <= 0) return;
    // Neither flag is SWS_AREA, so the converter goes through swscale and uses the threads. The
    // stride of 0 below means packed rows: the caller's pixels must be width x 4 bytes a row.
    const int flags = mContainer == kTransparentMov ? SWS_BICUBIC : SWS_FAST_BILINEAR;
    if (!mConverter.init(mWidth, mHeight, targetFormat(mContainer), flags, 0,
                         FFEncodeUtil::encoderThreadCount()))
        VELogInfo("FFTransparentVideoWriter: could not create the pixel conversion");
}

void FFTransparentVideoWriter::freeSwsScaleContexts() {
    mConverter.release();
}

// `fps` plays no part: the frame index itself becomes the timestamp.
int FFTransparentVideoWriter::writeVideoFrameData(unsigned char* rgba, int frameIndex, int fps,
                                                  int* gotPacket) {
    if (gotPacket) *gotPacket = 0;
    if (!rgba || !mConverter.ready() || !mVideoCodec || !mHeaderWritten) return -1;
    return writeVideoFrame(mConverter.convert(rgba, frameIndex), gotPacket);
}

// Pixels held in a texture are not taken: the answer is -1 whatever the arguments.
int FFTransparentVideoWriter::writeVideoFrameData(unsigned int texture, int frameIndex, int fps) {
    return -1;
}

// Takes a frame that is already in the encoder's pixel format and size, so it does not depend on
// the converter.
int FFTransparentVideoWriter::writeVideoFrame(AVFrame* frame, int* gotPacket) {
    if (gotPacket) *gotPacket = 0;
    if (!mVideoCodec || !mHeaderWritten) return -1;
    return encodeFrame({mVideoCodec, mVideoStream, mFormat, &mDrainStarted, &mNumPacket, "FFTransparentVideoWriter", mPath}, frame,
                       gotPacket);
}

int FFTransparentVideoWriter::flushVideoStream() {
    if (!mVideoCodec || !mHeaderWritten) return -1;
    return drainFrames({mVideoCodec, mVideoStream, mFormat, &mDrainStarted, &mNumPacket, "FFTransparentVideoWriter", mPath});
}

int FFTransparentVideoWriter::flush() { return flushVideoStream(); }

int FFTransparentVideoWriter::close() {
    // Without an encoder there is nothing to drain, so the callback answers 0 where
    // flushVideoStream() would answer -1.
    const int result = FFEncodeUtil::finishVideoOutput(
        "FFTransparentVideoWriter", mFormat, &mHeaderWritten, &mNumPacket,
        [this]() { return mVideoCodec ? flushVideoStream() : 0; });
    mWriteFailure.check(mFormat, mPath);
    return result;
}

}  // namespace Core
}  // namespace Quorvane
