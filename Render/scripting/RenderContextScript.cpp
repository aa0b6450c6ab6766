#include "scripting/RenderContextScript.h"

#include "renderer/RenderManager.h"
#include "scripting/ScriptManager.h"

namespace Quorvane {
namespace Core {

const char RenderContextScript::className[] = "RenderContextScript";
const luaL_Reg RenderContextScript::methods[] = {{nullptr, nullptr}};
const luaL_Reg RenderContextScript::staticMethods[] = {{nullptr, nullptr}};

int RenderContextScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void RenderContextScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "RenderContext", luaopenClass);
}

int RenderContextScript::createRenderContext(lua_State* L, RenderManager* context) {
    return ScriptManager::pushObject(L, className, static_cast<RenderPass*>(context));
}

}  // namespace Core
}  // namespace Quorvane
