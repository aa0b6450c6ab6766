// Lua class RenderManager (metatable "RenderManagerScript", super class
// RenderCompScript): the render manager's project and frame rate. The render
// context answers these methods through its super chain.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class RenderManager;

class RenderManagerScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Boxes a manager (nil for null); not used by any method.
    static int createRenderManager(lua_State* L, RenderManager* manager);
};

}  // namespace Core
}  // namespace Quorvane
