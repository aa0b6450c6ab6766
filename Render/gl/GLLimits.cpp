/*
 * Answers questions about the GL context and keeps each answer in an atomic local to its function.
 * The extension questions go through cachedExtension, where -1 means not known yet, 0 no and 1
 * yes. A texture size or extension list that could not be read there is not stored, so a later
 * call asks again.
 */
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
    // Once known, the size is returned before the context check, so threads without a context get
    // it too.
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
        // The comparison also admits desktop GL, whose codes start at 20.
        supported = (version >= 3 || extension) ? 1 : 0;
    }
    return supported == 1;
}

namespace {

// Whether the current context lists the extension `name` (the whole name,
// not a longer one it begins); -1 when it cannot be told yet.
int listsExtension(const char* name) {
    const GLubyte* ext = Driver::GL()->glGetString(GL_EXTENSIONS);
    if (!ext) return -1;
    const char* all = reinterpret_cast<const char*>(ext);
    const size_t length = std::strlen(name);
    for (const char* at = std::strstr(all, name); at; at = std::strstr(at + 1, name)) {
        const char next = at[length];
        // A search for GL_EXT_draw_buffers that meets GL_EXT_draw_buffers_indexed sees an
        // underscore next and goes on. Testing for the start of the list first keeps at[-1] from
        // reading before it.
        if ((at == all || at[-1] == ' ') && (next == ' ' || next == '\0')) return 1;
    }
    return 0;
}

bool cachedExtension(std::atomic<int>& supported, const char* name) {
    if (supported.load() < 0) {
        const int listed = listsExtension(name);
        // Unknown is answered as no for this call only; supported stays at -1.
        if (listed < 0) return false;
        supported = listed;
    }
    return supported == 1;
}

}  // namespace

bool GLLimits::framebufferFetch() {
    // Not the non-coherent form.
    static std::atomic<int> supported{-1};
    // The non-coherent extension's name begins with this one, and the whole-name match keeps it
    // from counting.
    return cachedExtension(supported, "GL_EXT_shader_framebuffer_fetch");
}

bool GLLimits::fragDepth() {
    static std::atomic<int> supported{-1};
    return cachedExtension(supported, "GL_EXT_frag_depth");
}

bool GLLimits::drawBuffers() {
    static std::atomic<int> supported{-1};
    return cachedExtension(supported, "GL_EXT_draw_buffers");
}

bool GLLimits::bgraUpload() {
    static std::atomic<int> supported{-1};
    return cachedExtension(supported, "GL_EXT_texture_format_BGRA8888");
}

}  // namespace Core
}  // namespace Quorvane
