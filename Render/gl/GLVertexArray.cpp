/*
 * Owns one vertex array name and records float attributes into whichever array is bound. A user
 * calls remake, binds a buffer and points its attributes, then unbinds; drawInstanced later needs
 * only the recorded array, and release or the destructor ends it.
 */
#include "gl/GLVertexArray.h"

#include <cstdint>

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

GLVertexArray::~GLVertexArray() { release(); }

// Ask this before remake and drawInstanced, which call these entry points without checking them.
bool GLVertexArray::available() {
    OpenGLSuite* gl = Driver::GL();
    return gl && gl->glGenVertexArrays && gl->glBindVertexArray && gl->glDrawArraysInstanced &&
           gl->glVertexAttribDivisor && gl->glDeleteVertexArrays;
}

void GLVertexArray::remake() {
    OpenGLSuite* gl = Driver::GL();
    if (mArray != 0) gl->glDeleteVertexArrays(1, &mArray);
    gl->glGenVertexArrays(1, &mArray);
    gl->glBindVertexArray(mArray);
}

void GLVertexArray::unbind() {
    OpenGLSuite* gl = Driver::GL();
    if (gl->glBindVertexArray) gl->glBindVertexArray(0);
}

// GL records the buffer bound to GL_ARRAY_BUFFER at this moment, so bind it first. Stride 24 with
// offset 8 reads from bytes 8, 32, 56 and so on.
void GLVertexArray::pointFloats(unsigned int index, int size, int stride, size_t offset, unsigned int divisor) {
    OpenGLSuite* gl = Driver::GL();
    gl->glEnableVertexAttribArray(index);
    gl->glVertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
    if (divisor != 0) gl->glVertexAttribDivisor(index, divisor);
}

void GLVertexArray::disableAttribute(unsigned int index) { Driver::GL()->glDisableVertexAttribArray(index); }

void GLVertexArray::drawInstanced(GLenum mode, int first, int count, int instances) const {
    OpenGLSuite* gl = Driver::GL();
    gl->glBindVertexArray(mArray);
    gl->glDrawArraysInstanced(mode, first, count, instances);
    gl->glBindVertexArray(0);
}

void GLVertexArray::release() {
    OpenGLSuite* gl = mArray != 0 ? Driver::GL() : nullptr;
    if (gl && gl->glDeleteVertexArrays) gl->glDeleteVertexArrays(1, &mArray);
    // Cleared even without a driver, so a second release does nothing.
    mArray = 0;
}

}  // namespace Core
}  // namespace Quorvane
