/*
 * Opens libavfilter at run time and fills a table of function pointers from it. The first get()
 * runs load(), and its result serves all later callers. It is all or nothing: one function not
 * found makes get() return null, with a cause that names each one absent.
 */
#include "media/FFFilterLibrary.h"

#include <dlfcn.h>

extern "C" {
#include <libavfilter/version.h>
}

#define QV_STRINGIFY_(x) #x
// The second step expands the argument first; # alone would give the macro's name instead of its
// number.
#define QV_STRINGIFY(x) QV_STRINGIFY_(x)

namespace Quorvane {
namespace Core {

const char* FFFilterLibrary::sFile = "libavfilter.so." QV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR);

namespace {

struct Loaded {
    FFFilterLibrary functions;
    bool ok = false;
    std::string cause;
};

Loaded load() {
    Loaded loaded;
    // Kept for the life of the process: its filters may be in use on any thread.
    void* handle = dlopen(FFFilterLibrary::sFile, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        loaded.cause = text ? text : FFFilterLibrary::sFile;
        return loaded;
    }
    FFFilterLibrary& f = loaded.functions;
    std::string missing;
#define QV_RESOLVE_FILTER_FUNCTION(name)                                  \
    f.name = reinterpret_cast<decltype(f.name)>(dlsym(handle, #name)); \
    if (!f.name) missing += std::string(missing.empty() ? "" : ", ") + #name;
    QV_AVFILTER_FUNCTIONS(QV_RESOLVE_FILTER_FUNCTION)
#undef QV_RESOLVE_FILTER_FUNCTION
    if (!missing.empty()) {
        loaded.cause = std::string(FFFilterLibrary::sFile) + " lacks " + missing;
        return loaded;
    }
    loaded.ok = true;
    return loaded;
}

}  // namespace

const FFFilterLibrary* FFFilterLibrary::get(std::string* cause) {
    // A failed load is kept too: later calls do not try again and report the same cause.
    static const Loaded loaded = load();
    if (!loaded.ok && cause) *cause = loaded.cause;
    return loaded.ok ? &loaded.functions : nullptr;
}

}  // namespace Core
}  // namespace Quorvane
