#include "gl/GLBoxCopy.h"

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

namespace GLBoxCopy {

void copy(unsigned int& readFramebuffer, unsigned int texture, const GLRenderDestination::Box& box,
          unsigned int restoreRead) {
    OpenGLSuite* gl = Driver::GL();
    if (readFramebuffer == 0) gl->glGenFramebuffers(1, &readFramebuffer);
    const GLboolean scissor = gl->glIsEnabled(GL_SCISSOR_TEST);
    if (scissor) gl->glDisable(GL_SCISSOR_TEST);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
    gl->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl->glBlitFramebuffer(box.x0, box.y0, box.x1, box.y1, box.x0, box.y0, box.x1, box.y1, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, restoreRead);
    if (scissor) gl->glEnable(GL_SCISSOR_TEST);
}

void release(unsigned int& readFramebuffer) {
    if (readFramebuffer != 0) Driver::GL()->glDeleteFramebuffers(1, &readFramebuffer);
    readFramebuffer = 0;
}

}  // namespace GLBoxCopy

}  // namespace Core
}  // namespace Quorvane
