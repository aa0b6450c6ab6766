/*
 * Lets Lua read the fill type of a dynamic source slot and put a user file into it. Both calls
 * unbox the slot with slotWith and test the other arguments before they touch it.
 * registerFunctions installs the class through luaopenClass, then publishes the fill values as a
 * global table.
 */
#include "scripting/DynamicSourceCompScript.h"

#include "renderer/DynamicSourceComp.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"
#include "scripting/ScriptValue.h"
#include "scripting/TimeUnitScript.h"

namespace Quorvane {
namespace Core {

namespace {

// The count is handed on to sceneAt. setNewSourceFile passes -1 because it takes a varying number
// of arguments and has tested the minimum itself.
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

// Puts a user file into the slot. The start comes from a TimeUnit third
// argument; without one the zero time unit, read by the slot as frame 0 at
// its own rate. A third argument of another class does nothing.
int setNewSourceFile(lua_State* L) {
    const int count = lua_gettop(L);
    DynamicSourceComp* slot = count >= 2 ? slotWith(L, -1) : nullptr;
    if (!slot || !ScriptScene::isString(L, 2)) return 0;
    TimeUnit start;
    // Only a userdata in a call of exactly three arguments is read as a start. A number or nil
    // there, or a fourth argument, leaves the default TimeUnit in place.
    if (count == 3 && lua_type(L, 3) == LUA_TUSERDATA) {
        const TimeUnit* given = ScriptValue::get<TimeUnit>(L, 3, TimeUnitScript::className);
        if (!given) return 0;
        start = *given;
    }
    const char* path = lua_tostring(L, 2);
    // A refused path returns before the slot is touched, so the slot keeps what it had.
    if (!ScriptScene::acceptMediaPath(L, path)) return 0;
    slot->setNewSourceFile(path, start);
    return 0;
}

}  // namespace

const char DynamicSourceCompScript::className[] = "DynamicSourceCompScript";

const luaL_Reg DynamicSourceCompScript::methods[] = {
    {"fillType", fillType},
    {"setNewSourceFile", setNewSourceFile},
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
    // The 7 is the number of rows in kFills; a new fill type needs both changed.
    ScriptScene::setEnumGlobal(L, "DynamicSourceFillType", kFills, 7);
}

}  // namespace Core
}  // namespace Quorvane
