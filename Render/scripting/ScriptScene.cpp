/*
 * Reads the Lua arguments of bound scene functions and words the complaint when one does not fit.
 * Failed tests end in ScriptManager::warnMisuse and answer null or false, so the binding decides
 * how to go on. Scene boxes pass through objectAt, which checks the class before the state's
 * removed objects. textAt, frameAt and stringArrayAt convert without a warning, so a caller that
 * wants one tests first.
 */
#include "scripting/ScriptScene.h"

#include <cmath>
#include <cstring>

#include "foundation/FileManager.h"
#include "log/corelog.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderManager.h"
#include "scripting/ScriptManager.h"

namespace Quorvane {
namespace Core {
namespace ScriptScene {

namespace {

// Runs under the lua_pcall of pushCopy, because lua_pushlstring may raise when memory runs out. It
// holds only a pointer to the caller's string, so the longjmp skips no destructor here.
int pushCopyProtected(lua_State* L) {
    const auto* text = static_cast<const std::string*>(lua_touserdata(L, 1));
    lua_pushlstring(L, text->data(), text->size());
    return 1;
}

}  // namespace

namespace {

// The bound function is called as a method (with a colon): its object is
// argument 1 and the script counts from the next one.
bool calledAsMethod(lua_State* L) {
    lua_Debug record;
    // Level 0 is the bound function itself. Lua names it after the calling instruction, so
    // obj.f(obj, 1) is no method call and obj counts as argument 1.
    return lua_getstack(L, 0, &record) && lua_getinfo(L, "n", &record) && record.namewhat &&
           std::strcmp(record.namewhat, "method") == 0;
}

// The class as scripts name it: its global, without the binding's suffix.
std::string classShown(const char* className) {
    std::string name = className;
    const size_t suffix = name.rfind("Script");
    // "RenderLayerScript" has its suffix at 11, and 11 + 6 is its length, so it shows as
    // "RenderLayer"; a bare "Script" stays whole.
    if (suffix != std::string::npos && suffix > 0 && suffix + 6 == name.size() && name != "AVSourceScript")
        name.erase(suffix);
    return name;
}

// What the value at index is, in a few words.
std::string describe(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type == LUA_TNONE || type == LUA_TNIL) return "nil";
    if (type == LUA_TUSERDATA && luaL_getmetafield(L, index, "__name") == LUA_TSTRING) {
        const std::string name = classShown(lua_tostring(L, -1));
        lua_pop(L, 1);
        return "a " + name;
    }
    if (type == LUA_TNUMBER) {
        lua_Number n = lua_tonumber(L, index);
        if (n != n) return "NaN";
        if (n == HUGE_VAL || n == -HUGE_VAL) return "an infinity";
        return lua_isinteger(L, index) ? "an integer" : "a number";
    }
    return std::string("a ") + lua_typename(L, type);
}

}  // namespace

void warnArgument(lua_State* L, int index, const std::string& problem) {
    // Index 3 reads "argument #2" in a colon call and "argument #3" otherwise; index 1 of a colon
    // call becomes 0, the "self" case.
    const int shown = calledAsMethod(L) ? index - 1 : index;
    const std::string argument = shown == 0 ? "self" : "argument #" + std::to_string(shown);
    ScriptManager::warnMisuse(L, argument + " " + problem);
}

void warnType(lua_State* L, int index, const char* needed) {
    const std::string what = classShown(needed);
    // strchr also finds the terminating zero, so an empty name has to be ruled out first.
    const bool vowel = !what.empty() && std::strchr("AEIOUaeiou", what[0]);
    warnArgument(L, index, "is " + describe(L, index) + ", " + (vowel ? "an " : "a ") + what + " is needed");
}

void warnNoMatch(lua_State* L, int index, const char* what) {
    warnArgument(L, index, std::string("'") + textAt(L, index) + "' names no " + what);
}

void warnCount(lua_State* L, int count) {
    const int self = calledAsMethod(L) ? 1 : 0;
    ScriptManager::warnMisuse(L, "takes " + std::to_string(count - self) + " argument(s), got " +
                                     std::to_string(lua_gettop(L) - self));
}

void* objectAt(lua_State* L, int index, const char* className) {
    void** block = ScriptManager::checkudata(L, index, className);
    if (!block) {
        warnType(L, index, className);
        return nullptr;
    }
    // Removed objects are freed only after the state closes, so no new object can take their
    // address meanwhile and the pointer is enough to recognise them.
    if (ScriptManager::fromState(L)->removedObjects().holds(*block)) {
        warnArgument(L, index, "is an object the script removed");
        return nullptr;
    }
    return *block;
}

bool isNumber(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TNUMBER) return true;
    warnType(L, index, "number");
    return false;
}

bool isString(lua_State* L, int index) {
    // lua_isstring would accept numbers too.
    if (lua_type(L, index) == LUA_TSTRING) return true;
    warnType(L, index, "string");
    return false;
}

bool isBoolean(lua_State* L, int index) {
    if (lua_type(L, index) == LUA_TBOOLEAN) return true;
    warnType(L, index, "boolean");
    return false;
}

const char* stringAt(lua_State* L, int index) {
    return isString(L, index) ? lua_tostring(L, index) : nullptr;
}

bool isFrame(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) {
        warnType(L, index, "frame number");
        return false;
    }
    if (lua_isinteger(L, index)) return true;
    const lua_Number n = lua_tonumber(L, index);
    // Frames beyond +-2^62 are no frames either.
    if (n == n && std::fabs(n) < 4.6e18) return true;
    warnType(L, index, "finite frame number");
    return false;
}

long long frameAt(lua_State* L, int index) {
    if (lua_isinteger(L, index)) return lua_tointeger(L, index);
    const lua_Number n = lua_tonumber(L, index);
    // Casting NaN or a value outside long long is undefined, so these give 0 even without a prior
    // isFrame. The floor below rounds down: -0.5 is frame -1.
    if (!(n == n) || std::fabs(n) >= 4.6e18) return 0;
    return static_cast<long long>(std::floor(n));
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
    // Pushing a C function without upvalues or a light userdata allocates nothing, so these pushes
    // cannot raise outside the protected call.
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
        // Elements keep their position: {"a", true, 3} gives "a", "" and "3".
        out.emplace_back(textAt(L, -1));
        lua_pop(L, 1);
    }
    return out;
}

RenderLayer* listLayerAt(lua_State* L, int index) {
    auto* layer = sceneAt<RenderLayer>(L, index, "RenderLayerScript");
    // Tests the engine object's own type; a composition is turned down without a warning.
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
    // Converts a number in its stack slot, so a later type test at index sees a string.
    return lua_tostring(L, index);
}

void chargeSceneObject(lua_State* L) {
    // At 64 KiB each, the default cap of 1 GiB admits at most 16384 objects. A refused charge
    // counts nothing, so there is nothing to give back before the error.
    if (!ScriptManager::chargeHeap(L, kSceneObjectBytes)) luaL_error(L, "not enough memory");
}

bool acceptMediaPath(lua_State* L, const char* path) {
    return !ScriptManager::fromState(L)->allowedPath(path, "media path").empty();
}

}  // namespace ScriptScene
}  // namespace Core
}  // namespace Quorvane
