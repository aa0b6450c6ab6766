// One GL buffer object (vertices or indices), made on the first upload and
// deleted with its owner. A copy starts without a buffer of its own.
#pragma once

#include <GLES2/gl2.h>

#include <cstddef>

namespace Quorvane {
namespace Core {

class GLBuffer {
public:
    explicit GLBuffer(GLenum target = GL_ARRAY_BUFFER) : mTarget(target) {}
    GLBuffer(const GLBuffer& other) : mTarget(other.mTarget) {}
    GLBuffer& operator=(const GLBuffer&) = delete;
    ~GLBuffer();

    bool ready() const { return mBuffer != 0; }
    unsigned int id() const { return mBuffer; }
    // Makes the buffer when there is none, binds it and fills it; it stays bound.
    void upload(const void* data, size_t bytes, GLenum usage = GL_STATIC_DRAW);
    void bind() const;
    // Binds no buffer to this buffer's target.
    void unbind() const { bindNone(mTarget); }
    // Binds no buffer to `target`.
    static void bindNone(GLenum target);
    // Deletes the buffer (on the GL thread; nothing without a driver); the
    // next upload makes a new one.
    void release();

private:
    GLenum mTarget;
    unsigned int mBuffer = 0;
};

}  // namespace Core
}  // namespace Quorvane
