/*
 * Binds the C++ Box3 to Lua as userdata that hold their own copy of the value. The helpers self,
 * operand and vec3 turn a stack index into a typed pointer, and their callers dereference it
 * untested, so check has to raise and not return null. Mutators change the box at index 1 and
 * return nothing, while queries push a number, a boolean or a new userdata. A corner obtained with
 * getMin is therefore separate from the box, and changing it does not move the box.
 */
#include "scripting/Box3Script.h"

#include <new>

#include "foundation/Box3.h"
#include "scripting/ScriptValue.h"
#include "scripting/Vec3Script.h"

namespace Quorvane {
namespace Core {

using namespace ScriptValue;

namespace {

Box3* self(lua_State* L) { return check<Box3>(L, 1, Box3Script::className); }
Box3* operand(lua_State* L, int index) { return check<Box3>(L, index, Box3Script::className); }
Vec3* vec3(lua_State* L, int index) { return check<Vec3>(L, index, Vec3Script::className); }
int pushBox3(lua_State* L, const Box3& b) { return push(L, Box3Script::className, b); }

int newBox3(lua_State* L) {
    // The argument count alone picks the form: none, a box to copy, or a min and max corner. A
    // call written with a colon would count the class table as the first argument.
    const int count = lua_gettop(L);
    if (count == 0) return pushBox3(L, Box3());
    if (count == 1) return pushBox3(L, *operand(L, 1));
    if (count == 2) {
        const Vec3 min = *vec3(L, 1);
        return pushBox3(L, Box3(min, *vec3(L, 2)));
    }
    return raiseLogged(L, false, "Box3 error: do not match %d parm", count);
}

int set(lua_State* L) {
    Box3* b = self(L);
    // Both corners are read before the box is touched, so a bad third argument leaves it
    // unchanged.
    const Vec3 min = *vec3(L, 2), max = *vec3(L, 3);
    b->set(min, max);
    return 0;
}

int setCenterAndSize(lua_State* L) {
    Box3* b = self(L);
    const Vec3 centre = *vec3(L, 2), size = *vec3(L, 3);
    b->setFromCenterAndSize(centre, size);
    return 0;
}

// Every element of the table must be a Vec3; count is clamped to the
// table's length. The points are copied into Lua-owned memory so that no
// C++ allocation is pending if an argument error is raised.
int setFromPoints(lua_State* L) {
    Box3* b = self(L);
    luaL_checktype(L, 2, LUA_TTABLE);
    const lua_Integer length = lua_Integer(lua_rawlen(L, 2));
    // First pass: the whole table is checked, even elements beyond count, so the copying pass can
    // dereference without a test. Raw access runs no metamethod that could give different values
    // the second time.
    for (lua_Integer i = 1; i <= length; ++i) {
        lua_rawgeti(L, 2, i);
        if (!get<Vec3>(L, -1, Vec3Script::className)) return luaL_argerror(L, 2, kParamInvalid);
        lua_pop(L, 1);
    }
    lua_Integer count = luaL_checkinteger(L, 3);
    // With three points, a count of 5 becomes 3 and a count of -2 becomes 0. The last clamp keeps
    // the conversion to int below from overflowing.
    if (count < 0) count = 0;
    if (count > length) count = length;
    if (count > 0x7fffffff) count = 0x7fffffff;
    // The extra byte keeps the size above zero for an empty list. The block stays on the Lua stack
    // until the function returns, which keeps it from being collected while the points are in use.
    Vec3* points = static_cast<Vec3*>(lua_newuserdata(L, size_t(count) * sizeof(Vec3) + 1));
    for (lua_Integer i = 0; i < count; ++i) {
        lua_rawgeti(L, 2, i + 1);
        // The block is raw memory, so each point is constructed in place. No destructor is run for
        // them, so Vec3 must not own resources.
        new (&points[i]) Vec3(*get<Vec3>(L, -1, Vec3Script::className));
        lua_pop(L, 1);
    }
    b->setFromPoints(points, int(count));
    return 0;
}

int getMin(lua_State* L) { return Vec3Script::newVec3(L, self(L)->min); }
int getMax(lua_State* L) { return Vec3Script::newVec3(L, self(L)->max); }

int makeEmpty(lua_State* L) {
    self(L)->makeEmpty();
    return 0;
}

int isEmpty(lua_State* L) { return pushBoolean(L, self(L)->isEmpty()); }
int getCenter(lua_State* L) { return Vec3Script::newVec3(L, self(L)->getCenter()); }
int getSize(lua_State* L) { return Vec3Script::newVec3(L, self(L)->getSize()); }

template <void (Box3::*Op)(const Vec3&)>
int withPoint(lua_State* L) {
    Box3* b = self(L);
    const Vec3 p = *vec3(L, 2);
    (b->*Op)(p);
    return 0;
}

template <void (Box3::*Op)(const Box3&)>
int withBox(lua_State* L) {
    Box3* b = self(L);
    // Copied so that passing a box to its own method, as in b:unionBox(b), reads a fixed value
    // while b changes.
    const Box3 o = *operand(L, 2);
    (b->*Op)(o);
    return 0;
}

int expandByPoint(lua_State* L) { return withPoint<&Box3::expandByPoint>(L); }
int translate(lua_State* L) { return withPoint<&Box3::translate>(L); }
// Changes the box and returns nothing, although the bound member is called intersects. The yes or
// no test is intersectsBox.
int intersect(lua_State* L) { return withBox<&Box3::intersects>(L); }
int unionBox(lua_State* L) { return withBox<&Box3::unionBox>(L); }

int containsPoint(lua_State* L) {
    const Box3 b = *self(L);
    return pushBoolean(L, b.containsPoint(*vec3(L, 2)));
}

int containsBox(lua_State* L) {
    const Box3 b = *self(L);
    return pushBoolean(L, b.containsBox(*operand(L, 2)));
}

int intersectsBox(lua_State* L) {
    const Box3 b = *self(L);
    return pushBoolean(L, b.intersectsBox(*operand(L, 2)));
}

int distanceToPoint(lua_State* L) {
    const Box3 b = *self(L);
    return pushNumber(L, b.distanceToPoint(*vec3(L, 2)));
}

// Lua calls __eq for two distinct userdata, so comparing with nil gives false without coming here,
// while a userdata of another class fails the operand check.
int staticEqual(lua_State* L) {
    const Box3 x = *self(L);
    return pushBoolean(L, x == *operand(L, 2));
}

int auto_gc(lua_State* L) {
    if (!release<Box3>(L, Box3Script::className)) luaL_argerror(L, 1, "Box3Script parm is invalid");
    return 0;
}

}  // namespace

const char Box3Script::className[] = "Box3Script";

const luaL_Reg Box3Script::staticMethods[] = {{"create", newBox3}, {nullptr, nullptr}};

const luaL_Reg Box3Script::methods[] = {
    {"set", set},
    {"setCenterAndSize", setCenterAndSize},
    {"setFromPoints", setFromPoints},
    {"getMin", getMin},
    {"getMax", getMax},
    {"makeEmpty", makeEmpty},
    {"isEmpty", isEmpty},
    {"getCenter", getCenter},
    {"getSize", getSize},
    {"expandByPoint", expandByPoint},
    {"containsPoint", containsPoint},
    {"containsBox", containsBox},
    {"intersectsBox", intersectsBox},
    {"distanceToPoint", distanceToPoint},
    {"intersect", intersect},
    {"unionBox", unionBox},
    {"translate", translate},
    {"__eq", staticEqual},
    {"__gc", auto_gc},
    {nullptr, nullptr}};

int Box3Script::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void Box3Script::registerFunctions(lua_State* L) { ScriptManager::requireClass(L, "Box3", luaopenClass); }

}  // namespace Core
}  // namespace Quorvane
