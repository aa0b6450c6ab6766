// Common base of every class that owns GL objects.
#pragma once

#include "common/QVCommon.h"

namespace Quorvane {
namespace Core {

class VE_EXPORT GLBase {
public:
    GLBase() = default;
    virtual ~GLBase();

    // Version code of the current context, read from glGetString(GL_VERSION):
    // 0 without a string, 1..5 for OpenGL ES 1.x..3.2, 20..34 for desktop GL.
    static int getOpenGLVersion();
    // The code for one version string.
    static int getOpenGLVersion(const char* version);
};

}  // namespace Core
}  // namespace Quorvane
