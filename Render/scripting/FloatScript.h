// Lua class Float (metatable "FloatScript"): numeric constants and scalar functions
// computed in 32-bit floats; it has no boxes.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class FloatScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
