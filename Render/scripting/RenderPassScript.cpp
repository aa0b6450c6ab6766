/*
 * Lets a script read a pass's parent and read or set its size. Each method first turns argument 1
 * into a RenderPass through passAt. When that gives none, the readers answer nil and the setters
 * change nothing. The two method tables reach Lua through registerFunctions, which has
 * ScriptManager open the class under its global name.
 */
#include "scripting/RenderPassScript.h"

#include "renderer/RenderLayer.h"
#include "scripting/RenderLayerScript.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"

namespace Quorvane {
namespace Core {

namespace {

RenderPass* passAt(lua_State* L, int count = -1) {
    return ScriptScene::sceneAt<RenderPass>(L, 1, RenderPassScript::className, count);
}

int pushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

int parent(lua_State* L) {
    RenderPass* pass = passAt(L);
    if (!pass) return pushNil(L);
    return RenderLayerScript::createRenderLayer(L, RenderLayer::fromHost(pass->parent()));
}

int width(lua_State* L) {
    RenderPass* pass = passAt(L);
    if (!pass) return pushNil(L);
    lua_pushinteger(L, pass->width(false));
    return 1;
}

int height(lua_State* L) {
    RenderPass* pass = passAt(L);
    if (!pass) return pushNil(L);
    lua_pushinteger(L, pass->height(false));
    return 1;
}

// Sizes must have Lua type number; a fraction raises Lua's error.
int checkedSize(lua_State* L) {
    const lua_Integer size = luaL_checkinteger(L, 2);
    // Clamps before narrowing to int: -5 gives 0 and 3000000000 gives 2147483647, where a bare
    // cast would not keep the value's sign or size.
    return size < 0 ? 0 : (size > 0x7fffffff ? 0x7fffffff : int(size));
}

int setWidth(lua_State* L) {
    RenderPass* pass = passAt(L, 2);
    // The isNumber test comes before checkedSize, so a value it turns down is ignored quietly
    // instead of raising from luaL_checkinteger.
    if (!pass || !ScriptScene::isNumber(L, 2)) return 0;
    pass->setWidth(checkedSize(L));
    return 0;
}

int setHeight(lua_State* L) {
    RenderPass* pass = passAt(L, 2);
    if (!pass || !ScriptScene::isNumber(L, 2)) return 0;
    pass->setHeight(checkedSize(L));
    return 0;
}

}  // namespace

const char RenderPassScript::className[] = "RenderPassScript";

const luaL_Reg RenderPassScript::methods[] = {
    {"parent", parent},
    {"width", width},
    {"height", height},
    {"setWidth", setWidth},
    {"setHeight", setHeight},
    {nullptr, nullptr}};

const luaL_Reg RenderPassScript::staticMethods[] = {{nullptr, nullptr}};

int RenderPassScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void RenderPassScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "RenderPass", luaopenClass);
}

}  // namespace Core
}  // namespace Quorvane
