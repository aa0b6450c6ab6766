#include "gl/Driver.h"

#include <dlfcn.h>

namespace Quorvane {
namespace Core {

thread_local Driver* Driver::kVELocalDriver = nullptr;

namespace {
// Frees the thread's driver when the thread ends.
struct DriverOwner {
    Driver* driver = nullptr;
    ~DriverOwner() {
        if (Driver::kVELocalDriver == driver) Driver::kVELocalDriver = nullptr;
        delete driver;
    }
};
thread_local DriverOwner tDriverOwner;
}  // namespace

EGLSuite::EGLSuite(const char* path) {
    if (path && *path) loadFunctionsFromDll(path);
}

EGLSuite::~EGLSuite() {
    if (mHandle) dlclose(mHandle);
}

void EGLSuite::loadFunctionsFromDll(const char* path) {
    mHandle = dlopen(path, RTLD_LAZY);
    if (!mHandle) return;
#define QV_RESOLVE(name) name = reinterpret_cast<decltype(name)>(dlsym(mHandle, #name));
    QV_EGL_ENTRY_POINTS(QV_RESOLVE)
}

OpenGLSuite::OpenGLSuite(const char* path) {
    if (path && *path) loadFunctionsFromDll(path);
}

OpenGLSuite::~OpenGLSuite() {
    if (mHandle) dlclose(mHandle);
}

void OpenGLSuite::loadFunctionsFromDll(const char* path) {
    mHandle = dlopen(path, RTLD_LAZY);
    if (!mHandle) return;
    QV_GLES2_ENTRY_POINTS(QV_RESOLVE)
    QV_GLES3_ENTRY_POINTS(QV_RESOLVE)
#undef QV_RESOLVE
}

Driver::Driver(GLDevice device) : mDevice(device) {
    mEGL = new EGLSuite(DefaultEGLLibraryPath(device).c_str());
    mGL = new OpenGLSuite(DefaultOpenGLLibraryPath(device).c_str());
}

Driver::~Driver() {
    delete mGL;
    delete mEGL;
}

std::string Driver::DefaultEGLLibraryPath(GLDevice device) {
    switch (device) {
        case kGLDeviceDefault: return "libEGL.so";
        case kGLDeviceCPU: return "./drivers/libEGL.so";
        default: return "";
    }
}

std::string Driver::DefaultOpenGLLibraryPath(GLDevice device) {
    switch (device) {
        case kGLDeviceDefault: return "libGLESv2.so";
        case kGLDeviceCPU: return "./drivers/libGLESv2.so";
        default: return "";
    }
}

bool Driver::IsDeviceSupported(GLDevice device) {
    // dlopen("") would hand back the main program: a device without library names is never supported.
    if (DefaultEGLLibraryPath(device).empty() || DefaultOpenGLLibraryPath(device).empty()) return false;
    void* egl = dlopen(DefaultEGLLibraryPath(device).c_str(), RTLD_LAZY);
    void* gl = dlopen(DefaultOpenGLLibraryPath(device).c_str(), RTLD_LAZY);
    bool ok = egl && gl;
    if (egl) dlclose(egl);
    if (gl) dlclose(gl);
    return ok;
}

void Driver::SetDriverDevice(GLDevice device) {
    if (kVELocalDriver) return;
    GLDevice chosen;
    if (device == kGLDeviceDefault)
        chosen = IsDeviceSupported(kGLDeviceDefault) ? kGLDeviceDefault : kGLDeviceCPU;
    else
        chosen = IsDeviceSupported(device) ? device : kGLDeviceDefault;
    kVELocalDriver = new Driver(chosen);
    tDriverOwner.driver = kVELocalDriver;
}

Driver* Driver::createDefault() {
    SetDriverDevice(kGLDeviceDefault);
    return kVELocalDriver;
}

}  // namespace Core
}  // namespace Quorvane
