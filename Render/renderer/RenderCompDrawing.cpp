// RenderComp: drawing a composition: its ping-pong targets, the damage it
// keeps, and its layers drawn in order.

#include "renderer/RenderComp.h"

#include <algorithm>

#include "gl/FullScreenRenderPass.h"
#include "gl/GLBoxCopy.h"
#include "gl/GLDepthState.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLLimits.h"
#include "gl/GLPassState.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLSampleQuery.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "renderer/AVSource.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// Whether drawLayersOver leaves `layer` of `comp` out: the layer left out and
// those under it, which it covers.
bool leftOutOf(RenderComp* comp, RenderLayer* leftOut, RenderLayer* layer) {
    if (!leftOut) return false;
    for (RenderLayer* below : comp->layers()) {
        // `layer` is tested before `leftOut`, so the left-out layer itself counts as left out.
        // With layers A, B, C and B left out, A and B give true and C gives false.
        if (below == layer) return true;
        if (below == leftOut) return false;
    }
    return false;
}

}  // namespace

GLTexture RenderComp::readTexture() { return GLTexture(mTextures[mReadIndex], false); }

// The two targets change roles by index alone: with mReadIndex 0 the write texture is 1, and with
// 1 it is 0. Ids taken before a swap or flip therefore name the other role afterwards.
GLTexture RenderComp::writeTexture() { return GLTexture(mTextures[1 - mReadIndex], false); }

// What the given textures hold is unknown here, so both count as written over their whole area and
// as out of step. The next clear or catch-up copy then covers all of them instead of a stale box.
void RenderComp::setDistTextures(unsigned int read, unsigned int write) {
    mTexturesInStep = false;
    mUnclearedIndex = -1;
    const GLRenderDestination::Box whole{0, 0, width(true), height(true)};
    mWritten = {whole, whole};
    mTextures[mReadIndex] = read;
    mTextures[1 - mReadIndex] = write;
}

GLRenderDestination* RenderComp::getDestination() { return mCompDestination; }

GLRenderDestination* RenderComp::generateDestination() { return generateDestination(width(true), height(true)); }

// Reuses a free destination only on an exact size match, otherwise makes a new one. Either way it
// is listed as used until restoreDestination takes it back.
GLRenderDestination* RenderComp::generateDestination(int w, int h) {
    GLRenderDestination* d = nullptr;
    for (auto it = mFreeDestinations.begin(); it != mFreeDestinations.end(); ++it) {
        if ((*it)->width() == w && (*it)->height() == h) {
            d = *it;
            mFreeDestinations.erase(it);
            break;
        }
    }
    if (!d) d = new GLRenderDestination(w, h, -1, true, -1);
    mUsedDestinations.push_back(d);
    return d;
}

void RenderComp::restoreDestination(GLRenderDestination* destination) {
    auto it = std::find(mUsedDestinations.begin(), mUsedDestinations.end(), destination);
    // A destination that is not listed as used, such as one given back twice, is ignored; it would
    // otherwise enter the free list twice and be handed to two users.
    if (it == mUsedDestinations.end()) return;
    mUsedDestinations.erase(it);
    mFreeDestinations.push_back(destination);
    const int w = width(true), h = height(true);
    // Destinations of the composition's own size are neither counted nor freed below; the cap is
    // for the odd sizes.
    const auto sized = [w, h](const GLRenderDestination* d) { return d->width() != w || d->height() != h; };
    long long bytes = 0;
    for (const GLRenderDestination* d : mFreeDestinations)
        if (sized(d)) bytes += 4LL * d->width() * d->height();
    // Room for two pictures of the composition's size at 4 bytes a pixel: 1920 x 1080 gives
    // 16,588,800 bytes. Oldest entries go first, and the one just given back is spared even if it
    // alone exceeds the cap.
    const long long cap = 2 * 4LL * w * h;
    for (auto free = mFreeDestinations.begin(); bytes > cap && free != mFreeDestinations.end();) {
        if (!sized(*free) || *free == destination) {
            ++free;
            continue;
        }
        bytes -= 4LL * (*free)->width() * (*free)->height();
        delete *free;
        free = mFreeDestinations.erase(free);
    }
}

unsigned int RenderComp::getOutputTexture() {
    if (mFlipPass && mFlipPass->useCustomOutputDestination()) return mFlipPass->getOutputTexture();
    if (mCompDestination) return readTexture().id;
    VELogWarn("Comp %s cannot get the output texture! Do not reuse collapsed comp!", writtenName().c_str());
    return 0;
}

// The flag stops a composition that is reached again while it is still drawing: the inner call
// returns without touching the targets. The time passed in is unused; the composition's own local
// time counts.
void RenderComp::draw(GLTexture texture, long long) {
    if (mBeingDrawn) return;
    mBeingDrawn = true;
    RenderPass::draw(texture, currentLocalTime());
    mBeingDrawn = false;
}

void RenderComp::prepareForFrame(long long time) {
    // Searched from the back, so of several enabled cameras visible at this time the last in the
    // list wins.
    for (auto it = mCameras.rbegin(); it != mCameras.rend(); ++it) {
        RenderCameraLayer* camera = *it;
        if (camera && camera->enabled() && camera->visibleAt(time)) {
            mCurrentCamera = camera;
            break;
        }
    }
    for (RenderLayer* layer : layers()) {
        if (!layer->visibleAt(time))
            layer->unprepare();
        else if (!layer->layerHasContent())
            layer->prepareForFrame(time);
    }
    const int w = width(true);
    const int h = height(true);
    for (size_t i = 0; i < mTextures.size(); ++i) {
        // Existing textures are kept. A new one is created without pixels, so it is marked as
        // written whole and its first clear covers all of it.
        if (mTextures[i] != 0) continue;
        mTextures[i] = createTexture2D(w, h, nullptr);
        mWritten[i] = GLRenderDestination::Box{0, 0, w, h};
    }
    if (!mCompDestination)
        mCompDestination =
            new GLRenderDestination(w, h, static_cast<int>(readTexture().id), false, -1);
}

// Trace from mReadIndex 0 with one 2-D layer: the opening swap makes it 1 and clears texture 0,
// the layer's swap makes it 0 and the layer draws into texture 1, and the flip makes it 1, so the
// finished picture is read from texture 1. The flip pass then draws that into texture 0, and a
// last flip makes 0 the read texture.
void RenderComp::drawSelf(GLTexture, long long time) {
    if (!mGLVersion) mGLVersion = new int(GLBase::getOpenGLVersion());
    if (mOITBlend && *mGLVersion <= 2) mOITBlend = false;
    GLFrameBufferManager* frameBuffers = frameBufferManager();
    if (!frameBuffers || !mCompDestination) {
        VELogError("Comp %s has no render target to draw into", writtenName().c_str());
        return;
    }
    frameBuffers->pushDestination(mCompDestination);
    drawStylesAhead(time);
    swapReadAndWrite(true);
    bool first = true;
    LayerBatch batch;
    mPictureOpaque = false;
    layersReserve(this, batch, first, time);
    // Draws the 3-D layers still waiting in the batch; without a 2-D layer after them nothing else
    // would have flushed them.
    drawLayers(batch, nullptr, first, time);
    flipReadAndWrite();
    // Read back before the flip pass, so the rows hold the layers as drawn. A failed read empties
    // the vector, which is how drawLayersOver tells failure from success.
    if (mLayersRead) {
        const int w = width(true), h = height(true);
        mLayersRead->resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        if (!readTexture2D(readTexture().id, w, h, mLayersRead->data(), nullptr)) mLayersRead->clear();
    }
    if (mFlipPass) {
        mFlipPass->setJustCopy(false);
        // A picture opaque over the whole target stays as it is over the
        // background.
        RenderManager* m = manager();
        mFlipPass->setOpaqueInput(mPictureOpaque && !mStyleBatch && m && m->settings().plainCopies());
        if (mFlipPass->useCustomOutputDestination()) {
            // The composition's target is popped first, because the pass draws into its own
            // destination. The read index stays, so the layers' picture remains the read texture.
            frameBuffers->popDestination(false);
            mFlipPass->draw(readTexture(), currentLocalTime());
            return;
        }
        mFlipPass->draw(readTexture(), currentLocalTime());
        flipReadAndWrite();
    }
    // The damage is credited to whichever texture is attached, so it has to be settled before the
    // next line attaches another.
    settleDamage();
    mCompDestination->setTexture(readTexture().id, false, true);
    frameBuffers->popDestination(false);
}

// With `clearBoth` it starts a frame on a cleared write texture; without it, it makes the picture
// so far readable and brings the other texture up to date to be drawn on.
void RenderComp::swapReadAndWrite(bool clearBoth) {
    mReadIndex = 1 - mReadIndex;
    if (!mCompDestination) return;
    settleDamage();
    if (clearBoth) {
        mCompDestination->forgetPicture();
        // Only what earlier frames drew is cleared: the rest is still
        // transparent. The read texture waits until it is drawn into.
        mUnclearedIndex = mReadIndex;
        mCompDestination->setTexture(writeTexture().id, false, true);
        clearWritten(1 - mReadIndex);
    } else {
        // The write texture differs from the read one only where the last
        // draws went: it catches up there and then holds the picture so far,
        // which the next layer draws over.
        const int W = width(true), H = height(true);
        // Taken before the texture changes and the damage is reset. When the textures are out of
        // step the box says too little about how they differ, so the whole area is copied.
        GLRenderDestination::Box changed = mCompDestination->damage();
        if (!mTexturesInStep) changed = GLRenderDestination::Box{0, 0, W, H};
        mCompDestination->setTexture(writeTexture().id, false, true);
        // The write texture may still hold an earlier frame, its clear having been put off. A copy
        // over the whole target would overwrite that anyway, so the clear is needed only for a
        // smaller box.
        if (mUnclearedIndex == 1 - mReadIndex &&
            !(changed.x0 <= 0 && changed.y0 <= 0 && changed.x1 >= W && changed.y1 >= H))
            clearWritten(mUnclearedIndex);
        mUnclearedIndex = -1;
        copyReadInto(changed);
        // Copied pixels count as written too; otherwise a later clear would leave them behind.
        unite(mWritten[1 - mReadIndex], changed);
    }
    mCompDestination->resetDamage();
    // An uncleared read texture is no copy of anything.
    mCompDestination->setHoldsCopyOf(mUnclearedIndex == mReadIndex ? 0 : readTexture().id);
    mTexturesInStep = true;
}

// Exchanges the roles without copying, unlike swapReadAndWrite, so the textures are marked out of
// step.
void RenderComp::flipReadAndWrite() {
    mReadIndex = 1 - mReadIndex;
    mTexturesInStep = false;
    // Drawn into whole next (the output pass), or cleared by the next frame.
    mUnclearedIndex = -1;
    if (!mCompDestination) return;
    settleDamage();
    mCompDestination->resetDamage();
    mCompDestination->forgetPicture();
    mCompDestination->setTexture(writeTexture().id, false, true);
}

void RenderComp::unite(GLRenderDestination::Box& into, const GLRenderDestination::Box& box) {
    if (box.empty()) return;
    if (into.empty()) {
        into = box;
        return;
    }
    // The result is a bounding box, which may take in pixels neither box touched: {0, 0, 10, 10}
    // with {20, 5, 30, 8} gives {0, 0, 30, 10}.
    into.x0 = std::min(into.x0, box.x0);
    into.y0 = std::min(into.y0, box.y0);
    into.x1 = std::max(into.x1, box.x1);
    into.y1 = std::max(into.y1, box.y1);
}

// Adds the destination's damage to the box of the texture attached now. It does not reset the
// damage, and since this is a union, settling the same damage twice changes nothing.
void RenderComp::settleDamage() {
    if (!mCompDestination) return;
    const unsigned int attached = mCompDestination->grabTextureForRead(false);
    for (size_t i = 0; i < mTextures.size(); ++i)
        if (mTextures[i] != 0 && mTextures[i] == attached)
            unite(mWritten[i], mCompDestination->damage());
}

// The clear goes to the bound target, so the texture at `index` must be attached before the call.
// Its box is empty afterwards, and a second call returns early.
void RenderComp::clearWritten(int index) {
    GLRenderDestination::Box& box = mWritten[index];
    if (box.empty()) return;
    const bool whole = box.x0 <= 0 && box.y0 <= 0 && box.x1 >= width(true) && box.y1 >= height(true);
    {
        // An empty scissor box clears the whole target.
        GLPassState state = GLPassState::scissorTo(whole ? GLRenderDestination::Box() : box);
        state.clear = Color(0.0f, 0.0f, 0.0f, 0.0f);
        GLPassScope clear(state);
    }
    box = GLRenderDestination::Box();
}

// The copy lands in whatever texture the composition's framebuffer has attached, so the write
// texture must be attached first.
void RenderComp::copyReadInto(const GLRenderDestination::Box& box) {
    if (box.empty() || !mCompDestination) return;
    GLBoxCopy::copy(mCopyFramebuffer, readTexture().id, box, static_cast<unsigned int>(mCompDestination->fbo()));
}

RenderAVLayer* RenderComp::asAVLayer(RenderLayer* layer) {
    return (layer && (layer->layerType() & kAVLayer)) ? dynamic_cast<RenderAVLayer*>(layer)
                                                      : nullptr;
}

// An adjustment layer without valid effects would change nothing. Skipping it saves a swap and
// leaves `first` as it was for the next layer.
bool RenderComp::skipAdjustment(RenderLayer* layer) {
    return layer->isAdjustmentLayer() && layer->numValidEffects() == 0;
}

// Walks the layers in order, gathering 3-D layers until a 2-D or adjustment layer forces them out.
// For 3-D a, 3-D b, 2-D c, 3-D d, reaching c draws a and b together and then c, while d stays in
// the batch for the caller.
void RenderComp::layersReserve(RenderComp* comp, LayerBatch& batch, bool& first, long long time) {
    for (RenderLayer* layer : comp->layers()) {
        if (!layer->enabled() || !layer->visibleAtCurrentTime() || (comp == this && leftOutOf(this, mLeftOut, layer))) continue;
        layer->preparePropertyForFrame(time);
        if (!layer->layerHasContent()) continue;
        const long type = layer->layerType();
        if ((type & kPreCompLayer) && (type & kAVLayer) && layer->isCollapse()) {
            RenderAVLayer* av = asAVLayer(layer);
            if (av && !av->break3DDepthTest()) {
                AVSource* source = av->layerSource();
                RenderComp* shown = source ? source->sourceComp() : nullptr;
                // A collapsed composition's layers join this same batch, so they share depth with
                // the layers around it. The test keeps the walk from entering the composition it
                // is in or the one being drawn.
                if (shown && shown != comp && shown != this) {
                    source->update(av, av->parentTimeToLocalTime(time), false);
                    layersReserve(shown, batch, first, shown->currentLocalTime());
                }
                continue;
            }
        }
        if (!layer->is3D() || (type & kAdjustmentLayer)) {
            drawLayers(batch, layer, first, time);
            batch.clear();
        } else {
            // Each entry carries its own time, since layers from a collapsed composition run on
            // that composition's clock.
            batch.emplace_back(layer, time);
        }
    }
}

void RenderComp::drawLayers(const LayerBatch& batch, RenderLayer* layer, bool& first,
                            long long time) {
    if (batch.size() >= 2 && mOITBlend)
        drawPeeledBatch(batch, first);
    else if (!batch.empty())
        drawDepthBatch(batch, first);
    // What is opaque after 3-D layers is not followed.
    if (!batch.empty() && mCompDestination) mCompDestination->forgetPicture();
    if (!batch.empty()) mPictureOpaque = false;

    if (layer && !skipAdjustment(layer)) {
        GLDepthState::setTest(false);
        RenderAVLayer* av = asAVLayer(layer);
        // Blending in place saves the swap and its catch-up copy. The first layer takes the other
        // road, as there is no picture below it yet.
        if (!first && mayBlendInPlace(av)) {
            // The bound texture holds the picture so far: the layer's composite
            // pass blends onto it, or moves it aside first when it must read it.
            if (av) av->useOITLastDepthTexture(0);
            mCompDestination->setHoldsCopyOf(0);
            // Called if the pass has to read what lies below: the swap turns the picture so far
            // into the read texture and leaves a copy to draw on. It is taken off again after the
            // draw, so no later layer can trigger it.
            mCompDestination->setPictureBelow([this]() {
                swapReadAndWrite(false);
                return readTexture();
            });
            layer->draw(writeTexture(), time);
            mCompDestination->setPictureBelow(nullptr);
        } else {
            swapReadAndWrite(false);
            if (av) av->useOITLastDepthTexture(0);
            // Both textures were cleared for the frame: the first layer goes over nothing.
            mCompDestination->setClearBelow(first);
            layer->draw(first ? GLTexture() : readTexture(), time);
            mCompDestination->setClearBelow(false);
        }
        // An adjustment layer's effects may leave pixels below it translucent.
        if (layer->isAdjustmentLayer()) mCompDestination->forgetPicture();
        // The first layer must itself cover the target opaquely; a later one can only keep opacity
        // that is already there, not establish it.
        mPictureOpaque = first ? coversWithOpaquePicture(av) : mPictureOpaque && keepsPictureOpaque(layer);
        first = false;
    }
}

bool RenderComp::mayBlendInPlace(RenderAVLayer* layer) {
    // Only the composite pass reads the picture below for such a layer (or
    // styles that may draw in place): no adjustment, collapsing or matte.
    RenderManager* m = manager();
    if (!layer || !m || !m->settings().inPlaceBlending() || !mCompDestination ||
        mCompDestination->opaqueBox().empty())
        return false;
    if (dynamic_cast<RenderComp*>(layer) || layer->isAdjustmentLayer() || layer->is3D() ||
        (layer->numberLayerStyle() > 0 && !layer->stylesMayDrawInPlace()) || layer->shouldCollapse() ||
        layer->matteType() != kNoTrackMatte || layer->blendMode() != kBlendNormal)
        return false;
    // The pass carries its own blend mode and matte type, so both it and the layer must be plain.
    CompositeRenderPass* pass = layer->compositeRenderPass();
    return pass && pass->blendMode() == kBlendNormal && pass->matteType() == kNoTrackMatte;
}

void RenderComp::drawStylesAhead(long long time) {
    RenderManager* m = manager();
    if (!mDrawsStylesAhead || !m || !m->settings().inPlaceBlending() || !GLLimits::framebufferFetch()) return;
    bool first = true;
    for (RenderLayer* layer : layers()) {
        if (!layer->enabled() || !layer->visibleAtCurrentTime() || !layer->layerHasContent() ||
            leftOutOf(this, mLeftOut, layer))
            continue;
        // The first layer drawn has nothing below it to draw in place over.
        if (first) {
            // Counted before the style checks, so the first shown layer with content uses up the
            // exemption even if it has no style.
            first = false;
            continue;
        }
        RenderAVLayer* av = asAVLayer(layer);
        if (!av || av->is3D() || (layer->layerType() & kPreCompLayer) || layer->isAdjustmentLayer() ||
            av->numberLayerStyle() != 1)
            continue;
        av->joinStylesAhead(time, mStyleBatch);
    }
    if (mStyleBatch) mStyleBatch->draw(time);
}

}  // namespace Core
}  // namespace Quorvane
