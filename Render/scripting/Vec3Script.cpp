/*
 * Binds Vec3 to Lua, with a heap copy in each value box. Two lookups reach that copy: self uses
 * Lua's own userdata check, and operand tests through ScriptManager and raises the message it is
 * given. Operands are copied out before the receiver is written, so an object may serve as both,
 * and a bad argument leaves the receiver unchanged. Vec2, Mat4 and Quaternion boxes are recognised
 * by the class names of their own bindings. Arithmetic goes through the inPlace and binary
 * templates, and matrix methods that need no further argument go through withMatrix.
 */
#include "scripting/Vec3Script.h"

#include "foundation/Mat4.h"
#include "foundation/Quaternion.h"
#include "foundation/Vec3.h"
#include "scripting/Mat4Script.h"
#include "scripting/QuaternionScript.h"
#include "scripting/ScriptValue.h"
#include "scripting/Vec2Script.h"

namespace Quorvane {
namespace Core {

using namespace ScriptValue;

namespace {

const char kVec3Invalid[] = "vec3 is invilid";
const char kMat4Invalid[] = "mat4 is invilid";

// The receiver, tested with luaL_checkudata; an emptied box is invalid.
Vec3* self(lua_State* L) {
    // Raises Lua's own type error for a foreign value, so the block is valid below and only the
    // pointer in it can be null, as after __gc has emptied the box.
    void** block = static_cast<void**>(luaL_checkudata(L, 1, Vec3Script::className));
    if (!*block) luaL_argerror(L, 1, kParamInvalid);
    return static_cast<Vec3*>(*block);
}

Vec3* operand(lua_State* L, int index, const char* message) {
    return check<Vec3>(L, index, Vec3Script::className, message);
}

int pushVec3(lua_State* L, const Vec3& v) { return push(L, Vec3Script::className, v); }

// A Lua number takes the scalar form and a Vec3 box the component-wise one. Another type, a
// numeric string included, changes nothing and raises nothing; the script gets no result, so calls
// cannot be chained.
template <Vec3& (Vec3::*Scalar)(float), Vec3& (Vec3::*Vector)(const Vec3&)>
int inPlace(lua_State* L) {
    Vec3* v = self(L);
    if (lua_type(L, 2) == LUA_TNUMBER) {
        (v->*Scalar)(toFloat(L, 2));
    } else if (lua_type(L, 2) == LUA_TUSERDATA) {
        // Copied so that v:divide(v) reads values fixed before the write.
        const Vec3 o = *operand(L, 2, kParamInvalid);
        (v->*Vector)(o);
    }
    return 0;
}

// Metamethod for an operator with a Vec3 on the left; 2 * v raises at argument 1. The right side
// must be a number or a box: v * "2" raises here, where the Vec2 binding would read the string as
// 2.
template <Vec3 (Vec3::*Vector)(const Vec3&) const, Vec3 (Vec3::*Scalar)(float) const>
int binary(lua_State* L) {
    const Vec3 a = *operand(L, 1, "a is invilid");
    if (lua_type(L, 2) == LUA_TNUMBER) return pushVec3(L, (a.*Scalar)(toFloat(L, 2)));
    if (lua_type(L, 2) == LUA_TUSERDATA) return pushVec3(L, (a.*Vector)(*operand(L, 2, "b is invilid")));
    return luaL_argerror(L, 2, kParamInvalid);
}

// In place with a matrix operand.
template <void (Vec3::*Apply)(const Mat4&)>
int withMatrix(lua_State* L, const char* message) {
    Vec3* v = self(L);
    const Mat4 m = *check<Mat4>(L, 2, Mat4Script::className, message);
    (v->*Apply)(m);
    return 0;
}

}  // namespace

const char Vec3Script::className[] = "Vec3Script";

// Takes the place that staticMethods has in the Vec2 binding.
const luaL_Reg Vec3Script::methodsf[] = {
    {"create", newVec3},
    {"lerp", staticLerp},
    {nullptr, nullptr}};

const luaL_Reg Vec3Script::methods[] = {
    {"getX", getX},
    {"getY", getY},
    {"getZ", getZ},
    {"setX", setX},
    {"setY", setY},
    {"setZ", setZ},
    {"set", set},
    {"setZero", setZero},
    {"isZero", isZero},
    {"largestAbsComponent", largestAbsComponent},
    {"equal", equal},
    {"add", add},
    {"sub", sub},
    {"mult", mult},
    {"divide", divide},
    {"min", min},
    {"max", max},
    {"clamp", clamp},
    {"dot", dot},
    {"distance", distance},
    {"distanceSquare", distanceSquare},
    {"cross", cross},
    {"rotationalDifference", rotationalDifference},
    {"ortho", ortho},
    {"negate", negate},
    {"invert", invert},
    {"setNegate", setNegate},
    {"setInvert", setInvert},
    {"length", length},
    {"lengthSquare", lengthSquare},
    {"setLength", setLength},
    {"normalize", normalize},
    {"setFromMatrixPosition", setFromMatrixPosition},
    {"setFromMatrixColumn", setFromMatrixColumn},
    {"transformDirection", transformDirection},
    {"applyMatrix4", applyMatrix4},
    {"applyProjection", applyProjection},
    {"applyQuaternion", applyQuaternion},
    {"__add", staticAdd},
    {"__sub", staticSub},
    {"__mul", staticMult},
    {"__div", staticDivide},
    {"__eq", staticEqual},
    {"__gc", auto_gc},
    {nullptr, nullptr}};

int Vec3Script::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, methodsf);
}

void Vec3Script::registerFunctions(lua_State* L) { ScriptManager::requireClass(L, "Vec3", luaopenClass); }

int Vec3Script::newVec3(lua_State* L, const Vec3& v) { return pushVec3(L, v); }

// Accepts 0, 1 or 3 arguments and raises for other counts, so create(1, 2) is an error rather than
// a vector with z left out.
int Vec3Script::newVec3(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 0) return pushVec3(L, Vec3());
    if (count == 1) {
        // lua_isnumber also accepts numeric strings, so create("2") takes the one-float
        // constructor, like create(2).
        if (lua_isnumber(L, 1)) return pushVec3(L, Vec3(toFloat(L, 1)));
        return pushVec3(L, *operand(L, 1, "other is invalid"));
    }
    if (count == 3) {
        const float x = checkFloat(L, 1), y = checkFloat(L, 2), z = checkFloat(L, 3);
        return pushVec3(L, Vec3(x, y, z));
    }
    return luaL_error(L, "%s", kParamInvalid);
}

int Vec3Script::staticLerp(lua_State* L) {
    // Read first, so a missing factor is reported ahead of a bad a or b.
    const float t = checkFloat(L, 3);
    const Vec3 a = *operand(L, 1, "a is invilid");
    const Vec3 b = *operand(L, 2, "b is invilid");
    return pushVec3(L, Vec3::lerp(a, b, t));
}

// Goes through operand, not self, so a wrong receiver gives "param is invalid" instead of Lua's
// type message.
int Vec3Script::getX(lua_State* L) { return pushNumber(L, operand(L, 1, kParamInvalid)->x); }
int Vec3Script::getY(lua_State* L) { return pushNumber(L, operand(L, 1, kParamInvalid)->y); }
int Vec3Script::getZ(lua_State* L) { return pushNumber(L, operand(L, 1, kParamInvalid)->z); }

int Vec3Script::setX(lua_State* L) {
    Vec3* v = operand(L, 1, kParamInvalid);
    v->x = checkFloat(L, 2);
    return 0;
}

int Vec3Script::setY(lua_State* L) {
    Vec3* v = operand(L, 1, kParamInvalid);
    v->y = checkFloat(L, 2);
    return 0;
}

int Vec3Script::setZ(lua_State* L) {
    Vec3* v = operand(L, 1, kParamInvalid);
    v->z = checkFloat(L, 2);
    return 0;
}

int Vec3Script::set(lua_State* L) {
    Vec3* v = self(L);
    // The count includes the receiver: 4 is x, y, z; 3 is a Vec2 and z, or an index and a value; 2
    // is a Vec2. Other counts change nothing.
    const int count = lua_gettop(L);
    if (count == 4) {
        const float x = checkFloat(L, 2), y = checkFloat(L, 3), z = checkFloat(L, 4);
        v->set(x, y, z);
    } else if (count == 3 && lua_type(L, 2) == LUA_TUSERDATA) {
        // Tested before the index form, which has the same count; a userdata of another class
        // raises instead of falling through to it.
        const Vec2 xy = *check<Vec2>(L, 2, Vec2Script::className, "vec2 is invilid");
        v->set(xy, checkFloat(L, 3));
    } else if (count == 3) {
        const lua_Integer index = luaL_checkinteger(L, 2);
        const float value = checkFloat(L, 3);
        // Indexes other than 0 and 1 select 2, negatives included: v:set(7, 1.5) is passed on as
        // set(2, 1.5).
        v->set(index == 0 || index == 1 ? int(index) : 2, value);
    } else if (count == 2) {
        const Vec2 xy = *check<Vec2>(L, 2, Vec2Script::className, "vec2 is invilid");
        // The old z is not kept: 0 is passed in its place.
        v->set(xy, 0.0f);
    }
    return 0;
}

int Vec3Script::setZero(lua_State* L) {
    self(L)->setZero();
    return 0;
}

int Vec3Script::isZero(lua_State* L) {
    // A boolean here, where Vec2's isZero pushes 1 or 0.
    lua_pushboolean(L, self(L)->isZero());
    return 1;
}

int Vec3Script::largestAbsComponent(lua_State* L) {
    lua_pushinteger(L, self(L)->largestAbsComponent());
    return 1;
}

int Vec3Script::equal(lua_State* L) {
    const int count = lua_gettop(L);
    const Vec3 v = *operand(L, 1, "start is invilid");
    const Vec3 o = *operand(L, 2, "end is invilid");
    // Comes after the box tests, so v:equal() reports argument 2 and not the count; only surplus
    // arguments fail here.
    if (count != 2 && count != 3) return luaL_error(L, "%s", kParamInvalid);
    // Without a third argument the tolerance is 0, where Vec2's equal uses 1e-6.
    const float tolerance = count == 3 ? checkFloat(L, 3) : 0.0f;
    lua_pushboolean(L, v.equal(o, tolerance));
    return 1;
}

int Vec3Script::add(lua_State* L) { return inPlace<&Vec3::add, &Vec3::add>(L); }
int Vec3Script::sub(lua_State* L) { return inPlace<&Vec3::sub, &Vec3::sub>(L); }
int Vec3Script::mult(lua_State* L) { return inPlace<&Vec3::mult, &Vec3::mult>(L); }
int Vec3Script::divide(lua_State* L) { return inPlace<&Vec3::divide, &Vec3::divide>(L); }

int Vec3Script::min(lua_State* L) {
    Vec3* v = self(L);
    const Vec3 o = *operand(L, 2, kVec3Invalid);
    v->getMin(o);
    return 0;
}

int Vec3Script::max(lua_State* L) {
    Vec3* v = self(L);
    const Vec3 o = *operand(L, 2, kVec3Invalid);
    v->getMax(o);
    return 0;
}

int Vec3Script::clamp(lua_State* L) {
    Vec3* v = self(L);
    const Vec3 lo = *operand(L, 2, "min is invilid");
    const Vec3 hi = *operand(L, 3, "max is invilid");
    v->clamp(lo, hi);
    return 0;
}

int Vec3Script::dot(lua_State* L) {
    const Vec3 v = *self(L);
    return pushNumber(L, v.dot(*operand(L, 2, kVec3Invalid)));
}

int Vec3Script::distance(lua_State* L) {
    const Vec3 v = *self(L);
    return pushNumber(L, v.distance(*operand(L, 2, kVec3Invalid)));
}

int Vec3Script::distanceSquare(lua_State* L) {
    const Vec3 v = *self(L);
    return pushNumber(L, v.distanceSquare(*operand(L, 2, kVec3Invalid)));
}

int Vec3Script::cross(lua_State* L) {
    const Vec3 v = *self(L);
    return pushVec3(L, v.cross(*operand(L, 2, kVec3Invalid)));
}

int Vec3Script::rotationalDifference(lua_State* L) {
    const Vec3 v = *self(L);
    return pushVec3(L, v.rotationalDifference(*operand(L, 2, kVec3Invalid)));
}

// Works on the receiver, where cross and rotationalDifference push a new box.
int Vec3Script::ortho(lua_State* L) {
    Vec3* v = self(L);
    const Vec3 o = *operand(L, 2, kVec3Invalid);
    v->ortho(o);
    return 0;
}

// Pushes the result in a new box; setNegate and setInvert work on the receiver's own copy.
int Vec3Script::negate(lua_State* L) { return pushVec3(L, self(L)->negate()); }
int Vec3Script::invert(lua_State* L) { return pushVec3(L, self(L)->invert()); }

int Vec3Script::setNegate(lua_State* L) {
    self(L)->setNegate();
    return 0;
}

int Vec3Script::setInvert(lua_State* L) {
    self(L)->setInvert();
    return 0;
}

int Vec3Script::length(lua_State* L) { return pushNumber(L, self(L)->length()); }
int Vec3Script::lengthSquare(lua_State* L) { return pushNumber(L, self(L)->lengthSquare()); }

int Vec3Script::setLength(lua_State* L) {
    Vec3* v = self(L);
    v->setLength(checkFloat(L, 2));
    return 0;
}

int Vec3Script::normalize(lua_State* L) {
    self(L)->normalize();
    return 0;
}

int Vec3Script::setFromMatrixPosition(lua_State* L) {
    return withMatrix<&Vec3::setFromMatrixPosition>(L, kParamInvalid);
}

int Vec3Script::setFromMatrixColumn(lua_State* L) {
    Vec3* v = self(L);
    const Mat4 m = *check<Mat4>(L, 2, Mat4Script::className);
    const lua_Integer column = luaL_checkinteger(L, 3);
    // Checked at full width before narrowing: 4294967296 cast straight to a 32-bit int would
    // become 0 and pass as a valid column.
    if (column < 0 || column > 3) return luaL_argerror(L, 3, kParamInvalid);
    v->setFromMatrixColumn(m, int(column));
    return 0;
}

int Vec3Script::transformDirection(lua_State* L) {
    return withMatrix<&Vec3::transformDirection>(L, kMat4Invalid);
}

int Vec3Script::applyMatrix4(lua_State* L) { return withMatrix<&Vec3::applyMatrix4>(L, kMat4Invalid); }

int Vec3Script::applyProjection(lua_State* L) {
    return withMatrix<&Vec3::applyProjection>(L, kMat4Invalid);
}

int Vec3Script::applyQuaternion(lua_State* L) {
    Vec3* v = self(L);
    const Quaternion q = *check<Quaternion>(L, 2, QuaternionScript::className, "quaternion is invilid");
    v->applyQuaternion(q);
    return 0;
}

int Vec3Script::staticAdd(lua_State* L) { return binary<&Vec3::operator+, &Vec3::operator+>(L); }
// The space keeps - and > from joining into the operator-> token.
int Vec3Script::staticSub(lua_State* L) { return binary<&Vec3::operator-, &Vec3::operator- >(L); }
int Vec3Script::staticMult(lua_State* L) { return binary<&Vec3::operator*, &Vec3::operator*>(L); }
int Vec3Script::staticDivide(lua_State* L) { return binary<&Vec3::operator/, &Vec3::operator/>(L); }

int Vec3Script::staticEqual(lua_State* L) {
    const Vec3 a = *operand(L, 1, "a is invilid");
    const Vec3 b = *operand(L, 2, "b is invilid");
    lua_pushboolean(L, a == b);
    return 1;
}

int Vec3Script::auto_gc(lua_State* L) {
    // Raises for a value of another class, which release alone would answer with false.
    luaL_checkudata(L, 1, className);
    ScriptValue::release<Vec3>(L, className);
    return 0;
}

}  // namespace Core
}  // namespace Quorvane
