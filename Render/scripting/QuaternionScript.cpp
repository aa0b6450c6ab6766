/*
 * Gives Lua scripts a boxed quaternion to build, change and query. Each function takes its boxes
 * and numbers from the Lua stack, calls the matching Quaternion operation, and either changes the
 * box in argument 1 or pushes a new value. Functions that change the box return nothing to Lua, so
 * a script cannot chain calls on them. Operands that come with a later argument or a change to the
 * box are copied out first. The two tables near the end bind Lua names to the functions, and
 * registerFunctions passes them on through luaopenClass.
 */
#include "scripting/QuaternionScript.h"

#include "foundation/Euler.h"
#include "foundation/Mat4.h"
#include "foundation/Quaternion.h"
#include "scripting/EulerScript.h"
#include "scripting/Mat4Script.h"
#include "scripting/ScriptValue.h"
#include "scripting/Vec3Script.h"

namespace Quorvane {
namespace Core {

using namespace ScriptValue;

namespace {

// Methods find their own quaternion in argument 1, so their operands start at 2; the static
// functions have no such box and count operands from 1.
Quaternion* self(lua_State* L) { return check<Quaternion>(L, 1, QuaternionScript::className); }
Quaternion* operand(lua_State* L, int index) { return check<Quaternion>(L, index, QuaternionScript::className); }
Vec3* vec3(lua_State* L, int index) { return check<Vec3>(L, index, Vec3Script::className); }
int pushQuaternion(lua_State* L, const Quaternion& q) { return push(L, QuaternionScript::className, q); }

// The argument count alone picks the constructor, except that two arguments are told apart by the
// type of the second. An explicit nil counts as an argument: create(nil) goes to the one-argument
// copy and its check, not to the default quaternion.
int newQuaternion(lua_State* L) {
    const int count = lua_gettop(L);
    switch (count) {
        case 0:
            return pushQuaternion(L, Quaternion());
        case 1:
            return pushQuaternion(L, *operand(L, 1));
        case 2: {
            const Vec3 first = *vec3(L, 1);
            // Any userdata in second place is read as a Vec3, giving the two-vector form;
            // everything else must pass as a number, giving the axis and angle form.
            if (lua_type(L, 2) == LUA_TUSERDATA) return pushQuaternion(L, Quaternion(first, *vec3(L, 2)));
            return pushQuaternion(L, Quaternion(first, checkFloat(L, 2)));
        }
        case 3: {
            // Separate declarators are evaluated left to right, so arguments are checked in order
            // 1, 2, 3. Written directly as constructor arguments, their order would be
            // unspecified.
            const float x = checkFloat(L, 1), y = checkFloat(L, 2), z = checkFloat(L, 3);
            return pushQuaternion(L, Quaternion(x, y, z));
        }
        case 4: {
            const float x = checkFloat(L, 1), y = checkFloat(L, 2);
            const float z = checkFloat(L, 3), w = checkFloat(L, 4);
            return pushQuaternion(L, Quaternion(x, y, z, w));
        }
        default:
            // Reached with five or more arguments; the message carries the count received.
            return raiseLogged(L, false, "Quaternion error: do not match %d parm", count);
    }
}

// Leaves both operands as they are and pushes the result in a new box, unlike the method slerp,
// which works on the box it is called on.
int staticLerp(lua_State* L) {
    const Quaternion a = *operand(L, 1);
    const Quaternion b = *operand(L, 2);
    return pushQuaternion(L, Quaternion::lerp(a, b, checkFloat(L, 3)));
}

int staticQuatMulVec3(lua_State* L) {
    const Quaternion q = *operand(L, 1);
    return Vec3Script::newVec3(L, Quaternion::quaternionMulVec3(q, *vec3(L, 2)));
}

// The count includes the quaternion itself: 3 means axis and angle, 4 means x, y, z, and 5 means
// x, y, z, w. So q:set(0, 0, 0, 1) arrives with a count of 5. Any other count changes nothing and
// raises no error, unlike newQuaternion.
int set(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 3) {
        Quaternion* q = self(L);
        const Vec3 axis = *vec3(L, 2);
        // The numbers are read before the call writes to the quaternion, so an argument error
        // leaves the old value whole.
        q->set(axis, checkFloat(L, 3));
    } else if (count == 4) {
        Quaternion* q = self(L);
        const float x = checkFloat(L, 2), y = checkFloat(L, 3), z = checkFloat(L, 4);
        q->set(x, y, z);
    } else if (count == 5) {
        Quaternion* q = self(L);
        const float x = checkFloat(L, 2), y = checkFloat(L, 3);
        const float z = checkFloat(L, 4), w = checkFloat(L, 5);
        q->set(x, y, z, w);
    }
    return 0;
}

int setWithEuler(lua_State* L) {
    Quaternion* q = self(L);
    const Euler e = *check<Euler>(L, 2, EulerScript::className);
    q->setWithEuler(e);
    return 0;
}

int setWithMat4(lua_State* L) {
    Quaternion* q = self(L);
    const Mat4 m = *check<Mat4>(L, 2, Mat4Script::className);
    q->setWithMat4(m);
    return 0;
}

int setWithDirection(lua_State* L) {
    Quaternion* q = self(L);
    const Vec3 from = *vec3(L, 2);
    const Vec3 to = *vec3(L, 3);
    q->setWithDirection(from, to);
    return 0;
}

// Takes the first four elements of a table and ignores further ones. The raw length and raw reads
// bypass metamethods, so a table that supplies its elements through __index does not work here.
int setWithArray(lua_State* L) {
    Quaternion* q = self(L);
    luaL_checktype(L, 2, LUA_TTABLE);
    if (lua_rawlen(L, 2) < 4) return raiseLogged(L, false, "wrong table size");
    // Elements are gathered here first, so a bad third element raises its error while the
    // quaternion still has its old value.
    float values[4];
    for (int i = 0; i < 4; ++i) {
        lua_rawgeti(L, 2, i + 1);
        int isNumber = 0;
        // isNumber separates a real 0 from a failed conversion, which also yields 0. Strings that
        // Lua can convert, such as "0.5", are accepted.
        values[i] = static_cast<float>(lua_tonumberx(L, -1, &isNumber));
        if (!isNumber) return luaL_error(L, "table element %d is not a number", i + 1);
        lua_pop(L, 1);
    }
    q->setWithArray(values, 0);
    return 0;
}

int length(lua_State* L) { return pushNumber(L, self(L)->length()); }
int lengthSq(lua_State* L) { return pushNumber(L, self(L)->lengthSq()); }

int normalize(lua_State* L) {
    self(L)->normalize();
    return 0;
}

int multiply(lua_State* L) {
    Quaternion* q = self(L);
    // The copy keeps the operand stable when a script passes the same box twice, as in
    // q:multiply(q), where the product overwrites its own input.
    const Quaternion o = *operand(L, 2);
    q->multiply(o);
    return 0;
}

int premultiply(lua_State* L) {
    Quaternion* q = self(L);
    const Quaternion o = *operand(L, 2);
    q->premultiply(o);
    return 0;
}

int multiplyQuaternions(lua_State* L) {
    Quaternion* q = self(L);
    const Quaternion a = *operand(L, 2);
    const Quaternion b = *operand(L, 3);
    // The old value of q does not enter the product unless q is also passed as an operand; the
    // copies above allow that.
    q->multiplyQuaternions(a, b);
    return 0;
}

int getRotationAngle(lua_State* L) { return pushNumber(L, self(L)->getRotationAngle()); }
int getRotationAxis(lua_State* L) { return Vec3Script::newVec3(L, self(L)->getRotationAxis()); }

int setInverse(lua_State* L) {
    self(L)->setInverse();
    return 0;
}

int conjugate(lua_State* L) {
    self(L)->conjugate();
    return 0;
}

int dot(lua_State* L) {
    const Quaternion q = *self(L);
    return pushNumber(L, q.dot(*operand(L, 2)));
}

int slerp(lua_State* L) {
    Quaternion* q = self(L);
    const Quaternion o = *operand(L, 2);
    q->slerp(o, checkFloat(L, 3));
    return 0;
}

// Registered as __eq, which Lua calls for two userdata that are not the same object. Comparing a
// box with itself is true without reaching this function.
int staticEqual(lua_State* L) {
    const Quaternion a = *self(L);
    return pushBoolean(L, a == *operand(L, 2));
}

int auto_gc(lua_State* L) {
    if (!release<Quaternion>(L, QuaternionScript::className))
        luaL_argerror(L, 1, "QuaternionScript parm is invalid");
    return 0;
}

}  // namespace

const char QuaternionScript::className[] = "QuaternionScript";

// The null pair ends the list; new entries go before it.
const luaL_Reg QuaternionScript::staticMethods[] = {
    {"create", newQuaternion},
    {"lerp", staticLerp},
    {"staticQuatMulVec3", staticQuatMulVec3},
    {nullptr, nullptr}};

const luaL_Reg QuaternionScript::methods[] = {
    {"set", set},
    {"setWithEuler", setWithEuler},
    {"setWithMat4", setWithMat4},
    {"setWithDirection", setWithDirection},
    {"setWithArray", setWithArray},
    {"length", length},
    {"lengthSq", lengthSq},
    {"normalize", normalize},
    {"multiply", multiply},
    {"premultiply", premultiply},
    {"multiplyQuaternions", multiplyQuaternions},
    {"getRotationAngle", getRotationAngle},
    {"getRotationAxis", getRotationAxis},
    {"setInverse", setInverse},
    {"conjugate", conjugate},
    {"dot", dot},
    {"slerp", slerp},
    {"__eq", staticEqual},
    {"__gc", auto_gc},
    {nullptr, nullptr}};

int QuaternionScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

// Scripts see the name "Quaternion", while className is the key under which boxes are pushed and
// checked; the two are independent.
void QuaternionScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "Quaternion", luaopenClass);
}

}  // namespace Core
}  // namespace Quorvane
