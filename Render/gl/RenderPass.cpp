/*
 * Runs one draw of a pass: prepare, choose the target, call drawSelf, then restore the stack or
 * report the damage. With a destination of its own the pass pushes it on the parent's framebuffer
 * stack, clears it and pops it afterwards; otherwise it draws into what is bound. The base hooks
 * are empty, so a subclass supplies the drawing, while size and scale come from the parent.
 */
#include "gl/RenderPass.h"

#include "gl/DrawingPlace.h"
#include "gl/Driver.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLRenderDestination.h"
#include "gl/ShaderFaults.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

RenderPass::RenderPass(PassHost* parent, bool useNewDestination, int width, int height)
    : mWidth(width), mHeight(height), mParent(parent), mUseNewDestination(useNewDestination) {}

// The destination is not copied because each pass deletes its own; a shared pointer would be
// deleted twice.
RenderPass::RenderPass(const RenderPass& other)
    : GLBase(),
      mWidth(other.mWidth),
      mHeight(other.mHeight),
      mParent(other.mParent),
      mUseNewDestination(other.mUseNewDestination) {}

RenderPass::~RenderPass() {
    delete mDestination;
    mDestination = nullptr;
}

void RenderPass::drawSelf(GLTexture, long long) {}

void RenderPass::setParent(PassHost* parent) { mParent = parent; }

GLRenderDestination* RenderPass::getDestination() { return mDestination; }

void RenderPass::contentLoaded() {}

void RenderPass::unprepare() {
    delete mDestination;
    mDestination = nullptr;
}

void RenderPass::prepareForFrame(long long) {}

void RenderPass::loadFromJson(const rapidjson::Value&, Config*) {}

ParentOutput RenderPass::parentOutput() const {
    ParentOutput out;
    if (!mParent) return out;
    out.frameBuffers = mParent->frameBufferManager();
    out.scale = mParent->resolutionScale();
    return out;
}

// Uses mParent unchecked for scaled sizes; width and height call it only after testing for a
// parent.
int RenderPass::scaledSize(int size, bool scaled) const {
    return scaled ? mParent->atResolution(size) : size;
}

// Without a parent the fixed size comes back unscaled, even when it is 0 or `scaled` is set.
int RenderPass::width(bool scaled) const {
    if (!mParent) return mWidth;
    if (mWidth == 0) return mParent->width(scaled);
    return scaledSize(mWidth, scaled);
}

int RenderPass::height(bool scaled) const {
    if (!mParent) return mHeight;
    if (mHeight == 0) return mParent->height(scaled);
    return scaledSize(mHeight, scaled);
}

// Without a target of its own the pass hands on its input, which is set only while draw runs;
// afterwards this gives 0.
unsigned int RenderPass::getOutputTexture() {
    if (!mUseNewDestination) return mSourceTexture.id;
    return mDestination ? mDestination->grabTextureForRead(false) : 0;
}

GLTexture RenderPass::getSourceTexture() { return mSourceTexture; }

void RenderPass::draw(GLTexture texture, long long time) {
    // A shader built while this pass draws is blamed on it.
    ShaderUser user(typeid(*this));
    // Runs before the target is made, so a size set here still reaches a destination that does not
    // exist yet.
    prepareForFrame(time);
    mSourceTexture = texture;
    // Only a draw that pushed pops, so a subclass cannot unbalance the stack.
    GLFrameBufferManager* frameBuffers = nullptr;
    if (mUseNewDestination) {
        frameBuffers = parentOutput().frameBuffers;
        if (!frameBuffers) {
            VELogError("render pass has no framebuffer manager to draw into%s", DrawingPlace::suffix().c_str());
            mSourceTexture = GLTexture();
            // Leaves before the push, so there is nothing to pop; drawSelf is skipped for this
            // frame.
            return;
        }
        if (!mDestination)
            mDestination = new GLRenderDestination(width(true), height(true), -1, true, -1);
        // Must come before the clear, which wipes whatever target is bound.
        frameBuffers->pushDestination(mDestination);
        Driver::GL()->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        Driver::GL()->glClear(GL_COLOR_BUFFER_BIT);
    }
    drawSelf(texture, time);
    if (frameBuffers) {
        frameBuffers->popDestination(false);
    } else if (GLFrameBufferManager* bound = parentOutput().frameBuffers) {
        // A pushed target is the pass's own, so only a draw into somebody else's target is
        // reported, and only when the stack has a current one.
        if (GLRenderDestination* target = bound->currentDestination()) noteDrawnInto(target);
    }
    mSourceTexture = GLTexture();
}

bool RenderPass::hasAnimation() { return false; }

// Marking everything is right for any draw; an override that marks less must cover every pixel its
// draw can change.
void RenderPass::noteDrawnInto(GLRenderDestination* target) { target->damageAll(); }

}  // namespace Core
}  // namespace Quorvane
