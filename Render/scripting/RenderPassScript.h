// Lua class RenderPass (metatable "RenderPassScript"): a borrowed render pass: its
// parent layer and its own size.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class RenderPassScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
};

}  // namespace Core
}  // namespace Quorvane
