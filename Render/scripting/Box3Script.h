// Lua class Box3 (metatable "Box3Script"): an owned copy of an axis-aligned Box3.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class Box3Script {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
