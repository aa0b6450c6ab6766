/*
 * Gives the layers short calls for clearing, scissoring, culling and texture work. The setters do
 * not save what they replace, so a caller that needs the earlier state has to set it again itself.
 */
#include "gl/GLDrawState.h"

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

namespace GLDrawState {

void clearTransparent() {
    OpenGLSuite* gl = Driver::GL();
    gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
}

void scissorTo(const GLRenderDestination::Box& box) {
    OpenGLSuite* gl = Driver::GL();
    gl->glEnable(GL_SCISSOR_TEST);
    // Edges become an origin and a size: a box from 10,20 to 110,70 gives 100 x 50 at 10,20.
    gl->glScissor(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
}

void scissorTest(bool on) {
    if (on)
        Driver::GL()->glEnable(GL_SCISSOR_TEST);
    else
        Driver::GL()->glDisable(GL_SCISSOR_TEST);
}

void scissorBox(const GLRenderDestination::Box& box) {
    Driver::GL()->glScissor(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
}

void faceCulling(bool on) {
    if (on)
        Driver::GL()->glEnable(GL_CULL_FACE);
    else
        Driver::GL()->glDisable(GL_CULL_FACE);
}

void activateTextureUnit0() { Driver::GL()->glActiveTexture(GL_TEXTURE0); }

bool textureHasSize(unsigned int texture, int width, int height) {
    OpenGLSuite* gl = Driver::GL();
    if (!gl || !gl->glTexSubImage2D || !gl->glGetError || texture == 0) return true;
    // Old errors are drained so that the probes below read only their own; the cap of 16 ends the
    // loop if the driver keeps reporting errors.
    for (int i = 0; i < 16 && gl->glGetError() != GL_NO_ERROR; ++i) {
    }
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    auto accepts = [gl](int x, int y) {
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        return gl->glGetError();
    };
    bool same = true;
    // For an expected 64 x 32, offset 64,32 is accepted by any level at least that large, so 65,0
    // and 0,33 must then be refused to rule out a larger one. Any other error leaves the answer
    // true.
    const GLenum corner = accepts(width, height);
    if (corner == GL_INVALID_VALUE)
        same = false;
    else if (corner == GL_NO_ERROR)
        same = accepts(width + 1, 0) == GL_INVALID_VALUE && accepts(0, height + 1) == GL_INVALID_VALUE;
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    return same;
}

void copyBoundTargetInto(unsigned int texture, int width, int height) {
    OpenGLSuite* gl = Driver::GL();
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    // This writes into existing storage, so level 0 must already be at least width x height.
    gl->glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace GLDrawState

}  // namespace Core
}  // namespace Quorvane
