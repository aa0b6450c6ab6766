// Lua class RenderAVLayer (metatable "RenderAVLayerScript", super class RenderLayerScript): a borrowed
// layer with a source, blend mode and track matte; also creates the globals
// TrackMatteType and BlendMode.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class RenderAVLayerScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
