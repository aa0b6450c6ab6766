// Lua class Mat4 (metatable "Mat4Script"): an owned copy of a column-major Mat4.
// Numbers given to the constructor are row-major unless a flag asks for
// storage order.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class Mat4;

class Mat4Script {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Pushes a new box holding a copy of m.
    static int newMat4(lua_State* L, const Mat4& m);
    // The class function create.
    static int newMat4(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
