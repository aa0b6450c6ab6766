/*
 * Lets scripts add, move, switch and remove filters on a filter manager that the box only borrows.
 * Each call gets the manager from filtersWith, and a wrong count or unfit argument ends it without
 * a change. Two calls also involve the script manager: addFilter can take a config over from it,
 * and clearRemovedFilter passes it the removed objects.
 */
#include "scripting/FilterManagerScript.h"

#include <string>

#include "project/Config.h"
#include "replace/FilterManager.h"
#include "scripting/ConfigScript.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"
#include "scripting/ScriptValue.h"

namespace Quorvane {
namespace Core {

namespace {

// Wants the exact count unless atLeast is set, as it is for addFilter with its optional offsets
// and clearRemovedFilter with its optional flag.
FilterManager* filtersWith(lua_State* L, int count, bool atLeast = false) {
    const int top = lua_gettop(L);
    if (atLeast ? top < count : top != count) return nullptr;
    return static_cast<FilterManager*>(ScriptScene::objectAt(L, 1, FilterManagerScript::className));
}

int pushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

using ScriptScene::stringAt;

// Only a true Lua number counts, so a missing argument, nil or the string "5" gives 0.
float offsetAt(lua_State* L, int index) {
    return lua_type(L, index) == LUA_TNUMBER ? float(lua_tonumberx(L, index, nullptr)) : 0.0f;
}

// A config made by Config.create passes to the filter manager with its
// filter, so it lives as long as the render and deleteConfig refuses it.
int addFilter(lua_State* L) {
    FilterManager* filters = filtersWith(L, 2, true);
    auto* config = static_cast<Config*>(ScriptScene::objectAt(L, 2, ConfigScript::className));
    if (!filters || !config) return pushNil(L);
    const float x = offsetAt(L, 3);
    const float y = offsetAt(L, 4);
    return ScriptScene::pushText(L, [&] {
        std::string id = filters->addFilter(config, x, y);
        // The order matters: an empty id stops before releaseConfig, so the config stays where it
        // was, and keepConfig runs only once releaseConfig has returned true.
        if (!id.empty() && ScriptManager::fromState(L)->releaseConfig(config)) filters->keepConfig(config);
        return id;
    });
}

int removeFilter(lua_State* L) {
    FilterManager* filters = filtersWith(L, 2);
    const char* id = stringAt(L, 2);
    if (filters && id) filters->removeFilter(id);
    return 0;
}

int removeAll(lua_State* L) {
    if (FilterManager* filters = filtersWith(L, 1)) filters->removeAll();
    return 0;
}

// What the call removes is unlinked now and freed once the state is closed.
int clearRemovedFilter(lua_State* L) {
    FilterManager* filters = filtersWith(L, 1, true);
    if (!filters) return 0;
    // Without a second argument everything is meant. Otherwise Lua truth decides: nil and false
    // give false, but 0 gives true.
    const bool all = lua_gettop(L) == 1 || lua_toboolean(L, 2);
    filters->clearRemovedFilter(all, &ScriptManager::fromState(L)->removedObjects());
    return 0;
}

int setFilterEnable(lua_State* L) {
    FilterManager* filters = filtersWith(L, 3);
    const char* id = stringAt(L, 2);
    // The type test is needed because lua_toboolean alone would take 0 or a string as true.
    if (filters && id && lua_type(L, 3) == LUA_TBOOLEAN) filters->setFilterEnable(id, lua_toboolean(L, 3));
    return 0;
}

int translateFilter(lua_State* L) {
    FilterManager* filters = filtersWith(L, 4);
    const char* id = stringAt(L, 2);
    // Both offsets must be numbers here; they do not fall back to 0 as in addFilter.
    if (filters && id && lua_type(L, 3) == LUA_TNUMBER && lua_type(L, 4) == LUA_TNUMBER)
        filters->translateFilter(std::string(id), ScriptValue::toFloat(L, 3), ScriptValue::toFloat(L, 4));
    return 0;
}

int hasVisibleFilter(lua_State* L) {
    FilterManager* filters = filtersWith(L, 1);
    // Returns no value, rather than false, when the manager cannot be had.
    return filters ? ScriptValue::pushBoolean(L, filters->hasVisibleFilter()) : 0;
}

}  // namespace

const char FilterManagerScript::className[] = "FilterManagerScript";

const luaL_Reg FilterManagerScript::methods[] = {
    {"addFilter", addFilter},
    {"removeFilter", removeFilter},
    {"removeAll", removeAll},
    {"clearRemovedFilter", clearRemovedFilter},
    {"setFilterEnable", setFilterEnable},
    {"translateFilter", translateFilter},
    {"hasVisibleFilter", hasVisibleFilter},
    {nullptr, nullptr}};

// There is no create; a manager reaches Lua through createFilterManager.
const luaL_Reg FilterManagerScript::staticMethods[] = {{nullptr, nullptr}};

int FilterManagerScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void FilterManagerScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "FilterManager", luaopenClass);
}

int FilterManagerScript::createFilterManager(lua_State* L, FilterManager* manager) {
    return ScriptManager::pushObject(L, className, manager);
}

}  // namespace Core
}  // namespace Quorvane
