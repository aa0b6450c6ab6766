/*
 * Allocates stencil storage when constructed and deletes it when destroyed, so both need a current
 * GL context that knows the name.
 */
#include "gl/StencilBuffer.h"

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

StencilBuffer::StencilBuffer(int width, int height) : mWidth(width), mHeight(height) {
    GLuint name = 0;
    Driver::GL()->glGenRenderbuffers(1, &name);
    mId = static_cast<int>(name);
    // The caller's binding is read before ours replaces it and put back afterwards, so creating a
    // buffer leaves it unchanged.
    GLint previous = 0;
    Driver::GL()->glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    Driver::GL()->glBindRenderbuffer(GL_RENDERBUFFER, name);
    Driver::GL()->glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, width, height);
    Driver::GL()->glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
}

StencilBuffer::~StencilBuffer() {
    if (mId >= 0) {
        GLuint name = static_cast<GLuint>(mId);
        Driver::GL()->glDeleteRenderbuffers(1, &name);
    }
}

}  // namespace Core
}  // namespace Quorvane
