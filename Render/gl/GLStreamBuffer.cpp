/*
 * Streams vertex floats through a buffer whose id the caller keeps, 0 meaning none yet.
 */
#include "gl/GLStreamBuffer.h"

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

namespace GLStreamBuffer {

void upload(unsigned int& buffer, const std::vector<float>& floats) {
    OpenGLSuite* gl = Driver::GL();
    if (buffer == 0) gl->glGenBuffers(1, &buffer);
    // Stays bound on return, so attribute pointers set next are byte offsets.
    gl->glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(floats.size() * sizeof(float)), floats.data(),
                     GL_STREAM_DRAW);
}

void release(unsigned int& buffer) {
    if (buffer != 0) Driver::GL()->glDeleteBuffers(1, &buffer);
    // Lets a later upload generate a new buffer.
    buffer = 0;
}

void endDraw() {
    OpenGLSuite* gl = Driver::GL();
    // Otherwise later client-memory attribute pointers would be taken as offsets.
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl->glActiveTexture(GL_TEXTURE0);
}

}  // namespace GLStreamBuffer

}  // namespace Core
}  // namespace Quorvane
