#include "scripting/ScriptScene.h"

#include "foundation/FileManager.h"
#include "log/corelog.h"
#include "renderer/RenderManager.h"
#include "scripting/ScriptManager.h"

namespace Quorvane {
namespace Core {
namespace ScriptScene {

namespace {

int pushCopyProtected(lua_State* L) {
    const auto* text = static_cast<const std::string*>(lua_touserdata(L, 1));
    lua_pushlstring(L, text->data(), text->size());
    return 1;
}

}  // namespace

void* objectAt(lua_State* L, int index, const char* className) {
    void** block = ScriptManager::checkudata(L, index, className);
    return block ? *block : nullptr;
}

RenderManager* contextAt(lua_State* L, int index) {
    return sceneAt<RenderManager>(L, index, "RenderContextScript");
}

void setEnumGlobal(lua_State* L, const char* globalName, const NamedValue* values, int count) {
    lua_newtable(L);
    for (int i = 0; i < count; ++i) {
        lua_pushinteger(L, values[i].value);
        lua_setfield(L, -2, values[i].name);
    }
    lua_setglobal(L, globalName);
}

bool pushCopy(lua_State* L, const std::string& text) {
    lua_pushcfunction(L, pushCopyProtected);
    lua_pushlightuserdata(L, const_cast<std::string*>(&text));
    return lua_pcall(L, 1, 1, 0) == LUA_OK;
}

const char* textAt(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return "";
    return lua_tostring(L, index);
}

bool acceptMediaPath(const char* path) {
    if (path && FileManager::isFile(path)) return true;
    VELogWarn("Script media path refused: %s", path ? path : "");
    return false;
}

}  // namespace ScriptScene
}  // namespace Core
}  // namespace Quorvane
