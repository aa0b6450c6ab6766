// AVSource: GIFs, decoded by the source or taken from the source cache.

#include "renderer/AVSource.h"

#include <cmath>

#include "foundation/Numbers.h"
#include "log/corelog.h"
#include "media/GifSourceProvider.h"
#include "media/SourceManager.h"
#include "project/Config.h"
#include "renderer/AVSourceFrames.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

using AVSourceFrames::fillMetadataRate;

// Puts the GIF picture for composition frame f into mMainTexture, chosen by time and not by index.
// updateGif is the way in: with a source cache it hands over to updateCachedGif, which turns the
// time into a picture number and uploads the cached picture; without one it seeks its own provider
// to the time. Both divide f by the parent composition's frame rate and, unless mLoop is set, stay
// on the last picture after the end. A duration missing from the metadata is written back into the
// record once computed.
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
        // Looked up again because probed ends with this block, while md is read and written
        // further down.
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
        // 30 pictures at 12 fps give 2500 ms, so any t from 2.5 s on becomes 2.499 s. With neither
        // duration nor rate, t becomes 0.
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
    // uploadCachedFrame takes the picture over and releases it, so it must not be touched
    // afterwards. A null picture leaves the texture as it was.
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
        // A set frame rate changes the speed: 20 against the file's own 10 fps turns 1.5 s into 3
        // s.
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
        // Here mLastSourceFrame gets the index of the last picture, while the normal path below
        // stores f.
        if (1000.0 * t >= static_cast<double>(md->mDuration)) {
            const long last = static_cast<long>(n > 0 ? n - 1 : 0);
            mProvider->seekToFrame(mManager, last);
            mProvider->updateTextureWithCurrentFrameData(mManager, &mMainTexture);
            mLastFrame = f;
            mLastSourceFrame = last;
            return;
        }
    }
    // A long has 32 bits on some platforms, where microseconds run out after about 2147 s; hence
    // the clamp.
    mProvider->seekToMicroseconds(mManager, clampToInt<long>(t * 1000000.0));
    mProvider->updateTextureWithCurrentFrameData(mManager, &mMainTexture);
    mLastFrame = f;
    mLastSourceFrame = f;
}

}  // namespace Core
}  // namespace Quorvane
