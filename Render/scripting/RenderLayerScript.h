// Lua class RenderLayer (metatable "RenderLayerScript", super class RenderPassScript): a borrowed layer:
// identity, switches, timing, transform keys and visibility; also creates
// the globals CoordinateSystemMode, LayerResampleMode and LayerTypes.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class RenderLayer;

class RenderLayerScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Boxes a layer by its kind: AV layers (type bit 1) as RenderAVLayer,
    // cameras (bit 4) as RenderCameraLayer, others as RenderLayer; nil for null.
    static int createRenderLayer(lua_State* L, RenderLayer* layer);
};

}  // namespace Core
}  // namespace Quorvane
