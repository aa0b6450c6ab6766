#include "scripting/ScriptLibraries.h"

#include <cstring>

namespace Quorvane {
namespace Core {

namespace {

// Calls the original library function kept as upvalue 1 with every argument.
int callOriginal(lua_State* L) {
    const int count = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, count, LUA_MULTRET);
    return lua_gettop(L);
}

// dofile and loadfile read standard input without a name.
int namedFileOnly(lua_State* L) {
    luaL_checkstring(L, 1);
    return callOriginal(L);
}

int openForReading(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    if (std::strcmp(mode, "r") != 0 && std::strcmp(mode, "rb") != 0) {
        lua_pushnil(L);
        lua_pushfstring(L, "%s: mode '%s' is not allowed, files open for reading only", name, mode);
        return 2;
    }
    lua_settop(L, 2);
    lua_pushstring(L, mode);
    lua_replace(L, 2);
    return callOriginal(L);
}

// io.close without a handle would close the standard output.
int closeHandle(lua_State* L) {
    luaL_checkudata(L, 1, LUA_FILEHANDLE);
    return callOriginal(L);
}

// Replaces t[name] (t on top) by fn with the old value as upvalue.
void wrapField(lua_State* L, const char* name, lua_CFunction fn) {
    lua_getfield(L, -1, name);
    lua_pushcclosure(L, fn, 1);
    lua_setfield(L, -2, name);
}

// Removes every field of the table on top that is not listed.
void keepOnly(lua_State* L, const char* const* allowed) {
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
        lua_pop(L, 1);
        bool keep = false;
        if (lua_type(L, -1) == LUA_TSTRING)
            for (const char* const* name = allowed; *name && !keep; ++name)
                keep = std::strcmp(lua_tostring(L, -1), *name) == 0;
        if (!keep) {
            lua_pushvalue(L, -1);
            lua_pushnil(L);
            lua_rawset(L, -4);
        }
    }
}

}  // namespace

void openScriptLibraries(lua_State* L) {
    // The package library must not take its paths from the environment.
    lua_pushboolean(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");

    static const luaL_Reg kLibraries[] = {
        {"_G", luaopen_base},          {LUA_LOADLIBNAME, luaopen_package},
        {LUA_COLIBNAME, luaopen_coroutine}, {LUA_TABLIBNAME, luaopen_table},
        {LUA_IOLIBNAME, luaopen_io},   {LUA_OSLIBNAME, luaopen_os},
        {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},
        {LUA_UTF8LIBNAME, luaopen_utf8}, {nullptr, nullptr}};
    for (const luaL_Reg* lib = kLibraries; lib->func; ++lib) {
        luaL_requiref(L, lib->name, lib->func, 1);
        lua_pop(L, 1);
    }

    lua_pushglobaltable(L);
    wrapField(L, "dofile", namedFileOnly);
    wrapField(L, "loadfile", namedFileOnly);
    lua_pop(L, 1);

    lua_getglobal(L, LUA_IOLIBNAME);
    static const char* const kIo[] = {"open", "lines", "close", "type", nullptr};
    keepOnly(L, kIo);
    wrapField(L, "open", openForReading);
    wrapField(L, "lines", namedFileOnly);
    wrapField(L, "close", closeHandle);
    lua_pop(L, 1);

    lua_getglobal(L, LUA_OSLIBNAME);
    static const char* const kOs[] = {"clock", "time", "date", "difftime", nullptr};
    keepOnly(L, kOs);
    lua_pop(L, 1);

    // package: no loadlib, and only the preload and Lua file searchers.
    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_getfield(L, -1, "searchers");
    if (lua_istable(L, -1)) {
        for (lua_Integer i = lua_Integer(lua_rawlen(L, -1)); i > 2; --i) {
            lua_pushnil(L);
            lua_rawseti(L, -2, i);
        }
    }
    lua_pop(L, 2);
}

}  // namespace Core
}  // namespace Quorvane
