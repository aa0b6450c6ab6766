/*
 * Lets a script ask the render context for its entrance and exit compositions, its filter manager,
 * and compositions found by a string or an index. The bound functions take the boxed context as
 * argument 1, check the argument count and types, and answer nil when a check fails; otherwise the
 * result is boxed by the script class for its type. createRenderContext makes the box that
 * contextWith later unpacks.
 */
#include "scripting/RenderContextScript.h"

#include <climits>

#include "renderer/DynamicSegmentComp.h"
#include "renderer/DynamicSourceComp.h"
#include "renderer/RenderManager.h"
#include "replace/RenderContext.h"
#include "scripting/FilterManagerScript.h"
#include "scripting/RenderCompScript.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"

namespace Quorvane {
namespace Core {

namespace {

// The context of the box at index 1 when the call has exactly `count`
// arguments and the boxed manager is a full render context.
RenderContext* contextWith(lua_State* L, int count) {
    auto* manager = ScriptScene::sceneAt<RenderManager>(L, 1, RenderContextScript::className, count);
    // A null manager stays null through dynamic_cast, so callers need one test for both a bad call
    // and a manager that is not a RenderContext.
    return dynamic_cast<RenderContext*>(manager);
}

int pushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

int entranceComp(lua_State* L) {
    RenderContext* context = contextWith(L, 1);
    return context ? RenderCompScript::createRenderComp(L, context->entranceComp()) : pushNil(L);
}

int exitComp(lua_State* L) {
    RenderContext* context = contextWith(L, 1);
    return context ? RenderCompScript::createRenderComp(L, context->exitComp()) : pushNil(L);
}

int filterManager(lua_State* L) {
    RenderContext* context = contextWith(L, 1);
    return context ? FilterManagerScript::createFilterManager(L, context->filterManager()) : pushNil(L);
}

// A lookup by the string at argument 2 of a two-argument call; nil for any
// other argument.
template <class Found, Found* (RenderContext::*lookup)(const std::string&)>
int byName(lua_State* L) {
    RenderContext* context = contextWith(L, 2);
    if (!context || !ScriptScene::isString(L, 2)) return pushNil(L);
    // The member pointer is a template argument, so each table row using byName gets its own plain
    // lua_CFunction. A DynamicSegmentComp or DynamicSourceComp result converts to its RenderComp
    // base here.
    return RenderCompScript::createRenderComp(L, (context->*lookup)(lua_tostring(L, 2)));
}

int segmentThatUsesFileAt(lua_State* L) {
    RenderContext* context = contextWith(L, 2);
    int isInteger = 0;
    const lua_Integer index = lua_tointegerx(L, 2, &isInteger);
    // isInteger tells a real 0 from a missing or unconvertible argument, which also reads as 0.
    // The upper bound keeps the cast to int exact: 2147483647 passes, 2147483648 gives nil.
    if (!context || !isInteger || index < 0 || index > INT_MAX) return pushNil(L);
    return RenderCompScript::createRenderComp(L, context->segmentThatUsesFileAt(static_cast<int>(index)));
}

}  // namespace

const char RenderContextScript::className[] = "RenderContextScript";
const luaL_Reg RenderContextScript::methods[] = {
    {"entranceComp", entranceComp},
    {"exitComp", exitComp},
    {"filterManager", filterManager},
    {"dynamicSourceComp", byName<RenderComp, &RenderContext::dynamicSourceComp>},
    {"segmentThatUsesFile", byName<DynamicSegmentComp, &RenderContext::segmentThatUsesFile>},
    {"sourceCompThatUsesFile", byName<DynamicSourceComp, &RenderContext::sourceCompThatUsesFile>},
    {"segmentThatUsesFileAt", segmentThatUsesFileAt},
    {nullptr, nullptr}};
const luaL_Reg RenderContextScript::staticMethods[] = {{nullptr, nullptr}};

int RenderContextScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void RenderContextScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "RenderContext", luaopenClass);
}

int RenderContextScript::createRenderContext(lua_State* L, RenderManager* context) {
    // The box is made from the RenderPass base pointer, the same base createRenderManager and
    // createRenderLayer pass to pushObject.
    return ScriptManager::pushObject(L, className, static_cast<RenderPass*>(context));
}

}  // namespace Core
}  // namespace Quorvane
