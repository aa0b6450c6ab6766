/*
 * Lets Lua scripts create, read and change Vec4 values. The bound functions read arguments by
 * stack index, with a method's receiver at 1, and return how many results they pushed. Operations
 * that change the receiver write through the pointer from self() and push nothing; those that
 * yield a vector push a new box through pushVec4(). Templates carry the shared argument handling,
 * so many members only name a field or operator.
 */
#include "scripting/Vec4Script.h"

#include "foundation/Vec4.h"
#include "scripting/ScriptValue.h"
#include "scripting/Vec3Script.h"

namespace Quorvane {
namespace Core {

using namespace ScriptValue;

namespace {

Vec4* self(lua_State* L) { return check<Vec4>(L, 1, Vec4Script::className); }
Vec4* operand(lua_State* L, int index) { return check<Vec4>(L, index, Vec4Script::className); }
int pushVec4(lua_State* L, const Vec4& v) { return push(L, Vec4Script::className, v); }

// Any argument type other than a number or a box: changes nothing, or, for
// add, a logged error.
template <Vec4& (Vec4::*Scalar)(float), Vec4& (Vec4::*Vector)(const Vec4&), bool strict>
int inPlace(lua_State* L) {
    // Only a real Lua number takes the scalar path: lua_type() reports "2" as a string, so sub,
    // mult and divide ignore it and add raises the error.
    Vec4* v = self(L);
    if (lua_type(L, 2) == LUA_TNUMBER) {
        (v->*Scalar)(toFloat(L, 2));
    } else if (lua_type(L, 2) == LUA_TUSERDATA) {
        // Copied because the operand may be the receiver itself: in v:divide(v) a reference could
        // change while the division is still reading it.
        const Vec4 o = *operand(L, 2);
        (v->*Vector)(o);
    } else if (strict) {
        return raiseLogged(L, false, "Vec4 error: do not match parm in add");
    }
    return 0;
}

// Takes a Vec4 box on both sides and has no scalar path, unlike inPlace(): scaling by a number
// goes through mult(), not the * operator.
template <Vec4 (Vec4::*Op)(const Vec4&) const>
int binary(lua_State* L) {
    const Vec4 a = *self(L);
    return pushVec4(L, (a.*Op)(*operand(L, 2)));
}

template <float Vec4::*Field>
int getField(lua_State* L) {
    return pushNumber(L, self(L)->*Field);
}

template <float Vec4::*Field>
int setField(lua_State* L) {
    Vec4* v = self(L);
    v->*Field = checkFloat(L, 2);
    return 0;
}

}  // namespace

const char Vec4Script::className[] = "Vec4Script";

// The function pointer type in luaL_Reg picks the newVec4() overload that takes only lua_State*.
// The null pair ends the list.
const luaL_Reg Vec4Script::staticMethods[] = {
    {"create", newVec4},
    {"staticLerp", staticLerp},
    {nullptr, nullptr}};

const luaL_Reg Vec4Script::methods[] = {
    {"getX", getX},
    {"getY", getY},
    {"getZ", getZ},
    {"getW", getW},
    {"setX", setX},
    {"setY", setY},
    {"setZ", setZ},
    {"setW", setW},
    {"set", set},
    {"add", add},
    {"sub", sub},
    {"mult", mult},
    {"divide", divide},
    {"dot", dot},
    {"distance", distance},
    {"negate", negate},
    {"invert", invert},
    {"equal", equal},
    {"isZero", isZero},
    {"length", length},
    {"lengthSquare", lengthSquare},
    {"setLength", setLength},
    {"normalize", normalize},
    {"getVec3", getVec3},
    {"__add", staticAdd},
    {"__sub", staticSub},
    {"__mul", staticMult},
    {"__div", staticDivide},
    {"__eq", staticEqual},
    {"__gc", auto_gc},
    {nullptr, nullptr}};

int Vec4Script::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void Vec4Script::registerFunctions(lua_State* L) { ScriptManager::requireClass(L, "Vec4", luaopenClass); }

int Vec4Script::newVec4(lua_State* L, const Vec4& v) { return pushVec4(L, v); }

int Vec4Script::newVec4(lua_State* L) {
    // The argument count selects the form: create(v) copies a Vec4, create(v3, w) extends a Vec3.
    // Three arguments match no case and end in the error.
    const int count = lua_gettop(L);
    switch (count) {
        case 0:
            return pushVec4(L, Vec4());
        case 1:
            return pushVec4(L, *operand(L, 1));
        case 2: {
            const Vec3 v = *check<Vec3>(L, 1, Vec3Script::className);
            return pushVec4(L, Vec4(v, checkFloat(L, 2)));
        }
        case 4: {
            const float x = checkFloat(L, 1), y = checkFloat(L, 2);
            const float z = checkFloat(L, 3), w = checkFloat(L, 4);
            return pushVec4(L, Vec4(x, y, z, w));
        }
        default:
            return raiseLogged(L, false, "Vec4 error: do not match %d parm", count);
    }
}

int Vec4Script::staticLerp(lua_State* L) {
    const float t = checkFloat(L, 3);
    const Vec4 a = *operand(L, 1);
    const Vec4 b = *operand(L, 2);
    return pushVec4(L, Vec4::lerp(a, b, t));
}

int Vec4Script::getX(lua_State* L) { return getField<&Vec4::x>(L); }
int Vec4Script::getY(lua_State* L) { return getField<&Vec4::y>(L); }
int Vec4Script::getZ(lua_State* L) { return getField<&Vec4::z>(L); }
int Vec4Script::getW(lua_State* L) { return getField<&Vec4::w>(L); }
int Vec4Script::setX(lua_State* L) { return setField<&Vec4::x>(L); }
int Vec4Script::setY(lua_State* L) { return setField<&Vec4::y>(L); }
int Vec4Script::setZ(lua_State* L) { return setField<&Vec4::z>(L); }
int Vec4Script::setW(lua_State* L) { return setField<&Vec4::w>(L); }

int Vec4Script::set(lua_State* L) {
    const int count = lua_gettop(L);
    // lua_gettop() counts the receiver, so v:set(1, 2, 3, 4) arrives as five and v:set(1, 2, 3) as
    // four, which is refused.
    if (count != 5) {
        return raiseLogged(L, false, "Vec4 error: do not match %d parm in set", count);
    }
    Vec4* v = self(L);
    // All four are read before v is written, so a bad last argument does not leave it half
    // changed.
    const float x = checkFloat(L, 2), y = checkFloat(L, 3);
    const float z = checkFloat(L, 4), w = checkFloat(L, 5);
    v->set(x, y, z, w);
    return 0;
}

// add appears twice because the template's parameter types pick two overloads, one taking a float
// and one a Vec4. The flag makes add alone reject other argument types.
int Vec4Script::add(lua_State* L) { return inPlace<&Vec4::add, &Vec4::add, true>(L); }
int Vec4Script::sub(lua_State* L) { return inPlace<&Vec4::sub, &Vec4::sub, false>(L); }
int Vec4Script::mult(lua_State* L) { return inPlace<&Vec4::mult, &Vec4::mult, false>(L); }
int Vec4Script::divide(lua_State* L) { return inPlace<&Vec4::divide, &Vec4::divide, false>(L); }

int Vec4Script::dot(lua_State* L) {
    const Vec4 v = *self(L);
    return pushNumber(L, v.dot(*operand(L, 2)));
}

int Vec4Script::distance(lua_State* L) {
    const Vec4 v = *self(L);
    return pushNumber(L, v.distance(*operand(L, 2)));
}

int Vec4Script::negate(lua_State* L) { return pushVec4(L, self(L)->negate()); }
int Vec4Script::invert(lua_State* L) { return pushVec4(L, self(L)->invert()); }

int Vec4Script::equal(lua_State* L) {
    const int count = lua_gettop(L);
    if (count != 2 && count != 3) {
        return raiseLogged(L, false, "Vec4 error: do not match %d parm in equal", count);
    }
    const Vec4 v = *self(L);
    const Vec4 o = *operand(L, 2);
    // A count of 2 is the receiver and one operand, compared within 1e-6; a third value replaces
    // that tolerance.
    const float tolerance = count == 3 ? checkFloat(L, 3) : 1e-6f;
    lua_pushboolean(L, v.equal(o, tolerance));
    return 1;
}

int Vec4Script::isZero(lua_State* L) {
    lua_pushboolean(L, self(L)->isZero());
    return 1;
}

int Vec4Script::length(lua_State* L) { return pushNumber(L, self(L)->length()); }
int Vec4Script::lengthSquare(lua_State* L) { return pushNumber(L, self(L)->lengthSquare()); }

int Vec4Script::setLength(lua_State* L) {
    Vec4* v = self(L);
    v->setLength(checkFloat(L, 2));
    return 0;
}

int Vec4Script::normalize(lua_State* L) {
    self(L)->normalize();
    return 0;
}

// The new box holds a copy, so setting a component on it from Lua does not alter this Vec4.
int Vec4Script::getVec3(lua_State* L) { return Vec3Script::newVec3(L, self(L)->getVec3()); }

int Vec4Script::staticAdd(lua_State* L) { return binary<&Vec4::operator+>(L); }
// The space before the closing bracket is needed: without it the compiler reads the single token
// -> and the template argument list does not close.
int Vec4Script::staticSub(lua_State* L) { return binary<&Vec4::operator- >(L); }
int Vec4Script::staticMult(lua_State* L) { return binary<&Vec4::operator*>(L); }
int Vec4Script::staticDivide(lua_State* L) { return binary<&Vec4::operator/>(L); }

int Vec4Script::staticEqual(lua_State* L) {
    const Vec4 a = *self(L);
    const Vec4 b = *operand(L, 2);
    // Takes no tolerance, unlike equal(). Lua calls __eq only for two distinct userdata, so v == 1
    // is false without coming here.
    lua_pushboolean(L, a == b);
    return 1;
}

int Vec4Script::auto_gc(lua_State* L) {
    // A release() that reports failure becomes a Lua argument error on the receiver.
    if (release<Vec4>(L, className)) return 0;
    return luaL_argerror(L, 1, "Vec4Script parm is invalid");
}

}  // namespace Core
}  // namespace Quorvane
