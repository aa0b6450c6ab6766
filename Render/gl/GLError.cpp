/*
 * Turns one GL error code into its name and writes it to the info log behind the caller's tag.
 */
#include "gl/GLError.h"

#include "gl/Driver.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {
const char QVVEEBUG_GLErrorStrings[8][32] = {
    "GL_NO_ERROR",        "GL_INVALID_ENUM",    "GL_INVALID_VALUE", "GL_INVALID_OPERATION",
    "GL_STACK_OVERFLOW",  "GL_STACK_UNDERFLOW", "GL_OUT_OF_MEMORY", "Unknown GL Error",
};
}  // namespace

void QVGetGlError(const char* tag) {
    // Reading an error clears it, so further pending ones need further calls. Without the entry
    // point the code is 0, which is logged as GL_NO_ERROR.
    GLenum code = Driver::GL()->glGetError ? Driver::GL()->glGetError() : 0;
    int index;
    switch (code) {
        case GL_NO_ERROR: index = 0; break;
        case GL_INVALID_ENUM: index = 1; break;
        case GL_INVALID_VALUE: index = 2; break;
        case GL_INVALID_OPERATION: index = 3; break;
        case GL_OUT_OF_MEMORY: index = 6; break;
        default: index = 7; break;
    }
    VELogInfo("%s-->%s", tag, QVVEEBUG_GLErrorStrings[index]);
}

}  // namespace Core
}  // namespace Quorvane
