#include "scripting/ScriptLibraries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "scripting/ScriptManager.h"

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

// Lua has no bytecode verifier: chunks a script hands over are text only.
int loadText(lua_State* L) {
    lua_settop(L, 4);
    lua_pushliteral(L, "t");
    lua_replace(L, 3);
    return callOriginal(L);
}

// A refused file: one nil.
int refused(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

int closeStream(lua_State* L) {
    auto* stream = static_cast<luaL_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    return luaL_fileresult(L, std::fclose(stream->f) == 0, nullptr);
}

// A read-only Lua file handle on an allowed regular file, or one nil.
int pushFileHandle(lua_State* L, const char* name, const char* what) {
    // The box first: running out of memory then leaks no descriptor.
    auto* stream = static_cast<luaL_Stream*>(lua_newuserdata(L, sizeof(luaL_Stream)));
    stream->closef = nullptr;
    luaL_setmetatable(L, LUA_FILEHANDLE);
    const int fd = ScriptManager::fromState(L)->openAllowedFile(name, what);
    if (fd < 0) return refused(L);
    stream->f = fdopen(fd, "rb");
    if (!stream->f) {
        close(fd);
        return luaL_fileresult(L, 0, name);
    }
    stream->closef = closeStream;
    return 1;
}

// Reads an allowed file and compiles it as text; false with one nil pushed
// when refused, else Lua's load status with the chunk or message pushed.
int loadAllowedText(lua_State* L, const char* name, const char* what) {
    const int fd = ScriptManager::fromState(L)->openAllowedFile(name, what);
    if (fd < 0) return -1;
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, size_t(n));
    close(fd);
    const std::string chunkName = std::string("@") + name;
    // The loaded chunk or message is on the stack: the C++ strings go first.
    const int status = luaL_loadbufferx(L, text.data(), text.size(), chunkName.c_str(), "t");
    return status;
}

// loadfile(name [, mode [, env]]): text only, allowed files only.
int loadFileText(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const bool hasEnv = !lua_isnone(L, 3);
    const int status = loadAllowedText(L, name, "loadfile path");
    if (status < 0) return refused(L);
    if (status != LUA_OK) {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (hasEnv) {
        lua_pushvalue(L, 3);
        if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
    }
    return 1;
}

// dofile(name): text only, allowed files only; errors propagate.
int doFileText(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    const int status = loadAllowedText(L, name, "dofile path");
    if (status < 0) return refused(L);
    if (status != LUA_OK) return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

// io.lines: a named, allowed regular file (without a name it would read
// standard input).
int linesOfAllowedFile(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const int fd = ScriptManager::fromState(L)->openAllowedFile(name, "io.lines path");
    if (fd < 0) return refused(L);
    close(fd);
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
    return pushFileHandle(L, name, "io.open path");
}

// A finaliser's error is reported as a script error: Lua drops those raised
// while the state closes.
int guardedFinaliser(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    if (lua_pcall(L, lua_gettop(L) - 1, 0, 0) != LUA_OK) {
        lua_pushfstring(L, "error in a __gc finaliser: %s", luaL_tolstring(L, -1, nullptr));
        ScriptManager::reportError(L, lua_tostring(L, -1));
    }
    return 0;
}

// setmetatable: a __gc function of the metatable runs guarded.
int setMetatableGuarded(lua_State* L) {
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        lua_rawget(L, 2);
        if (lua_isfunction(L, -1) && lua_tocfunction(L, -1) != guardedFinaliser) {
            lua_pushcclosure(L, guardedFinaliser, 1);
            lua_pushliteral(L, "__gc");
            lua_insert(L, -2);
            lua_rawset(L, 2);
        } else {
            lua_pop(L, 1);
        }
    }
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
    wrapField(L, "load", loadText);
    wrapField(L, "setmetatable", setMetatableGuarded);
    lua_pushcfunction(L, doFileText);
    lua_setfield(L, -2, "dofile");
    lua_pushcfunction(L, loadFileText);
    lua_setfield(L, -2, "loadfile");
    lua_pop(L, 1);

    lua_getglobal(L, LUA_IOLIBNAME);
    static const char* const kIo[] = {"open", "lines", "close", "type", nullptr};
    keepOnly(L, kIo);
    wrapField(L, "open", openForReading);
    wrapField(L, "lines", linesOfAllowedFile);
    wrapField(L, "close", closeHandle);
    lua_pop(L, 1);

    lua_getglobal(L, LUA_OSLIBNAME);
    static const char* const kOs[] = {"clock", "time", "date", "difftime", nullptr};
    keepOnly(L, kOs);
    lua_pop(L, 1);

    // package: no loadlib and no searchpath (it probes any file), and only
    // the preload searcher: the host adds its template searcher, which looks
    // in the script folder only.
    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_pushnil(L);
    lua_setfield(L, -2, "searchpath");
    lua_getfield(L, -1, "searchers");
    if (lua_istable(L, -1)) {
        for (lua_Integer i = lua_Integer(lua_rawlen(L, -1)); i > 1; --i) {
            lua_pushnil(L);
            lua_rawseti(L, -2, i);
        }
    }
    lua_pop(L, 2);
}

}  // namespace Core
}  // namespace Quorvane
