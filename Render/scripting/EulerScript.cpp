/*
 * Gives Lua an Euler value that it can create, read, compare and overwrite, with each box holding
 * its own copy. The functions unbox their arguments with check and use the pointer at once, so
 * they rely on check not returning for a bad argument. Optional orders go through orderAt, and
 * registerFunctions publishes the matching numbers as RotationOrder before it installs the class.
 */
#include "scripting/EulerScript.h"

#include "foundation/Euler.h"
#include "foundation/Mat4.h"
#include "foundation/Quaternion.h"
#include "scripting/Mat4Script.h"
#include "scripting/QuaternionScript.h"
#include "scripting/ScriptValue.h"

namespace Quorvane {
namespace Core {

using namespace ScriptValue;

namespace {

Euler* self(lua_State* L) { return check<Euler>(L, 1, EulerScript::className); }
int pushEuler(lua_State* L, const Euler& e) { return push(L, EulerScript::className, e); }

// An order read with lua_tointegerx; values the enumeration cannot hold
// become 7, which no conversion accepts.
Euler::RotationOrder orderAt(lua_State* L, int index) {
    // The range is tested on the full lua_Integer before the cast: 6 stays 6, while 9 and -1 both
    // become 7. A value that does not convert is read as 0.
    const lua_Integer order = lua_tointegerx(L, index, nullptr);
    return static_cast<Euler::RotationOrder>(order >= 0 && order <= 6 ? order : 7);
}

// Chosen by argument count: none gives a default Euler, one copies another Euler, three are x, y
// and z. Two, or more than three, end in the logged error.
int newEuler(lua_State* L) {
    const int count = lua_gettop(L);
    switch (count) {
        case 0:
            return pushEuler(L, Euler());
        case 1:
            return pushEuler(L, *self(L));
        case 3: {
            const float x = checkFloat(L, 1), y = checkFloat(L, 2), z = checkFloat(L, 3);
            return pushEuler(L, Euler(x, y, z));
        }
        default:
            return raiseLogged(L, false, "Euler error: do not match %d parm", count);
    }
}

int staticEqual(lua_State* L) {
    const Euler a = *self(L);
    return pushBoolean(L, a == *check<Euler>(L, 2, EulerScript::className));
}

int getX(lua_State* L) { return pushNumber(L, self(L)->x); }
int getY(lua_State* L) { return pushNumber(L, self(L)->y); }
int getZ(lua_State* L) { return pushNumber(L, self(L)->z); }

int set(lua_State* L) {
    const int count = lua_gettop(L);
    // The count includes the Euler itself, so 4 means x, y, z and 5 adds an order. Other counts
    // leave before any argument is checked.
    if (count != 4 && count != 5) return 0;
    Euler* e = self(L);
    // Separate declarators are evaluated left to right, and all three come before e->set, so an
    // error raised for one of them leaves the Euler unchanged.
    const float x = checkFloat(L, 2), y = checkFloat(L, 3), z = checkFloat(L, 4);
    const Euler::RotationOrder order = count == 5 ? orderAt(L, 5) : Euler::kRotationOrderNone;
    e->set(x, y, z, order);
    return 0;
}

int setWithMat4(lua_State* L) {
    const int count = lua_gettop(L);
    // Takes (m) or (m, order); a missing order is passed on as kRotationOrderNone, as in set.
    if (count != 2 && count != 3) return 0;
    Euler* e = self(L);
    const Mat4 m = *check<Mat4>(L, 2, Mat4Script::className);
    e->setWithMat4(m, count == 3 ? orderAt(L, 3) : Euler::kRotationOrderNone);
    return 0;
}

int setWithQuaternion(lua_State* L) {
    const int count = lua_gettop(L);
    if (count != 2 && count != 3) return 0;
    Euler* e = self(L);
    const Quaternion q = *check<Quaternion>(L, 2, QuaternionScript::className);
    e->setWithQuaternion(q, count == 3 ? orderAt(L, 3) : Euler::kRotationOrderNone);
    return 0;
}

// Lua's collector calls this through __gc when a box is no longer reachable.
int auto_gc(lua_State* L) {
    if (!release<Euler>(L, EulerScript::className)) luaL_argerror(L, 1, "EulerScript parm is invalid");
    return 0;
}

}  // namespace

const char EulerScript::className[] = "EulerScript";

const luaL_Reg EulerScript::staticMethods[] = {
    {"create", newEuler},
    {"__eq", staticEqual},
    {nullptr, nullptr}};

const luaL_Reg EulerScript::methods[] = {
    {"getX", getX},
    {"getY", getY},
    {"getZ", getZ},
    {"set", set},
    {"setWithMat4", setWithMat4},
    {"setWithQuaternion", setWithQuaternion},
    {"__gc", auto_gc},
    {nullptr, nullptr}};

int EulerScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void EulerScript::registerFunctions(lua_State* L) {
    // The numbers come from the C++ enumeration, so a script can hand them straight back to set.
    // orderAt accepts 0 to 6, so an added order means changing that range too.
    static const struct {
        const char* name;
        int value;
    } kOrders[] = {{"kRotationOrderNone", Euler::kRotationOrderNone}, {"kRotationOrderXyz", Euler::kRotationOrderXyz},
                   {"kRotationOrderYzx", Euler::kRotationOrderYzx},   {"kRotationOrderZxy", Euler::kRotationOrderZxy},
                   {"kRotationOrderXzy", Euler::kRotationOrderXzy},   {"kRotationOrderYxz", Euler::kRotationOrderYxz},
                   {"kRotationOrderZyx", Euler::kRotationOrderZyx}};
    lua_newtable(L);
    for (const auto& order : kOrders) {
        lua_pushstring(L, order.name);
        lua_pushinteger(L, order.value);
        // lua_settable pops the key and value, which leaves the table on top for the next round
        // and finally for lua_setglobal.
        lua_settable(L, -3);
    }
    lua_setglobal(L, "RotationOrder");
    ScriptManager::requireClass(L, "Euler", luaopenClass);
}

}  // namespace Core
}  // namespace Quorvane
