// Headless EGL context: a pbuffer surface of the output size on a display
// opened on the first EGL device, falling back to the default display.
#pragma once

#include <EGL/egl.h>

namespace Quorvane {
namespace Core {

struct GLContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    int width = 0;
    int height = 0;
    void* data = nullptr;
};

// Returns a new context (not current), or null when any step of the bring-up
// failed; everything made so far is released then.
GLContext* GLContextGet(int width, int height, void* data);
// Binds the context on the calling thread; false when eglMakeCurrent failed.
bool GLContextMakeCurrent(GLContext* ctx);
// Unbinds and releases everything the record holds, then frees it; the
// display is terminated with its last context (contexts of several threads
// share it).
void GLContextDoneUse(GLContext* ctx);
// True while any context of this process is alive (its display initialised).
bool GLContextAnyInUse();

}  // namespace Core
}  // namespace Quorvane
