/*
 * Changes only the current context's stencil state, which persists between calls: beginInverting,
 * covering draws, keepValues and passWhereZero, the draws they limit, then end.
 */
#include "gl/GLStencil.h"

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

namespace GLStencil {

void beginInverting(int value) {
    OpenGLSuite* gl = Driver::GL();
    gl->glEnable(GL_STENCIL_TEST);
    gl->glClearStencil(value);
    gl->glClear(GL_STENCIL_BUFFER_BIT);
    gl->glStencilMask(0xFF);
    gl->glStencilFunc(GL_ALWAYS, 0, 0xFF);
    // From 0, one covering draw leaves 0xFF and a second restores 0.
    gl->glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
}

void begin() { Driver::GL()->glEnable(GL_STENCIL_TEST); }

void keepValues() { Driver::GL()->glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP); }

void passWhereZero(GLenum func) { Driver::GL()->glStencilFunc(func, 0, 0xFF); }

void end() { Driver::GL()->glDisable(GL_STENCIL_TEST); }

}  // namespace GLStencil

}  // namespace Core
}  // namespace Quorvane
