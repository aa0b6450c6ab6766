/*
 * Gives layers one current picture as a GL texture, whatever it comes from: a file, text, a
 * composition, a colour, a provider or a ready texture. The constructors register the source with
 * its manager and settle its size and validity; update then brings the picture to a layer's frame
 * and glTexture hands it out. Layers may share a source: mUsers lists them, mLastFrame saves
 * producing the same frame twice, and resources are released once all of them have asked for
 * unload. When the manager has a source cache, file sources learn their kind and size from it.
 */
#include "renderer/AVSource.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "foundation/FileManager.h"
#include "foundation/Numbers.h"
#include "foundation/Unique.h"
#include "gl/GLTexture.h"
#include "gl/RotateRenderPass.h"
#include "gl/TextureSizes.h"
#include "log/corelog.h"
#include "media/BaseVideoSourceProvider.h"
#include "media/FFVideoReader.h"
#include "media/GifSourceProvider.h"
#include "media/ImageLoader.h"
#include "media/SourceManager.h"
#include "media/VideoSourceProvider.h"
#include "project/Config.h"
#include "project/VeReplaceableAssetInfo.h"
#include "renderer/AVSourceFrames.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"
#include "text/TextProviderFactory.h"
#include "text/TextSourceProvider.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace Quorvane {
namespace Core {

using AVSourceFrames::metadataRate;

unsigned long long AVSource::nextSerial() {
    // The atomic counter keeps serials distinct even when sources are made on several threads; the
    // first one is 1.
    static std::atomic<unsigned long long> last{0};
    return ++last;
}

// First step of every constructor. It registers the source before its type and content are set, so
// those are still at their defaults when addSource sees it, and it overwrites mLoop with the
// manager's default.
void AVSource::init(std::string key, RenderManager* manager) {
    mKey = std::move(key);
    mManager = manager;
    if (mManager) {
        mLoop = mManager->settings().mLoopAsset;
        mManager->addSource(this);
    }
}

// Null without a manager or when the manager has no cache. Callers take null as the sign to open
// and decode files themselves.
SourceManager* AVSource::cache() const { return mManager ? mManager->sourceManager() : nullptr; }

CacheSourceInfo AVSource::cacheInfo() const {
    CacheSourceInfo info;
    info.sourceType = mSourceType;
    info.key = mKey;
    info.mainFile = mMainFile;
    info.files = mImageSequenceFiles;
    // Hands on the pointer to the bytes held by this source, which is why the destructor takes the
    // source out of the cache before freeing them.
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

// The file list has to be stored before loadSourceInfo runs, because a list that is not empty is
// what makes it choose kImageSequence over kImageFile. Size and format are read from the first
// file and stand for the whole sequence.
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
        // A private copy, so the caller may release its buffer after construction. It is freed in
        // the destructor; if the allocation fails the source simply has no bytes.
        mImageData = static_cast<unsigned char*>(std::malloc(size));
        if (mImageData) {
            std::memcpy(mImageData, data, size);
            mImageSize = size;
        }
    }
    // With a cache the entry made from the bytes supplies the size, and a missing entry gives 0 x
    // 0. Without one only the size is read here; no pixels are kept.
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
    // The provider is borrowed: neither forceUnload nor the destructor deletes it, so it has to
    // outlive its use here. A null provider makes the source invalid, and update then does
    // nothing.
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
    // The texture stays the caller's property; forceUnload leaves sources of this type alone.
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
    // Only a real size is held against the picture limits. A refused solid becomes invalid and 0 x
    // 0, so nothing later allocates a texture of the refused size.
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
    // Ownership has to be off before anything can unload or destroy the source, since the provider
    // belongs to the caller.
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

// A copy is a source of its own, with a new key and its own registration. Textures, users and
// playback position are not taken over; the picture is produced again at the copy's first update.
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
    // init resets mLoop to the manager's default, so the copied value is saved around the call.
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
    // A borrowed provider is shared with the original. An owned one is not, since both sources
    // would delete it; the copy's pointer stays null.
    if (!other.mOwnsProvider) mProvider = other.mProvider;
    loadSourceInfo();
}

AVSource::~AVSource() {
    if (mSourceType == kCustomVideoProvider) mProviderFaults.report(templateName(mKey));
    // Layers still bound must not keep a pointer to a deleted source.
    const std::vector<RenderAVLayer*> users = mUsers;
    // The loop walks a copy of the list because a layer that lets go can reach unuseThisSource,
    // which erases from mUsers and would invalidate the iterators.
    for (RenderAVLayer* layer : users) {
        if (layer->avSource() == this) layer->removeSource();
    }
    mUsers.clear();
    // With false the shown composition is left as it is instead of being unprepared.
    forceUnload(false);
    // Has to follow forceUnload, which takes the current picture out of this cache before deleting
    // its texture; the entries left are therefore deleted once.
    for (auto& entry : mCompTextureCache) {
        if (entry.second.id != 0) deleteTextures2D(1, &entry.second.id);
    }
    mCompTextureCache.clear();
    av_frame_free(&mCachedRgba);
    // For file and text sources forceUnload has already deleted an owned provider and nulled the
    // pointer, so this has no effect there.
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
    // The stored size is the full one; the resolution ratio is applied on each call, so a changed
    // ratio needs no update here.
    if (scaled && mManager) return mManager->settings().convertByResolutionRatio(mWidth);
    return mWidth;
}

int AVSource::height(bool scaled) const {
    if (scaled && mManager) return mManager->settings().convertByResolutionRatio(mHeight);
    return mHeight;
}

// Estimates the bytes this source has still to allocate. Pictures already held count as nothing,
// so the value falls as streams open and becomes 0 once a still has its texture.
long long AVSource::pendingPictureBytes() const {
    if (!mValid || mSourceType != kAVFile || mWidth <= 0 || mHeight <= 0) return 0;
    // Four bytes per pixel; the long long factor comes first so that the product is not computed
    // as int. A 1920 x 1080 picture takes 8,294,400 bytes.
    const long long picture = 4LL * mWidth * mHeight;
    if (mFileType == kImageFile) return mMainTexture.id == 0 ? picture : 0;
    // The texture, the picture shown and the one read ahead, for each layer
    // that may read at its own time.
    if (mFileType == kVideoFile) {
        // With a cache one reader serves all layers; without one each user may need its own. Two
        // users with one stream open leave one to come, so a 1920 x 1080 video still needs 3 x
        // 8,294,400 = 24,883,200 bytes.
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
    // Other types create and delete their own texture, so replacing the id there would lose the
    // old one and later delete the caller's.
    if (mSourceType == kGLTexture) mMainTexture = texture;
}

std::string AVSource::getFullFilePath(long long index) const {
    if (mFileType == kImageSequence && !mImageSequenceFiles.empty()) {
        // Indexes outside the sequence are held at its ends: with three files, -2 gives the first
        // and 7 the last.
        if (index < 0) index = 0;
        if (static_cast<unsigned long long>(index) >= mImageSequenceFiles.size())
            return mImageSequenceFiles.back();
        return mImageSequenceFiles[static_cast<size_t>(index)];
    }
    return mMainFile;
}

void AVSource::useThisSource(RenderAVLayer* layer) {
    // Each layer is listed once. unload compares the number of requests with the size of this
    // list, so a duplicate would keep the resources from ever being released.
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
    // The source has no picture state of its own to mark; what must be redrawn are the
    // compositions of the layers that show it.
    for (RenderAVLayer* layer : mUsers) {
        if (layer && layer->parentComp()) layer->parentComp()->markContentDirty(true);
    }
}

// ---------------------------------------------------------------- probing

VideoSourceMetadata* AVSource::videoMetadata() {
    // Metadata is stored in the settings under the file path, so a file used by several sources is
    // probed once. The result is null without a manager.
    if (!mManager) return nullptr;
    const std::string path = getFullFilePath(0);
    VideoSourceMetadata* cached = mManager->settings().findMetadataByName(path);
    if (cached) return cached;
    std::unique_ptr<VideoSourceProvider> probe(new VideoSourceProvider(path, mManager->glContext()));
    // Taken by value, because the probe may be given to the manager or closed before the metadata
    // is stored.
    const VideoSourceMetadata probed = *probe->getMetadata();
    // Kept open for this source's check and first frame, unless another
    // file is opened first.
    if (mSourceType == kAVFile && probe->isValid()) mManager->keepOpenedVideo(mSerial, std::move(probe));
    probe.reset();
    mManager->settings().addVideoSourceMetadata(path, probed);
    // Looked up again so that the caller gets a pointer to the stored entry and not to the local
    // copy.
    return mManager->settings().findMetadataByName(path);
}

// Finds out kind, size, colour format and validity for the current type. It runs at construction
// and again after a change of file, so it also has to replace what an earlier file left behind.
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
        // The image loader is asked first: a GIF gets its own provider, other known image types
        // are stills or sequences, and whatever it does not recognise is tried as video.
        const int type = ImageLoader::instance()->getImageType(mMainFile);
        if (type == ImageLoader::kImageTypeGIF) {
            mFileType = kGifFile;
            VideoSourceMetadata metadata;
            ColorFormat format = kColorFormatRGBA;
            {
                // The probe lives only in this block and closes the file at its end; the metadata
                // is copied out before that.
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
            bool refused = false;
            if (ImageLoader::instance()->getImageInfo(mMainFile, w, h, &refused)) {
                mValid = true;
                mWidth = w;
                mHeight = h;
                mColorFormat = kColorFormatRGBA;
            } else {
                // A size past the picture limits is named by the loader alone.
                if (!refused) VELogError("Could not open file: %s", mMainFile.c_str());
                mValid = false;
            }
        } else {
            mFileType = kVideoFile;
            VideoSourceMetadata* metadata = videoMetadata();
            // The pass belongs to the file shown before and is dropped even when the new one turns
            // out to hold no video.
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
            // The unscaled size is stored, since width() and height() apply the resolution ratio
            // themselves.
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
        // A borrowed provider needs no file and keeps the validity its constructor set. For an
        // owned one only an empty path is refused here; the file itself is not opened.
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

// Takes over what the cache found out about the file, so this source does not open it. The entry
// is made from cacheInfo, whose fields must be set before the call.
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
    if (mFileType == kVideoFile) mPixelAspectRatio = fileEntry->timing.mPixelAspectRatio;
    // With a rotate pass the layers see the turned picture, so the size has to come from the pass
    // and not from the stored frame.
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
    // The rate in which a layer counts its frames: that of its composition, else the manager's,
    // else 0.
    if (layer && layer->parentComp()) return layer->parentComp()->frameRate();
    return mManager ? mManager->frameRate() : 0.0f;
}

// Brings the picture to the time of the asking layer, given as a frame of that layer's
// composition. Without users or validity nothing is produced.
void AVSource::update(RenderAVLayer* layer, long long frame, bool draw) {
    if (mUsers.empty() || !mValid) return;
    // A layer that shows the source again withdraws its earlier unload request; otherwise the
    // other layers' requests could release the picture while it is in use.
    mUnloadRequests.erase(layer);
    const float R = parentFrameRate(layer);
    // The start time in seconds is turned into frames of the parent: at 30 frames per second and a
    // start of 2 s, frame 10 asks for frame 70.
    const long long f = frame + roundToInt(static_cast<double>(R) * mSourceStartTime);
    switch (mSourceType) {
    case kAVFile:
        // Without a cache, layers sharing a video may be at different times, so the stream for
        // this layer is selected before its frame is compared with the last one.
        if (mFileType == kVideoFile && mUsers.size() > 1 && !cache()) selectVideoStream(layer, f);
        if (f != mLastFrame) updateAVFile(layer, f);
        break;
    // An equal frame number is not enough for a composition: its content may have changed since,
    // or its picture may be behind and is now needed for drawing.
    case kRenderComp:
        if (mSourceComp && (f != mLastFrame || mSourceComp->isContentDirty() || (draw && mCompPictureBehind)))
            updateComp(layer, f, draw);
        break;
    case kSolidColor:
        if (f != mLastFrame) updateSolidColor(f);
        break;
    case kCustomVideoProvider:
        if (f != mLastFrame) updateCustomProvider(layer, f);
        break;
    case kTextSource:
        // Text can be edited while the time stands still, so the provider is asked for changes
        // too. The cast relies on text sources holding nothing but a TextSourceProvider.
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

// ---------------------------------------------------------------- uploads

void AVSource::uploadPixels(unsigned char* pixels, int width, int height, unsigned int format,
                            bool topRowFirst) {
    // Takes ownership of the pixels and releases them with std::free, so they must come from
    // malloc and not be used after the call. One format serves as both pixel and internal format.
    const GLenum pixelFormat = format;
    const GLint internalFormat = static_cast<GLint>(format);
    preparePackedUploadOnUnit0();
    uploadTexture2D(mMainTexture.id, width, height, pixels, pixelFormat, internalFormat);
    // Recorded with the texture so that whoever draws it knows which way up the rows are.
    mMainTexture.flipped = topRowFirst;
    std::free(pixels);
}

unsigned int AVSource::createEmptyTexture(int width, int height, bool alpha) {
    const GLenum format = alpha ? GL_RGBA : GL_RGB;
    preparePackedUploadOnUnit0();
    // A null pixel pointer only reserves storage: the contents are undefined until something is
    // drawn or uploaded. The caller owns the new texture.
    return createTexture2D(width, height, nullptr, format);
}

bool AVSource::isOpaque() const {
    // True only when opacity is known and a texture exists. Videos, GIFs, text and other types
    // answer false, which means not known to be opaque.
    if (mSourceType == kSolidColor) return mMainTexture.id != 0 && mSourceColor.a() >= 1.0f;
    return mSourceType == kAVFile && (mFileType == kImageFile || mFileType == kImageSequence) &&
           mMainTexture.id != 0 && mOpaqueStill;
}

bool AVSource::opaqueFittedPicture() const {
    // A picture kept for OIT may be of another frame than the last one drawn.
    return mSourceType == kRenderComp && mSourceComp && !mCacheCompTextureForOIT && mSourceComp->fitsPicture() &&
           mSourceComp->pictureOpaque();
}

GLTexture AVSource::glTexture() {
    // A composition draws into its own output, which is handed out directly unless a picture kept
    // for OIT has been put in mMainTexture.
    if (mSourceType == kRenderComp && mSourceComp) {
        if (mCacheCompTextureForOIT && !mCompTextureCache.empty()) return mMainTexture;
        return mSourceComp->getOutputTexture();
    }
    // Has to come first, because both the rotate pass and mMainTexture would otherwise show the
    // picture from before the pending upload.
    uploadPendingPicture();
    if (mRotatePass) return GLTexture(mRotatePass->getRotatedTexture(), false);
    return mMainTexture;
}

// ---------------------------------------------------------------- lifetime

void AVSource::unload(RenderAVLayer* layer) {
    // Releases the resources once every user has asked for it. With two layers the first request
    // is only noted and the second one triggers forceUnload; with no users left they go at once.
    if (mUsers.empty()) {
        forceUnload(true);
        return;
    }
    // Strangers and repeated requests are ignored, so one layer asking twice cannot stand in for
    // another that still shows the picture.
    if (std::find(mUsers.begin(), mUsers.end(), layer) == mUsers.end() ||
        mUnloadRequests.count(layer) != 0)
        return;
    mUnloadRequests.insert(layer);
    // A layer that is not shown asks for no scale.
    if (mTextDisplayScales.erase(layer) != 0) applyTextDisplayScale();
    if (mUnloadRequests.size() >= mUsers.size()) forceUnload(true);
}

// Drops textures, decoders and pending pictures but keeps the description of the source, such as
// path, size and users, so that a later update can produce the picture again.
void AVSource::forceUnload(bool unprepareComp) {
    mHoldsProviderPicture = false;
    if (mManager) mManager->dropOpenedVideo(mSerial);
    givePendingCachedBack();
    mUploadPending = false;
    if (!mParkedStreams.empty() || mStreamOwner) dropVideoStreams(nullptr, true);
    if (mSourceType == kGLTexture) {
        // The caller keeps its texture.
    } else if ((mSourceType == kAVFile || mSourceType == kTextSource) && mProvider) {
        // A provider that owns its texture deletes it itself; here the id is then only forgotten,
        // which avoids a double delete. The question has to be asked before the provider goes.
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
            // Solid colours, compositions and custom providers end here; the texture is deleted
            // while a borrowed provider stays attached for the next update.
            deleteTextures2D(1, &mMainTexture.id);
        }
        mMainTexture.id = 0;
        if (mSourceType == kRenderComp && mSourceComp && unprepareComp) mSourceComp->unprepare();
    }
    deleteRotatePass();
    mPlanesPass.release();
    std::free(mCheckedStill.pixels);
    // Resetting the whole record clears the pointer just freed, so neither a second unload nor the
    // next image load can touch it.
    mCheckedStill = DecodedStill();
    mOpaqueStill = false;
    // No frame from 0 up equals -1, so the next update does not take its picture for already
    // shown.
    mLastFrame = -1;
    mLastSourceFrame = -1;
}

// Tests whether a file really decodes, beyond the header check of loadSourceInfo, and lowers
// mValid when it does not. Work done for the test is kept where possible, so that the first frame
// need not repeat it.
bool AVSource::checkDecodable(std::string& readInPart, bool& firstFrameOnly, bool keepPixels) {
    readInPart.clear();
    firstFrameOnly = false;
    // Only sources with a named file are examined; others, in-memory images included, report the
    // validity they have.
    if (!mValid || mSourceType != kAVFile || mMainFile.empty()) return mValid;
    SourceManager* sourceCache = cache();
    if (mFileType == kGifFile) {
        // The cache's file entry has read every image already.
        if (sourceCache) return mValid;
        if (!mProvider) {
            // Stays as this source's provider after the check, so the file is not opened again for
            // the first frame.
            mProvider = new GifSourceProvider(mMainFile, true);
            mOwnsProvider = true;
        }
        mValid = mProvider->isValid();
        return mValid;
    }
    if (mFileType == kVideoFile) {
        // A file the demuxer opens may still hold no picture its decoder reads.
        // Where the first picture reads as the first frame will read it, the
        // file stays open for that frame.
        if (mManager && !mProvider && !sourceCache) {
            // Takes the video that videoMetadata may have left open, or opens the file. It goes
            // back to the manager only if its first picture reads; otherwise it is closed and the
            // plain decoder test below decides.
            std::unique_ptr<VideoSourceProvider> video = mManager->takeOpenedVideo(mSerial);
            if (!video) video.reset(new VideoSourceProvider(getFullFilePath(0), mManager->glContext()));
            if (video->getFilePath() == getFullFilePath(0) && video->readFirstPicture()) {
                mManager->keepOpenedVideo(mSerial, std::move(video));
                return mValid;
            }
        }
        // Only 0 rejects the file; any other result leaves the validity as it was.
        if (FFVideoReader::firstPictureDecodes(mMainFile) != 0) return mValid;
        VELogError("Video %s: no picture of it decodes", mMainFile.c_str());
        mValid = false;
        return false;
    }
    // The images of a sequence are not decoded here, only a single still.
    if (mFileType != kImageFile) return mValid;
    DecodedStill still;
    still.pixels = ImageLoader::instance()->load(mMainFile, still.width, still.height, still.format,
                                                 still.bottomUp, &readInPart);
    if (!still.pixels) {
        mValid = false;
        return false;
    }
    firstFrameOnly = ImageLoader::isAnimatedWebP(mMainFile);
    // From here each branch settles who holds the decoded pixels: the cache, mCheckedStill or,
    // after the free, nobody.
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

// ---------------------------------------------------------------- queries

bool AVSource::hasAnimatedSource() {
    switch (mSourceType) {
    case kAVFile:
        if (mFileType == kVideoFile || mFileType == kGifFile) return true;
        // One file gives the same picture at every time, so a sequence counts as animated from two
        // files on.
        if (mFileType == kImageSequence) return mImageSequenceFiles.size() >= 2;
        return false;
    case kRenderComp:
        return mSourceComp && mSourceComp->hasAnimation();
    // Custom and text providers count as animated without being asked, which at worst costs
    // needless updates.
    case kCustomVideoProvider:
    case kTextSource:
        return true;
    default:
        return false;
    }
}

unsigned long long AVSource::picturesDrawn() const { return mProvider ? mProvider->picturesDrawn() : 0; }

// Tells whether a layer may keep its picture from f0 to f1. False means not known to be equal, so
// an unsure case leads to another update and not to a stale picture.
bool AVSource::pictureUnchangedBetween(RenderAVLayer* layer, long long f0, long long f1) {
    if (!mValid || mUsers.empty()) return false;
    switch (mSourceType) {
    case kSolidColor:
        return mMainTexture.id != 0;
    case kAVFile:
        // Pixels still waiting in mCheckedStill mean that the picture has yet to reach the
        // texture.
        return mFileType == kImageFile && mMainTexture.id != 0 && !mCheckedStill.pixels;
    case kTextSource:
        return mProvider && mMainTexture.id != 0 && !(mUserTextData && mUserTextData->anyChanged()) &&
               mProvider->sameFrame(static_cast<long>(f0), static_cast<long>(f1));
    case kRenderComp: {
        if (!mSourceComp || mSourceComp->isContentDirty() || mCacheCompTextureForOIT) return false;
        // The composition frames update() shows (see updateComp).
        const double rate = mFrameRate != 0.0 ? mFrameRate : mSourceComp->frameRate();
        const float R = parentFrameRate(layer);
        // The rate is a divisor below, so a parent without one ends the comparison here.
        if (R <= 0.0f) return false;
        const long long start = roundToInt(static_cast<double>(R) * mSourceStartTime);
        // Maps a parent frame to a composition frame: at 15 frames per second inside 30, with
        // start 0, frame 4 gives 2.001. The small addend keeps a rounding error from leaving the
        // product just under 2.
        auto shown = [&](long long f) {
            return mSourceComp->shownTime(clampToInt<long long>(rate / R * static_cast<double>(f + start) + 0.001));
        };
        const long long c0 = shown(f0);
        const long long c1 = shown(f1);
        // Two different composition frames can still look alike, so the composition itself is
        // asked before giving up.
        return c0 == c1 || mSourceComp->contentUnchangedBetween(c0, c1);
    }
    default:
        return false;
    }
}

TimeUnit AVSource::sourceDuration() {
    if (!mValid) return TimeUnit();
    const float managerRate = mManager ? mManager->frameRate() : 0.0f;
    // A rate set on the source replaces the material's own and so changes its length: 300 frames
    // last 10 s at their own 30, but 12 s with mFrameRate 25.
    auto pick = [this](double own) { return mFrameRate != 0.0 ? mFrameRate : own; };
    switch (mSourceType) {
    case kAVFile:
        if (mFileType == kVideoFile || mFileType == kGifFile) {
            VideoSourceMetadata md;
            // Metadata comes from the open provider if there is one, then from the stored entry
            // for videos, and a GIF is opened just for this question.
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
            // Some files give no frame count; it is then worked out from the duration in
            // milliseconds, so 2500 ms at 30 frames per second count as 75 frames.
            if (frames == 0)
                frames = std::lround(static_cast<double>(md.mDuration) * md.mFps / 1000.0);
            return TimeUnit(frames, static_cast<float>(pick(metadataRate(md))));
        }
        if (mFileType == kImageSequence)
            return TimeUnit(static_cast<long long>(mImageSequenceFiles.size()),
                            static_cast<float>(pick(managerRate)));
        // A still counts as one frame at the manager's rate, whatever mFrameRate says.
        return TimeUnit(1, managerRate);
    case kRenderComp:
        if (mSourceComp)
            return TimeUnit(static_cast<long long>(mSourceComp->duration()),
                            static_cast<float>(pick(mSourceComp->frameRate())));
        return TimeUnit(1, static_cast<float>(pick(managerRate)));
    case kCustomVideoProvider: {
        if (!mProvider) return TimeUnit(1, static_cast<float>(pick(managerRate)));
        VideoSourceMetadata* md = mProvider->getMetadata();
        // The estimate is written into the provider's own metadata, so later calls find a count
        // there and skip the calculation.
        if (md->mFrameCount == 0)
            md->mFrameCount = std::lround(static_cast<double>(md->mDuration) * md->mFps / 1000.0);
        return TimeUnit(md->mFrameCount, static_cast<float>(pick(metadataRate(*md))));
    }
    default:
        return TimeUnit(1, static_cast<float>(pick(managerRate)));
    }
}

// Unlike sourceDuration this leaves mFrameRate out: the answer is the rate of the material itself,
// or the manager's where the material has none.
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
        // A missing rate is filled into the provider's metadata, where other readers of it, such
        // as the estimate in sourceDuration, see it too.
        if (md->mFps == 0.0) md->mFps = metadataRate(*md);
        return md->mFps;
    }
    default:
        return managerRate;
    }
}

// ---------------------------------------------------------------- changes

void AVSource::setSourceInfo(const VeReplaceableAssetInfo& info) {
    // Values that are not given leave the present setting alone: loop 2 turns looping off, while
    // loop 0 keeps it as it was.
    if (info.volume >= 0.0f) mVolume = info.volume;
    if (info.loop > 0) mLoop = info.loop == 1;
}

void AVSource::setMainMediaFile(const std::string& path) {
    if (mSourceType != kAVFile) return;
    mMainFile = path;
    // The unload has to come before the load: it closes the provider of the old file and deletes
    // the rotate pass, which would otherwise be the one just prepared for the new file.
    forceUnload(true);
    loadSourceInfo();
}

void AVSource::setImageSequenceFiles(const std::vector<std::string>& files) {
    // An empty list is ignored, so the present sequence stays in place and files.front() below has
    // an element to return.
    if (files.empty() || mFileType != kImageSequence) return;
    mImageSequenceFiles = files;
    if (mSourceType == kAVFile) {
        mMainFile = files.front();
        forceUnload(true);
        loadSourceInfo();
    }
}

}  // namespace Core
}  // namespace Quorvane
