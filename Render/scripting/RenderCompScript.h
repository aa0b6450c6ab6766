// Lua class RenderComp (metatable "RenderCompScript", super class RenderAVLayerScript): a
// borrowed composition: its layers and lookups by id and UI key.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class RenderComp;

class RenderCompScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Boxes a composition (nil for null).
    static int createRenderComp(lua_State* L, RenderComp* comp);
};

}  // namespace Core
}  // namespace Quorvane
