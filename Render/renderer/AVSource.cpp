#include "renderer/AVSource.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

extern "C" {
#include <libavutil/frame.h>
}

#include "foundation/FileManager.h"
#include "foundation/JsonFields.h"
#include "foundation/Numbers.h"
#include "foundation/Unique.h"
#include "gl/Driver.h"
#include "gl/GLDrawState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLLimits.h"
#include "gl/GLPassState.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLTexture.h"
#include "gl/RotateRenderPass.h"
#include "gl/TextureSizes.h"
#include "log/corelog.h"
#include "media/BaseVideoSourceProvider.h"
#include "media/GifSourceProvider.h"
#include "media/ImageLoader.h"
#include "media/SourceManager.h"
#include "media/TurnedPicture.h"
#include "media/VideoSourceProvider.h"
#include "project/Config.h"
#include "project/VeReplaceableAssetInfo.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"
#include "text/TextDataCommon.h"
#include "text/TextProviderFactory.h"
#include "text/TextSourceProvider.h"

#ifndef GL_BGRA_EXT
#define GL_BGRA_EXT 0x80E1
#endif

namespace Quorvane {
namespace Core {

namespace {

// Non-negative remainder; 0 for an empty range.
long long wrapIndex(long long s, long long n) {
    if (n <= 0) return 0;
    return ((s % n) + n) % n;
}

// Frame rate of a metadata record, computed from frame count and duration
// when the record has none.
double metadataRate(const VideoSourceMetadata& m) {
    if (m.mFps != 0.0) return m.mFps;
    if (m.mDuration > 0) return static_cast<double>(m.mFrameCount) / (m.mDuration / 1000.0);
    return 0.0;
}

// The record's frame rate, stored back into it when it had to be computed.
double fillMetadataRate(VideoSourceMetadata& m) {
    if (m.mFps == 0.0) m.mFps = metadataRate(m);
    return m.mFps;
}

}  // namespace

void AVSource::init(std::string key, RenderManager* manager) {
    mKey = std::move(key);
    mManager = manager;
    if (mManager) {
        mLoop = mManager->settings().mLoopAsset;
        mManager->addSource(this);
    }
}

SourceManager* AVSource::cache() const { return mManager ? mManager->sourceManager() : nullptr; }

CacheSourceInfo AVSource::cacheInfo() const {
    CacheSourceInfo info;
    info.sourceType = mSourceType;
    info.key = mKey;
    info.mainFile = mMainFile;
    info.files = mImageSequenceFiles;
    info.imageData = mImageData;
    info.imageSize = mImageSize;
    info.frameRate = mFrameRate;
    return info;
}

AVSource::AVSource(std::string key, RenderManager* manager, const std::string& path, float fps) {
    init(std::move(key), manager);
    mSourceType = kAVFile;
    mMainFile = path;
    mFrameRate = fps;
    loadSourceInfo();
}

AVSource::AVSource(std::string key, RenderManager* manager, const std::vector<std::string>& files,
                   float fps) {
    init(std::move(key), manager);
    mSourceType = kAVFile;
    mFileType = kImageSequence;
    if (!files.empty()) mMainFile = files.front();
    mImageSequenceFiles = files;
    mFrameRate = fps;
    loadSourceInfo();
}

AVSource::AVSource(std::string key, RenderManager* manager, const char* data, unsigned long size) {
    init(std::move(key), manager);
    mSourceType = kAVFile;
    mFileType = kImageFile;
    if (data && size > 0) {
        mImageData = static_cast<unsigned char*>(std::malloc(size));
        if (mImageData) {
            std::memcpy(mImageData, data, size);
            mImageSize = size;
        }
    }
    if (SourceManager* sourceCache = cache()) {
        std::vector<TimeData> none;
        SourceData* fileEntry = sourceCache->addSource(cacheInfo(), none, Edit::kVeAssetCacheModeDefault,
                                                    Edit::kVeAssetReadModeForward, nullptr);
        mWidth = fileEntry ? fileEntry->width : 0;
        mHeight = fileEntry ? fileEntry->height : 0;
        return;
    }
    int w = 0;
    int h = 0;
    if (mImageData && ImageLoader::instance()->getImageInfo(reinterpret_cast<const char*>(mImageData),
                                                            static_cast<unsigned long>(mImageSize), w, h)) {
        mWidth = w;
        mHeight = h;
    }
}

AVSource::AVSource(std::string key, RenderManager* manager, const std::string& descriptionFile,
                   bool ownAnimatorGroup) {
    init(std::move(key), manager);
    mSourceType = kTextSource;
    mMainFile = descriptionFile;
    mOwnAnimatorGroup = ownAnimatorGroup;
    loadSourceInfo();
}

AVSource::AVSource(std::string key, RenderManager* manager, TextSourceProvider* provider) {
    init(std::move(key), manager);
    mSourceType = kTextSource;
    if (provider) {
        mProvider = provider;
        mOwnsProvider = false;
    }
    mValid = provider != nullptr;
}

AVSource::AVSource(std::string key, RenderManager* manager, GLTexture texture, ColorFormat format,
                   int width, int height) {
    init(std::move(key), manager);
    mSourceType = kGLTexture;
    mMainTexture = texture;
    mColorFormat = format;
    mWidth = width;
    mHeight = height;
}

AVSource::AVSource(std::string key, RenderManager* manager, const Color& color, int width,
                   int height) {
    init(std::move(key), manager);
    mSourceType = kSolidColor;
    mSourceColor = color;
    mWidth = width;
    mHeight = height;
    if (width > 0 && height > 0 && !pictureSizeAllowed(width, height)) {
        VELogWarn("Source %s: solid of %d x %d refused: %s", templateName(mKey).c_str(), width, height,
                  pictureLimitsText().c_str());
        mValid = false;
        mWidth = 0;
        mHeight = 0;
    }
}

AVSource::AVSource(std::string key, RenderManager* manager, BaseVideoSourceProvider* provider,
                   float fps) {
    init(std::move(key), manager);
    mSourceType = kCustomVideoProvider;
    mProvider = provider;
    mOwnsProvider = false;
    mFrameRate = fps;
    loadSourceInfo();
}

AVSource::AVSource(std::string key, RenderManager* manager, RenderComp* comp) {
    init(std::move(key), manager);
    mSourceType = kRenderComp;
    if (comp) {
        mSourceComp = comp;
        // Registered by init() before it showed a composition.
        if (mManager) mManager->sourceCompChanged(this, nullptr);
        loadSourceInfo();
    }
}

AVSource::AVSource(const AVSource& other)
    : GLBase(),
      mValid(other.mValid),
      mLoop(other.mLoop),
      mWidth(other.mWidth),
      mHeight(other.mHeight),
      mFrameRate(other.mFrameRate),
      mMainFile(other.mMainFile),
      mConfigJson(other.mConfigJson),
      mImageSequenceFiles(other.mImageSequenceFiles),
      mOwnsProvider(other.mOwnsProvider),
      mOwnAnimatorGroup(other.mOwnAnimatorGroup),
      mColorFormat(other.mColorFormat),
      mFileType(other.mFileType),
      mSourceType(other.mSourceType),
      mSourceColor(other.mSourceColor) {
    const bool loop = mLoop;
    init(Unique::GenerateID(), other.mManager);
    mLoop = loop;
    // A composition source shows its own copy of the composition, whose sources
    // are duplicated once each.
    if (mSourceType == kRenderComp) {
        if (other.mSourceComp && mManager) {
            std::map<std::string, std::string> keyMap;
            const std::string name =
                mManager->duplicateCompWithReusedSource(other.mSourceComp, keyMap);
            if (RenderComp* comp = mManager->comp(name)) {
                mSourceComp = comp;
                mManager->sourceCompChanged(this, nullptr);
                loadSourceInfo();
            }
        }
        return;
    }
    if (!other.mOwnsProvider) mProvider = other.mProvider;
    loadSourceInfo();
}

AVSource::~AVSource() {
    if (mSourceType == kCustomVideoProvider) mProviderFaults.report(templateName(mKey));
    // Layers still bound must not keep a pointer to a deleted source.
    const std::vector<RenderAVLayer*> users = mUsers;
    for (RenderAVLayer* layer : users) {
        if (layer->avSource() == this) layer->removeSource();
    }
    mUsers.clear();
    forceUnload(false);
    for (auto& entry : mCompTextureCache) {
        if (entry.second.id != 0) deleteTextures2D(1, &entry.second.id);
    }
    mCompTextureCache.clear();
    if (mOwnsProvider) delete mProvider;
    mProvider = nullptr;
    // The cache's loader threads may read the in-memory bytes until the
    // source has left the cache.
    if (SourceManager* sourceCache = cache()) sourceCache->deleteSource(mKey);
    delete mUserTextData;
    mUserTextData = nullptr;
    std::free(mImageData);
    mImageData = nullptr;
}

int AVSource::width(bool scaled) const {
    if (scaled && mManager) return mManager->settings().convertByResolutionRatio(mWidth);
    return mWidth;
}

int AVSource::height(bool scaled) const {
    if (scaled && mManager) return mManager->settings().convertByResolutionRatio(mHeight);
    return mHeight;
}

long long AVSource::pendingPictureBytes() const {
    if (!mValid || mSourceType != kAVFile || mWidth <= 0 || mHeight <= 0) return 0;
    const long long picture = 4LL * mWidth * mHeight;
    if (mFileType == kImageFile) return mMainTexture.id == 0 ? picture : 0;
    // The texture, the picture shown and the one read ahead, for each layer
    // that may read at its own time.
    if (mFileType == kVideoFile) {
        const long long readers = cache() ? 1 : std::max<long long>(1, static_cast<long long>(mUsers.size()));
        const long long open = (mProvider ? 1 : 0) + static_cast<long long>(mParkedStreams.size());
        return readers > open ? 3 * picture * (readers - open) : 0;
    }
    return 0;
}

void AVSource::setSize(int width, int height) {
    mWidth = width;
    mHeight = height;
}

void AVSource::setMainTexture(GLTexture texture) {
    if (mSourceType == kGLTexture) mMainTexture = texture;
}

std::string AVSource::getFullFilePath(long long index) const {
    if (mFileType == kImageSequence && !mImageSequenceFiles.empty()) {
        if (index < 0) index = 0;
        if (static_cast<unsigned long long>(index) >= mImageSequenceFiles.size())
            return mImageSequenceFiles.back();
        return mImageSequenceFiles[static_cast<size_t>(index)];
    }
    return mMainFile;
}

void AVSource::useThisSource(RenderAVLayer* layer) {
    if (layer && std::find(mUsers.begin(), mUsers.end(), layer) == mUsers.end())
        mUsers.push_back(layer);
}

void AVSource::unuseThisSource(RenderAVLayer* layer) {
    mUsers.erase(std::remove(mUsers.begin(), mUsers.end(), layer), mUsers.end());
    // A request of a layer that left must not count for the remaining users.
    mUnloadRequests.erase(layer);
    if (mTextDisplayScales.erase(layer) != 0) applyTextDisplayScale();
    if (!mParkedStreams.empty()) dropVideoStreams(layer, false);
}

void AVSource::markContentDirty() {
    for (RenderAVLayer* layer : mUsers) {
        if (layer && layer->parentComp()) layer->parentComp()->markContentDirty(true);
    }
}

// ---------------------------------------------------------------- probing

VideoSourceMetadata* AVSource::videoMetadata() {
    if (!mManager) return nullptr;
    const std::string path = getFullFilePath(0);
    VideoSourceMetadata* cached = mManager->settings().findMetadataByName(path);
    if (cached) return cached;
    VideoSourceMetadata probed;
    {
        VideoSourceProvider probe(path, mManager->glContext());
        probed = *probe.getMetadata();
    }
    mManager->settings().addVideoSourceMetadata(path, probed);
    return mManager->settings().findMetadataByName(path);
}

void AVSource::deleteRotatePass() {
    // The cache owns the rotation passes of its media files.
    if (mSourceType == kAVFile && cache()) return;
    delete mRotatePass;
    mRotatePass = nullptr;
}

void AVSource::prepareRotatePass(const VideoSourceMetadata& metadata) {
    if (mRotatePass) return;
    const auto type = static_cast<RotateRenderPass::RotationType>(metadata.quarterTurns());
    if (type == RotateRenderPass::kRotationNone) {
        mWidth = metadata.mWidth;
        mHeight = metadata.mHeight;
        return;
    }
    mRotatePass = new RotateRenderPass(metadata.mWidth, metadata.mHeight, type);
    mWidth = mRotatePass->width(false);
    mHeight = mRotatePass->height(false);
}

void AVSource::loadSourceInfo() {
    switch (mSourceType) {
    case kAVFile: {
        if (SourceManager* sourceCache = cache()) {
            loadSourceInfoFromCache(sourceCache);
            return;
        }
        if (!FileManager::exist(mMainFile)) {
            VELogError("File not found: %s", mMainFile.c_str());
            mValid = false;
            return;
        }
        mValid = true;
        const int type = ImageLoader::instance()->getImageType(mMainFile);
        if (type == ImageLoader::kImageTypeGIF) {
            mFileType = kGifFile;
            VideoSourceMetadata metadata;
            ColorFormat format = kColorFormatRGBA;
            {
                GifSourceProvider probe(mMainFile, false);
                metadata = *probe.getMetadata();
                format = probe.outputColorFormat();
            }
            if (metadata.mHasVideo) {
                mValid = true;
                mWidth = metadata.mWidth;
                mHeight = metadata.mHeight;
                mColorFormat = format;
            } else {
                VELogError("Gif(%s) not valid", mMainFile.c_str());
                mValid = false;
            }
        } else if (type != ImageLoader::kImageTypeNone) {
            mFileType = mImageSequenceFiles.empty() ? kImageFile : kImageSequence;
            int w = 0;
            int h = 0;
            if (ImageLoader::instance()->getImageInfo(mMainFile, w, h)) {
                mValid = true;
                mWidth = w;
                mHeight = h;
                mColorFormat = kColorFormatRGBA;
            } else {
                VELogError("Could not open file: %s", mMainFile.c_str());
                mValid = false;
            }
        } else {
            mFileType = kVideoFile;
            VideoSourceMetadata* metadata = videoMetadata();
            deleteRotatePass();
            if (metadata && metadata->mHasVideo) {
                mValid = true;
                prepareRotatePass(*metadata);
                mColorFormat = kColorFormatRGBA;
                mPixelAspectRatio = metadata->mPixelAspectRatio;
            } else {
                VELogError("Unsupported file:%s", mMainFile.c_str());
                mValid = false;
            }
        }
        break;
    }
    case kRenderComp:
        if (mSourceComp) {
            mWidth = mSourceComp->width(false);
            mHeight = mSourceComp->height(false);
            mColorFormat = kColorFormatRGBA;
        }
        break;
    case kCustomVideoProvider: {
        deleteRotatePass();
        if (!mProvider) {
            mValid = false;
            break;
        }
        const VideoSourceMetadata metadata = *mProvider->getMetadata();
        if (metadata.mHasVideo) {
            mValid = true;
            prepareRotatePass(metadata);
            mColorFormat = kColorFormatRGBA;
            mPixelAspectRatio = metadata.mPixelAspectRatio;
        } else {
            mValid = false;
        }
        break;
    }
    case kTextSource:
        if (mOwnsProvider) {
            if (mMainFile.empty()) {
                VELogError("File not found: %s", mMainFile.c_str());
                mValid = false;
                break;
            }
            mValid = true;
        }
        break;
    default:
        break;
    }
}

void AVSource::loadSourceInfoFromCache(SourceManager* sourceCache) {
    std::vector<TimeData> none;
    SourceData* fileEntry = sourceCache->addSource(cacheInfo(), none, Edit::kVeAssetCacheModeDefault,
                                                Edit::kVeAssetReadModeForward, nullptr);
    if (!fileEntry) {
        mValid = false;
        return;
    }
    mFileType = static_cast<AVFileType>(fileEntry->kind);
    mColorFormat = fileEntry->colorFormat;
    mRotatePass = fileEntry->rotatePass;
    mValid = fileEntry->valid;
    mCachedFrameCount = fileEntry->frameCount;
    if (mRotatePass) {
        mWidth = mRotatePass->width(false);
        mHeight = mRotatePass->height(false);
    } else {
        mWidth = fileEntry->width;
        mHeight = fileEntry->height;
    }
}

// ---------------------------------------------------------------- per frame

float AVSource::parentFrameRate(RenderAVLayer* layer) const {
    if (layer && layer->parentComp()) return layer->parentComp()->frameRate();
    return mManager ? mManager->frameRate() : 0.0f;
}

void AVSource::update(RenderAVLayer* layer, long long frame, bool draw) {
    if (mUsers.empty() || !mValid) return;
    mUnloadRequests.erase(layer);
    const float R = parentFrameRate(layer);
    const long long f = frame + roundToInt(static_cast<double>(R) * mSourceStartTime);
    switch (mSourceType) {
    case kAVFile:
        if (mFileType == kVideoFile && mUsers.size() > 1 && !cache()) selectVideoStream(layer, f);
        if (f != mLastFrame) updateAVFile(layer, f);
        break;
    case kRenderComp:
        if (mSourceComp && (f != mLastFrame || mSourceComp->isContentDirty()))
            updateComp(layer, f, draw);
        break;
    case kSolidColor:
        if (f != mLastFrame) updateSolidColor(f);
        break;
    case kCustomVideoProvider:
        if (f != mLastFrame) updateCustomProvider(layer, f);
        break;
    case kTextSource:
        if (f != mLastFrame || (mProvider && static_cast<TextSourceProvider*>(mProvider)->changed()))
            updateText(layer, f);
        break;
    default:
        break;
    }
}

void AVSource::updateAVFile(RenderAVLayer* layer, long long frame) {
    switch (mFileType) {
    case kVideoFile:
        updateVideo(layer, frame);
        break;
    case kImageFile:
        updateImage(frame);
        break;
    case kImageSequence:
        updateImageSequence(layer, frame);
        break;
    case kGifFile:
        updateGif(layer, frame);
        break;
    default:
        break;
    }
}

void AVSource::rotate(RenderAVLayer* layer) {
    if (!mRotatePass) return;
    GLFrameBufferManager* frameBuffers = nullptr;
    if (layer)
        frameBuffers = layer->frameBufferManager();
    else if (mManager)
        frameBuffers = mManager->frameBufferManager();
    GLRenderDestination* current = frameBuffers ? frameBuffers->currentDestination() : nullptr;
    mRotatePass->draw(mMainTexture, 0);
    if (current) current->bindDestination();
}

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
    VideoStream fresh;
    fresh.owner = layer;
    mParkedStreams.push_back(fresh);
    swapVideoStream(mParkedStreams.size() - 1, layer);
}

void AVSource::swapVideoStream(size_t index, RenderAVLayer* layer) {
    uploadPendingPicture();
    VideoStream& other = mParkedStreams[index];
    std::swap(mStreamOwner, other.owner);
    std::swap(mProvider, other.provider);
    std::swap(mMainTexture, other.texture);
    std::swap(mLastFrame, other.lastFrame);
    std::swap(mLastSourceFrame, other.lastSourceFrame);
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
    if (all || mStreamOwner == owner) mStreamOwner = nullptr;
}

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
    if (mVideoEndSought || time + std::max(0.25, 2.0 / fps) >= length) return false;
    mVideoEndSought = true;
    std::string name = mManager ? mManager->slotOfFile(mMainFile) : std::string();
    if (name.empty()) name = templateName(mKey);
    double last = -1.0;
    {
        FFVideoReader probe(getFullFilePath(0), kColorFormatNone);
        if (!probe.findLastPicture(time, last)) last = -1.0;
    }
    // A picture came and later ones reach the time asked for: a gap in their
    // times, not an end.
    if (read && last >= time - slack) return false;
    if (last < 0.0) {
        mHeldPictures = 0;
        VELogWarn("Slot '%s': decoding stopped at 0.00 s of %.2f s; no frame is shown: %s", name.c_str(), length,
                  mMainFile.c_str());
        return true;
    }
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
    const double rate = mFrameRate != 0.0 ? mFrameRate : metadataRate(*md);
    const float R = parentFrameRate(layer);
    if (R <= 0.0f) {
        VELogError("Source %s: its composition has no frame rate", templateName(mKey).c_str());
        return;
    }
    const float t = static_cast<float>(f) / R;
    const double mapped = std::trunc(rate * static_cast<double>(t) + 0.001);
    long long s = mapped >= 9.2e18 ? LLONG_MAX : mapped <= -9.2e18 ? LLONG_MIN : static_cast<long long>(mapped);
    if (!md->mPictureTimes.empty() && mFrameRate == 0.0) s = pictureShownAt(*md, static_cast<double>(f) / R);
    if (s == mLastSourceFrame) {
        mLastFrame = f;
        return;
    }
    mLastFrame = f;
    mLastSourceFrame = s;
    for (int attempt = 0; attempt < 2; ++attempt) {
        long long n = mCachedFrameCount;
        if (mHeldPictures >= 0 && mHeldPictures < n) n = mHeldPictures;
        if (mHeldPictures == 0) return;
        const long long index = !mLoop && s >= n ? std::max(n - 1, 0LL) : wrapIndex(s, n);
        QVPixelData* picture = sourceCache->getDataFromManager(mKey, static_cast<int>(index));
        // A file that ends before its stated length: again within what it holds.
        if (videoEndedBefore(picture != nullptr, index, picture ? picture->time : -1.0, *md) &&
            mHeldPictures > 0) {
            if (picture) sourceCache->giveBack(picture);
            continue;
        }
        if (!picture) return;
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
        mHoldsProviderPicture = false;
        updateCachedVideo(sourceCache, layer, f);
        return;
    }
    if (!mProvider) {
        mProvider = new VideoSourceProvider(getFullFilePath(0), mManager ? mManager->glContext()
                                                                          : nullptr);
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
        video->setConvertOnUse(mDeferUpload);
        video->setPlanesOnUse(YuvPlanesPass::inUse());
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const long long n = mHeldPictures >= 0 && mHeldPictures < stated ? mHeldPictures : stated;
        const bool hold = !mLoop && s >= n;
        const long long index = hold ? (n > 0 ? n - 1 : 0) : wrapIndex(s, n);
        if (!hold) {
            // The next composition frame's, read ahead meanwhile.
            const int32_t next = sourceFrame(f + 1);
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
        mLastFrame = f;
        mLastSourceFrame = s;
        if (mDeferUpload && mOwnsProvider && video->holdsPicture()) {
            mUploadPending = true;
            mHoldsProviderPicture = true;
            video->keepCurrentPicture();
            return;
        }
        mUploadPending = false;
        mHoldsProviderPicture = uploadVideoPicture();
        rotate(layer);
        return;
    }
}

void AVSource::updateImage(long long f) {
    if (mMainTexture.id == 0 && mValid) {
        if (mCheckedStill.pixels) {
            const DecodedStill still = mCheckedStill;
            mCheckedStill = DecodedStill();
            uploadStill(still.pixels, still.width, still.height, still.format, still.bottomUp);
        } else if (SourceManager* sourceCache = cache())
            uploadCachedStill(sourceCache->getDataFromManager(mKey, 0));
        else if (mMainFile.empty() && mImageData)
            updateImageTextureFromMemory();
        else
            updateImageTextureFromFile(getFullFilePath(f));
        if (mMainTexture.id == 0) {
            // Not tried again on later frames.
            mValid = false;
            VELogWarn("Source %s: picture %s could not be shown; not tried again", templateName(mKey).c_str(),
                      mMainFile.c_str());
        }
    }
    mLastFrame = f;
    mLastSourceFrame = f;
}

void AVSource::updateImageSequence(RenderAVLayer* layer, long long f) {
    const long long n = static_cast<long long>(mImageSequenceFiles.size());
    if (n == 0) return;
    long long s = f;
    if (mFrameRate != 0.0) {
        const float R = parentFrameRate(layer);
        if (R <= 0.0f) {
            VELogError("Source %s: its composition has no frame rate", templateName(mKey).c_str());
            return;
        }
        const float t = static_cast<float>(f) / R;
        s = static_cast<int32_t>(std::trunc(static_cast<double>(t) * mFrameRate + 0.001));
    }
    if (s == mLastSourceFrame) {
        mLastFrame = f;
        return;
    }
    if (!mLoop && s >= n) {
        if (mMainTexture.id == 0) updateImageTextureFromFile(mImageSequenceFiles[n - 1]);
    } else if (SourceManager* sourceCache = cache()) {
        uploadCachedStill(sourceCache->getDataFromManager(mKey, static_cast<int>(wrapIndex(s, n))));
    } else {
        updateImageTextureFromFile(mImageSequenceFiles[static_cast<size_t>(wrapIndex(s, n))]);
    }
    mLastFrame = f;
    mLastSourceFrame = s;
}

void AVSource::updateCachedGif(SourceManager* sourceCache, RenderAVLayer* layer, long long f) {
    const std::string path = getFullFilePath(0);
    VideoSourceMetadata* md = mManager->settings().findMetadataByName(path);
    if (!md) {
        VideoSourceMetadata probed;
        {
            GifSourceProvider probe(path, true);
            probed = *probe.getMetadata();
        }
        mManager->settings().addVideoSourceMetadata(path, probed);
        md = mManager->settings().findMetadataByName(path);
        if (!md) return;
    }
    const float R = parentFrameRate(layer);
    if (R <= 0.0f) {
        VELogError("Source %s: its composition has no frame rate", templateName(mKey).c_str());
        return;
    }
    float t = static_cast<float>(f) / R;
    if (!mLoop) {
        if (md->mDuration == 0 && md->mFps != 0.0)
            md->mDuration = std::lround(static_cast<double>(md->mFrameCount) / md->mFps * 1000.0);
        // Past the end the last image holds: the time a millisecond before the end.
        if (t >= static_cast<float>(md->mDuration) / 1000.0f)
            t = md->mDuration > 0 ? static_cast<float>((md->mDuration - 1) / 1000.0) : 0.0f;
    }
    const int i = sourceCache->convertGifTimeToFrame(path, t);
    if (i == -1) {
        mLastFrame = f;
        mLastSourceFrame = f;
        VELogError("Gif(%s) not valid", path.c_str());
        return;
    }
    QVPixelData* picture = sourceCache->getDataFromManager(mKey, i);
    if (picture) {
        uploadCachedFrame(picture, false);
        rotate(layer);
    }
    mLastFrame = f;
    mLastSourceFrame = f;
}

void AVSource::updateGif(RenderAVLayer* layer, long long f) {
    if (SourceManager* sourceCache = cache()) {
        updateCachedGif(sourceCache, layer, f);
        return;
    }
    if (!mProvider) {
        mProvider = new GifSourceProvider(getFullFilePath(0), true);
        mOwnsProvider = true;
    }
    if (!mProvider->isValid()) {
        VELogError("Gif(%s) not valid", mMainFile.c_str());
        return;
    }
    const float R = parentFrameRate(layer);
    if (R <= 0.0f) {
        VELogError("Source %s: its composition has no frame rate", templateName(mKey).c_str());
        return;
    }
    VideoSourceMetadata* md = mProvider->getMetadata();
    float t = static_cast<float>(f) / R;
    if (mFrameRate != 0.0) {
        const double G = fillMetadataRate(*md);
        if (G != 0.0) t = static_cast<float>((mFrameRate / G) * t);
    }
    long long n = md->mFrameCount;
    if (n == 0) {
        n = std::lround(static_cast<double>(md->mDuration) * md->mFps / 1000.0);
        md->mFrameCount = n;
    }
    if (!mLoop) {
        if (md->mDuration == 0 && md->mFps != 0.0) {
            md->mDuration = std::lround(static_cast<double>(md->mFrameCount) / md->mFps * 1000.0);
        }
        if (1000.0 * t >= static_cast<double>(md->mDuration)) {
            const long last = static_cast<long>(n > 0 ? n - 1 : 0);
            mProvider->seekToFrame(mManager, last);
            mProvider->updateTextureWithCurrentFrameData(mManager, &mMainTexture);
            mLastFrame = f;
            mLastSourceFrame = last;
            return;
        }
    }
    mProvider->seekToMicroseconds(mManager, clampToInt<long>(t * 1000000.0));
    mProvider->updateTextureWithCurrentFrameData(mManager, &mMainTexture);
    mLastFrame = f;
    mLastSourceFrame = f;
}

void AVSource::updateCustomProvider(RenderAVLayer* layer, long long f) {
    VideoSourceMetadata* md = mProvider->getMetadata();
    long long n = md->mFrameCount;
    if (n == 0) {
        n = std::lround(static_cast<double>(md->mDuration) * md->mFps / 1000.0);
        md->mFrameCount = n;
    }
    if (n == 0) {
        // An endless provider: one frame per update, whatever the composition
        // time. A frame it fails to give is skipped, the last good one held.
        if (!mProvider->isValid()) {
            mProviderFaults.note(ProviderFaults::kStopped, f);
            return;
        }
        const long long index = mLastFrame + 1;
        mLastFrame = index;
        if (!mProvider->readNextFrame(mManager, static_cast<long>(index))) {
            mProviderFaults.note(mProvider->isValid() ? ProviderFaults::kNoFrame : ProviderFaults::kStopped, f);
            return;
        }
        mLastSourceFrame = index;
        uploadProviderFrame(*md, f);
        return;
    }
    if (!mProvider->isValid()) {
        mProviderFaults.note(ProviderFaults::kStopped, f);
        return;
    }
    prepareRotatePass(*md);
    const double rate = mFrameRate != 0.0 ? mFrameRate : fillMetadataRate(*md);
    const float R = parentFrameRate(layer);
    if (R <= 0.0f) {
        VELogError("Source %s: its composition has no frame rate", templateName(mKey).c_str());
        return;
    }
    const long long s =
        clampToInt<long long>(rate * static_cast<double>(f) / R + 0.001);
    if (s == mLastSourceFrame) {
        mLastFrame = f;
        return;
    }
    if (!mLoop && s >= n) {
        if (mMainTexture.id == 0 && mProvider->readNextFrame(mManager, static_cast<long>(n - 1))) {
            mProvider->updateTextureWithCurrentFrameData(mManager, &mMainTexture);
            rotate(layer);
        }
        mLastFrame = f;
        mLastSourceFrame = s;
        return;
    }
    if (mProvider->readNextFrame(mManager, static_cast<long>(wrapIndex(s, n)))) {
        mLastFrame = f;
        mLastSourceFrame = s;
        uploadProviderFrame(*md, f);
        rotate(layer);
    } else {
        mProviderFaults.note(ProviderFaults::kNoFrame, f);
    }
}

void AVSource::uploadProviderFrame(const VideoSourceMetadata& metadata, long long f) {
    if (!mProvider->updateTextureWithCurrentFrameData(mManager, &mMainTexture))
        mProviderFaults.note(ProviderFaults::kUploadFailed, f);
    else if (metadata.mWidth > 0 && metadata.mHeight > 0 &&
             !GLDrawState::textureHasSize(mMainTexture.id, metadata.mWidth, metadata.mHeight))
        mProviderFaults.note(ProviderFaults::kWrongSize, f);
}

void AVSource::updateComp(RenderAVLayer* layer, long long f, bool draw) {
    RenderComp* comp = mSourceComp;
    double rate = mFrameRate != 0.0 ? mFrameRate : comp->frameRate();
    const float R = parentFrameRate(layer);
    long long c = 0;
    if (R > 0.0f) c = clampToInt<long long>(rate / R * static_cast<double>(f) + 0.001);
    // Past its end the composition shows its last frame, whatever time
    // another layer set before.
    c = comp->shownTime(c);
    const long long before = comp->currentLocalTime();
    comp->setCurrentCompTime(c);
    comp->setCurrentOwner(layer);
    const bool changed = comp->isContentDirty() || comp->currentLocalTime() != before;
    if (changed && draw) {
        if (!mCacheCompTextureForOIT) {
            comp->draw(GLTexture(), comp->currentLocalTime());
        } else {
            auto cached = mCompTextureCache.find(c);
            if (cached != mCompTextureCache.end()) {
                mMainTexture = cached->second;
            } else {
                comp->draw(GLTexture(), comp->currentLocalTime());
                GLFrameBufferManager* frameBuffers = comp->frameBufferManager();
                GLRenderDestination* destination = comp->getDestination();
                if (frameBuffers && destination) {
                    const int w = comp->width(false);
                    const int h = comp->height(false);
                    frameBuffers->pushDestination(destination);
                    const unsigned int copy = createEmptyTexture(w, h, true);
                    GLDrawState::copyBoundTargetInto(copy, w, h);
                    frameBuffers->popDestination(false);
                    // Composition pictures are rendered: bottom row first.
                    mMainTexture = GLTexture(copy, false);
                    auto old = mCompTextureCache.find(c);
                    if (old != mCompTextureCache.end() && old->second.id != 0 &&
                        old->second.id != copy)
                        deleteTextures2D(1, &old->second.id);
                    mCompTextureCache[c] = mMainTexture;
                }
            }
        }
    }
    comp->markContentDirty(false);
    mLastFrame = f;
    mLastSourceFrame = c;
}

void AVSource::updateSolidColor(long long f) {
    if (mMainTexture.id == 0 && mManager && mManager->frameBufferManager() && mWidth > 0 &&
        mHeight > 0) {
        const unsigned int texture = createEmptyTexture(mWidth, mHeight, true);
        GLRenderDestination* destination =
            new GLRenderDestination(mWidth, mHeight, static_cast<int>(texture), false, -1);
        {
            GLPassState fill = GLPassState::clearTo(mSourceColor);
            fill.frameBuffers = mManager->frameBufferManager();
            fill.target = destination;
            GLPassScope pass(fill);
        }
        mMainTexture = GLTexture(destination->grabTextureForRead(false), false);
        delete destination;
    }
    mLastFrame = f;
    mLastSourceFrame = f;
}

// ---------------------------------------------------------------- uploads

void AVSource::uploadStill(unsigned char* pixels, int width, int height, ColorFormat format,
                           bool bottomUp) {
    mOpaqueStill = true;
    if (format != kColorFormatRGB) {
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        for (size_t i = 0; i < count && mOpaqueStill; ++i) mOpaqueStill = pixels[i * 4 + 3] == 255;
    }
    GLenum pixelFormat = GL_RGBA;
    if (format == kColorFormatRGB) {
        pixelFormat = GL_RGB;
    } else if (GLLimits::bgraUpload()) {
        pixelFormat = GL_BGRA_EXT;
    } else {
        // B, G, R, A in memory: swap to R, G, B, A.
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        for (size_t i = 0; i < count; ++i) std::swap(pixels[i * 4], pixels[i * 4 + 2]);
    }
    uploadPixels(pixels, width, height, pixelFormat, !bottomUp);
}

void AVSource::uploadCachedStill(QVPixelData* picture) {
    if (!picture) return;
    uploadStill(picture->pixels, picture->width, picture->height, picture->format, picture->bottomUp);
    delete picture;
}

bool AVSource::uploadVideoPicture() {
    auto* video = mOwnsProvider && mFileType == kVideoFile ? dynamic_cast<VideoSourceProvider*>(mProvider) : nullptr;
    YuvPlanes planes;
    YuvToRgb colour;
    if (video && video->isValid() && YuvPlanesPass::inUse() && video->currentPlanes(&planes, &colour) &&
        mPlanesPass.draw(planes, colour, &mMainTexture))
        return true;
    return mProvider->updateTextureWithCurrentFrameData(mManager, &mMainTexture);
}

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
        rows = nullptr;
    } else if (picture->decoded) {
        mTurnRows.resize(size_t(picture->width) * size_t(picture->height) * 4);
        rows = convertCached(*picture, mTurnRows.data()) ? mTurnRows.data() : nullptr;
    }
    if (rows) {
        uploadTexture2D(mMainTexture.id, picture->width, picture->height, rows, GL_RGBA, GL_RGBA);
        mMainTexture.flipped = !picture->bottomUp;
    }
    // The buffer serves the cache's next video picture.
    SourceManager* sourceCache = cache();
    if (videoPicture && sourceCache)
        sourceCache->giveBack(picture);
    else
        SourceManager::freePicture(picture);
}

bool AVSource::convertCached(const QVPixelData& picture, unsigned char* rows) const {
    const AVFrame* decoded = picture.decoded;
    if (!decoded || !rows) return false;
    if (mCachedScaler.targetFormat() < 0 || mCachedScaler.width() != picture.width ||
        mCachedScaler.height() != picture.height)
        mCachedScaler.setUp(picture.width, picture.height, decoded->format, AV_PIX_FMT_RGBA, mMainFile);
    uint8_t* const planes[4] = {rows, nullptr, nullptr, nullptr};
    const int strides[4] = {picture.width * 4, 0, 0, 0};
    return mCachedScaler.convert(decoded, planes, strides);
}

void AVSource::uploadPixels(unsigned char* pixels, int width, int height, unsigned int format,
                            bool topRowFirst) {
    const GLenum pixelFormat = format;
    const GLint internalFormat = static_cast<GLint>(format);
    preparePackedUploadOnUnit0();
    uploadTexture2D(mMainTexture.id, width, height, pixels, pixelFormat, internalFormat);
    mMainTexture.flipped = topRowFirst;
    std::free(pixels);
}

void AVSource::updateImageTextureFromFile(const std::string& path) {
    int w = 0;
    int h = 0;
    ColorFormat format = kColorFormatRGBA;
    bool bottomUp = true;
    unsigned char* pixels = ImageLoader::instance()->load(path, w, h, format, bottomUp);
    if (!pixels) return;
    uploadStill(pixels, w, h, format, bottomUp);
}

void AVSource::updateImageTextureFromMemory() {
    int w = 0;
    int h = 0;
    ColorFormat format = kColorFormatRGBA;
    bool bottomUp = true;
    unsigned char* pixels = ImageLoader::instance()->load(
        mImageData, static_cast<unsigned int>(mImageSize), w, h, format, bottomUp);
    if (!pixels) return;
    uploadStill(pixels, w, h, format, bottomUp);
}

unsigned int AVSource::createEmptyTexture(int width, int height, bool alpha) {
    const GLenum format = alpha ? GL_RGBA : GL_RGB;
    preparePackedUploadOnUnit0();
    return createTexture2D(width, height, nullptr, format);
}

bool AVSource::isOpaque() const {
    if (mSourceType == kSolidColor) return mMainTexture.id != 0 && mSourceColor.a() >= 1.0f;
    return mSourceType == kAVFile && (mFileType == kImageFile || mFileType == kImageSequence) &&
           mMainTexture.id != 0 && mOpaqueStill;
}

bool AVSource::opaqueVideoPicture() const {
    if (mSourceType != kAVFile || mFileType != kVideoFile) return false;
    if (mPendingCached) return mPendingCached->opaque;
    if ((mMainTexture.id == 0 && !mUploadPending) || !mProvider || !mOwnsProvider) return false;
    const auto* video = dynamic_cast<const VideoSourceProvider*>(mProvider);
    return video && video->opaquePictures();
}

bool AVSource::copyVideoPicture(unsigned char* rows, int width, int height, bool bottomFirst) const {
    // A turned video's picture is copied as shown.
    // The rotation types count clockwise quarter turns.
    const int turns = mRotatePass ? static_cast<int>(mRotatePass->rotationType()) : 0;
    const bool across = turns % 2 != 0;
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
            if (turns == 0 && !bottomFirst) return convertCached(picture, rows);
            mTurnRows.resize(row * size_t(storedHeight));
            if (!convertCached(picture, mTurnRows.data())) return false;
            pixels = mTurnRows.data();
        }
        if (turns != 0) {
            copyTurned(pixels, storedWidth, storedHeight, row, turns, rows, bottomFirst);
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
    if (turns == 0)
        // A picture found to carry alpha as it is converted is drawn instead.
        return video->copyCurrentFrame(rows, bottomFirst) && video->opaquePictures();
    mTurnRows.resize(size_t(storedWidth) * size_t(storedHeight) * 4);
    if (!video->copyCurrentFrame(mTurnRows.data(), false) || !video->opaquePictures()) return false;
    copyTurned(mTurnRows.data(), storedWidth, storedHeight, size_t(storedWidth) * 4, turns, rows, bottomFirst);
    return true;
}

AVFrame* AVSource::decodedVideoPicture(int width, int height) const {
    // A turned video's picture is turned plane by plane, as shown.
    const int turns = mRotatePass ? static_cast<int>(mRotatePass->rotationType()) : 0;
    const bool across = turns % 2 != 0;
    const int storedWidth = across ? height : width, storedHeight = across ? width : height;
    auto shown = [turns](AVFrame* picture) {
        if (turns == 0 || !picture) return picture;
        AVFrame* turned = turnedPicture(picture, turns);
        av_frame_free(&picture);
        return turned;
    };
    if (mPendingCached) {
        const QVPixelData& picture = *mPendingCached;
        if (!picture.decoded || !picture.opaque || picture.width != storedWidth || picture.height != storedHeight)
            return nullptr;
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

GLTexture AVSource::glTexture() {
    if (mSourceType == kRenderComp && mSourceComp) {
        if (mCacheCompTextureForOIT && !mCompTextureCache.empty()) return mMainTexture;
        return mSourceComp->getOutputTexture();
    }
    uploadPendingPicture();
    if (mRotatePass) return GLTexture(mRotatePass->getRotatedTexture(), false);
    return mMainTexture;
}

void AVSource::uploadPendingPicture() {
    if (!mUploadPending) return;
    mUploadPending = false;
    if (mPendingCached) {
        QVPixelData* picture = mPendingCached;
        mPendingCached = nullptr;
        uploadCachedFrame(picture, true);
    } else {
        mHoldsProviderPicture = mProvider && uploadVideoPicture();
        // A read that failed since took the provider's picture: the layer keeps
        // showing the last one it had, as when it was uploaded at once.
        if (!mHoldsProviderPicture && mProvider && mOwnsProvider && mFileType == kVideoFile)
            static_cast<VideoSourceProvider*>(mProvider)->uploadKeptPicture(&mMainTexture);
    }
    rotate(nullptr);
}

// ---------------------------------------------------------------- lifetime

void AVSource::unload(RenderAVLayer* layer) {
    if (mUsers.empty()) {
        forceUnload(true);
        return;
    }
    if (std::find(mUsers.begin(), mUsers.end(), layer) == mUsers.end() ||
        mUnloadRequests.count(layer) != 0)
        return;
    mUnloadRequests.insert(layer);
    // A layer that is not shown asks for no scale.
    if (mTextDisplayScales.erase(layer) != 0) applyTextDisplayScale();
    if (mUnloadRequests.size() >= mUsers.size()) forceUnload(true);
}

void AVSource::forceUnload(bool unprepareComp) {
    mHoldsProviderPicture = false;
    givePendingCachedBack();
    mUploadPending = false;
    if (!mParkedStreams.empty() || mStreamOwner) dropVideoStreams(nullptr, true);
    if (mSourceType == kGLTexture) {
        // The caller keeps its texture.
    } else if ((mSourceType == kAVFile || mSourceType == kTextSource) && mProvider) {
        if (!mProvider->ownTexture() && mMainTexture.id != 0)
            deleteTextures2D(1, &mMainTexture.id);
        if (mOwnsProvider) {
            delete mProvider;
            mProvider = nullptr;
        }
        mMainTexture.id = 0;
    } else {
        if (mMainTexture.id != 0) {
            // A cached composition picture leaves the cache with it, so it is deleted once.
            for (auto it = mCompTextureCache.begin(); it != mCompTextureCache.end(); ++it) {
                if (it->second.id == mMainTexture.id) {
                    mCompTextureCache.erase(it);
                    break;
                }
            }
            deleteTextures2D(1, &mMainTexture.id);
        }
        mMainTexture.id = 0;
        if (mSourceType == kRenderComp && mSourceComp && unprepareComp) mSourceComp->unprepare();
    }
    deleteRotatePass();
    mPlanesPass.release();
    std::free(mCheckedStill.pixels);
    mCheckedStill = DecodedStill();
    mOpaqueStill = false;
    mLastFrame = -1;
    mLastSourceFrame = -1;
}

bool AVSource::checkDecodable(std::string& readInPart, bool& firstFrameOnly, bool keepPixels) {
    readInPart.clear();
    firstFrameOnly = false;
    if (!mValid || mSourceType != kAVFile || mMainFile.empty()) return mValid;
    SourceManager* sourceCache = cache();
    if (mFileType == kGifFile) {
        // The cache's file entry has read every image already.
        if (sourceCache) return mValid;
        if (!mProvider) {
            mProvider = new GifSourceProvider(mMainFile, true);
            mOwnsProvider = true;
        }
        mValid = mProvider->isValid();
        return mValid;
    }
    if (mFileType != kImageFile) return mValid;
    DecodedStill still;
    still.pixels = ImageLoader::instance()->load(mMainFile, still.width, still.height, still.format,
                                                 still.bottomUp, &readInPart);
    if (!still.pixels) {
        mValid = false;
        return false;
    }
    firstFrameOnly = ImageLoader::isAnimatedWebP(mMainFile);
    if (sourceCache) {
        sourceCache->keepStill(mKey, still.pixels, still.width, still.height, still.format,
                               still.bottomUp);
    } else if (keepPixels && static_cast<long long>(still.width) * still.height * 4 <=
                                 SourceManager::kMinimumBudget) {
        // Kept for the first frame when not huge; a huge one is decoded again then.
        std::free(mCheckedStill.pixels);
        mCheckedStill = still;
    } else {
        std::free(still.pixels);
    }
    return true;
}

void AVSource::setCacheCompTextureForOIT(bool cache) {
    if (cache) {
        mCacheCompTextureForOIT = true;
        return;
    }
    for (auto& entry : mCompTextureCache) {
        if (entry.second.id != 0) deleteTextures2D(1, &entry.second.id);
    }
    mCompTextureCache.clear();
    mCacheCompTextureForOIT = false;
    mMainTexture.id = 0;
}

// ---------------------------------------------------------------- queries

bool AVSource::hasAnimatedSource() {
    switch (mSourceType) {
    case kAVFile:
        if (mFileType == kVideoFile || mFileType == kGifFile) return true;
        if (mFileType == kImageSequence) return mImageSequenceFiles.size() >= 2;
        return false;
    case kRenderComp:
        return mSourceComp && mSourceComp->hasAnimation();
    case kCustomVideoProvider:
    case kTextSource:
        return true;
    default:
        return false;
    }
}

bool AVSource::textPictureStill() {
    return mValid && mSourceType == kTextSource && mProvider && !(mUserTextData && mUserTextData->anyChanged()) &&
           mProvider->sameFrame(0, 0);
}

unsigned long long AVSource::picturesDrawn() const { return mProvider ? mProvider->picturesDrawn() : 0; }

bool AVSource::pictureUnchangedBetween(RenderAVLayer* layer, long long f0, long long f1) {
    if (!mValid || mUsers.empty()) return false;
    switch (mSourceType) {
    case kSolidColor:
        return mMainTexture.id != 0;
    case kAVFile:
        return mFileType == kImageFile && mMainTexture.id != 0 && !mCheckedStill.pixels;
    case kTextSource:
        return mProvider && mMainTexture.id != 0 && !(mUserTextData && mUserTextData->anyChanged()) &&
               mProvider->sameFrame(static_cast<long>(f0), static_cast<long>(f1));
    case kRenderComp: {
        if (!mSourceComp || mSourceComp->isContentDirty() || mCacheCompTextureForOIT) return false;
        // The composition frames update() shows (see updateComp).
        const double rate = mFrameRate != 0.0 ? mFrameRate : mSourceComp->frameRate();
        const float R = parentFrameRate(layer);
        if (R <= 0.0f) return false;
        const long long start = roundToInt(static_cast<double>(R) * mSourceStartTime);
        auto shown = [&](long long f) {
            return mSourceComp->shownTime(clampToInt<long long>(rate / R * static_cast<double>(f + start) + 0.001));
        };
        const long long c0 = shown(f0);
        const long long c1 = shown(f1);
        return c0 == c1 || mSourceComp->contentUnchangedBetween(c0, c1);
    }
    default:
        return false;
    }
}

TimeUnit AVSource::sourceDuration() {
    if (!mValid) return TimeUnit();
    const float managerRate = mManager ? mManager->frameRate() : 0.0f;
    auto pick = [this](double own) { return mFrameRate != 0.0 ? mFrameRate : own; };
    switch (mSourceType) {
    case kAVFile:
        if (mFileType == kVideoFile || mFileType == kGifFile) {
            VideoSourceMetadata md;
            if (mProvider) {
                md = *mProvider->getMetadata();
            } else if (mFileType == kVideoFile) {
                VideoSourceMetadata* cached = videoMetadata();
                if (cached) md = *cached;
            } else {
                GifSourceProvider probe(getFullFilePath(0), true);
                md = *probe.getMetadata();
            }
            long long frames = md.mFrameCount;
            if (frames == 0)
                frames = std::lround(static_cast<double>(md.mDuration) * md.mFps / 1000.0);
            return TimeUnit(frames, static_cast<float>(pick(metadataRate(md))));
        }
        if (mFileType == kImageSequence)
            return TimeUnit(static_cast<long long>(mImageSequenceFiles.size()),
                            static_cast<float>(pick(managerRate)));
        return TimeUnit(1, managerRate);
    case kRenderComp:
        if (mSourceComp)
            return TimeUnit(static_cast<long long>(mSourceComp->duration()),
                            static_cast<float>(pick(mSourceComp->frameRate())));
        return TimeUnit(1, static_cast<float>(pick(managerRate)));
    case kCustomVideoProvider: {
        if (!mProvider) return TimeUnit(1, static_cast<float>(pick(managerRate)));
        VideoSourceMetadata* md = mProvider->getMetadata();
        if (md->mFrameCount == 0)
            md->mFrameCount = std::lround(static_cast<double>(md->mDuration) * md->mFps / 1000.0);
        return TimeUnit(md->mFrameCount, static_cast<float>(pick(metadataRate(*md))));
    }
    default:
        return TimeUnit(1, static_cast<float>(pick(managerRate)));
    }
}

double AVSource::originalFrameRate() {
    if (!mValid) return 0.0;
    const double managerRate = mManager ? mManager->frameRate() : 0.0;
    switch (mSourceType) {
    case kAVFile:
        if (mFileType == kVideoFile) {
            if (mProvider) return metadataRate(*mProvider->getMetadata());
            VideoSourceMetadata* md = videoMetadata();
            return md ? metadataRate(*md) : 0.0;
        }
        if (mFileType == kGifFile) {
            if (mProvider) return metadataRate(*mProvider->getMetadata());
            GifSourceProvider probe(getFullFilePath(0), true);
            return metadataRate(*probe.getMetadata());
        }
        return managerRate;
    case kRenderComp:
        return mSourceComp ? mSourceComp->frameRate() : managerRate;
    case kCustomVideoProvider: {
        if (!mProvider) return managerRate;
        VideoSourceMetadata* md = mProvider->getMetadata();
        if (md->mFps == 0.0) md->mFps = metadataRate(*md);
        return md->mFps;
    }
    default:
        return managerRate;
    }
}

// ---------------------------------------------------------------- changes

void AVSource::setSourceInfo(const VeReplaceableAssetInfo& info) {
    if (info.volume >= 0.0f) mVolume = info.volume;
    if (info.loop > 0) mLoop = info.loop == 1;
}

void AVSource::setMainMediaFile(const std::string& path) {
    if (mSourceType != kAVFile) return;
    mMainFile = path;
    forceUnload(true);
    loadSourceInfo();
}

void AVSource::setImageSequenceFiles(const std::vector<std::string>& files) {
    if (files.empty() || mFileType != kImageSequence) return;
    mImageSequenceFiles = files;
    if (mSourceType == kAVFile) {
        mMainFile = files.front();
        forceUnload(true);
        loadSourceInfo();
    }
}

void AVSource::setSourceComp(RenderComp* comp) {
    if (mSourceType != kRenderComp || !comp) return;
    RenderComp* former = mSourceComp;
    mSourceComp = comp;
    if (mManager) mManager->sourceCompChanged(this, former);
    loadSourceInfo();
}

TextSourceProvider* AVSource::drawingTextProvider(RenderAVLayer* layer) {
    if (!mProvider) {
        // The text data file is read here: unusable values in it name the layer that shows it.
        Json::ReadPlace place(mMainFile, layer ? layer->logPlace() : "source " + templateName(mKey),
                              [this](const std::string& notice) { return !mManager || mManager->firstNotice(notice); });
        mProvider = TextProviderFactory::createTextProvider(mMainFile, mManager, mOwnAnimatorGroup);
        mOwnsProvider = true;
    }
    return static_cast<TextSourceProvider*>(mProvider);
}

bool AVSource::textAtlasFits(std::string* cause) {
    if (mSourceType != kTextSource) return true;
    TextSourceProvider* text = drawingTextProvider(mUsers.empty() ? nullptr : mUsers.front());
    return !text || text->atlasFits(mUserTextData, cause);
}

void AVSource::updateText(RenderAVLayer* layer, long long f) {
    TextSourceProvider* text = drawingTextProvider(layer);
    applyTextDisplayScale();
    GLFrameBufferManager* frameBuffers = layer ? layer->frameBufferManager() : nullptr;
    if (!frameBuffers && mManager) frameBuffers = mManager->frameBufferManager();
    text->setFrameBufferManager(frameBuffers);
    if (mUserTextData) {
        text->setUserTextData(mUserTextData);
        mUserTextData->reset();
    }
    text->readNextFrame(mManager, static_cast<long>(f));
    text->updateTextureWithCurrentFrameData(mManager, &mMainTexture);
    const Rect rect = text->getTextRect();
    mWidth = clampToInt(rect.getSize().x);
    mHeight = clampToInt(rect.getSize().y);
    mLastFrame = f;
    mLastSourceFrame = f;
}

TextSourceProvider* AVSource::getTextProvider() {
    if (mSourceType != kTextSource) return nullptr;
    if (!mProvider) {
        Json::ReadPlace place(mMainFile, "source " + templateName(mKey),
                              [this](const std::string& notice) { return !mManager || mManager->firstNotice(notice); });
        mProvider = TextProviderFactory::createTextProvider(mMainFile, mManager, true);
        mOwnsProvider = true;
    }
    return static_cast<TextSourceProvider*>(mProvider);
}

UserTextData* AVSource::getUserTextData() {
    if (mSourceType != kTextSource) return nullptr;
    if (!mUserTextData) mUserTextData = new UserTextData();
    return mUserTextData;
}

void AVSource::setTextDisplayScale(RenderAVLayer* layer, float scale) {
    if (mSourceType != kTextSource || !layer) return;
    mTextDisplayScales[layer] = scale;
    applyTextDisplayScale();
}

void AVSource::applyTextDisplayScale() {
    if (mSourceType != kTextSource || !mProvider) return;
    float smallest = mTextDisplayScales.empty() ? 1.0f : mTextDisplayScales.begin()->second;
    for (const auto& request : mTextDisplayScales) smallest = std::min(smallest, request.second);
    static_cast<TextSourceProvider*>(mProvider)->setDisplayScale(smallest);
}

Vec2 AVSource::getTextAnchorOffset(bool scaled) {
    if (mSourceType != kTextSource || !mProvider) return Vec2(0.0f, 0.0f);
    const Vec2 origin = static_cast<TextSourceProvider*>(mProvider)->getTextRect().getPoint();
    if (!scaled || !mManager) return origin;
    return Vec2(mManager->settings().convertByResolutionRatio(origin.x),
                mManager->settings().convertByResolutionRatio(origin.y));
}

}  // namespace Core
}  // namespace Quorvane
