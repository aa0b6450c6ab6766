#include "scripting/ScriptScene.h"

#include "foundation/FileManager.h"
#include "log/corelog.h"
#include "renderer/RenderComp.h"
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
    if (!block || ScriptManager::fromState(L)->removedObjects().holds(*block)) return nullptr;
    return *block;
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

std::vector<std::string> stringArrayAt(lua_State* L, int index) {
    std::vector<std::string> out;
    if (lua_type(L, index) != LUA_TTABLE) return out;
    const lua_Unsigned length = lua_rawlen(L, index);
    for (lua_Unsigned i = 1; i <= length; ++i) {
        lua_rawgeti(L, index, lua_Integer(i));
        out.emplace_back(textAt(L, -1));
        lua_pop(L, 1);
    }
    return out;
}

RenderLayer* listLayerAt(lua_State* L, int index) {
    auto* layer = sceneAt<RenderLayer>(L, index, "RenderLayerScript");
    if (!layer || dynamic_cast<RenderComp*>(layer)) return nullptr;
    return layer;
}

bool showableComp(const RenderComp* comp) {
    if (!comp) return false;
    const CompType type = comp->compType();
    return type == kPlainComp || type == kMainComp;
}

const char* textAt(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return "";
    return lua_tostring(L, index);
}

void chargeSceneObject(lua_State* L) {
    if (!ScriptManager::chargeHeap(L, kSceneObjectBytes)) luaL_error(L, "not enough memory");
}

bool acceptMediaPath(lua_State* L, const char* path) {
    return !ScriptManager::fromState(L)->allowedPath(path, "media path").empty();
}

}  // namespace ScriptScene
}  // namespace Core
}  // namespace Quorvane
