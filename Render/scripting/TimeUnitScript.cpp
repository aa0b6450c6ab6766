/*
 * Binds TimeUnit and TimeRange to Lua as two classes whose objects live in value boxes. Apart from
 * __gc, a call tests its argument count and Lua types, fetches the objects it needs through unitAt
 * or rangeAt, then reads, changes or pushes. A failed first test ends quietly, while a userdata of
 * the wrong class or an emptied box raises in the fetch. The range methods hand out copies, so
 * changing a returned unit leaves the range as it was.
 */
#include "scripting/TimeUnitScript.h"

#include "foundation/TimeRange.h"
#include "foundation/TimeUnit.h"
#include "scripting/ScriptValue.h"

namespace Quorvane {
namespace Core {

using namespace ScriptValue;

namespace {

// Tests the Lua type itself, so a numeric string such as "24" does not count as a number here.
bool isNumber(lua_State* L, int index) { return lua_type(L, index) == LUA_TNUMBER; }
bool isBox(lua_State* L, int index) { return lua_type(L, index) == LUA_TUSERDATA; }

TimeUnit* unitAt(lua_State* L, int index) { return check<TimeUnit>(L, index, TimeUnitScript::className); }
TimeRange* rangeAt(lua_State* L, int index) { return check<TimeRange>(L, index, TimeRangeScript::className); }

// A receiver alone: exactly one argument, a userdata.
bool receiverOnly(lua_State* L) { return lua_gettop(L) == 1 && isBox(L, 1); }
// A receiver and a Lua number: exactly two arguments.
bool receiverAndNumber(lua_State* L) { return lua_gettop(L) == 2 && isBox(L, 1) && isNumber(L, 2); }

// A number with no exact integer form reads as 0: 30.0 gives 30, while 29.97 gives 0.
float rateAt(lua_State* L, int index) { return float(lua_tointegerx(L, index, nullptr)); }

// The rate truncated toward zero, saturated to the integer range.
lua_Integer truncatedRate(float fps) {
    // NaN is the one value unequal to itself; casting it to an integer would be undefined.
    if (!(fps == fps)) return 0;
    // The bound is 2^63, one past LUA_MAXINTEGER, so equality must saturate too; below it the cast
    // is defined, as with 59.94 giving 59.
    if (fps >= 9.2233720368547758e18f) return LUA_MAXINTEGER;
    if (fps <= -9.2233720368547758e18f) return LUA_MININTEGER;
    return lua_Integer(fps);
}

int pushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

int setFps(lua_State* L) {
    // The test comes before unitAt, so t:setFps() and t:setFps("24") return without an error or a
    // change.
    if (!receiverAndNumber(L)) return 0;
    TimeUnit* t = unitAt(L, 1);
    t->setFps(rateAt(L, 2));
    return 0;
}

int setFrame(lua_State* L) {
    if (!receiverAndNumber(L)) return 0;
    TimeUnit* t = unitAt(L, 1);
    t->setFrame(lua_tointegerx(L, 2, nullptr));
    return 0;
}

int fps(lua_State* L) {
    if (!receiverOnly(L)) return pushNil(L);
    lua_pushinteger(L, truncatedRate(unitAt(L, 1)->fps()));
    return 1;
}

int frameCount(lua_State* L) {
    if (!receiverOnly(L)) return pushNil(L);
    lua_pushinteger(L, unitAt(L, 1)->frameCount());
    return 1;
}

int frame(lua_State* L) {
    if (!receiverAndNumber(L)) return pushNil(L);
    const TimeUnit t = *unitAt(L, 1);
    return pushNumber(L, double(t.frame(rateAt(L, 2))));
}

int isZero(lua_State* L) {
    if (!receiverOnly(L)) return pushNil(L);
    return pushBoolean(L, unitAt(L, 1)->isZero());
}

int seconds(lua_State* L) {
    if (!receiverOnly(L)) return pushNil(L);
    return pushNumber(L, unitAt(L, 1)->seconds());
}

int milliseconds(lua_State* L) {
    if (!receiverOnly(L)) return pushNil(L);
    return pushNumber(L, unitAt(L, 1)->milliseconds());
}

int add(lua_State* L) {
    if (lua_gettop(L) != 2 || !isBox(L, 1) || !isBox(L, 2)) return 0;
    TimeUnit* t = unitAt(L, 1);
    // The copy keeps t:add(t) adding the value held before the write, and a bad operand raises
    // before t changes.
    const TimeUnit o = *unitAt(L, 2);
    *t += o;
    return 0;
}

int subtract(lua_State* L) {
    if (lua_gettop(L) != 2 || !isBox(L, 1) || !isBox(L, 2)) return 0;
    TimeUnit* t = unitAt(L, 1);
    const TimeUnit o = *unitAt(L, 2);
    *t -= o;
    return 0;
}

int unitGc(lua_State* L) {
    // release clears the pointer, so a repeated call deletes nothing and a later unitAt on the box
    // raises.
    if (receiverOnly(L)) release<TimeUnit>(L, TimeUnitScript::className);
    return 0;
}

int start(lua_State* L) {
    if (!receiverOnly(L)) return pushNil(L);
    // The range's box stays at stack index 1 during the push, so a collection triggered there
    // cannot free the unit being copied.
    return TimeUnitScript::newTimeUnit(L, rangeAt(L, 1)->start);
}

int duration(lua_State* L) {
    if (!receiverOnly(L)) return pushNil(L);
    return TimeUnitScript::newTimeUnit(L, rangeAt(L, 1)->duration);
}

int outPoint(lua_State* L) {
    if (!receiverOnly(L)) return pushNil(L);
    return TimeUnitScript::newTimeUnit(L, rangeAt(L, 1)->outPoint());
}

int rangeGc(lua_State* L) {
    if (receiverOnly(L)) release<TimeRange>(L, TimeRangeScript::className);
    return 0;
}

}  // namespace

const char TimeUnitScript::className[] = "TimeUnitScript";

const luaL_Reg TimeUnitScript::staticMethods[] = {{"create", newTimeUnit}, {nullptr, nullptr}};

const luaL_Reg TimeUnitScript::methods[] = {
    {"setFps", setFps},
    {"setFrame", setFrame},
    {"fps", fps},
    {"frameCount", frameCount},
    {"frame", frame},
    {"isZero", isZero},
    {"seconds", seconds},
    {"milliseconds", milliseconds},
    {"add", add},
    {"subtract", subtract},
    {"__gc", unitGc},
    {nullptr, nullptr}};

int TimeUnitScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void TimeUnitScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "TimeUnit", luaopenClass);
}

int TimeUnitScript::newTimeUnit(lua_State* L, const TimeUnit& t) { return push(L, className, t); }

int TimeUnitScript::newTimeUnit(lua_State* L) {
    TimeUnit t;
    // TimeUnit.create(48, 24) sets both values; TimeUnit.create("48", 24) or a colon call, which
    // passes the class table as well, pushes the default unit.
    if (lua_gettop(L) == 2 && isNumber(L, 1) && isNumber(L, 2))
        t = TimeUnit(lua_tointegerx(L, 1, nullptr), rateAt(L, 2));
    return newTimeUnit(L, t);
}

const char TimeRangeScript::className[] = "TimeRangeScript";

const luaL_Reg TimeRangeScript::staticMethods[] = {{"create", newTimeRange}, {nullptr, nullptr}};

const luaL_Reg TimeRangeScript::methods[] = {
    {"start", start},
    {"duration", duration},
    {"outPoint", outPoint},
    {"__gc", rangeGc},
    {nullptr, nullptr}};

int TimeRangeScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void TimeRangeScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "TimeRange", luaopenClass);
}

int TimeRangeScript::newTimeRange(lua_State* L, const TimeRange& r) { return push(L, className, r); }

int TimeRangeScript::newTimeRange(lua_State* L) {
    TimeRange r;
    // Two userdata of another class still raise in unitAt; other argument shapes give the default
    // range.
    if (lua_gettop(L) == 2 && isBox(L, 1) && isBox(L, 2)) {
        const TimeUnit start = *unitAt(L, 1);
        r = TimeRange(start, *unitAt(L, 2));
    }
    return newTimeRange(L, r);
}

}  // namespace Core
}  // namespace Quorvane
