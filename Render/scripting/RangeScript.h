// Lua class Range (metatable "RangeScript"): an owned copy of an int Range (start,
// size). Numbers are read leniently (a non-number is 0) and truncated.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class RangeScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
