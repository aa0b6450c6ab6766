/*
 * Presents a GIF as a video source, with its repeated plays laid end to end on one time line. The
 * constructor turns image delays into a map of start times and the totals for all plays. Seeking
 * by time folds the time into one play, finds the image in that map and goes through
 * readNextFrame, as seeking by frame does. readNextFrame composes on a canvas kept between calls,
 * from which the texture upload and the pixel copy then take their data.
 */
#include "media/GifSourceProvider.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gl/Driver.h"
#include "gl/GLDrawState.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

GifSourceProvider::GifSourceProvider(const std::string& path, bool buildTimeline) {
    mDecoder = new GifDecoder(path.c_str(), buildTimeline);
    if (!mDecoder->handle()) {
        mMetadata.mHasVideo = false;
        return;
    }
    mPath = path;
    mMetadata.mColorFormat = kColorFormatRGBA;
    mMetadata.mHasVideo = true;
    mMetadata.mWidth = mDecoder->width();
    mMetadata.mHeight = mDecoder->height();
    if (!buildTimeline) return;

    const int n = mDecoder->imageCount();
    // The first showing comes on top of the repeats: a loop count of 2 gives 3 plays.
    mPlays = (uint32_t)mDecoder->loopCount() + 1;
    if (n == 0) {
        // Nothing to show, and no frame rate to derive.
        VELogError("Gif %s holds no image", path.c_str());
        mMetadata.mHasVideo = false;
        return;
    }
    if (n == 1) {
        mTimeMap[0] = 0;
        mMetadata.mFrameCount = mPlays;
        // A lone image counts as 100 ms per play, whatever its own delay.
        mMetadata.mDuration = 100 * (int64_t)mPlays;
    } else {
        uint64_t t = 0;
        for (int i = 0; i < n; ++i) {
            mTimeMap[t] = i;
            int delay = mDecoder->delay(i);
            // A delay of 0 counts as 100 ms, so start times stay distinct and the duration is not
            // 0. Delays 0, 50 and 200 start the images at 0, 100 and 150 and make a play of 350
            // ms.
            t += delay == 0 ? 100 : delay;
        }
        mMetadata.mFrameCount = (int64_t)n * mPlays;
        mMetadata.mDuration = (int64_t)t * mPlays;
    }
    // An average over uneven delays: 9 frames in 1050 ms give about 8.57.
    mMetadata.mFps = (double)mMetadata.mFrameCount / (mMetadata.mDuration / 1000.0);
}

GifSourceProvider::~GifSourceProvider() {
    std::free(mCanvas);
    delete mDecoder;
}

bool GifSourceProvider::isValid() {
    return mMetadata.mHasVideo;
}

const std::string& GifSourceProvider::getFilePath() {
    return mPath;
}

bool GifSourceProvider::readNextFrame(RenderManager* manager, long frameIndex) {
    if (!isValid()) return false;
    if (mMetadata.mFrameCount == 0)
        mMetadata.mFrameCount = std::lround(mMetadata.mDuration * mMetadata.mFps / 1000.0);
    // Frame indices wrap within a play, negative ones too: with 3 images, 7 gives image 1 and -1
    // gives image 2.
    const int64_t perPlay = (uint32_t)mMetadata.mFrameCount / mPlays;
    // A probe has no time line: it holds image 0.
    const int32_t index =
        perPlay > 0 ? (int32_t)(((frameIndex % perPlay) + perPlay) % perPlay) : 0;
    const int width = mMetadata.mWidth;
    const int height = mMetadata.mHeight;
    if (!mCanvas) {
        // Asks for at least one element, since calloc may return null for a size of 0, which would
        // look like a failure.
        mCanvas = (uint32_t*)std::calloc((size_t)width * height > 0 ? (size_t)width * height : 1, 4);
        if (!mCanvas) return false;
    }
    // Composition only runs forwards, so an earlier image is rebuilt from image 0.
    if (index < mLastDrawn)
        mDecoder->drawFrame(index, mCanvas, -1);
    else
        mDecoder->drawFrame(index, mCanvas, mLastDrawn);
    mLastDrawn = index;
    return true;
}

bool GifSourceProvider::updateTextureWithCurrentFrameData(RenderManager* manager,
                                                          GLTexture* texture) {
    // There is no canvas until readNextFrame has run.
    if (!texture || !isValid() || !mCanvas) return false;
    const int width = mMetadata.mWidth;
    const int height = mMetadata.mHeight;
    GLDrawState::activateTextureUnit0();
    uploadTexture2D(texture->id, width, height, mCanvas);
    texture->flipped = true;  // top row first
    return true;
}

// The caller owns the copy and releases it with free().
unsigned char* GifSourceProvider::getCurrentFrameData() {
    if (!mCanvas) return nullptr;
    size_t size = (size_t)mMetadata.mWidth * mMetadata.mHeight * 4;
    unsigned char* copy = (unsigned char*)std::malloc(size > 0 ? size : 1);
    if (copy) std::memcpy(copy, mCanvas, size);
    return copy;
}

bool GifSourceProvider::seekToFrame(RenderManager* manager, long frameIndex) {
    return readNextFrame(manager, frameIndex);
}

bool GifSourceProvider::seekToMicroseconds(RenderManager* manager, long microseconds) {
    if (!isValid() || mTimeMap.empty()) return false;
    if (mMetadata.mDuration == 0 && mMetadata.mFps != 0.0)
        mMetadata.mDuration = std::lround(mMetadata.mFrameCount / mMetadata.mFps * 1000.0);
    const int64_t onePlay = mMetadata.mDuration / (int64_t)mPlays;
    // To the nearest millisecond, so that a time computed a hair before an
    // image's start still lands on it.
    const int64_t ms = (int64_t)std::llround((double)microseconds / 1000.0);
    // With plays of 350 ms, 1200 ms becomes 150 and -10 ms becomes 340.
    const uint64_t t = onePlay > 0 ? (uint64_t)(((ms % onePlay) + onePlay) % onePlay) : 0;
    // Image i from its start up to the next image's start.
    readNextFrame(manager, imageAt(mTimeMap, t));
    return true;
}

int32_t GifSourceProvider::imageAt(const std::map<uint64_t, int32_t>& starts, uint64_t ms) {
    if (starts.empty()) return 0;
    // Finds the first start after `ms` and steps back one: with starts 0, 100 and 150, 149 gives
    // image 1 and 150 gives image 2.
    auto it = starts.upper_bound(ms);
    if (it == starts.begin()) return it->second;
    return std::prev(it)->second;
}

ColorFormat GifSourceProvider::outputColorFormat() {
    return mMetadata.mColorFormat;
}

}  // namespace Core
}  // namespace Quorvane
