#include "gl/GLDepthState.h"

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

namespace GLDepthState {

void set(bool test, bool write, GLenum func) {
    OpenGLSuite* gl = Driver::GL();
    if (test)
        gl->glEnable(GL_DEPTH_TEST);
    else
        gl->glDisable(GL_DEPTH_TEST);
    gl->glDepthMask(write ? GL_TRUE : GL_FALSE);
    gl->glDepthFunc(func);
}

void setWrite(bool write) { Driver::GL()->glDepthMask(write ? GL_TRUE : GL_FALSE); }

void setColourWrite(bool write) {
    const GLboolean on = write ? GL_TRUE : GL_FALSE;
    Driver::GL()->glColorMask(on, on, on, on);
}

void drawToColourAttachments(int count) {
    static const GLenum kAttachments[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    Driver::GL()->glDrawBuffers(count > 1 ? 2 : 1, kAttachments);
}

}  // namespace GLDepthState

}  // namespace Core
}  // namespace Quorvane
