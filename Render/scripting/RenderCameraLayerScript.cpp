#include "scripting/RenderCameraLayerScript.h"

#include "scripting/ScriptManager.h"

namespace Quorvane {
namespace Core {

const char RenderCameraLayerScript::className[] = "RenderCameraLayerScript";
const luaL_Reg RenderCameraLayerScript::methods[] = {{nullptr, nullptr}};
const luaL_Reg RenderCameraLayerScript::staticMethods[] = {{nullptr, nullptr}};

int RenderCameraLayerScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void RenderCameraLayerScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "RenderCameraLayer", luaopenClass);
}

}  // namespace Core
}  // namespace Quorvane
