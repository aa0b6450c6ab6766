// Lua class Vec3 (metatable "Vec3Script"): an owned copy of a Vec3 in a
// value box. Most methods take their receiver with luaL_checkudata, so a
// wrong receiver raises Lua's type error naming "Vec3Script".
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class Vec3;

class Vec3Script {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg methodsf[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Pushes a new box holding a copy of v.
    static int newVec3(lua_State* L, const Vec3& v);

    // Class table.
    static int newVec3(lua_State* L);
    static int staticLerp(lua_State* L);

    // Methods.
    static int getX(lua_State* L);
    static int getY(lua_State* L);
    static int getZ(lua_State* L);
    static int setX(lua_State* L);
    static int setY(lua_State* L);
    static int setZ(lua_State* L);
    static int set(lua_State* L);
    static int setZero(lua_State* L);
    static int isZero(lua_State* L);
    static int largestAbsComponent(lua_State* L);
    static int equal(lua_State* L);
    static int add(lua_State* L);
    static int sub(lua_State* L);
    static int mult(lua_State* L);
    static int divide(lua_State* L);
    static int min(lua_State* L);
    static int max(lua_State* L);
    static int clamp(lua_State* L);
    static int dot(lua_State* L);
    static int distance(lua_State* L);
    static int distanceSquare(lua_State* L);
    static int cross(lua_State* L);
    static int rotationalDifference(lua_State* L);
    static int ortho(lua_State* L);
    static int negate(lua_State* L);
    static int invert(lua_State* L);
    static int setNegate(lua_State* L);
    static int setInvert(lua_State* L);
    static int length(lua_State* L);
    static int lengthSquare(lua_State* L);
    static int setLength(lua_State* L);
    static int normalize(lua_State* L);
    static int setFromMatrixPosition(lua_State* L);
    static int setFromMatrixColumn(lua_State* L);
    static int transformDirection(lua_State* L);
    static int applyMatrix4(lua_State* L);
    static int applyProjection(lua_State* L);
    static int applyQuaternion(lua_State* L);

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
