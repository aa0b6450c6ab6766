#include "gl/Driver.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/FileManager.h"
#include "foundation/JsonFields.h"
#include "foundation/JsonReader.h"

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

namespace {

// Keeps the loaded libraries whose file names `keep` accepts loaded for good.
// They are named first and pinned after the walk: a dlopen inside the walk
// would take a module lock (the sanitizer's) under the loader's, the reverse
// of a dlopen on another thread, and both would wait for ever.
void pinLoadedLibraries(bool (*keep)(const std::string& name)) {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(found)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names)
        if (keep(name)) dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

void Driver::KeepLoadedLibrariesForSanitizers() {
#ifdef QV_SANITIZER_BUILD
    // Mesa loads its driver modules itself and unloads them with the display
    // or with the EGL library; a report about them made after that (leaks are
    // reported at exit) could not say which module it is about.
    pinLoadedLibraries([](const std::string&) { return true; });
#endif
}

void Driver::KeepDriverModuleLoaded() {
    pinLoadedLibraries([](const std::string& name) {
        const size_t slash = name.rfind('/');
        const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
        return file.size() > 7 && file.compare(file.size() - 7, 7, "_dri.so") == 0;
    });
}

namespace {

std::vector<std::string> splitList(const char* text) {
    std::vector<std::string> items;
    std::string item;
    for (const char* c = text; c && *c; ++c) {
        if (*c == ':') {
            if (!item.empty()) items.push_back(item);
            item.clear();
        } else {
            item += *c;
        }
    }
    if (!item.empty()) items.push_back(item);
    return items;
}

// The EGL vendor files, where the vendor-neutral libEGL looks for them.
std::vector<std::string> eglVendorFiles() {
    if (const char* files = getenv("__EGL_VENDOR_LIBRARY_FILENAMES"); files && *files) return splitList(files);
    const char* dirs = getenv("__EGL_VENDOR_LIBRARY_DIRS");
    std::vector<std::string> found;
    for (const std::string& dir :
         splitList(dirs && *dirs ? dirs : "/etc/glvnd/egl_vendor.d:/usr/share/glvnd/egl_vendor.d")) {
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(dir + "/" + name);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        found.insert(found.end(), names.begin(), names.end());
    }
    return found;
}

// The library a vendor file names; empty when it names none.
std::string vendorLibrary(const std::string& file) {
    char* data = nullptr;
    unsigned long size = 0;
    if (!FileManager::readFile(file, &data, &size)) return {};
    rapidjson::Document doc;
    JsonParseError error;
    const bool parsed = Json::parse(doc, data, size, file, &error);
    free(data);
    std::string library;
    if (!parsed || !doc.IsObject()) return {};
    if (const rapidjson::Value* icd = Json::objectMember(doc, "ICD")) Json::readString(*icd, "library_path", library);
    return library;
}

}  // namespace

void Driver::PreloadSystemLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* egl = dlopen(DefaultEGLLibraryPath(kGLDeviceDefault).c_str(), RTLD_LAZY);
        void* gl = dlopen(DefaultOpenGLLibraryPath(kGLDeviceDefault).c_str(), RTLD_LAZY);
        if (!egl || !gl) return;
        // Mesa's vendor library opens its software driver module from
        // LIBGL_DRIVERS_PATH, else from "dri" beside itself.
        std::vector<std::string> driverFolders = splitList(getenv("LIBGL_DRIVERS_PATH"));
        const bool driverPathSet = !driverFolders.empty();
        for (const std::string& file : eglVendorFiles()) {
            const std::string library = vendorLibrary(file);
            if (library.empty()) continue;
            void* vendor = dlopen(library.c_str(), RTLD_LAZY);
            char origin[PATH_MAX] = {};
            if (vendor && !driverPathSet && dlinfo(vendor, RTLD_DI_ORIGIN, origin) == 0)
                driverFolders.push_back(std::string(origin) + "/dri");
        }
        for (const std::string& folder : driverFolders) {
            const std::string module = folder + "/swrast_dri.so";
            if (FileManager::isFile(module) && dlopen(module.c_str(), RTLD_LAZY)) break;
        }
    });
}

Driver* Driver::createDefault() {
    SetDriverDevice(kGLDeviceDefault);
    return kVELocalDriver;
}

}  // namespace Core
}  // namespace Quorvane
