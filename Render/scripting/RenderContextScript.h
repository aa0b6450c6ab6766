// The render context given to the script's main: global "RenderContext",
// super class RenderManagerScript (the context answers the methods of the
// classes along that chain).
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class RenderManager;

class RenderContextScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Boxes the context (nil for null); the box borrows it.
    static int createRenderContext(lua_State* L, RenderManager* context);
};

}  // namespace Core
}  // namespace Quorvane
