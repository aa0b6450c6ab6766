// The per-render stack of bound render targets and the pool of stencil buffers.
#pragma once

#include <vector>

#include "gl/GLBase.h"

namespace Quorvane {
namespace Core {

class GLRenderDestination;
class StencilBuffer;

class GLFrameBufferManager : public GLBase {
public:
    GLFrameBufferManager() = default;
    // Deletes every destination still on the stack and every pooled stencil buffer.
    ~GLFrameBufferManager() override;
    GLFrameBufferManager(const GLFrameBufferManager&) = delete;
    GLFrameBufferManager& operator=(const GLFrameBufferManager&) = delete;

    // Makes a destination with its own framebuffer and texture, binds and pushes
    // it; the caller pops it with popDestination(true).
    GLRenderDestination* pushDestination(int width, int height);
    // Binds and pushes a caller's destination (not owned).
    void pushDestination(GLRenderDestination* destination);
    // Removes the top (deleting it when destroy) and binds the new top, or
    // framebuffer 0 when the stack is empty. Null when the stack was empty.
    GLRenderDestination* popDestination(bool destroy = false);
    GLRenderDestination* currentDestination() const;

    // A pooled buffer of exactly this size, or a new one; owned by the caller until released.
    StencilBuffer* getStencilBuffer(int width, int height);
    void releaseStencilBuffer(StencilBuffer* buffer);

private:
    std::vector<GLRenderDestination*> mStack;
    std::vector<StencilBuffer*> mStencilPool;
};

}  // namespace Core
}  // namespace Quorvane
