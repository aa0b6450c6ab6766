#include "gl/GLFrameRead.h"

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

void GLFinishDrawing() { Driver::GL()->glFinish(); }

void GLReadRgba(int width, int height, unsigned char* rows) {
    OpenGLSuite* gl = Driver::GL();
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows);
}

bool GLReadTextureRgba(unsigned int texture, int width, int height, unsigned char* rows) {
    OpenGLSuite* gl = Driver::GL();
    if (texture == 0 || !rows) return false;
    GLint before = 0;
    gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &before);
    GLuint framebuffer = 0;
    gl->glGenFramebuffers(1, &framebuffer);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = gl->glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) GLReadRgba(width, height, rows);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(before));
    gl->glDeleteFramebuffers(1, &framebuffer);
    return complete;
}

}  // namespace Core
}  // namespace Quorvane
