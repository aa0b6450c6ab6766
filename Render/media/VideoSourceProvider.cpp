#include "media/VideoSourceProvider.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "gl/Driver.h"
#include "gl/GLTexture.h"
#include "media/FFPictureScaler.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

std::atomic<long long> gOwnSeeks{0};
// This process's count, or one in memory shared with the processes it forks.
std::atomic<std::atomic<long long>*> gSeeks{&gOwnSeeks};
static_assert(std::atomic<long long>::is_always_lock_free, "the count is shared between processes");

}  // namespace

long long VideoSourceProvider::seeksMade() { return gSeeks.load()->load(); }

void VideoSourceProvider::countSeeksOfForks() {
    if (gSeeks.load() != &gOwnSeeks) return;
    void* mapped = mmap(nullptr, sizeof(std::atomic<long long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
    if (mapped == MAP_FAILED) return;
    gSeeks.store(new (mapped) std::atomic<long long>(gOwnSeeks.load()));
}

VideoSourceProvider::VideoSourceProvider(const std::string& path, GLContext* context) {
    mPosition.reader = new FFVideoReader(path, kColorFormatRGBA);
    mMetadata = *mPosition.reader->getMetadata();
}

VideoSourceProvider::~VideoSourceProvider() {
    mWorker.wait();
    for (Picture* picture : {&mCurrent, &mNext, &mAhead, &mKept}) {
        av_frame_free(&picture->decoded);
        av_frame_free(&picture->frame);
    }
    delete mPosition.reader;
}

bool VideoSourceProvider::isValid() {
    return mPosition.reader->validForDecode();
}

bool VideoSourceProvider::pictureRefused(int* width, int* height) const {
    return mPosition.reader->pictureRefused(width, height);
}

const std::string& VideoSourceProvider::getFilePath() {
    return mPosition.reader->getFilePath();
}

void VideoSourceProvider::holdPicture(Picture& picture) {
    DecodeFrameContext* context = mPosition.reader->getDecodeFrameContext();
    const AVFrame* decoded = mPosition.reader->getFrame();
    picture.held = context && context->hasFrame && decoded;
    picture.ready = false;
    if (picture.decoded) av_frame_unref(picture.decoded);
    if (!picture.held) return;
    picture.time = context->frameTime - mPosition.reader->startSeconds();
    picture.timed = decoded->pts != AV_NOPTS_VALUE;
    if (!picture.decoded) picture.decoded = av_frame_alloc();
    if (picture.decoded && av_frame_ref(picture.decoded, decoded) < 0) av_frame_unref(picture.decoded);
}

bool VideoSourceProvider::readPicture(Picture& picture) {
    const bool read = mPosition.reader->readNextFrame();
    holdPicture(picture);
    return read && picture.held;
}

void VideoSourceProvider::convertPicture(Picture& picture) {
    picture.ready = false;
    if (!picture.held) return;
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
    if (picture.decoded && picture.decoded->buf[0]) {
        // A picture that changes to a format with alpha mid-stream may be transparent.
        const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.decoded->format));
        if (!format || (format->flags & AV_PIX_FMT_FLAG_ALPHA)) mAlphaSeen = true;
        picture.ready = mPosition.reader->convertFrameInto(picture.decoded, picture.frame);
        av_frame_unref(picture.decoded);
    }
}

void VideoSourceProvider::convertForUpload(Picture& picture) {
    if (mPlanesOnUse && picture.held && FFPictureScaler::drawablePlanes(picture.decoded, nullptr, nullptr)) return;
    convertPicture(picture);
}

bool VideoSourceProvider::currentPlanes(YuvPlanes* planes, YuvToRgb* colour) const {
    return mCurrent.held && !mCurrent.ready && FFPictureScaler::drawablePlanes(mCurrent.decoded, planes, colour);
}

namespace {

// Pictures stamped up to this much after a frame's time count as at it
// (containers that round times to milliseconds).
constexpr double kSameTime = 0.001;

}  // namespace

VideoSourceProvider::Step VideoSourceProvider::stepTo(int64_t from, int64_t frameIndex, double shownTime,
                                                      bool shownHeld, bool untimed, bool convert) {
    // Frame i is the picture shown at i / rate: the last one stamped at or
    // before that time. A variable-rate file's frame i is its picture i.
    Step step;
    step.frameIndex = frameIndex;
    const double time = untimed ? 0.0 : mMetadata.pictureTime(frameIndex);
    int64_t counted = from;
    while (untimed ? counted < frameIndex : !(shownHeld && shownTime >= time - kSameTime)) {
        if (!mAhead.held && !readPicture(mAhead)) {
            // The file ends before this frame: as when reading past its end.
            step.read = false;
            step.moved = false;
            return step;
        }
        // Without times pictures are counted, one per frame.
        const bool found = !untimed && !mAhead.timed;
        if (found) untimed = step.untimed = true;
        // A later picture stays read ahead for the frames to come.
        if (shownHeld && !untimed && mAhead.time > time + kSameTime) break;
        // The RGBA frames stay where they are: only the decoded picture moves.
        std::swap(mNext.decoded, mAhead.decoded);
        mNext.held = true;
        mNext.ready = false;
        mNext.time = mAhead.time;
        mNext.timed = mAhead.timed;
        mAhead.held = false;
        if (mAhead.decoded) av_frame_unref(mAhead.decoded);
        shownTime = mNext.time;
        shownHeld = true;
        step.moved = true;
        counted += 1;
        if (found) break;
    }
    if (step.moved && convert) convertForUpload(mNext);
    return step;
}

bool VideoSourceProvider::takeStep(const Step& step) {
    if (step.untimed) mUntimed = true;
    mPosition.frameIndex = step.frameIndex;
    if (!step.read) {
        mCurrent.held = false;
        mCurrent.ready = false;
        return false;
    }
    if (step.moved) std::swap(mCurrent, mNext);
    return mCurrent.held;
}

void VideoSourceProvider::startAhead() {
    // After a failed read the reader has nothing more to give until a seek.
    if (!mCurrent.held) return;
    const int64_t from = mPosition.frameIndex;
    // The frame the caller said comes next, else the one after this.
    const int64_t next = mExpected > from && mExpected <= from + 3 ? mExpected : from + 1;
    mExpected = -1;
    const double shownTime = mCurrent.time;
    const bool untimed = countsPictures();
    const bool convert = mConvertAhead && !mConvertOnUse;
    mAheadStarted = true;
    mWorker.start([this, from, next, shownTime, untimed, convert]() {
        mAheadStep = stepTo(from, next, shownTime, true, untimed, convert);
    });
}

VideoSourceProvider::Step VideoSourceProvider::finishAhead() {
    if (!mAheadStarted) return Step();
    mWorker.wait();
    mAheadStarted = false;
    return mAheadStep;
}

void VideoSourceProvider::dropAhead() {
    finishAhead();
    mAhead.held = false;
    if (mAhead.decoded) av_frame_unref(mAhead.decoded);
}

bool VideoSourceProvider::readsOnTo(int64_t frameIndex) {
    // After a failed read the reader has nothing more to give until a seek.
    if (!mCurrent.held) return false;
    const int64_t from = mPosition.frameIndex;
    const int64_t gap = frameIndex - from;
    if (gap <= kReadOnPictures) return true;
    int key = -1;
    if (!countsPictures())
        key = mPosition.reader->keyPictureBetween(mMetadata.pictureTime(from + kReadOnPictures),
                                                  mMetadata.pictureTime(frameIndex));
    if (key < 0) return gap <= kReadOnWithoutIndex;
    // A seek decodes from the key picture; reading on, from here.
    return key == 0;
}

bool VideoSourceProvider::holdsPicture() {
    return isValid() && mCurrent.held && (mCurrent.ready || (mCurrent.decoded && mCurrent.decoded->buf[0]));
}

bool VideoSourceProvider::readFirstPicture() {
    if (!isValid() || mPosition.frameIndex != -1 || mAheadStarted) return false;
    return mAhead.held || readPicture(mAhead);
}

bool VideoSourceProvider::currentConverted() {
    if (mCurrent.held && !mCurrent.ready) convertPicture(mCurrent);
    return mCurrent.held && mCurrent.ready;
}

bool VideoSourceProvider::readNextFrame(RenderManager* manager, long frameIndex) {
    if (!isValid()) return false;
    const int64_t current = mPosition.frameIndex;
    const int64_t f = frameIndex;
    if (f == current) return true;
    if (f < current) return seekToFrame(manager, frameIndex);
    bool read = true;
    // The worker's step is on the way to this frame, or went past it.
    const Step ahead = finishAhead();
    // A caller that asks for other frames than the next one (a pipeline
    // drawing every n-th frame) would have the worker convert pictures it
    // never shows: the worker then leaves that to the frame's read.
    if (ahead.frameIndex >= 0) mConvertAhead = ahead.frameIndex == f;
    if (ahead.frameIndex > f) return seekToFrame(manager, frameIndex);
    if (ahead.frameIndex >= 0) read = takeStep(ahead);
    if (mPosition.frameIndex != f) {
        const bool far = f > current + kReadOnPictures;
        if (far && !readsOnTo(f)) return seekToFrame(manager, frameIndex);
        const Step step =
            stepTo(mPosition.frameIndex, f, mCurrent.time, mCurrent.held, countsPictures(), !mConvertOnUse);
        // The file ends before the frame: a seek there holds its last picture.
        if (far && !step.read) return seekToFrame(manager, frameIndex);
        read = takeStep(step);
    }
    if (read && !mCurrent.ready && !mConvertOnUse) convertForUpload(mCurrent);
    startAhead();
    return read;
}

void VideoSourceProvider::upload(const Picture& picture, GLTexture* texture) {
    preparePackedUploadOnUnit0();
    texture->flipped = true;  // top row first
    uploadTexture2D(texture->id, mMetadata.mWidth, mMetadata.mHeight, picture.frame->data[0]);
}

bool VideoSourceProvider::updateTextureWithCurrentFrameData(RenderManager* manager,
                                                            GLTexture* texture) {
    if (!texture || !isValid() || !currentConverted()) return false;
    upload(mCurrent, texture);
    return true;
}

void VideoSourceProvider::keepCurrentPicture() {
    mKept.held = false;
    mKept.ready = false;
    if (!mKept.decoded) mKept.decoded = av_frame_alloc();
    if (!mKept.decoded) return;
    av_frame_unref(mKept.decoded);
    if (!mCurrent.held) return;
    // The decoded picture, or the RGBA one when it has been converted.
    const AVFrame* from = mCurrent.decoded && mCurrent.decoded->buf[0] ? mCurrent.decoded
                          : mCurrent.ready                             ? mCurrent.frame
                                                                       : nullptr;
    mKept.held = from && av_frame_ref(mKept.decoded, from) >= 0;
}

bool VideoSourceProvider::uploadKeptPicture(GLTexture* texture) {
    if (!texture || !mKept.held) return false;
    if (!mKept.ready) convertPicture(mKept);
    if (!mKept.ready) return false;
    upload(mKept, texture);
    return true;
}

unsigned char* VideoSourceProvider::getCurrentFrameData() {
    if (!isValid() || !currentConverted()) return nullptr;
    const AVFrame* frame = mCurrent.frame;
    size_t size = (size_t)frame->linesize[0] * (size_t)frame->height;
    unsigned char* copy = (unsigned char*)std::malloc(size);
    if (!copy) return nullptr;
    std::memcpy(copy, frame->data[0], size);
    return copy;
}

AVFrame* VideoSourceProvider::currentPicture() const {
    if (!mCurrent.held || !mCurrent.decoded || !mCurrent.decoded->buf[0]) return nullptr;
    return av_frame_clone(mCurrent.decoded);
}

bool VideoSourceProvider::copyCurrentFrame(unsigned char* into, bool bottomFirst) {
    if (!into || !isValid() || !mCurrent.held) return false;
    const size_t row = (size_t)mMetadata.mWidth * 4;
    const AVPixFmtDescriptor* format =
        mCurrent.decoded ? av_pix_fmt_desc_get(static_cast<AVPixelFormat>(mCurrent.decoded->format)) : nullptr;
    if (!mCurrent.ready && !bottomFirst && format && !(format->flags & AV_PIX_FMT_FLAG_ALPHA) &&
        mCurrent.decoded->buf[0]) {
        // Converted into the caller's rows: the decoded picture stays, for
        // an upload after all.
        AVFrame* rows = av_frame_alloc();
        if (!rows) return false;
        rows->format = AV_PIX_FMT_RGBA;
        rows->width = mMetadata.mWidth;
        rows->height = mMetadata.mHeight;
        rows->data[0] = into;
        rows->linesize[0] = static_cast<int>(row);
        const bool converted = mPosition.reader->convertFrameInto(mCurrent.decoded, rows);
        av_frame_free(&rows);
        return converted;
    }
    if (!currentConverted()) return false;
    const AVFrame* frame = mCurrent.frame;
    if ((size_t)frame->linesize[0] == row && !bottomFirst) {
        std::memcpy(into, frame->data[0], row * (size_t)frame->height);
        return true;
    }
    for (int y = 0; y < frame->height; ++y) {
        const int to = bottomFirst ? frame->height - 1 - y : y;
        std::memcpy(into + row * (size_t)to, frame->data[0] + (size_t)frame->linesize[0] * (size_t)y, row);
    }
    return true;
}

bool VideoSourceProvider::seekToFrame(RenderManager* manager, long frameIndex) {
    if (!isValid()) return false;
    dropAhead();
    gSeeks.load()->fetch_add(1);
    mPosition.frameIndex = frameIndex;
    const bool found =
        mMetadata.mFps > 0.0
            ? mPosition.reader->seekToPictureAt((long)(int64_t)(
                  (mMetadata.pictureTime(frameIndex) + mPosition.reader->startSeconds()) *
                  1000000.0))
            : mPosition.reader->seekToFrame(frameIndex);
    holdPicture(mCurrent);
    if (!mConvertOnUse) convertForUpload(mCurrent);
    if (mCurrent.held && !mCurrent.timed) mUntimed = true;
    startAhead();
    return found;
}

bool VideoSourceProvider::seekToMicroseconds(RenderManager* manager, long microseconds) {
    if (!isValid()) return false;
    dropAhead();
    gSeeks.load()->fetch_add(1);
    if (mMetadata.mFps == 0.0 && mMetadata.mDuration != 0)
        mMetadata.mFps = (double)mMetadata.mFrameCount / ((double)mMetadata.mDuration / 1000.0);
    mPosition.frameIndex = (int64_t)((double)microseconds * mMetadata.mFps / 1000000.0);
    const bool found = mPosition.reader->seekToMicroseconds(microseconds);
    holdPicture(mCurrent);
    if (!mConvertOnUse) convertForUpload(mCurrent);
    if (mCurrent.held && !mCurrent.timed) mUntimed = true;
    startAhead();
    return found;
}

ColorFormat VideoSourceProvider::outputColorFormat() {
    return isValid() ? kColorFormatRGBA : kColorFormatNone;
}

}  // namespace Core
}  // namespace Quorvane
