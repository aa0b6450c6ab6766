// AVSource: pictures of a caller's provider and of compositions.

#include "renderer/AVSource.h"

#include <cmath>

#include "foundation/Numbers.h"
#include "gl/GLDrawState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLPassState.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLTexture.h"
#include "gl/TextureSizes.h"
#include "log/corelog.h"
#include "project/Config.h"
#include "renderer/AVSourceFrames.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"
#include "text/TextSourceProvider.h"

namespace Quorvane {
namespace Core {

using AVSourceFrames::fillMetadataRate;
using AVSourceFrames::wrapIndex;

// Brings a provider's pictures and nested compositions into the source's picture.
// updateCustomProvider maps the composition frame to a source index, reads it and uploads it
// through uploadProviderFrame; failures go to mProviderFaults and the former texture stays.
// updateComp sets the nested composition to the time compFrameOf works out and draws it only after
// a change. When mCacheCompTextureForOIT is set, each drawn time is also copied into
// mCompTextureCache, whose textures setCacheCompTextureForOIT deletes.
void AVSource::updateCustomProvider(RenderAVLayer* layer, long long f) {
    VideoSourceMetadata* md = mProvider->getMetadata();
    long long n = md->mFrameCount;
    // 10000 ms at 25 fps give 250 pictures. If duration or rate is 0 the count stays 0, which
    // selects the endless branch below.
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
        // In this branch mLastFrame counts the pictures asked for, not composition frames. It
        // moves on before the read, so if 7 fails the next update asks for 8.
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
    // A 30 fps source in a 60 fps composition gives 2.001 for f = 4, so picture 2. The added 0.001
    // keeps a product that lands just under a whole number from falling to the picture before.
    const long long s =
        clampToInt<long long>(rate * static_cast<double>(f) / R + 0.001);
    if (s == mLastSourceFrame) {
        mLastFrame = f;
        return;
    }
    // Past the end the texture already shown is kept. The last picture is read only if there is no
    // texture yet, as when the first frame asked for lies beyond the end.
    if (!mLoop && s >= n) {
        if (mMainTexture.id == 0 && mProvider->readNextFrame(mManager, static_cast<long>(n - 1))) {
            mProvider->updateTextureWithCurrentFrameData(mManager, &mMainTexture);
            rotate(layer);
        }
        mLastFrame = f;
        mLastSourceFrame = s;
        return;
    }
    // The index wraps within n: with 250 pictures, 260 reads 10 and -1 reads 249. After a failed
    // read neither last frame is stored, so the next update does not take this picture as already
    // shown.
    if (mProvider->readNextFrame(mManager, static_cast<long>(wrapIndex(s, n)))) {
        mLastFrame = f;
        mLastSourceFrame = s;
        uploadProviderFrame(*md, f);
        rotate(layer);
    } else {
        mProviderFaults.note(ProviderFaults::kNoFrame, f);
    }
}

// Notes at most one fault per call: the size is compared only after a successful upload, and only
// if the metadata states one.
void AVSource::uploadProviderFrame(const VideoSourceMetadata& metadata, long long f) {
    if (!mProvider->updateTextureWithCurrentFrameData(mManager, &mMainTexture))
        mProviderFaults.note(ProviderFaults::kUploadFailed, f);
    else if (metadata.mWidth > 0 && metadata.mHeight > 0 &&
             !GLDrawState::textureHasSize(mMainTexture.id, metadata.mWidth, metadata.mHeight))
        mProviderFaults.note(ProviderFaults::kWrongSize, f);
}

// Shifts the frame by the source's start time first: 1.5 s in a 30 fps parent adds 45 frames.
long long AVSource::compFrame(RenderAVLayer* layer, long long frame) const {
    return compFrameOf(layer, frame + roundToInt(static_cast<double>(parentFrameRate(layer)) * mSourceStartTime));
}

long long AVSource::compFrameOf(RenderAVLayer* layer, long long f) const {
    RenderComp* comp = mSourceComp;
    if (!comp) return 0;
    const double rate = mFrameRate != 0.0 ? mFrameRate : comp->frameRate();
    const float R = parentFrameRate(layer);
    long long c = 0;
    // A 15 fps composition in a 30 fps parent shows frame 20 at f = 40. Without a parent rate the
    // time stays 0 and nothing is divided by zero.
    if (R > 0.0f) c = clampToInt<long long>(rate / R * static_cast<double>(f) + 0.001);
    // Past its end the composition shows its last frame, whatever time
    // another layer set before.
    return comp->shownTime(c);
}

void AVSource::updateComp(RenderAVLayer* layer, long long f, bool draw) {
    RenderComp* comp = mSourceComp;
    const long long c = compFrameOf(layer, f);
    // Must be read before the new time is set, or the comparison below could not see a change of
    // time.
    const long long before = comp->currentLocalTime();
    comp->setCurrentCompTime(c);
    comp->setCurrentOwner(layer);
    const bool changed = comp->isContentDirty() || comp->currentLocalTime() != before || mCompPictureBehind;
    // Remembers a change that was not drawn. The dirty mark is cleared at the end even when draw
    // is false, so without this flag a later drawing update at the same time would keep the old
    // picture.
    mCompPictureBehind = changed && !draw;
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
                    // The destination is pushed so that the copy reads from it, and popped once
                    // the copy is made. The copy is a texture of its own, so drawing another time
                    // does not overwrite the cached one.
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
    // The main texture may be one of those just deleted, so its id must not stay in use.
    mMainTexture.id = 0;
}

void AVSource::setSourceComp(RenderComp* comp) {
    if (mSourceType != kRenderComp || !comp) return;
    RenderComp* former = mSourceComp;
    mSourceComp = comp;
    // Told after mSourceComp has changed, so the manager finds the new composition in the source
    // and gets the former one as an argument.
    if (mManager) mManager->sourceCompChanged(this, former);
    loadSourceInfo();
}

}  // namespace Core
}  // namespace Quorvane
