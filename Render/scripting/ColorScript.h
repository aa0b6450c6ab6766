// Lua class Color (metatable "ColorScript"): an owned copy of an RGBA Color.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class Color;

class ColorScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Pushes a new box holding a copy of c.
    static int newColor(lua_State* L, Color c);
    // The class function create.
    static int newColor(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
