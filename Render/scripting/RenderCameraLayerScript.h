// Lua class RenderCameraLayer (metatable "RenderCameraLayerScript", super class RenderLayerScript): a
// borrowed camera layer; it answers the RenderLayer methods.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class RenderCameraLayerScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
