// Lua classes TimeUnit (metatable "TimeUnitScript": a frame count at an
// integral frame rate) and TimeRange (metatable "TimeRangeScript": a start
// and a duration), each an owned copy in a value box. Wrong counts and types
// fall back quietly (a default, nil or no change); only a box of another
// class raises "param is invalid".
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class TimeRange;
class TimeUnit;

class TimeUnitScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Pushes a new box holding a copy of t.
    static int newTimeUnit(lua_State* L, const TimeUnit& t);
    // The class function create.
    static int newTimeUnit(lua_State* L);
};

class TimeRangeScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Pushes a new box holding a copy of r.
    static int newTimeRange(lua_State* L, const TimeRange& r);
    // The class function create.
    static int newTimeRange(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
