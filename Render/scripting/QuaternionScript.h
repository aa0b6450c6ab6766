// Lua class Quaternion (metatable "QuaternionScript"): an owned copy of a
// Quaternion; axis-angle forms in radians.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class QuaternionScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
