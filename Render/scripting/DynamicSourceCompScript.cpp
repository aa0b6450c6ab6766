#include "scripting/DynamicSourceCompScript.h"

#include "renderer/DynamicSourceComp.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"

namespace Quorvane {
namespace Core {

namespace {

DynamicSourceComp* slotWith(lua_State* L, int count) {
    return ScriptScene::sceneAt<DynamicSourceComp>(L, 1, DynamicSourceCompScript::className, count);
}

int fillType(lua_State* L) {
    DynamicSourceComp* slot = slotWith(L, 1);
    if (!slot) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, slot->fillType());
    return 1;
}

}  // namespace

const char DynamicSourceCompScript::className[] = "DynamicSourceCompScript";

const luaL_Reg DynamicSourceCompScript::methods[] = {
    {"fillType", fillType},
    {nullptr, nullptr}};

const luaL_Reg DynamicSourceCompScript::staticMethods[] = {{nullptr, nullptr}};

int DynamicSourceCompScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void DynamicSourceCompScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "DynamicSourceComp", luaopenClass);
    static const ScriptScene::NamedValue kFills[] = {{"kTile", kTile},
                                                     {"kFitWithBlur", kFitWithBlur},
                                                     {"kFit", kFit},
                                                     {"kFitWidth", kFitWidth},
                                                     {"kFitWidthWithBlur", kFitWidthWithBlur},
                                                     {"kFitHeight", kFitHeight},
                                                     {"kFitHeightWithBlur", kFitHeightWithBlur}};
    ScriptScene::setEnumGlobal(L, "DynamicSourceFillType", kFills, 7);
}

}  // namespace Core
}  // namespace Quorvane
