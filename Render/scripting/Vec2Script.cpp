/*
 * Binds Vec2 to Lua; the box methods read their receiver from the value box at stack index 1.
 * Arguments are checked before the receiver is written, so a call that raises on a bad argument
 * leaves it unchanged. In-place methods return nothing to the script, and the others push a new
 * box, a number or a boolean. The inPlace and binary templates carry most of the arithmetic,
 * choosing the scalar or component-wise overload from the type of argument 2.
 */
#include "scripting/Vec2Script.h"

#include "foundation/Vec2.h"
#include "scripting/ScriptValue.h"

namespace Quorvane {
namespace Core {

using namespace ScriptValue;

namespace {

const char kOtherInvalid[] = "other is invalid";

// luaL_argerror does not return, so the pointer is never null here and callers dereference it
// directly. A box already emptied by __gc fails in the same way as a foreign object.
Vec2* self(lua_State* L) { return check<Vec2>(L, 1, Vec2Script::className); }

Vec2* operand(lua_State* L, int index, const char* message = kParamInvalid) {
    return check<Vec2>(L, index, Vec2Script::className, message);
}

// Class name and C++ type are paired here: check and release cast the stored void pointer to Vec2
// on the strength of the name alone.
int pushVec2(lua_State* L, const Vec2& v) { return push(L, Vec2Script::className, v); }

// In place with a number (scalar form) or a Vec2 box (component-wise form);
// any other argument changes nothing.
template <Vec2& (Vec2::*Scalar)(float), Vec2& (Vec2::*Vector)(const Vec2&)>
int inPlace(lua_State* L) {
    // lua_type separates the two forms, so the string "2" changes nothing here, although setX
    // accepts it through luaL_checknumber.
    Vec2* v = self(L);
    if (lua_type(L, 2) == LUA_TNUMBER) {
        (v->*Scalar)(toFloat(L, 2));
    } else if (lua_type(L, 2) == LUA_TUSERDATA) {
        // Copied so that v:sub(v) reads operand values that the write to the receiver cannot
        // disturb.
        const Vec2 o = *operand(L, 2);
        (v->*Vector)(o);
    }
    return 0;
}

// Operator metamethod: a Vec2 box on the right component-wise, anything
// else read as a number (0 when it is none).
template <Vec2 (Vec2::*Vector)(const Vec2&) const, Vec2 (Vec2::*Scalar)(float) const>
int binary(lua_State* L) {
    // Lua passes operands in written order, so 2 * v arrives with 2 at index 1 and raises, while v
    // * 2 uses the scalar form and v * "2" reads the string as 2.
    const Vec2 a = *self(L);
    if (lua_type(L, 2) == LUA_TUSERDATA) return pushVec2(L, (a.*Vector)(*operand(L, 2)));
    return pushVec2(L, (a.*Scalar)(toFloat(L, 2)));
}

}  // namespace

const char Vec2Script::className[] = "Vec2Script";

const luaL_Reg Vec2Script::staticMethods[] = {
    {"create", newVec2},
    {"equalWithTolerance", staticEqualWithTolerance},
    {"cross", staticCross},
    {"normalize", staticNormalize},
    {"lerp", staticLerp},
    {nullptr, nullptr}};

const luaL_Reg Vec2Script::methods[] = {
    {"getX", getX},
    {"getY", getY},
    {"setX", setX},
    {"setY", setY},
    {"set", set},
    {"isZero", isZero},
    {"isCollinear", isCollinear},
    {"isOrthogonal", isOrthogonal},
    {"add", add},
    {"sub", sub},
    {"mult", mult},
    {"divide", divide},
    {"modulo", modulo},
    {"equal", equal},
    {"min", min},
    {"max", max},
    {"clamp", clamp},
    {"negate", negate},
    {"rotate", rotate},
    {"rotateRound", rotateRound},
    {"rotateAround", rotateAround},
    {"dot", dot},
    {"cross", cross},
    {"distance", distance},
    {"project", project},
    {"length", length},
    {"lengthSquare", lengthSquare},
    {"setLength", setLength},
    {"normalize", normalize},
    {"normal", normal},
    {"perpindicularLeft", perpindicularLeft},
    {"perpindicularRight", perpindicularRight},
    {"getAngle", getAngle},
    {"setAngle", setAngle},
    {"angleBetween", angleBetween},
    {"getQuadrant", getQuadrant},
    {"__add", staticAdd},
    {"__sub", staticSub},
    {"__mul", staticMult},
    {"__div", staticDivide},
    {"__mod", staticModulo},
    {"__eq", staticEqual},
    {"__gc", auto_gc},
    {nullptr, nullptr}};

int Vec2Script::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void Vec2Script::registerFunctions(lua_State* L) { ScriptManager::requireClass(L, "Vec2", luaopenClass); }

int Vec2Script::createVec2(lua_State* L, float x, float y) { return pushVec2(L, Vec2(x, y)); }

// A lone argument must be a Vec2 box and is copied. With two or more, the first two must read as
// numbers and the rest are ignored, so create(1, 2, 3) holds (1, 2).
int Vec2Script::newVec2(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 0) return pushVec2(L, Vec2());
    if (count == 1) return pushVec2(L, *operand(L, 1));
    // Read in separate statements because C++ leaves the evaluation order of call arguments open;
    // this way the lowest bad index is reported.
    const float x = checkFloat(L, 1);
    const float y = checkFloat(L, 2);
    return pushVec2(L, Vec2(x, y));
}

int Vec2Script::staticEqualWithTolerance(lua_State* L) {
    const int count = lua_gettop(L);
    bool equal = false;
    if (count == 3) {
        const Vec2 a = *operand(L, 1);
        const Vec2 b = *operand(L, 2);
        equal = Vec2::equalWithTolerance(a, b, checkFloat(L, 3));
    } else if (count == 5) {
        const float x1 = checkFloat(L, 1), y1 = checkFloat(L, 2);
        const float x2 = checkFloat(L, 3), y2 = checkFloat(L, 4);
        equal = Vec2::equalWithTolerance(x1, y1, x2, y2, checkFloat(L, 5));
    } else {
        return luaL_error(L, "%s", kParamInvalid);
    }
    lua_pushboolean(L, equal);
    return 1;
}

int Vec2Script::staticCross(lua_State* L) {
    const float x1 = checkFloat(L, 1), y1 = checkFloat(L, 2);
    const float x2 = checkFloat(L, 3), y2 = checkFloat(L, 4);
    return pushNumber(L, Vec2::cross(x1, y1, x2, y2));
}

int Vec2Script::staticNormalize(lua_State* L) {
    float x = checkFloat(L, 1);
    float y = checkFloat(L, 2);
    // The locals go in by address and are pushed after the call, so the script gets what it left
    // in them, followed by its return value.
    const float length = Vec2::normalize(&x, &y);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    lua_pushnumber(L, length);
    return 3;
}

int Vec2Script::staticLerp(lua_State* L) {
    const Vec2 a = *operand(L, 1);
    const Vec2 b = *operand(L, 2);
    return pushVec2(L, Vec2::lerp(a, b, checkFloat(L, 3)));
}

// The stored float is widened to a double, so after setX(0.1) a script reads about 0.1000000015,
// which does not equal 0.1.
int Vec2Script::getX(lua_State* L) { return pushNumber(L, self(L)->x); }
int Vec2Script::getY(lua_State* L) { return pushNumber(L, self(L)->y); }

int Vec2Script::setX(lua_State* L) {
    Vec2* v = self(L);
    v->x = checkFloat(L, 2);
    return 0;
}

int Vec2Script::setY(lua_State* L) {
    Vec2* v = self(L);
    v->y = checkFloat(L, 2);
    return 0;
}

int Vec2Script::set(lua_State* L) {
    Vec2* v = self(L);
    const float x = checkFloat(L, 2);
    const float y = checkFloat(L, 3);
    v->set(x, y);
    return 0;
}

int Vec2Script::isZero(lua_State* L) {
    // Pushes 1 or 0, not a boolean. Lua counts 0 as true, so a script has to compare the result
    // with 1.
    lua_pushinteger(L, self(L)->isZero() ? 1 : 0);
    return 1;
}

int Vec2Script::isCollinear(lua_State* L) {
    const Vec2 v = *self(L);
    lua_pushboolean(L, v.isCollinear(*operand(L, 2)));
    return 1;
}

int Vec2Script::isOrthogonal(lua_State* L) {
    const Vec2 v = *self(L);
    lua_pushboolean(L, v.isOrthogonal(*operand(L, 2)));
    return 1;
}

// The same name is given twice; the template's parameter types pick the float overload and then
// the Vec2 one.
int Vec2Script::add(lua_State* L) { return inPlace<&Vec2::add, &Vec2::add>(L); }
int Vec2Script::sub(lua_State* L) { return inPlace<&Vec2::sub, &Vec2::sub>(L); }
int Vec2Script::mult(lua_State* L) { return inPlace<&Vec2::mult, &Vec2::mult>(L); }
int Vec2Script::divide(lua_State* L) { return inPlace<&Vec2::divide, &Vec2::divide>(L); }

int Vec2Script::modulo(lua_State* L) {
    const Vec2 v = *self(L);
    return pushVec2(L, v.modulo(*operand(L, 2)));
}

int Vec2Script::equal(lua_State* L) {
    const int count = lua_gettop(L);
    // The count includes the receiver: v:equal(o) has 2 and uses the tolerance 1e-6.
    if (count != 2 && count != 3) return luaL_error(L, "%s", kParamInvalid);
    const Vec2 v = *self(L);
    const Vec2 o = *operand(L, 2);
    const float tolerance = count == 3 ? checkFloat(L, 3) : 1e-6f;
    lua_pushboolean(L, v.equal(o, tolerance));
    return 1;
}

int Vec2Script::min(lua_State* L) {
    Vec2* v = self(L);
    const Vec2 o = *operand(L, 2, kOtherInvalid);
    v->getMin(o);
    return 0;
}

int Vec2Script::max(lua_State* L) {
    Vec2* v = self(L);
    const Vec2 o = *operand(L, 2, kOtherInvalid);
    v->getMax(o);
    return 0;
}

int Vec2Script::clamp(lua_State* L) {
    Vec2* v = self(L);
    // Both bounds are copied, so either may be the receiver itself; their order is not checked
    // here.
    const Vec2 lo = *operand(L, 2, kOtherInvalid);
    const Vec2 hi = *operand(L, 3, kOtherInvalid);
    v->clamp(lo, hi);
    return 0;
}

int Vec2Script::negate(lua_State* L) { return pushVec2(L, self(L)->negate()); }

int Vec2Script::rotate(lua_State* L) {
    Vec2* v = self(L);
    v->rotate(checkFloat(L, 2));
    return 0;
}

int Vec2Script::rotateRound(lua_State* L) {
    const Vec2 v = *self(L);
    const float degrees = checkFloat(L, 2);
    return pushVec2(L, v.rotateRound(degrees, *operand(L, 3)));
}

int Vec2Script::rotateAround(lua_State* L) {
    Vec2* v = self(L);
    const float degrees = checkFloat(L, 2);
    // v:rotateAround(90, v) needs this copy: a reference to the centre could change while the
    // receiver is being written.
    const Vec2 centre = *operand(L, 3);
    v->rotateAround(degrees, centre);
    return 0;
}

int Vec2Script::dot(lua_State* L) {
    const Vec2 v = *self(L);
    return pushNumber(L, v.dot(*operand(L, 2)));
}

int Vec2Script::cross(lua_State* L) {
    const Vec2 v = *self(L);
    return pushNumber(L, v.cross(*operand(L, 2)));
}

int Vec2Script::distance(lua_State* L) {
    const Vec2 v = *self(L);
    return pushNumber(L, v.distance(*operand(L, 2)));
}

int Vec2Script::project(lua_State* L) {
    const Vec2 v = *self(L);
    return pushVec2(L, v.project(*operand(L, 2)));
}

int Vec2Script::length(lua_State* L) { return pushNumber(L, self(L)->length()); }
int Vec2Script::lengthSquare(lua_State* L) { return pushNumber(L, self(L)->lengthSquare()); }

int Vec2Script::setLength(lua_State* L) {
    Vec2* v = self(L);
    v->setLength(checkFloat(L, 2));
    return 0;
}

int Vec2Script::normalize(lua_State* L) {
    self(L)->setLength(1.0f);
    return 0;
}

int Vec2Script::normal(lua_State* L) { return pushVec2(L, self(L)->normal()); }
int Vec2Script::perpindicularLeft(lua_State* L) { return pushVec2(L, self(L)->perpindicularLeft()); }
int Vec2Script::perpindicularRight(lua_State* L) { return pushVec2(L, self(L)->perpindicularRight()); }
int Vec2Script::getAngle(lua_State* L) { return pushNumber(L, self(L)->getAngle()); }

int Vec2Script::setAngle(lua_State* L) {
    Vec2* v = self(L);
    v->setAngle(checkFloat(L, 2));
    return 0;
}

int Vec2Script::angleBetween(lua_State* L) {
    const Vec2 v = *self(L);
    return pushNumber(L, v.angleBetween(*operand(L, 2)));
}

int Vec2Script::getQuadrant(lua_State* L) {
    lua_pushinteger(L, self(L)->getQuadrant());
    return 1;
}

int Vec2Script::staticAdd(lua_State* L) { return binary<&Vec2::operator+, &Vec2::operator+>(L); }
// The space before > matters: without it the characters would be read as the operator-> token.
int Vec2Script::staticSub(lua_State* L) { return binary<&Vec2::operator-, &Vec2::operator- >(L); }
int Vec2Script::staticMult(lua_State* L) { return binary<&Vec2::operator*, &Vec2::operator*>(L); }
int Vec2Script::staticDivide(lua_State* L) { return binary<&Vec2::operator/, &Vec2::operator/>(L); }

int Vec2Script::staticModulo(lua_State* L) {
    const Vec2 a = *self(L);
    // Only the box form exists, so v % 2 raises instead of using the number.
    return pushVec2(L, a.modulo(*operand(L, 2)));
}

// Lua calls __eq just for two distinct userdata, so v == 5 is false without reaching this. A
// userdata of another class raises, and no tolerance is passed, unlike in equal.
int Vec2Script::staticEqual(lua_State* L) {
    const Vec2 a = *self(L);
    const Vec2 b = *operand(L, 2);
    lua_pushboolean(L, a == b);
    return 1;
}

int Vec2Script::auto_gc(lua_State* L) {
    // The result is ignored, so a foreign value does nothing; a second call finds a null pointer
    // and deletes nothing.
    release<Vec2>(L, className);
    return 0;
}

}  // namespace Core
}  // namespace Quorvane
