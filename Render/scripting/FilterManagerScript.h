// Lua class FilterManager (metatable "FilterManagerScript"): the render
// context's filter manager: adds, moves, enables and removes filters.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class FilterManager;

class FilterManagerScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Boxes the manager (nil for null); the box borrows it.
    static int createFilterManager(lua_State* L, FilterManager* manager);
};

}  // namespace Core
}  // namespace Quorvane
