// Helpers of the bindings of scene and project objects: boxes that borrow
// engine objects, texts handed to Lua without leaving C++ objects behind a
// Lua error, and the check of media paths coming from scripts.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "gl/RenderPass.h"
#include "scripting/ScriptManager.h"

namespace Quorvane {
namespace Core {

class RenderComp;
class RenderLayer;
class RenderManager;

namespace ScriptScene {

// The render context of the box at index (class test "RenderContextScript"), or null.
RenderManager* contextAt(lua_State* L, int index);

// Misuse of a bound function: one WARNING per call site and text, naming
// the function and the argument ("argument #2", "self" for the object of a
// colon call). The call still answers as it does for a failed check.
void warnArgument(lua_State* L, int index, const std::string& problem);
// "argument #1 is a string, a Color is needed".
void warnType(lua_State* L, int index, const char* needed);
// "argument #1 'gren' names no <what>".
void warnNoMatch(lua_State* L, int index, const char* what);
// "takes 2 arguments, got 3".
void warnCount(lua_State* L, int count);

// The object borrowed by a box of the class at index, or null (a misuse
// warning then names the argument).
void* objectAt(lua_State* L, int index, const char* className);

// The engine object of a scene box at index (boxes hold their chain's root
// class, RenderPass) when the call has exactly `count` arguments (any count
// when count is negative) and the box passes the class test; else null.
template <class T>
T* sceneAt(lua_State* L, int index, const char* className, int count = -1) {
    if (count >= 0 && lua_gettop(L) != count) {
        warnCount(L, count);
        return nullptr;
    }
    auto* pass = static_cast<RenderPass*>(objectAt(L, index, className));
    return pass ? static_cast<T*>(pass) : nullptr;
}

// A value box argument (Vec3, Color, TimeUnit, ...) of a scene binding, or
// null with a misuse warning.
template <class T>
T* valueAt(lua_State* L, int index, const char* className) {
    void** block = ScriptManager::checkudata(L, index, className);
    if (block && *block) return static_cast<T*>(*block);
    warnType(L, index, className);
    return nullptr;
}

// Argument tests of scene bindings; a failed one warns.
bool isNumber(lua_State* L, int index);
bool isString(lua_State* L, int index);
bool isBoolean(lua_State* L, int index);
// A string argument, else null (warned).
const char* stringAt(lua_State* L, int index);
// A frame: a finite number. An integer is taken as it is, a float as the
// frame it lies in (12.5 is frame 12); NaN and infinities fail (warned).
bool isFrame(lua_State* L, int index);
long long frameAt(lua_State* L, int index);

// Pushes a table of integer constants as a global.
struct NamedValue {
    const char* name;
    long value;
};
void setEnumGlobal(lua_State* L, const char* globalName, const NamedValue* values, int count);

// Copies text onto the stack under a protected call. False, with the error
// on the stack, when Lua ran out of memory: the caller lets its own objects
// go, then raises it with lua_error.
bool pushCopy(lua_State* L, const std::string& text);

// Pushes the text made by produce (C++ only, no Lua calls); returns 1.
template <class Produce>
int pushText(lua_State* L, Produce produce) {
    bool pushed;
    {
        const std::string text = produce();
        pushed = pushCopy(L, text);
    }
    return pushed ? 1 : lua_error(L);
}

// Pushes a table of boxes (1, 2, ...) made by box from each pointer. The
// pointers are first copied into Lua-owned memory, so a Lua error cannot
// leave the vector behind.
template <class T, class Box>
int pushBoxArray(lua_State* L, const std::vector<T*>& list, Box box) {
    const size_t count = list.size();
    auto* copy = static_cast<T**>(lua_newuserdata(L, count * sizeof(T*) + 1));
    for (size_t i = 0; i < count; ++i) copy[i] = list[i];
    lua_createtable(L, int(count), 0);
    for (size_t i = 0; i < count; ++i) {
        box(L, copy[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    lua_remove(L, -2);
    return 1;
}

// The strings of array elements 1 to its raw length (Lua's string
// conversion; values without one read as "").
std::vector<std::string> stringArrayAt(lua_State* L, int index);

// A layer argument that may join a layer list: not a composition, and not
// an object the script already had removed.
RenderLayer* listLayerAt(lua_State* L, int index);

// A composition that scripts may show through sources: not one of the
// overlay managers' compositions, which they delete during the render.
bool showableComp(const RenderComp* comp);

// Text of a value read without a type test: "" when it has no string form.
const char* textAt(lua_State* L, int index);

// A media path from a script must name an existing regular file (no URL,
// device or pipe) inside the folders the script may read or named by the
// caller; others are refused with a warning.
bool acceptMediaPath(lua_State* L, const char* path);

// Counts one scene object a script makes (layer, source, composition,
// watermark, config) against the heap cap, so that their number is bounded;
// raises "not enough memory" past the cap. Call before any C++ object lives.
constexpr size_t kSceneObjectBytes = size_t(64) << 10;
void chargeSceneObject(lua_State* L);

}  // namespace ScriptScene
}  // namespace Core
}  // namespace Quorvane
