// Lua class Config (metatable "ConfigScript"): a borrowed project
// configuration, the render's own or one made by Config.create; also creates
// the global TemplateType. Bad arguments give nil or nothing.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class Config;

class ConfigScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Boxes a config (nil for null); the box borrows it.
    static int createNewConfig(lua_State* L, Config* config);
};

}  // namespace Core
}  // namespace Quorvane
