#include "gl/GLLimits.h"

#include <atomic>
#include <cstring>

#include "gl/Driver.h"
#include "gl/GLBase.h"

namespace Quorvane {
namespace Core {

int GLLimits::maxTextureSize() {
    static std::atomic<int> cached{0};
    int size = cached.load();
    if (size > 0) return size;
    // Only a thread with a current context can ask.
    Driver* driver = Driver::kVELocalDriver;
    if (!driver || !driver->mEGL || !driver->mGL || !driver->mEGL->eglGetCurrentContext ||
        driver->mEGL->eglGetCurrentContext() == EGL_NO_CONTEXT)
        return 0;
    GLint value = 0;
    driver->mGL->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    if (value > 0) cached.store(value);
    return value > 0 ? value : 0;
}

bool GLLimits::uintIndices() {
    static std::atomic<int> supported{-1};
    if (supported.load() < 0) {
        const int version = GLBase::getOpenGLVersion();
        const GLubyte* ext = Driver::GL()->glGetString(GL_EXTENSIONS);
        const bool extension =
            ext && std::strstr(reinterpret_cast<const char*>(ext), "GL_OES_element_index_uint") != nullptr;
        supported = (version >= 3 || extension) ? 1 : 0;
    }
    return supported == 1;
}

bool GLLimits::framebufferFetch() {
    static std::atomic<int> supported{-1};
    if (supported.load() < 0) {
        const GLubyte* ext = Driver::GL()->glGetString(GL_EXTENSIONS);
        if (!ext) return false;
        // The name followed by a space or the end, not the non-coherent form.
        bool found = false;
        const char* all = reinterpret_cast<const char*>(ext);
        const char name[] = "GL_EXT_shader_framebuffer_fetch";
        for (const char* at = std::strstr(all, name); at; at = std::strstr(at + 1, name)) {
            const char next = at[sizeof(name) - 1];
            if ((at == all || at[-1] == ' ') && (next == ' ' || next == '\0')) found = true;
        }
        supported = found ? 1 : 0;
    }
    return supported == 1;
}

}  // namespace Core
}  // namespace Quorvane
