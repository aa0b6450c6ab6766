/*
 * Brings up an off-screen EGL context in stages and tears it down again. GLContextGet opens and
 * initialises a display, chooses a config, then makes the surface and the context; once a display
 * has been obtained, a failing stage hands the partly filled record to releaseContext. The caller
 * binds the result with GLContextMakeCurrent and ends it with GLContextDoneUse. A count per
 * display, guarded by a mutex, is raised after initialisation and lowered on release, and decides
 * when the display is terminated.
 */
#include "gl/GLContext.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>

#include "gl/Driver.h"
#include "gl/GLShader.h"
#include "log/corelog.h"
#include "gl/TextureSizes.h"

namespace Quorvane {
namespace Core {

namespace {

// eglChooseConfig takes the sizes as minimums, so the config found may have more bits. The pbuffer
// bit is required by the surface made later.
const EGLint configAttribs[] = {
    EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
    EGL_BUFFER_SIZE, 32,
    EGL_ALPHA_SIZE, 8,
    EGL_BLUE_SIZE, 8,
    EGL_GREEN_SIZE, 8,
    EGL_RED_SIZE, 8,
    EGL_DEPTH_SIZE, 24,
    EGL_STENCIL_SIZE, 8,
    EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT,
    EGL_NONE,
};

// The EGL bring-up lines go straight to standard output, kept to the log
// threshold: failures up to the error level, the rest up to info.
void eglNote(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A line is printed when the threshold is not above its level: at threshold 4, level 3 notes stay
// silent and level 5 failures still appear.
void eglNote(int level, const char* format, ...) {
    if (getLoggerLevel() > level) return;
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

constexpr int kMaxDevices = 8;

// Contexts per initialised display: EGL hands every caller the same display,
// so it is terminated only when its last context goes.
std::mutex gDisplayMutex;
// An entry exists only while its count is at least 1, so GLContextAnyInUse needs no more than a
// test for emptiness.
std::map<EGLDisplay, int> gDisplayUsers;

void useDisplay(EGLDisplay display) {
    std::lock_guard<std::mutex> guard(gDisplayMutex);
    ++gDisplayUsers[display];
}

// True when the caller released the display's last context.
bool leaveDisplay(EGLDisplay display) {
    std::lock_guard<std::mutex> guard(gDisplayMutex);
    auto found = gDisplayUsers.find(display);
    if (found == gDisplayUsers.end()) return true;
    // With two contexts on a display, the first to leave takes the count from 2 to 1 and gets
    // false; the second takes it to 0, removes the entry and gets true.
    if (--found->second > 0) return false;
    gDisplayUsers.erase(found);
    return true;
}

}  // namespace

bool GLContextAnyInUse() {
    std::lock_guard<std::mutex> guard(gDisplayMutex);
    return !gDisplayUsers.empty();
}

namespace {

// Releases whatever part of the bring-up succeeded.
void releaseContext(GLContext* ctx) {
    EGLSuite* egl = Driver::EGL();
    // Both calls find their records by the context handle, so they come before eglDestroyContext,
    // after which EGL may hand out the same handle again.
    if (ctx->context != EGL_NO_CONTEXT) {
        GLShader::ForgetContext(ctx->context);
        forgetTextureSizes(ctx->context);
    }
    if (ctx->display != EGL_NO_DISPLAY && egl->eglMakeCurrent) {
        // EGL puts off destroying a context or surface that is still current, so both are unbound
        // from this thread first.
        egl->eglMakeCurrent(ctx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (ctx->context != EGL_NO_CONTEXT) egl->eglDestroyContext(ctx->display, ctx->context);
        if (ctx->surface != EGL_NO_SURFACE) egl->eglDestroySurface(ctx->display, ctx->surface);
        egl->eglMakeCurrent(ctx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (leaveDisplay(ctx->display)) egl->eglTerminate(ctx->display);
        egl->eglReleaseThread();
    }
    delete ctx;
}

}  // namespace

GLContext* GLContextGet(int width, int height, void* data) {
    EGLSuite* egl = Driver::EGL();
    // Checked before the record is allocated, so this exit has nothing to free.
    if (!egl->eglGetProcAddress || !egl->eglGetDisplay || !egl->eglInitialize) {
        eglNote(5, "Fail to create EGLDisplay\n");
        fflush(stdout);
        return nullptr;
    }
    GLContext* ctx = new GLContext();
    ctx->width = width;
    ctx->height = height;
    ctx->data = data;

    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(
        egl->eglGetProcAddress("eglQueryDevicesEXT"));
    auto platformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        egl->eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (queryDevices && platformDisplay) {
        EGLDeviceEXT devices[kMaxDevices] = {};
        EGLint count = 0;
        // A failed query counts as no devices, which leaves the display unset and leads to the
        // default display below.
        if (queryDevices(kMaxDevices, devices, &count) != EGL_TRUE) count = 0;
        eglNote(3, "Detected %d display devices\n", count);
        if (count > 0)
            ctx->display = platformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[0], nullptr);
    }
    if (ctx->display == EGL_NO_DISPLAY) ctx->display = egl->eglGetDisplay(EGL_DEFAULT_DISPLAY);
    eglNote(3, "Create EGL Display:%p error:%x\n", ctx->display, egl->eglGetError());
    if (ctx->display == EGL_NO_DISPLAY) {
        eglNote(5, "Fail to create EGLDisplay\n");
        fflush(stdout);
        delete ctx;
        return nullptr;
    }

    EGLint major = 0, minor = 0;
    if (egl->eglInitialize(ctx->display, &major, &minor) == EGL_TRUE) {
        eglNote(3, "EGL init success:major:%d, minor:%d\n", major, minor);
        // The display is counted from here on, so each later failure has to go through
        // releaseContext, which lowers the count again.
        useDisplay(ctx->display);
        Driver::KeepLoadedLibrariesForSanitizers();
        Driver::KeepDriverModuleLoaded();
    } else {
        eglNote(5, "EGL init fail\n");
        fflush(stdout);
        // This display was not counted for this record. Clearing it makes releaseContext skip its
        // EGL part, where leaveDisplay would otherwise use up the count of another context on the
        // same display.
        ctx->display = EGL_NO_DISPLAY;  // nothing to terminate
        releaseContext(ctx);
        return nullptr;
    }

    EGLConfig config = nullptr;
    EGLint numConfigs = 0;
    // EGL reports success even when no config matches, so the number found is tested as well.
    if (egl->eglChooseConfig(ctx->display, configAttribs, &config, 1, &numConfigs) != EGL_TRUE ||
        numConfigs < 1) {
        eglNote(5, "EGL choose config fail\n");
        fflush(stdout);
        releaseContext(ctx);
        return nullptr;
    }

    const EGLint pbufferAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    ctx->surface = egl->eglCreatePbufferSurface(ctx->display, config, pbufferAttribs);
    eglNote(3, "Create EGL Surface:%p error:%x\n", ctx->surface, egl->eglGetError());
    egl->eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    if (ctx->surface != EGL_NO_SURFACE)
        ctx->context = egl->eglCreateContext(ctx->display, config, EGL_NO_CONTEXT, contextAttribs);
    eglNote(3, "Create EGL Context:%p error:%x\n", ctx->context, egl->eglGetError());
    fflush(stdout);
    // Without a surface no context is attempted and it stays EGL_NO_CONTEXT, so one test covers
    // both failures.
    if (ctx->surface == EGL_NO_SURFACE || ctx->context == EGL_NO_CONTEXT) {
        releaseContext(ctx);
        return nullptr;
    }
    // A context is created only once its surface exists, so each one that releaseContext forgets
    // has been registered here.
    GLShader::RegisterContext(ctx->context);
    return ctx;
}

bool GLContextMakeCurrent(GLContext* ctx) {
    eglNote(3, "Begin make context current\n");
    // A null record gives false without reaching EGL, and the failure is noted like any other.
    bool ok = ctx && Driver::EGL()->eglMakeCurrent &&
              Driver::EGL()->eglMakeCurrent(ctx->display, ctx->surface, ctx->surface,
                                            ctx->context) == EGL_TRUE;
    eglNote(ok ? 3 : 5, "%s", ok ? "Make context current success\n" : "Make context current fail\n");
    fflush(stdout);
    return ok;
}

void GLContextDoneUse(GLContext* ctx) {
    if (!ctx) return;
    EGLSuite* egl = Driver::EGL();
    if (egl->eglMakeCurrent)
        egl->eglMakeCurrent(ctx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    releaseContext(ctx);
}

}  // namespace Core
}  // namespace Quorvane
