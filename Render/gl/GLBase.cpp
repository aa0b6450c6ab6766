/*
 * Turns a GL version string into a small ordered number, with OpenGL ES from 1 to 5, desktop GL
 * from 20 up, and 0 for a null string.
 */
#include "gl/GLBase.h"

#include <cstring>

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

GLBase::~GLBase() = default;

int GLBase::getOpenGLVersion() {
    const GLubyte* version = Driver::GL()->glGetString(GL_VERSION);
    return getOpenGLVersion(reinterpret_cast<const char*>(version));
}

int GLBase::getOpenGLVersion(const char* version) {
    if (!version) return 0;
    if (strstr(version, "OpenGL ES")) {
        if (strstr(version, "OpenGL ES 3.2")) return 5;
        if (strstr(version, "OpenGL ES 3.1")) return 4;
        if (strstr(version, "OpenGL ES 3.0")) return 3;
        if (strstr(version, "OpenGL ES 2.")) return 2;
        if (strstr(version, "OpenGL ES 1.")) return 1;
        // An ES version not listed above ranks with 3.2.
        return 5;
    }
    static const char* const kDesktop[] = {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "2.0",
                                           "2.1", "3.0", "3.1", "3.2", "3.3", "4.0", "4.1"};
    // Only the first three characters count: "3.3.0" matches index 11 and gives 31.
    for (int i = 0; i < static_cast<int>(sizeof(kDesktop) / sizeof(kDesktop[0])); ++i)
        if (strncmp(version, kDesktop[i], 3) == 0) return 20 + i;
    // Anything unlisted, such as "4.6", ranks just above 4.1, which gives 33.
    return 34;
}

}  // namespace Core
}  // namespace Quorvane
