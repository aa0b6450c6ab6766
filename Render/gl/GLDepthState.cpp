#include "gl/GLDepthState.h"

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

namespace GLDepthState {

void set(bool test, bool write, GLenum func) {
    OpenGLSuite* gl = Driver::GL();
    setTest(test);
    gl->glDepthMask(write ? GL_TRUE : GL_FALSE);
    gl->glDepthFunc(func);
}

void setTest(bool test) {
    if (test)
        Driver::GL()->glEnable(GL_DEPTH_TEST);
    else
        Driver::GL()->glDisable(GL_DEPTH_TEST);
}

void setWrite(bool write) { Driver::GL()->glDepthMask(write ? GL_TRUE : GL_FALSE); }

void setColourWrite(bool write) { setColourWrite(write, write); }

void setColourWrite(bool colour, bool alpha) {
    const GLboolean rgb = colour ? GL_TRUE : GL_FALSE;
    Driver::GL()->glColorMask(rgb, rgb, rgb, alpha ? GL_TRUE : GL_FALSE);
}

void drawToColourAttachments(int count) {
    static const GLenum kAttachments[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    Driver::GL()->glDrawBuffers(count > 1 ? 2 : 1, kAttachments);
}

}  // namespace GLDepthState

}  // namespace Core
}  // namespace Quorvane
