// Lua class of footage sources (global "AVSourceScript", metatable
// "AVSourceScript"): a borrowed source of the render manager: its kind,
// size, duration, key, files, colour and shown composition; also creates
// the globals AVSourceType and AVFileType.
#pragma once

#include <lua.hpp>

namespace Quorvane {
namespace Core {

class AVSource;

class AVSourceScript {
public:
    static const char className[];
    static const luaL_Reg methods[];
    static const luaL_Reg staticMethods[];

    static int luaopenClass(lua_State* L);
    static void registerFunctions(lua_State* L);
    // Boxes a source (nil for null); the box borrows it.
    static int createAVSource(lua_State* L, AVSource* source);
    // The source of the box at index, or null.
    static AVSource* sourceAt(lua_State* L, int index);
};

}  // namespace Core
}  // namespace Quorvane
