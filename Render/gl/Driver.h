// Per-thread EGL and OpenGL ES function tables.
//
// The library never links EGL or GLES: each thread opens the two libraries by
// name (the system's, or a local "./drivers/" folder for the CPU device) and
// resolves every entry point with dlsym. Every GL call goes through
// Driver::GL() / Driver::EGL() of the calling thread.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <string>

#include "gl/GLEntryPoints.h"

namespace Quorvane {
namespace Core {

enum GLDevice : int {
    kGLDeviceDefault = 0,  // system libEGL.so / libGLESv2.so
    kGLDeviceCPU = 1,      // ./drivers/libEGL.so / ./drivers/libGLESv2.so
};

class EGLSuite {
public:
    explicit EGLSuite(const char* path);
    virtual ~EGLSuite();
    void loadFunctionsFromDll(const char* path);
    void loadFunctionsFromSystem() {}

    void* mHandle = nullptr;
#define QV_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
    QV_EGL_ENTRY_POINTS(QV_DECLARE_ENTRY)
};

class OpenGLSuite {
public:
    explicit OpenGLSuite(const char* path);
    virtual ~OpenGLSuite();
    void loadFunctionsFromDll(const char* path);
    void loadFunctionsFromSystem() {}

    void* mHandle = nullptr;
    QV_GLES2_ENTRY_POINTS(QV_DECLARE_ENTRY)
    QV_GLES3_ENTRY_POINTS(QV_DECLARE_ENTRY)
#undef QV_DECLARE_ENTRY
};

class Driver {
public:
    explicit Driver(GLDevice device);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    static std::string DefaultEGLLibraryPath(GLDevice device);
    static std::string DefaultOpenGLLibraryPath(GLDevice device);
    static bool IsDeviceSupported(GLDevice device);
    static void SetDriverDevice(GLDevice device);

    static GLDevice Device() { return CurrentDriver()->mDevice; }
    static OpenGLSuite* GL() { return CurrentDriver()->mGL; }
    static EGLSuite* EGL() { return CurrentDriver()->mEGL; }
    // The calling thread's driver, made for the default device on first use.
    static Driver* CurrentDriver();
    // In sanitizer builds, keeps every library loaded so far loaded for good,
    // so that reports about the GL libraries still name their modules after
    // the driver that opened them is gone. Does nothing in other builds.
    static void KeepLoadedLibrariesForSanitizers();
    // Keeps the driver modules loaded so far (Mesa's *_dri.so) loaded for
    // good. Mesa unloads its module with the display's last termination;
    // each new load maps its executable-code heap anew (10 MB of addresses,
    // a page of memory) and the old one is never unmapped.
    static void KeepDriverModuleLoaded();
    // Loads the system's EGL and GLES libraries, the EGL vendor libraries
    // their vendor files name and the software driver module into this
    // process, once, without calling any of them: a process forked later
    // finds them loaded and relocated instead of paying for it again. Starts
    // no thread and creates no GL state.
    static void PreloadSystemLibraries();

    EGLSuite* mEGL = nullptr;
    OpenGLSuite* mGL = nullptr;
    GLDevice mDevice = kGLDeviceDefault;

    static thread_local Driver* kVELocalDriver;

private:
    static Driver* createDefault();
};

}  // namespace Core
}  // namespace Quorvane
