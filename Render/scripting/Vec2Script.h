// Lua class Vec2 (metatable "Vec2Script"): an owned copy of a Vec2 in a
// value box; angles in degrees.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

// Holds no state of its own: the functions are lua_CFunctions, apart from registerFunctions and
// createVec2, and return the number of results they leave on the stack.
class Vec2Script {
public:
    // Also read by other bindings, such as Vec3Script, to recognise a Vec2 box.
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Pushes a new box holding (x, y).
    static int createVec2(lua_State* L, float x, float y);

    // Class table.
    static int newVec2(lua_State* L);
    // Takes two boxes or four coordinates, then a tolerance.
    static int staticEqualWithTolerance(lua_State* L);
    // Takes x1, y1, x2, y2 as numbers, where cross takes a box.
    static int staticCross(lua_State* L);
    static int staticNormalize(lua_State* L);
    static int staticLerp(lua_State* L);

    // Methods.
    static int getX(lua_State* L);
    static int getY(lua_State* L);
    static int setX(lua_State* L);
    static int setY(lua_State* L);
    static int set(lua_State* L);
    static int isZero(lua_State* L);
    static int isCollinear(lua_State* L);
    static int isOrthogonal(lua_State* L);
    static int add(lua_State* L);
    static int sub(lua_State* L);
    static int mult(lua_State* L);
    static int divide(lua_State* L);
    // Pushes a new box, unlike add, sub, mult and divide, which change the receiver and return
    // nothing.
    static int modulo(lua_State* L);
    static int equal(lua_State* L);
    static int min(lua_State* L);
    static int max(lua_State* L);
    static int clamp(lua_State* L);
    static int negate(lua_State* L);
    static int rotate(lua_State* L);
    // Works on a copy and pushes the result; rotateAround changes the receiver. Both take the
    // angle, then the centre box.
    static int rotateRound(lua_State* L);
    static int rotateAround(lua_State* L);
    static int dot(lua_State* L);
    static int cross(lua_State* L);
    static int distance(lua_State* L);
    static int project(lua_State* L);
    static int length(lua_State* L);
    static int lengthSquare(lua_State* L);
    static int setLength(lua_State* L);
    // Sets the length to 1 in place, where staticNormalize works on numbers.
    static int normalize(lua_State* L);
    static int normal(lua_State* L);
    static int perpindicularLeft(lua_State* L);
    static int perpindicularRight(lua_State* L);
    static int getAngle(lua_State* L);
    static int setAngle(lua_State* L);
    static int angleBetween(lua_State* L);
    static int getQuadrant(lua_State* L);

    // Metamethods.
    static int staticAdd(lua_State* L);
    static int staticSub(lua_State* L);
    static int staticMult(lua_State* L);
    static int staticDivide(lua_State* L);
    static int staticModulo(lua_State* L);
    static int staticEqual(lua_State* L);
    static int auto_gc(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
