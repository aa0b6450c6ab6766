#include "scripting/RenderManagerScript.h"

#include <cmath>

#include "renderer/RenderManager.h"
#include "scripting/ConfigScript.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"

namespace Quorvane {
namespace Core {

namespace {

// The manager of the box at index 1 when the call has exactly `count` arguments.
RenderManager* managerWith(lua_State* L, int count) {
    return ScriptScene::sceneAt<RenderManager>(L, 1, RenderManagerScript::className, count);
}

int config(lua_State* L) {
    RenderManager* manager = managerWith(L, 1);
    if (!manager) {
        lua_pushnil(L);
        return 1;
    }
    return ConfigScript::createNewConfig(L, manager->config());
}

int frameRate(lua_State* L) {
    RenderManager* manager = managerWith(L, 1);
    if (!manager) {
        lua_pushnil(L);
        return 1;
    }
    const float rate = manager->frameRate();
    lua_pushinteger(L, std::isfinite(rate) && std::fabs(rate) < 2e9f ? lua_Integer(rate) : 0);
    return 1;
}

}  // namespace

const char RenderManagerScript::className[] = "RenderManagerScript";

const luaL_Reg RenderManagerScript::methods[] = {
    {"config", config},
    {"frameRate", frameRate},
    {nullptr, nullptr}};

const luaL_Reg RenderManagerScript::staticMethods[] = {{nullptr, nullptr}};

int RenderManagerScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void RenderManagerScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "RenderManager", luaopenClass);
}

int RenderManagerScript::createRenderManager(lua_State* L, RenderManager* manager) {
    return ScriptManager::pushObject(L, className, static_cast<RenderPass*>(manager));
}

}  // namespace Core
}  // namespace Quorvane
