// Lua class Vec4 (metatable "Vec4Script"): an owned copy of a Vec4 in a
// value box. Wrong argument counts are logged before the Lua error.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class Vec4;

class Vec4Script {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Pushes a new box holding a copy of v.
    static int newVec4(lua_State* L, const Vec4& v);

    // Class table.
    static int newVec4(lua_State* L);
    static int staticLerp(lua_State* L);

    // Methods.
    static int getX(lua_State* L);
    static int getY(lua_State* L);
    static int getZ(lua_State* L);
    static int getW(lua_State* L);
    static int setX(lua_State* L);
    static int setY(lua_State* L);
    static int setZ(lua_State* L);
    static int setW(lua_State* L);
    static int set(lua_State* L);
    static int add(lua_State* L);
    static int sub(lua_State* L);
    static int mult(lua_State* L);
    static int divide(lua_State* L);
    static int dot(lua_State* L);
    static int distance(lua_State* L);
    static int negate(lua_State* L);
    static int invert(lua_State* L);
    static int equal(lua_State* L);
    static int isZero(lua_State* L);
    static int length(lua_State* L);
    static int lengthSquare(lua_State* L);
    static int setLength(lua_State* L);
    static int normalize(lua_State* L);
    static int getVec3(lua_State* L);

    // Metamethods.
    static int staticAdd(lua_State* L);
    static int staticSub(lua_State* L);
    static int staticMult(lua_State* L);
    static int staticDivide(lua_State* L);
    static int staticEqual(lua_State* L);
    static int auto_gc(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
