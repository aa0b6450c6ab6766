// Lua class DynamicSourceComp (metatable "DynamicSourceCompScript", super
// class RenderCompScript): a dynamic template's slot for one user file;
// also creates the global DynamicSourceFillType.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class DynamicSourceCompScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
