#include "gl/Driver.h"

#include <dlfcn.h>
#include <link.h>

#include <mutex>
#include <string>
#include <vector>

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
    const bool ok = egl && gl;
    // The system's libraries stay loaded once they load: the driver of this
    // or a later thread opens the same ones, and loading them again costs as
    // much as the first time. (The local driver folder belongs to the working
    // directory, which may change: its libraries go with the last user.)
    static std::mutex keptMutex;
    static bool keptSystemLibraries = false;
    if (ok && device == kGLDeviceDefault) {
        std::lock_guard<std::mutex> lock(keptMutex);
        if (!keptSystemLibraries) {
            keptSystemLibraries = true;
            return true;
        }
    }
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

Driver* Driver::CurrentDriver() {
    Driver* d = kVELocalDriver;
    return d ? d : createDefault();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_SANITIZER_BUILD 1
#endif
#endif

void Driver::KeepLoadedLibrariesForSanitizers() {
#ifdef QV_SANITIZER_BUILD
    // Mesa loads its driver modules itself and unloads them with the display
    // or with the EGL library; a report about them made after that (leaks are
    // reported at exit) could not say which module it is about.
    // The modules are named first and pinned after the walk: a dlopen inside
    // the walk would take the sanitizer's module lock under the loader's,
    // the reverse of a dlopen on another thread, and both would wait for ever.
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(found)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names) dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

Driver* Driver::createDefault() {
    SetDriverDevice(kGLDeviceDefault);
    return kVELocalDriver;
}

}  // namespace Core
}  // namespace Quorvane
