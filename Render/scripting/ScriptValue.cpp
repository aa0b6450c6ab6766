/*
 * Defines the shared invalid-parameter message and a helper that formats, logs and raises a Lua
 * error.
 */
#include "scripting/ScriptValue.h"

#include <cstdarg>
#include <cstdio>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {
namespace ScriptValue {

const char kParamInvalid[] = "param is invalid";

int raiseLogged(lua_State* L, bool errorLevel, const char* format, ...) {
    // Text past 255 characters is cut.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    // Done before luaL_error, which does not return.
    va_end(args);
    if (errorLevel)
        VELogError("%s", text);
    else
        VELogInfo("%s", text);
    return luaL_error(L, "%s", text);
}

}  // namespace ScriptValue
}  // namespace Core
}  // namespace Quorvane
