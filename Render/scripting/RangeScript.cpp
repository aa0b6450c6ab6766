/*
 * Gives Lua scripts a boxed integer range stored as start and size. The end is not stored but
 * computed as start plus size, and it is exclusive. So setStart and offset shift the end along
 * with the start, while setEnd changes the size. Sums and differences are formed in 64 bits and
 * narrowed only when written back to a field.
 */
#include "scripting/RangeScript.h"

#include <climits>
#include <cmath>

#include "foundation/Numbers.h"
#include "foundation/Range.h"
#include "scripting/ScriptValue.h"

namespace Quorvane {
namespace Core {

using namespace ScriptValue;

namespace {

Range* self(lua_State* L) { return check<Range>(L, 1, RangeScript::className); }
int pushRange(lua_State* L, const Range& r) { return push(L, RangeScript::className, r); }

// lua_tonumberx (a non-number is 0) truncated toward zero, clamped to the
// 32-bit range; NaN is 0.
int intAt(lua_State* L, int index) { return clampToInt(lua_tonumberx(L, index, nullptr)); }

// Widening start before adding avoids int overflow: start 2147483647 with size 1 ends at
// 2147483648.
long long endOf(const Range& r) { return (long long)r.start + r.size; }

// One number gives a start with size 0, one userdata must be a Range and is copied, and two
// numbers are start and size, not start and end.
int newRange(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 0) return pushRange(L, Range(0, 0));
    if (count == 1) {
        if (lua_type(L, 1) == LUA_TUSERDATA) return pushRange(L, *check<Range>(L, 1, RangeScript::className));
        return pushRange(L, Range(intAt(L, 1), 0));
    }
    if (count == 2) return pushRange(L, Range(intAt(L, 1), intAt(L, 2)));
    return raiseLogged(L, false, "Range error: do not match %d parms", count);
}

int setStart(lua_State* L) {
    Range* r = self(L);
    r->start = intAt(L, 2);
    return 0;
}

int setSize(lua_State* L) {
    Range* r = self(L);
    r->size = intAt(L, 2);
    return 0;
}

int setEnd(lua_State* L) {
    Range* r = self(L);
    // With start 5, an end of 20 gives size 15 and an end of 3 gives size -2; a negative size is
    // stored, not refused.
    r->size = narrowToInt((long long)intAt(L, 2) - r->start);
    return 0;
}

int offset(lua_State* L) {
    Range* r = self(L);
    r->start = narrowToInt((long long)r->start + intAt(L, 2));
    return 0;
}

int getStart(lua_State* L) { return pushNumber(L, self(L)->start); }
int getSize(lua_State* L) { return pushNumber(L, self(L)->size); }
// A double holds every sum of two ints exactly, so the end loses nothing here even beyond the int
// range.
int getEnd(lua_State* L) { return pushNumber(L, double(endOf(*self(L)))); }

int contains(lua_State* L) {
    const Range r = *self(L);
    const int n = intAt(L, 2);
    // Start 5 with size 10 contains 5 and 14 but not 15. A size of zero or less contains nothing.
    // The argument is truncated before the test, so 14.9 is inside and 4.9 is not.
    return pushBoolean(L, r.start <= n && n < endOf(r));
}

int auto_gc(lua_State* L) {
    if (!release<Range>(L, RangeScript::className)) luaL_argerror(L, 1, "RangeScript parm is invalid");
    return 0;
}

}  // namespace

const char RangeScript::className[] = "RangeScript";

const luaL_Reg RangeScript::staticMethods[] = {{"create", newRange}, {nullptr, nullptr}};

const luaL_Reg RangeScript::methods[] = {
    {"setStart", setStart},
    {"setSize", setSize},
    {"setEnd", setEnd},
    {"offset", offset},
    {"getStart", getStart},
    {"getSize", getSize},
    {"getEnd", getEnd},
    {"contains", contains},
    {"__gc", auto_gc},
    {nullptr, nullptr}};

int RangeScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void RangeScript::registerFunctions(lua_State* L) { ScriptManager::requireClass(L, "Range", luaopenClass); }

}  // namespace Core
}  // namespace Quorvane
