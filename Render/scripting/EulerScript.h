// Lua class Euler (metatable "EulerScript"): an owned copy of an Euler rotation
// (radians and a rotation order); also creates the global RotationOrder.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class EulerScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
