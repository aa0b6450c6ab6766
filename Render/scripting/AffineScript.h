// Lua class Affine (metatable "AffineScript"): an owned copy of a 2D Affine; angles in
// degrees, canvas order a..f = m0, m3, m1, m4, m2, m5.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class Affine;

class AffineScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Pushes a new box holding a copy of a.
    static int newAffine(lua_State* L, const Affine& a);
    // The class function create.
    static int newAffine(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
