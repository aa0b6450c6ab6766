/*
 * Encodes RGBA frames or decoded pictures to H.264 and writes them into a container file. The
 * calls have an order: addVideoInput opens the encoder, start writes the header, frames follow,
 * and close drains the encoder and writes the trailer. Pixels, pictures and repeats all end in
 * writeVideoFrame, which keeps a reference to the last frame for writeRepeatedFrame. Until both
 * the encoder and the header exist, the frame methods return -1.
 */
#include "media/FFMediaWriter.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "log/corelog.h"
#include "media/FFEncodeUtil.h"

namespace Quorvane {
namespace Core {

FFMediaWriter::FFMediaWriter(const char* path)
    : MediaWriter(kMediaWriterFF), mPath(path ? path : "") {
    VELogInfo("FFMediaWriter(): %s", mPath.c_str());
    mFormat = FFEncodeUtil::createOutputContext(mPath.c_str(), 5);
}

// Only releases: the trailer is written by close(), which has to come first for a complete file.
FFMediaWriter::~FFMediaWriter() {
    av_frame_free(&mLastFrame);
    if (mHasVideo) freeSwsScaleContexts();
    FFEncodeUtil::closeAndFree(&mFormat);
    releaseEncoder(&mVideoCodec);
    VELogInfo("media writer release finish");
}

// Takes effect only before addVideoInput, which works out the bit rate once.
void FFMediaWriter::setBitrateControl(float control) { mBitrateControl = control; }

// For example 1920x1080 at 30 fps with control 0.25 gives 2073600 x 30 x 0.25 = 15552000 bit/s.
int64_t FFMediaWriter::videoBitRate(int width, int height, float fps, float control) {
    // The encoder counts whole kbit/s: below one it has no rate and refuses to open.
    return std::max<int64_t>(kMinVideoBitRate, static_cast<int64_t>(static_cast<float>(width * height) * fps * control));
}

bool FFMediaWriter::addVideoInput(int width, int height, float fps, int* error) {
    // openVideoEncoder may store a context even when it fails; freeing it here also sets
    // mVideoCodec to null, which the frame methods test.
    auto fail = [&]() {
        avcodec_free_context(&mVideoCodec);
        if (error) *error = kMediaWriterErrorAddVideo;
        return false;
    };
    if (mVideoCodec) {
        VELogInfo("FFMediaWriter: video input already added");
        if (error) *error = kMediaWriterErrorAddVideo;
        // Returns without fail(), which would free the encoder already in use.
        return false;
    }
    mWidth = width;
    mHeight = height;
    // H.264 in 4:2:0 needs even sizes: the last column or row is dropped.
    mEncodeWidth = width & ~1;
    mEncodeHeight = height & ~1;
    if (mEncodeWidth != width || mEncodeHeight != height) {
        VELogWarn("FFMediaWriter: %dx%d is encoded as %dx%d (even sizes only)", width, height,
                  mEncodeWidth, mEncodeHeight);
    }
    mHasVideo = true;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) {
        VELogError("Could not find encoder: libx264");
        return fail();
    }
    // An explicit thread count: x264's automatic one starts more threads than
    // the CPUs and encodes slower with more memory.
    const std::string threads = std::to_string(FFEncodeUtil::encoderThreadCount());
    // The array holds a pointer into `threads`, so that string has to live until openVideoEncoder
    // returns.
    const char* const options[] = {"preset", "ultrafast", "threads", threads.c_str(), nullptr};
    FFEncodeUtil::VideoSettings settings;
    settings.width = mEncodeWidth;
    settings.height = mEncodeHeight;
    settings.pixelFormat = AV_PIX_FMT_YUV420P;
    settings.fps = fps;
    settings.bitRate = videoBitRate(mEncodeWidth, mEncodeHeight, fps, mBitrateControl);
    settings.options = options;
    if (!FFEncodeUtil::openVideoEncoder(mFormat, codec, settings, &mVideoStream, &mVideoCodec))
        return fail();
    if (error) *error = 0;
    return true;
}

bool FFMediaWriter::start() {
    int error = 0;
    if (!FFEncodeUtil::openAndWriteHeader(mFormat, mPath, true, &error)) {
        // A header that cannot be written is the first failed write.
        mWriteFailure.check(mFormat, mPath);
        mWriteFailure.note(mPath, FFEncodeUtil::errorText(error));
        return false;
    }
    mHeaderWritten = true;
    initSwsScaleContexts();
    return true;
}

void FFMediaWriter::initSwsScaleContexts() {
    if (!mHasVideo || mConverter.ready() || mEncodeWidth <= 0 || mEncodeHeight <= 0) return;
    // Rows stay mWidth * 4 bytes apart even where the encoded width is smaller: 1281 pixels take
    // 5124 bytes a row, of which 1280 pixels are encoded. A failure is only logged, and start()
    // still returns true.
    if (!mConverter.init(mEncodeWidth, mEncodeHeight, AV_PIX_FMT_YUV420P, SWS_AREA, mWidth * 4,
                         FFEncodeUtil::encoderThreadCount()))
        VELogInfo("FFMediaWriter: could not create the pixel conversion");
}

void FFMediaWriter::freeSwsScaleContexts() {
    mConverter.release();
}

int FFMediaWriter::writeVideoFrameData(unsigned char* rgba, int frameIndex, int fps,
                                       int* gotPacket) {
    if (gotPacket) *gotPacket = 0;
    if (!rgba || !mConverter.ready() || !mVideoCodec || !mHeaderWritten) return -1;
    // MP4 has no alpha: the frame is encoded as laid over black.
    const unsigned char* opaque = mFramesOpaque ? rgba : mOverBlack.apply(rgba, mWidth, mHeight, mWidth * 4);
    return writeVideoFrame(mConverter.convert(opaque, frameIndex), gotPacket);
}

int FFMediaWriter::writeVideoFrameData(unsigned int texture, int frameIndex, int fps) {
    return -1;
}

bool FFMediaWriter::takesPictures() const {
    // An odd input size rules pictures out, because the encoded size then differs from theirs.
    return mVideoCodec && mHeaderWritten && mEncodeWidth == mWidth && mEncodeHeight == mHeight;
}

bool FFMediaWriter::takesPicture(const AVFrame* picture) const {
    return takesPictures() && encodableAsDecoded(picture, mWidth, mHeight);
}

// Takes over the picture: a refused one is freed as well, so the caller must not use it after -1.
int FFMediaWriter::writeVideoPicture(AVFrame* picture, int frameIndex) {
    if (!takesPicture(picture)) {
        freePicture(&picture);
        return -1;
    }
    AVFrame* frame = encoderFrame(picture, frameIndex, mPictureConverter, mEncodeWidth, mEncodeHeight, "FFMediaWriter");
    int gotPacket = 0;
    if (!frame) return writeVideoFrame(nullptr, &gotPacket);
    const int result = writeVideoFrame(frame, &gotPacket);
    // Freed only after encoding, since a 4:2:0 picture goes to the encoder as it is and `frame`
    // may be that picture.
    freePicture(&picture);
    return result;
}

int FFMediaWriter::writeRepeatedFrame(int frameIndex) {
    if (!mLastFrame || !mLastFrame->buf[0]) return -1;
    // The clone shares the pixels but has its own pts. It also holds its own reference, so the
    // pixels survive when writeVideoFrame clears mLastFrame and refers it to the clone.
    AVFrame* frame = av_frame_clone(mLastFrame);
    if (!frame) return -1;
    frame->pts = frameIndex;
    int gotPacket = 0;
    const int result = writeVideoFrame(frame, &gotPacket);
    av_frame_free(&frame);
    return result;
}

int FFMediaWriter::writeVideoFrame(AVFrame* frame, int* gotPacket) {
    if (gotPacket) *gotPacket = 0;
    if (!mVideoCodec || !mHeaderWritten) return -1;
    // Kept for a repeat of this frame; a frame that could not be made
    // leaves none.
    if (frame != mLastFrame && (mLastFrame || (mLastFrame = av_frame_alloc()))) {
        av_frame_unref(mLastFrame);
        if (frame) av_frame_ref(mLastFrame, frame);
    }
    return encodeFrame({mVideoCodec, mVideoStream, mFormat, &mDrainStarted, &mNumPacket, "FFMediaWriter", mPath}, frame,
                       gotPacket);
}

int FFMediaWriter::flushVideoStream() {
    if (!mVideoCodec || !mHeaderWritten) return -1;
    return drainFrames({mVideoCodec, mVideoStream, mFormat, &mDrainStarted, &mNumPacket, "FFMediaWriter", mPath});
}

int FFMediaWriter::flush() {
    return flushVideoStream() < 0 ? -1 : 0;
}

int FFMediaWriter::close() {
    const int result = FFEncodeUtil::finishVideoOutput("FFMediaWriter", mFormat, &mHeaderWritten, &mNumPacket,
                                                       [this]() { return mVideoCodec ? flush() : 0; });
    // Checked after the flush and the trailer, since those write to the file too.
    mWriteFailure.check(mFormat, mPath);
    return result;
}

}  // namespace Core
}  // namespace Quorvane
