/*
 * Holds one GL buffer name, where 0 means none: upload creates it on demand, and release, which
 * the destructor also runs, deletes it and goes back to 0.
 */
#include "gl/GLBuffer.h"

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

GLBuffer::~GLBuffer() { release(); }

void GLBuffer::upload(const void* data, size_t bytes, GLenum usage) {
    OpenGLSuite* gl = Driver::GL();
    if (mBuffer == 0) gl->glGenBuffers(1, &mBuffer);
    gl->glBindBuffer(mTarget, mBuffer);
    // Replaces the whole store, so earlier contents and size do not survive an upload.
    gl->glBufferData(mTarget, static_cast<GLsizeiptr>(bytes), data, usage);
}

void GLBuffer::bind() const { Driver::GL()->glBindBuffer(mTarget, mBuffer); }

void GLBuffer::bindNone(GLenum target) { Driver::GL()->glBindBuffer(target, 0); }

void GLBuffer::release() {
    OpenGLSuite* gl = mBuffer != 0 ? Driver::GL() : nullptr;
    if (gl) gl->glDeleteBuffers(1, &mBuffer);
    mBuffer = 0;
}

}  // namespace Core
}  // namespace Quorvane
