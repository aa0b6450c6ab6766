// AVSource: video files, read by the source's own provider or taken from the
// source cache; the rotation of turned videos and the straight copies of a
// decoded picture.

#include "renderer/AVSource.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

#include "gl/GLFrameBufferManager.h"
#include "gl/GLPassState.h"
#include "gl/GLRenderDestination.h"
#include "gl/RotateRenderPass.h"
#include "gl/TextureSizes.h"
#include "log/corelog.h"
#include "media/SourceManager.h"
#include "media/TurnedPicture.h"
#include "media/VideoSourceProvider.h"
#include "project/Config.h"
#include "renderer/AVSourceFrames.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"
#include "text/TextSourceProvider.h"

namespace Quorvane {
namespace Core {

using AVSourceFrames::fillMetadataRate;
using AVSourceFrames::metadataRate;
using AVSourceFrames::wrapIndex;

// Shows video pictures, or holds them undrawn so that they can be copied straight out. updateVideo
// turns a composition frame into a source index and reads it from the source's own provider, or
// leaves this to updateCachedVideo when there is a source cache. If videoEndedBefore finds the
// file shorter than stated, the index is worked out once more within mHeldPictures. With
// mDeferUpload a picture can wait under mUploadPending until uploadPendingPicture draws it;
// meanwhile copyVideoPicture and decodedVideoPicture can hand it out. selectVideoStream swaps
// decoder, texture and last frames between layers that share the source.
void AVSource::deleteRotatePass() {
    // The cache owns the rotation passes of its media files.
    if (mSourceType == kAVFile && cache()) return;
    delete mRotatePass;
    mRotatePass = nullptr;
}

// Runs its work until a pass exists, then returns at once. Upright, unmirrored videos get no pass
// and take the stored size; otherwise the size comes from the pass, since a quarter turn exchanges
// width and height.
void AVSource::prepareRotatePass(const VideoSourceMetadata& metadata) {
    if (mRotatePass) return;
    const auto type = static_cast<RotateRenderPass::RotationType>(metadata.quarterTurns());
    if (type == RotateRenderPass::kRotationNone && !metadata.mMirrored) {
        mWidth = metadata.mWidth;
        mHeight = metadata.mHeight;
        return;
    }
    mRotatePass = new RotateRenderPass(metadata.mWidth, metadata.mHeight, type, metadata.mMirrored);
    mWidth = mRotatePass->width(false);
    mHeight = mRotatePass->height(false);
}

void AVSource::rotate(RenderAVLayer* layer) {
    if (!mRotatePass) return;
    GLFrameBufferManager* frameBuffers = nullptr;
    if (layer)
        frameBuffers = layer->frameBufferManager();
    else if (mManager)
        frameBuffers = mManager->frameBufferManager();
    // The pass draws into a target of its own, so the destination bound before is remembered here
    // and bound again afterwards.
    GLRenderDestination* current = frameBuffers ? frameBuffers->currentDestination() : nullptr;
    mRotatePass->draw(mMainTexture, 0);
    if (current) current->bindDestination();
}

// Gives layers that show the same file at different times a stream each, so that they do not send
// one decoder back and forth. The order matters: a stream already at f wins whoever owns it, then
// the layer's own stream, and only then is a new one added.
void AVSource::selectVideoStream(RenderAVLayer* layer, long long f) {
    if (f == mLastFrame) return;
    // A stream already at this frame serves it without decoding.
    for (size_t i = 0; i < mParkedStreams.size(); ++i)
        if (mParkedStreams[i].lastFrame == f) {
            swapVideoStream(i, layer);
            return;
        }
    if (!mStreamOwner) mStreamOwner = layer;
    if (mStreamOwner == layer) return;
    for (size_t i = 0; i < mParkedStreams.size(); ++i)
        if (mParkedStreams[i].owner == layer) {
            swapVideoStream(i, layer);
            return;
        }
    // The new stream brings just its owner. Once it is swapped in, updateVideo opens a provider
    // for it if it has none.
    VideoStream fresh;
    fresh.owner = layer;
    mParkedStreams.push_back(fresh);
    swapVideoStream(mParkedStreams.size() - 1, layer);
}

void AVSource::swapVideoStream(size_t index, RenderAVLayer* layer) {
    // The pending state is not part of a VideoStream. A waiting picture must reach the texture of
    // its own stream before that texture is swapped away.
    uploadPendingPicture();
    VideoStream& other = mParkedStreams[index];
    std::swap(mStreamOwner, other.owner);
    std::swap(mProvider, other.provider);
    std::swap(mMainTexture, other.texture);
    std::swap(mLastFrame, other.lastFrame);
    std::swap(mLastSourceFrame, other.lastSourceFrame);
    // The flag spoke of the provider that has just been parked.
    mHoldsProviderPicture = false;
    // The rotated picture is the other stream's until this one is drawn again.
    if (mRotatePass && mMainTexture.id != 0) rotate(layer);
}

void AVSource::dropVideoStreams(RenderAVLayer* owner, bool all) {
    for (auto it = mParkedStreams.begin(); it != mParkedStreams.end();) {
        if (!all && it->owner != owner) {
            ++it;
            continue;
        }
        if (it->texture.id != 0) deleteTextures2D(1, &it->texture.id);
        delete it->provider;
        it = mParkedStreams.erase(it);
    }
    // The active stream keeps its provider and texture and only loses its owner; the next layer to
    // come through selectVideoStream can take it over.
    if (all || mStreamOwner == owner) mStreamOwner = nullptr;
}

// Tells whether the file turned out to end before its stated length. On true mHeldPictures has
// just been set, and callers try again if it is above 0. A negative shownTime means the picture's
// time is unknown.
bool AVSource::videoEndedBefore(bool read, long long index, double shownTime, const VideoSourceMetadata& md) {
    const double fps = md.mFps > 0.0 ? md.mFps : metadataRate(md);
    if (!(fps > 0.0)) return false;
    const double time = md.pictureTime(index);
    // A picture well before the one asked for is the last one a shorter file holds.
    const double slack = std::max(0.5, 2.0 / fps);
    if (read && (shownTime < 0.0 || shownTime >= time - slack)) {
        mLastGoodVideoTime = std::max(mLastGoodVideoTime, shownTime >= 0.0 ? shownTime : time);
        return false;
    }
    // A read past the last picture near the stated end is the file's natural end.
    const double length = static_cast<double>(md.mDuration) / 1000.0;
    // With a stated 10 s at 25 fps, a miss from 9.75 s on counts as the normal end.
    // mVideoEndSought limits the search below to one, since it opens the file again.
    if (mVideoEndSought || time + std::max(0.25, 2.0 / fps) >= length) return false;
    mVideoEndSought = true;
    std::string name = mManager ? mManager->slotOfFile(mMainFile) : std::string();
    if (name.empty()) name = templateName(mKey);
    double last = -1.0;
    {
        // A reader of its own, so that the search does not move the position of mProvider. It is
        // closed with this block.
        FFVideoReader probe(getFullFilePath(0), kColorFormatNone);
        if (!probe.findLastPicture(time, last)) last = -1.0;
    }
    // A picture came and later ones reach the time asked for: a gap in their
    // times, not an end.
    if (read && last >= time - slack) return false;
    if (last < 0.0) {
        // Zero pictures: the callers see true but do not retry, as there is no index to fall back
        // on.
        mHeldPictures = 0;
        VELogWarn("Slot '%s': decoding stopped at 0.00 s of %.2f s; no frame is shown: %s", name.c_str(), length,
                  mMainFile.c_str());
        return true;
    }
    // The index of the last picture plus one. A last picture at 3.96 s and 25 fps has index 99, so
    // 100 are held.
    mHeldPictures = md.mPictureTimes.empty() ? std::llround(last * fps) + 1 : md.pictureAt(last) + 1;
    mLastGoodVideoTime = last;
    if (mLoop)
        VELogWarn("Slot '%s': decoding stopped at %.2f s of %.2f s; the video loops at %.2f s: %s", name.c_str(),
                  last, length, static_cast<double>(mHeldPictures) / fps, mMainFile.c_str());
    else
        VELogWarn("Slot '%s': decoding stopped at %.2f s of %.2f s; the last good frame is held: %s", name.c_str(),
                  last, length, mMainFile.c_str());
    return true;
}

long long AVSource::pictureShownAt(const VideoSourceMetadata& md, double seconds) const {
    return md.pictureAt(seconds, mLoop);
}

void AVSource::updateCachedVideo(SourceManager* sourceCache, RenderAVLayer* layer, long long f) {
    VideoSourceMetadata* md = videoMetadata();
    if (!md) return;
    // Unlike updateVideo, this path leaves a computed rate out of the metadata record.
    const double rate = mFrameRate != 0.0 ? mFrameRate : metadataRate(*md);
    const float R = parentFrameRate(layer);
    if (R <= 0.0f) {
        VELogError("Source %s: its composition has no frame rate", templateName(mKey).c_str());
        return;
    }
    const float t = static_cast<float>(f) / R;
    const double mapped = std::trunc(rate * static_cast<double>(t) + 0.001);
    // Converting a double outside the range of long long is undefined, so the value is limited
    // before the cast.
    long long s = mapped >= 9.2e18 ? LLONG_MAX : mapped <= -9.2e18 ? LLONG_MIN : static_cast<long long>(mapped);
    // Recorded picture times take precedence over a constant rate, but only while the source has
    // no frame rate set of its own.
    if (!md->mPictureTimes.empty() && mFrameRate == 0.0) s = pictureShownAt(*md, static_cast<double>(f) / R);
    if (s == mLastSourceFrame) {
        mLastFrame = f;
        return;
    }
    // Stored before the fetch, so a picture the cache cannot give is not asked for again until the
    // index changes.
    mLastFrame = f;
    mLastSourceFrame = s;
    for (int attempt = 0; attempt < 2; ++attempt) {
        long long n = mCachedFrameCount;
        if (mHeldPictures >= 0 && mHeldPictures < n) n = mHeldPictures;
        if (mHeldPictures == 0) return;
        // If the count drops from 250 to 100, s = 120 first asks for picture 120, then on the
        // second attempt for 99 when holding or 20 when looping. The max keeps an empty count from
        // giving -1.
        const long long index = !mLoop && s >= n ? std::max(n - 1, 0LL) : wrapIndex(s, n);
        QVPixelData* picture = sourceCache->getDataFromManager(mKey, static_cast<int>(index));
        // A file that ends before its stated length: again within what it holds.
        if (videoEndedBefore(picture != nullptr, index, picture ? picture->time : -1.0, *md) &&
            mHeldPictures > 0) {
            // This picture will not be uploaded, so it has to go back before the next attempt
            // fetches another.
            if (picture) sourceCache->giveBack(picture);
            continue;
        }
        if (!picture) return;
        // A picture still waiting from an earlier frame was never drawn; it is released before its
        // pointer is overwritten.
        givePendingCachedBack();
        // Uploaded only if the frame is drawn after all.
        if (mDeferUpload && picture->opaque && picture->format == kColorFormatRGBA) {
            mPendingCached = picture;
            mUploadPending = true;
            return;
        }
        mUploadPending = false;
        uploadCachedFrame(picture, true);
        rotate(layer);
        return;
    }
}

// Releases a waiting picture without drawing it: to the cache if there is one, otherwise by
// freeing it. Does nothing when none waits.
void AVSource::givePendingCachedBack() {
    if (!mPendingCached) return;
    if (SourceManager* sourceCache = cache())
        sourceCache->giveBack(mPendingCached);
    else
        SourceManager::freePicture(mPendingCached);
    mPendingCached = nullptr;
    mUploadPending = false;
}

void AVSource::updateVideo(RenderAVLayer* layer, long long f) {
    if (SourceManager* sourceCache = cache()) {
        // On this path the pictures are the cache's, so copies must not be taken from a provider.
        mHoldsProviderPicture = false;
        updateCachedVideo(sourceCache, layer, f);
        return;
    }
    if (!mProvider) {
        // A provider the manager already opened is used only if it reads the same path; release()
        // then passes it to mProvider. One with another path is deleted at the end of this block.
        std::unique_ptr<VideoSourceProvider> opened = mManager ? mManager->takeOpenedVideo(mSerial) : nullptr;
        mProvider = opened && opened->getFilePath() == getFullFilePath(0)
                        ? opened.release()
                        : new VideoSourceProvider(getFullFilePath(0), mManager ? mManager->glContext() : nullptr);
        mOwnsProvider = true;
    }
    if (!mProvider->isValid()) {
        VELogError("Video not find or unsupport video format : %s", mMainFile.c_str());
        return;
    }
    VideoSourceMetadata* md = mProvider->getMetadata();
    prepareRotatePass(*md);
    const double rate = mFrameRate != 0.0 ? mFrameRate : fillMetadataRate(*md);
    const float R = parentFrameRate(layer);
    if (R <= 0.0f) {
        VELogError("Source %s: its composition has no frame rate", templateName(mKey).c_str());
        return;
    }
    const bool byTime = !md->mPictureTimes.empty() && mFrameRate == 0.0;
    // Used for f and for f + 1, so that reading ahead follows the same rule. By rate, 24 fps in a
    // 30 fps composition gives picture 8 for frame 10.
    const auto sourceFrame = [this, md, byTime, rate, R](long long frame) {
        if (byTime) return static_cast<int32_t>(pictureShownAt(*md, static_cast<double>(frame) / R));
        const float t = static_cast<float>(frame) / R;
        return static_cast<int32_t>(std::trunc(rate * static_cast<double>(t) + 0.001));
    };
    const int32_t s = sourceFrame(f);
    if (s == mLastSourceFrame) {
        mLastFrame = f;
        return;
    }
    long long stated = md->mFrameCount;
    if (stated == 0) {
        stated = std::lround(static_cast<double>(md->mDuration) * rate / 1000.0);
        md->mFrameCount = stated;
    }
    auto* video = static_cast<VideoSourceProvider*>(mProvider);
    mHoldsProviderPicture = false;
    // A picture that may go to the writer without drawing is converted when used.
    if (mOwnsProvider) {
        video->setConvertOnUse(mDeferUpload || mMayGoStraight);
        video->setPlanesOnUse(YuvPlanesPass::inUse());
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Worked out anew on each attempt, because videoEndedBefore may have lowered mHeldPictures
        // in between.
        const long long n = mHeldPictures >= 0 && mHeldPictures < stated ? mHeldPictures : stated;
        const bool hold = !mLoop && s >= n;
        const long long index = hold ? (n > 0 ? n - 1 : 0) : wrapIndex(s, n);
        if (!hold) {
            // The next composition frame's, read ahead meanwhile.
            const int32_t next = sourceFrame(f + 1);
            // Nothing is announced if the next frame shows the same picture or lies past the end
            // of a video that does not loop. When looping, the wrap makes picture 0 follow the
            // last one.
            if (next != s && (mLoop || next < n)) mProvider->expectFrame(static_cast<long>(wrapIndex(next, n)));
        }
        const bool read = mProvider->readNextFrame(mManager, static_cast<long>(index));
        // A file that ends before its stated length: again within what it holds.
        if (!read && video->pictureRefused()) {
            // Nothing more of it is shown; the render names it when it ends.
            if (mManager) mManager->notePictureRefused(mMainFile);
            return;
        }
        if (videoEndedBefore(read, index, read ? video->currentPictureTime() : -1.0, *md) && mHeldPictures > 0)
            continue;
        if (!read) return;
        // Stored only after a successful read, unlike in updateCachedVideo, so a failed index is
        // not mistaken for the one shown.
        mLastFrame = f;
        mLastSourceFrame = s;
        if (mDeferUpload && mOwnsProvider && video->holdsPicture()) {
            mUploadPending = true;
            mHoldsProviderPicture = true;
            // Kept for uploadPendingPicture, which falls back on it if a later read has taken the
            // provider's current picture.
            video->keepCurrentPicture();
            return;
        }
        mUploadPending = false;
        mHoldsProviderPicture = uploadVideoPicture();
        rotate(layer);
        return;
    }
}

// Draws the decoded planes directly when they are available and in use, and otherwise lets the
// provider fill the texture. The result becomes mHoldsProviderPicture, so false also bars straight
// copies.
bool AVSource::uploadVideoPicture() {
    auto* video = mOwnsProvider && mFileType == kVideoFile ? dynamic_cast<VideoSourceProvider*>(mProvider) : nullptr;
    YuvPlanes planes;
    YuvToRgb colour;
    if (video && video->isValid() && YuvPlanesPass::inUse() && video->currentPlanes(&planes, &colour) &&
        mPlanesPass.draw(planes, colour, &mMainTexture))
        return true;
    return mProvider->updateTextureWithCurrentFrameData(mManager, &mMainTexture);
}

// Fills the texture in one of three ways: from the decoded planes, from rows converted out of the
// decoded frame, or from rows that are ready. The picture is consumed in every case, even if
// nothing could be uploaded.
void AVSource::uploadCachedFrame(QVPixelData* picture, bool videoPicture) {
    if (!picture) return;
    preparePackedUploadOnUnit0();
    const unsigned char* rows = picture->pixels;
    YuvPlanes planes;
    YuvToRgb colour;
    if (picture->decoded && !picture->bottomUp && YuvPlanesPass::inUse() &&
        FFPictureScaler::drawablePlanes(picture->decoded, &planes, &colour) &&
        planes.width == picture->width && planes.height == picture->height &&
        mPlanesPass.draw(planes, colour, &mMainTexture)) {
        // The planes already filled the texture, so the row upload below is skipped.
        rows = nullptr;
    } else if (picture->decoded) {
        rows = convertCachedForUpload(*picture);
    }
    if (rows) {
        uploadTexture2D(mMainTexture.id, picture->width, picture->height, rows, GL_RGBA, GL_RGBA);
        mMainTexture.flipped = !picture->bottomUp;
    }
    // Read before the picture is released just below; opaqueVideoPicture relies on it later.
    mOpaqueCachedVideo = videoPicture && picture->opaque;
    // The buffer serves the cache's next video picture.
    SourceManager* sourceCache = cache();
    if (videoPicture && sourceCache)
        sourceCache->giveBack(picture);
    else
        SourceManager::freePicture(picture);
}

bool AVSource::prepareCachedScaler(const QVPixelData& picture) const {
    const AVFrame* decoded = picture.decoded;
    if (!decoded) return false;
    // Set up at first use and when the size changes; otherwise the scaler is reused from picture
    // to picture.
    if (mCachedScaler.targetFormat() < 0 || mCachedScaler.width() != picture.width ||
        mCachedScaler.height() != picture.height)
        mCachedScaler.setUp(picture.width, picture.height, decoded->format, AV_PIX_FMT_RGBA, mMainFile);
    return true;
}

// The returned rows belong to mCachedRgba. They hold until the next conversion and must not be
// freed by the caller.
const unsigned char* AVSource::convertCachedForUpload(const QVPixelData& picture) {
    if (!prepareCachedScaler(picture)) return nullptr;
    // One picture of packed rows kept for every upload, converted into as
    // the video reader converts its own (no copy after).
    if (!mCachedRgba || mCachedRgba->width != picture.width || mCachedRgba->height != picture.height) {
        av_frame_free(&mCachedRgba);
        mCachedRgba = av_frame_alloc();
        if (!mCachedRgba) return nullptr;
        mCachedRgba->width = picture.width;
        mCachedRgba->height = picture.height;
        mCachedRgba->format = AV_PIX_FMT_RGBA;
        // Alignment 1 leaves no padding between rows: 1280 pixels take 5120 bytes. The upload is
        // given no row length, so padded rows would come out skewed.
        if (av_frame_get_buffer(mCachedRgba, 1) < 0) {
            av_frame_free(&mCachedRgba);
            return nullptr;
        }
    }
    return mCachedScaler.convert(picture.decoded, mCachedRgba) ? mCachedRgba->data[0] : nullptr;
}

// rows must have room for width * 4 * height bytes. RGBA is packed into one plane, so the other
// three stay null.
bool AVSource::convertCached(const QVPixelData& picture, unsigned char* rows) const {
    const AVFrame* decoded = picture.decoded;
    if (!rows || !prepareCachedScaler(picture)) return false;
    uint8_t* const planes[4] = {rows, nullptr, nullptr, nullptr};
    const int strides[4] = {picture.width * 4, 0, 0, 0};
    return mCachedScaler.convert(decoded, planes, strides);
}

bool AVSource::opaqueVideoPicture() const {
    if (mSourceType != kAVFile || mFileType != kVideoFile) return false;
    // A waiting picture is newer than the texture, so it is asked first.
    if (mPendingCached) return mPendingCached->opaque;
    // The source cache's picture in the texture.
    if (cache()) return mMainTexture.id != 0 && mOpaqueCachedVideo;
    if ((mMainTexture.id == 0 && !mUploadPending) || !mProvider || !mOwnsProvider) return false;
    const auto* video = dynamic_cast<const VideoSourceProvider*>(mProvider);
    return video && video->opaquePictures();
}

// Writes the picture as shown, in RGBA rows, to a buffer of width * height * 4 bytes. On false the
// picture has to be drawn instead, and rows may already have been written to.
bool AVSource::copyVideoPicture(unsigned char* rows, int width, int height, bool bottomFirst) const {
    // A turned or mirrored video's picture is copied as shown.
    // The rotation types count clockwise quarter turns.
    const int turns = mRotatePass ? static_cast<int>(mRotatePass->rotationType()) : 0;
    const bool mirrored = mRotatePass && mRotatePass->mirrored();
    const bool across = turns % 2 != 0;
    // width and height are those of the shown picture; the decoder's are exchanged for odd turns.
    // A video shown at 1080 by 1920 after one quarter turn is stored as 1920 by 1080.
    const int storedWidth = across ? height : width, storedHeight = across ? width : height;
    if (rows && mPendingCached) {
        const QVPixelData& picture = *mPendingCached;
        if (!picture.opaque || picture.format != kColorFormatRGBA || picture.width != storedWidth ||
            picture.height != storedHeight || !picture.held())
            return false;
        const size_t row = size_t(storedWidth) * 4;
        const unsigned char* pixels = picture.pixels;
        if (picture.decoded) {
            // Converted straight into the rows when they take it as it is.
            if (turns == 0 && !mirrored && !bottomFirst) return convertCached(picture, rows);
            // Turning or reordering cannot be done while converting, so the picture goes through
            // mTurnRows first.
            mTurnRows.resize(row * size_t(storedHeight));
            if (!convertCached(picture, mTurnRows.data())) return false;
            pixels = mTurnRows.data();
        }
        if (turns != 0 || mirrored) {
            // Equal row orders allow one copy of the whole block. Otherwise rows are mirrored top
            // to bottom: of 1080 rows, row 0 lands in row 1079.
            copyTurned(pixels, storedWidth, storedHeight, row, turns, rows, bottomFirst, mirrored);
        } else if (bottomFirst == picture.bottomUp) {
            std::memcpy(rows, pixels, row * size_t(height));
        } else {
            for (int y = 0; y < height; ++y)
                std::memcpy(rows + row * size_t(height - 1 - y), pixels + row * size_t(y), row);
        }
        return true;
    }
    if (!rows || !mHoldsProviderPicture || mSourceType != kAVFile || mFileType != kVideoFile ||
        (mMainTexture.id == 0 && !mUploadPending) || !mOwnsProvider)
        return false;
    auto* video = dynamic_cast<VideoSourceProvider*>(mProvider);
    const VideoSourceMetadata* md = video ? video->getMetadata() : nullptr;
    if (!md || md->mWidth != storedWidth || md->mHeight != storedHeight) return false;
    if (turns == 0 && !mirrored)
        // A picture found to carry alpha as it is converted is drawn instead.
        return video->copyCurrentFrame(rows, bottomFirst) && video->opaquePictures();
    mTurnRows.resize(size_t(storedWidth) * size_t(storedHeight) * 4);
    // The opacity is asked after the copy, because converting the picture is what can reveal
    // alpha.
    if (!video->copyCurrentFrame(mTurnRows.data(), false) || !video->opaquePictures()) return false;
    copyTurned(mTurnRows.data(), storedWidth, storedHeight, size_t(storedWidth) * 4, turns, rows, bottomFirst,
               mirrored);
    return true;
}

// Returns the undrawn decoder frame, turned as shown, or null if there is none that fits. The
// caller owns the returned frame and frees it.
AVFrame* AVSource::decodedVideoPicture(int width, int height) const {
    // A turned or mirrored video's picture is turned plane by plane, as shown.
    const int turns = mRotatePass ? static_cast<int>(mRotatePass->rotationType()) : 0;
    const bool mirrored = mRotatePass && mRotatePass->mirrored();
    const bool across = turns % 2 != 0;
    const int storedWidth = across ? height : width, storedHeight = across ? width : height;
    // Takes over the frame it is given: the same one comes back for upright videos, otherwise it
    // is freed once the turned one exists.
    auto shown = [turns, mirrored](AVFrame* picture) {
        if ((turns == 0 && !mirrored) || !picture) return picture;
        AVFrame* turned = turnedPicture(picture, turns, mirrored);
        av_frame_free(&picture);
        return turned;
    };
    if (mPendingCached) {
        const QVPixelData& picture = *mPendingCached;
        if (!picture.decoded || !picture.opaque || picture.width != storedWidth || picture.height != storedHeight)
            return nullptr;
        // The clone is a new reference to the same buffers, so no pixels are copied and the
        // cache's picture stays valid.
        return shown(av_frame_clone(picture.decoded));
    }
    if (!mHoldsProviderPicture || mSourceType != kAVFile || mFileType != kVideoFile ||
        (mMainTexture.id == 0 && !mUploadPending) || !mOwnsProvider)
        return nullptr;
    auto* video = dynamic_cast<VideoSourceProvider*>(mProvider);
    const VideoSourceMetadata* md = video ? video->getMetadata() : nullptr;
    if (!md || md->mWidth != storedWidth || md->mHeight != storedHeight || !video->opaquePictures()) return nullptr;
    return shown(video->currentPicture());
}

void AVSource::uploadPendingPicture() {
    if (!mUploadPending) return;
    mUploadPending = false;
    if (mPendingCached) {
        QVPixelData* picture = mPendingCached;
        // Cleared before the upload, because uploadCachedFrame releases the picture and the member
        // would point at a buffer no longer held.
        mPendingCached = nullptr;
        uploadCachedFrame(picture, true);
    } else {
        mHoldsProviderPicture = mProvider && uploadVideoPicture();
        // A read that failed since took the provider's picture: the layer keeps
        // showing the last one it had, as when it was uploaded at once.
        if (!mHoldsProviderPicture && mProvider && mOwnsProvider && mFileType == kVideoFile)
            static_cast<VideoSourceProvider*>(mProvider)->uploadKeptPicture(&mMainTexture);
    }
    // No layer is known here, so the manager's frame buffers are used to restore the bound
    // destination.
    rotate(nullptr);
}

}  // namespace Core
}  // namespace Quorvane
