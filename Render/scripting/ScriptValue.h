// The value box shared by the bindings of the engine's math and time types:
// a full userdata whose block holds one pointer to a heap copy owned by the
// box. A new box holds null until filled; __gc deletes the copy and clears
// the pointer; a null pointer fails every class test.
#pragma once

#include <new>

#include "scripting/ScriptManager.h"

namespace Quorvane {
namespace Core {
namespace ScriptValue {

extern const char kParamInvalid[];  // "param is invalid"

// The object of the box at index when it passes the class test, else null.
template <class T>
T* get(lua_State* L, int index, const char* className) {
    void** block = ScriptManager::checkudata(L, index, className);
    return block ? static_cast<T*>(*block) : nullptr;
}

// As get, raising an argument error with the message at index on failure.
template <class T>
T* check(lua_State* L, int index, const char* className, const char* message = kParamInvalid) {
    T* object = get<T>(L, index, className);
    if (!object) luaL_argerror(L, index, message);
    return object;
}

// What a boxed copy costs on the heap, the allocator's header included.
template <class T>
constexpr size_t kCopyBytes = sizeof(T) + 2 * sizeof(void*);

// Pushes a new box holding a copy of value.
template <class T>
int push(lua_State* L, const char* className, const T& value) {
    void** block = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
    *block = nullptr;
    luaL_setmetatable(L, className);
    // The copy lives outside the state: it counts against the heap cap.
    if (!ScriptManager::chargeHeap(L, kCopyBytes<T>)) return luaL_error(L, "not enough memory");
    *block = new (std::nothrow) T(value);
    if (!*block) {
        ScriptManager::releaseHeap(L, kCopyBytes<T>);
        return luaL_error(L, "not enough memory");
    }
    return 1;
}

// __gc of a box at index 1: deletes its object once. False when the value
// is not a box of the class.
template <class T>
bool release(lua_State* L, const char* className) {
    void** block = ScriptManager::checkudata(L, 1, className);
    if (!block) return false;
    if (*block) ScriptManager::releaseHeap(L, kCopyBytes<T>);
    delete static_cast<T*>(*block);
    *block = nullptr;
    return true;
}

inline int pushNumber(lua_State* L, double value) {
    lua_pushnumber(L, value);
    return 1;
}

inline int pushBoolean(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}

// Logs the formatted text (info level, or error level when asked) and raises
// it as a Lua error.
int raiseLogged(lua_State* L, bool errorLevel, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

inline float checkFloat(lua_State* L, int index) {
    return static_cast<float>(luaL_checknumber(L, index));
}

// lua_tonumberx narrowed: a non-number reads as 0.
inline float toFloat(lua_State* L, int index) {
    return static_cast<float>(lua_tonumberx(L, index, nullptr));
}

}  // namespace ScriptValue
}  // namespace Core
}  // namespace Quorvane
