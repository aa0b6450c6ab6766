/*
 * Moves the process into a temporary folder, links the system's GL libraries there when asked, and
 * moves back on destruction. The links come from asking the loader which files hold known symbols.
 * The working directory belongs to the whole process, so nested objects must end in reverse order.
 */
#include "DriverFolder.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "gl/Driver.h"
#include "gl/GLContext.h"

namespace qvtest {

bool DriverFolder::clearsToBlue() {
    using namespace Quorvane::Core;
    GLContext* ctx = GLContextGet(16, 16, nullptr);
    bool blue = false;
    if (ctx && GLContextMakeCurrent(ctx)) {
        Driver::GL()->glClearColor(0, 0, 1, 1);
        Driver::GL()->glClear(GL_COLOR_BUFFER_BIT);
        unsigned char px[4] = {};
        Driver::GL()->glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
        blue = px[0] == 0 && px[2] == 255 && px[3] == 255;
    }
    if (ctx) GLContextDoneUse(ctx);
    return blue;
}

std::string DriverFolder::systemPathOf(const char* library, const char* symbol) {
    void* h = dlopen(library, RTLD_LAZY);
    if (!h) return "";
    Dl_info info{};
    std::string path;
    // dli_fname belongs to the loader, so it is copied before dlclose can unload the library.
    if (dladdr(dlsym(h, symbol), &info) && info.dli_fname) path = info.dli_fname;
    dlclose(h);
    return path;
}

DriverFolder::DriverFolder(bool withDrivers) {
    if (mFolder.path().empty()) return;
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd))) return;
    mOldCwd = cwd;
    if (chdir(mFolder.path().c_str()) != 0) return;
    if (!withDrivers) {
        mOk = true;
        return;
    }
    const std::string egl = systemPathOf("libEGL.so", "eglGetError");
    const std::string gles = systemPathOf("libGLESv2.so", "glGetError");
    // The relative names land in the new folder only because chdir came first; the chain stops at
    // the first failure.
    mOk = !egl.empty() && !gles.empty() && mkdir("drivers", 0755) == 0 &&
          symlink(egl.c_str(), "drivers/libEGL.so") == 0 &&
          symlink(gles.c_str(), "drivers/libGLESv2.so") == 0;
}

DriverFolder::~DriverFolder() {
    // This body runs before mFolder is destroyed, so the process has left the folder by then.
    if (!mOldCwd.empty() && chdir(mOldCwd.c_str()) != 0) perror("chdir");
}

}  // namespace qvtest
