#include "scripting/RenderCompScript.h"

#include <vector>

#include "renderer/RenderComp.h"
#include "scripting/RenderLayerScript.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"

namespace Quorvane {
namespace Core {

namespace {

RenderComp* compWith(lua_State* L, int count) {
    return ScriptScene::sceneAt<RenderComp>(L, 1, RenderCompScript::className, count);
}

int pushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

// The layer list is copied into Lua-owned memory before boxes are pushed.
int layers(lua_State* L) {
    RenderComp* comp = compWith(L, 1);
    if (!comp) return pushNil(L);
    size_t count = 0;
    RenderLayer** list = nullptr;
    {
        const std::vector<RenderLayer*> all = comp->layers();
        count = all.size();
        list = static_cast<RenderLayer**>(lua_newuserdata(L, count * sizeof(RenderLayer*) + 1));
        for (size_t i = 0; i < count; ++i) list[i] = all[i];
    }
    lua_createtable(L, int(count), 0);
    for (size_t i = 0; i < count; ++i) {
        RenderLayerScript::createRenderLayer(L, list[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

int layer(lua_State* L) {
    RenderComp* comp = compWith(L, 2);
    if (!comp || lua_type(L, 2) != LUA_TSTRING) return pushNil(L);
    const char* id = lua_tostring(L, 2);
    return RenderLayerScript::createRenderLayer(L, comp->layer(id));
}

int getLayerByUIKey(lua_State* L) {
    RenderComp* comp = compWith(L, 2);
    if (!comp || lua_type(L, 2) != LUA_TSTRING) return pushNil(L);
    const char* key = lua_tostring(L, 2);
    return RenderLayerScript::createRenderLayer(L, comp->getLayerByUIKey(key));
}

}  // namespace

const char RenderCompScript::className[] = "RenderCompScript";

const luaL_Reg RenderCompScript::methods[] = {
    {"layers", layers},
    {"layer", layer},
    {"getLayerByUIKey", getLayerByUIKey},
    {nullptr, nullptr}};

const luaL_Reg RenderCompScript::staticMethods[] = {{nullptr, nullptr}};

int RenderCompScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void RenderCompScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "RenderComp", luaopenClass);
}

int RenderCompScript::createRenderComp(lua_State* L, RenderComp* comp) {
    return ScriptManager::pushObject(L, className, static_cast<RenderPass*>(comp));
}

}  // namespace Core
}  // namespace Quorvane
