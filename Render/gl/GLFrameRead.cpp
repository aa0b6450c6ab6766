/*
 * Waits for GL to finish and reads pixels back, leaving the pack alignment at 1 for later reads.
 */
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

}  // namespace Core
}  // namespace Quorvane
