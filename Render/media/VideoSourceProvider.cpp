#include "media/VideoSourceProvider.h"

#include <cstdlib>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
}

#include "gl/Driver.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

VideoSourceProvider::VideoSourceProvider(const std::string& path, GLContext* context) {
    mPosition.reader = new FFVideoReader(path, kColorFormatRGBA);
    mMetadata = *mPosition.reader->getMetadata();
}

VideoSourceProvider::~VideoSourceProvider() {
    mWorker.wait();
    delete mPosition.reader;
    av_frame_free(&mCurrent.frame);
    av_frame_free(&mAhead.frame);
}

bool VideoSourceProvider::isValid() {
    return mPosition.reader->validForDecode();
}

const std::string& VideoSourceProvider::getFilePath() {
    return mPosition.reader->getFilePath();
}

void VideoSourceProvider::takePicture(Picture& picture) {
    DecodeFrameContext* context = mPosition.reader->getDecodeFrameContext();
    picture.held = context && context->hasFrame;
    picture.ready = false;
    if (!picture.held) return;
    picture.time = context->frameTime - mPosition.reader->startSeconds();
    const AVFrame* decoded = mPosition.reader->getFrame();
    picture.timed = decoded && decoded->pts != AV_NOPTS_VALUE;
    if (!picture.frame) {
        picture.frame = av_frame_alloc();
        if (!picture.frame) return;
        picture.frame->format = AV_PIX_FMT_RGBA;
        picture.frame->width = mMetadata.mWidth;
        picture.frame->height = mMetadata.mHeight;
        // Alignment 1: rows packed, as the texture upload reads them.
        if (av_frame_get_buffer(picture.frame, 1) < 0) {
            VELogError("no memory for a %dx%d frame of %s", mMetadata.mWidth, mMetadata.mHeight,
                       getFilePath().c_str());
            av_frame_free(&picture.frame);
            return;
        }
    }
    picture.ready = mPosition.reader->convertHeldFrameInto(picture.frame);
}

void VideoSourceProvider::startAhead() {
    // After a failed read the reader has nothing more to give until a seek.
    if (!mCurrent.held) return;
    mAheadStarted = true;
    mWorker.start([this]() {
        mAheadRead = mPosition.reader->readNextFrame();
        takePicture(mAhead);
    });
}

bool VideoSourceProvider::finishAhead() {
    if (!mAheadStarted) return false;
    mWorker.wait();
    mAheadStarted = false;
    return true;
}

namespace {

// Pictures stamped up to this much after a frame's time count as at it
// (containers that round times to milliseconds).
constexpr double kSameTime = 0.001;

}  // namespace

bool VideoSourceProvider::readNextFrame(RenderManager* manager, long frameIndex) {
    if (!isValid()) return false;
    const int64_t current = mPosition.frameIndex;
    const int64_t f = frameIndex;
    if (f == current) return true;
    if (f > current + 3 || f < current) return seekToFrame(manager, frameIndex);
    return mMetadata.mFps > 0.0 && !mUntimed ? stepToTime(frameIndex) : stepByCount(frameIndex);
}

bool VideoSourceProvider::stepToTime(long frameIndex) {
    // Frame i is the picture shown at i / rate: the last one stamped at or
    // before that time, so a variable-rate file keeps its own timing.
    const double time = (double)frameIndex / mMetadata.mFps;
    bool read = true;
    while (!(mCurrent.held && mCurrent.time >= time - kSameTime)) {
        if (mAheadStarted) {
            mWorker.wait();
        } else {
            mAheadRead = mPosition.reader->readNextFrame();
            takePicture(mAhead);
            mAheadStarted = true;
        }
        if (!mAheadRead || !mAhead.held) {
            // The file ends before this time: as when reading past its end.
            std::swap(mCurrent, mAhead);
            mAheadStarted = false;
            read = false;
            break;
        }
        // Without times pictures are counted, one per frame.
        if (!mAhead.timed) mUntimed = true;
        // A later picture stays read ahead for the frames to come.
        if (mCurrent.held && !mUntimed && mAhead.time > time + kSameTime) break;
        std::swap(mCurrent, mAhead);
        mAheadStarted = false;
        startAhead();
        if (mUntimed) break;
    }
    mPosition.frameIndex = frameIndex;
    if (!mAheadStarted) startAhead();
    return read && mCurrent.held;
}

bool VideoSourceProvider::stepByCount(long frameIndex) {
    int64_t& current = mPosition.frameIndex;
    const int64_t f = frameIndex;
    // Where the reader is: one past the current frame once it has read ahead.
    int64_t at = finishAhead() ? current + 1 : current;
    bool read = mAheadRead;
    if (f == at) {
        std::swap(mCurrent, mAhead);
    } else {
        while (at < f - 1) {
            mPosition.reader->readNextFrame();
            at += 1;
        }
        read = mPosition.reader->readNextFrame();
        takePicture(mCurrent);
    }
    current = f;
    startAhead();
    return read;
}

bool VideoSourceProvider::updateTextureWithCurrentFrameData(RenderManager* manager,
                                                            GLTexture* texture) {
    if (!texture || !isValid() || !mCurrent.held || !mCurrent.ready) return false;
    const int width = mMetadata.mWidth;
    const int height = mMetadata.mHeight;
    OpenGLSuite* gl = Driver::GL();
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    texture->flipped = true;  // top row first
    gl->glActiveTexture(GL_TEXTURE0);
    uploadTexture2D(texture->id, width, height, mCurrent.frame->data[0]);
    return true;
}

unsigned char* VideoSourceProvider::getCurrentFrameData() {
    if (!isValid() || !mCurrent.held || !mCurrent.ready) return nullptr;
    const AVFrame* frame = mCurrent.frame;
    size_t size = (size_t)frame->linesize[0] * (size_t)frame->height;
    unsigned char* copy = (unsigned char*)std::malloc(size);
    if (!copy) return nullptr;
    std::memcpy(copy, frame->data[0], size);
    return copy;
}

bool VideoSourceProvider::seekToFrame(RenderManager* manager, long frameIndex) {
    if (!isValid()) return false;
    finishAhead();
    mPosition.frameIndex = frameIndex;
    const bool found =
        mMetadata.mFps > 0.0
            ? mPosition.reader->seekToPictureAt((long)(int64_t)(
                  ((double)frameIndex / mMetadata.mFps + mPosition.reader->startSeconds()) *
                  1000000.0))
            : mPosition.reader->seekToFrame(frameIndex);
    takePicture(mCurrent);
    if (mCurrent.held && !mCurrent.timed) mUntimed = true;
    startAhead();
    return found;
}

bool VideoSourceProvider::seekToMicroseconds(RenderManager* manager, long microseconds) {
    if (!isValid()) return false;
    finishAhead();
    if (mMetadata.mFps == 0.0 && mMetadata.mDuration != 0)
        mMetadata.mFps = (double)mMetadata.mFrameCount / ((double)mMetadata.mDuration / 1000.0);
    mPosition.frameIndex = (int64_t)((double)microseconds * mMetadata.mFps / 1000000.0);
    const bool found = mPosition.reader->seekToMicroseconds(microseconds);
    takePicture(mCurrent);
    if (mCurrent.held && !mCurrent.timed) mUntimed = true;
    startAhead();
    return found;
}

ColorFormat VideoSourceProvider::outputColorFormat() {
    return isValid() ? kColorFormatRGBA : kColorFormatNone;
}

}  // namespace Core
}  // namespace Quorvane
