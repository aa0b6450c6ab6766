/*
 * Keeps nested render targets on a stack whose top is the bound one, and reuses stencil buffers by
 * size. A push binds the new destination and a pop binds the one beneath, so pushes and pops must
 * be paired in order. A stencil buffer leaves the pool when handed out and returns through
 * releaseStencilBuffer; the destructor frees only those in the pool by then.
 */
#include "gl/GLFrameBufferManager.h"

#include <algorithm>

#include "gl/DrawingPlace.h"
#include "gl/Driver.h"
#include "gl/GLRenderDestination.h"
#include "gl/StencilBuffer.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

GLFrameBufferManager::~GLFrameBufferManager() {
    for (GLRenderDestination* destination : mStack) delete destination;
    mStack.clear();
    for (StencilBuffer* buffer : mStencilPool) delete buffer;
    mStencilPool.clear();
}

GLRenderDestination* GLFrameBufferManager::pushDestination(int width, int height) {
    GLRenderDestination* destination = new GLRenderDestination(width, height, -1, true, -1);
    pushDestination(destination);
    return destination;
}

void GLFrameBufferManager::pushDestination(GLRenderDestination* destination) {
    if (!destination) {
        VELogError("pushDestination: no destination%s", DrawingPlace::suffix().c_str());
        return;
    }
    destination->bindDestination();
    mStack.push_back(destination);
}

GLRenderDestination* GLFrameBufferManager::popDestination(bool destroy) {
    if (mStack.empty()) return nullptr;
    GLRenderDestination* top = mStack.back();
    mStack.pop_back();
    if (destroy) delete top;
    // Binding comes after the delete, so the new top's binding is the one that remains.
    if (mStack.empty())
        Driver::GL()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    else
        mStack.back()->bindDestination();
    return top;
}

GLRenderDestination* GLFrameBufferManager::currentDestination() const {
    return mStack.empty() ? nullptr : mStack.back();
}

StencilBuffer* GLFrameBufferManager::getStencilBuffer(int width, int height) {
    for (auto it = mStencilPool.begin(); it != mStencilPool.end(); ++it) {
        if ((*it)->suitable(width, height)) {
            StencilBuffer* buffer = *it;
            // Erasing invalidates the iterator, hence the pointer taken beforehand and the
            // immediate return.
            mStencilPool.erase(it);
            return buffer;
        }
    }
    return new StencilBuffer(width, height);
}

void GLFrameBufferManager::releaseStencilBuffer(StencilBuffer* buffer) {
    if (!buffer) return;
    // A buffer listed twice could be handed to two callers and deleted twice, so a repeated
    // release is ignored.
    if (std::find(mStencilPool.begin(), mStencilPool.end(), buffer) != mStencilPool.end()) return;
    mStencilPool.push_back(buffer);
}

}  // namespace Core
}  // namespace Quorvane
