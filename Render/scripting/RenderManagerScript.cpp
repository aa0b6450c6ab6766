/*
 * Gives scripts access to the render manager: finding compositions and sources, and creating,
 * duplicating or removing them. A method unboxes the manager from argument 1, validates the other
 * arguments, then calls the manager. The creating methods return the key or name of the new object
 * as text rather than a box, so a script passes that text to a lookup such as comp or source to
 * reach the object. In these methods nil means unusable arguments, while an empty string means
 * that a media path or composition was refused.
 */
#include "scripting/RenderManagerScript.h"

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/Color.h"
#include "foundation/TimeUnit.h"
#include "foundation/Unique.h"
#include "foundation/Vec2.h"
#include "log/corelog.h"
#include "renderer/DynamicSourceComp.h"

#include "renderer/RenderManager.h"
#include "scripting/AVSourceScript.h"
#include "scripting/ColorScript.h"
#include "scripting/ConfigScript.h"
#include "scripting/RenderCompScript.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"
#include "scripting/ScriptValue.h"
#include "scripting/TimeUnitScript.h"

namespace Quorvane {
namespace Core {

namespace {

// The manager of the box at index 1 when the call has exactly `count` arguments.
RenderManager* managerWith(lua_State* L, int count) {
    return ScriptScene::sceneAt<RenderManager>(L, 1, RenderManagerScript::className, count);
}

int pushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

using ScriptScene::stringAt;

// For methods with optional trailing arguments: a longer call is accepted and only a shorter one
// gives null. The count includes the manager at index 1.
RenderManager* managerAtLeast(lua_State* L, int count) {
    if (lua_gettop(L) < count) return nullptr;
    return ScriptScene::sceneAt<RenderManager>(L, 1, RenderManagerScript::className);
}

// The optional key or name: the argument after the required ones when the
// call has exactly one more and it is a string; else a new unique id.
std::string optionalKey(lua_State* L, int required) {
    // With required = 2, a third argument is used only in a call of exactly three; a fourth
    // argument brings back the generated id. The type test is strict, so a number is not taken as
    // a key, but an empty string is.
    if (lua_gettop(L) == required + 1 && lua_type(L, required + 1) == LUA_TSTRING)
        return lua_tostring(L, required + 1);
    return Unique::GenerateID();
}

// A size read with lua_tointegerx; false outside 0..INT_MAX.
bool sizeAt(lua_State* L, int index, int& out) {
    const lua_Integer v = lua_tointegerx(L, index, nullptr);
    // Checking before the cast keeps the conversion to int exact. Zero passes, -1 and 2147483648
    // fail, and out keeps its former value on failure.
    if (v < 0 || v > INT_MAX) return false;
    out = int(v);
    return true;
}

// Used with an empty key to report a refusal, which the script can tell from the nil of a bad
// call.
int pushKey(lua_State* L, const std::string& key) {
    return ScriptScene::pushText(L, [&] { return key; });
}

int comp(lua_State* L) {
    RenderManager* manager = managerWith(L, 2);
    const char* name = stringAt(L, 2);
    if (!manager || !name) return pushNil(L);
    return RenderCompScript::createRenderComp(L, manager->comp(name));
}

int source(lua_State* L) {
    RenderManager* manager = managerWith(L, 2);
    const char* key = stringAt(L, 2);
    if (!manager || !key) return pushNil(L);
    AVSource* found = manager->source(key);
    // The warning only helps the script author find a missing prefix; the null result still goes
    // on to be boxed below.
    if (!found) ScriptScene::warnNoMatch(L, 2, "source (keys carry the prefix of context:config():prefix())");
    return AVSourceScript::createAVSource(L, found);
}

int getCompForUIKey(lua_State* L) {
    RenderManager* manager = managerWith(L, 2);
    const char* key = stringAt(L, 2);
    if (!manager || !key) return pushNil(L);
    std::vector<RenderComp*> found;
    manager->getCompForUIKey(key, found);
    // createRenderComp is passed as a function and boxes each composition found, since several may
    // share one UI key.
    return ScriptScene::pushBoxArray(L, found, RenderCompScript::createRenderComp);
}

int duplicateSource(lua_State* L) {
    // The charge comes before the argument tests, so a call that ends in nil has been charged as
    // well. The other creating methods keep this order.
    ScriptScene::chargeSceneObject(L);
    RenderManager* manager = managerWith(L, 2);
    const char* key = stringAt(L, 2);
    if (!manager || !key) return pushNil(L);
    return ScriptScene::pushText(L, [&] { return manager->duplicateSource(key); });
}

int duplicateComp(lua_State* L) {
    ScriptScene::chargeSceneObject(L);
    RenderManager* manager = managerWith(L, 2);
    if (!manager) return pushNil(L);
    // Argument 2 may be a name or a boxed composition. The name is tried first, and only when it
    // is not a string is the box unpacked. The explicit std::string selects the overload that
    // takes a name.
    if (const char* name = stringAt(L, 2))
        return ScriptScene::pushText(L, [&] { return manager->duplicateComp(std::string(name)); });
    auto* original = ScriptScene::sceneAt<RenderComp>(L, 2, RenderCompScript::className);
    if (!original) return pushNil(L);
    return ScriptScene::pushText(L, [&] { return manager->duplicateComp(*original); });
}

int createAVFileSource(lua_State* L) {
    ScriptScene::chargeSceneObject(L);
    RenderManager* manager = managerAtLeast(L, 2);
    const char* path = stringAt(L, 2);
    if (!manager || !path) return pushNil(L);
    // The path is checked before the manager is called, so a refused path creates no source.
    if (!ScriptScene::acceptMediaPath(L, path)) return pushKey(L, "");
    // optionalKey counts the stack from inside the callback, so pushText must run the callback
    // before it pushes anything; an extra value would change the count and lose the script's key.
    return ScriptScene::pushText(L, [&] { return manager->createAVFileSource(path, optionalKey(L, 2), 0.0f, ""); });
}

int createSolidSource(lua_State* L) {
    ScriptScene::chargeSceneObject(L);
    RenderManager* manager = managerAtLeast(L, 4);
    const Color* color = ScriptScene::valueAt<Color>(L, 2, ColorScript::className);
    int width = 0;
    int height = 0;
    // The colour is argument 2 and the sizes are 3 and 4, which leaves argument 5 for the optional
    // key.
    if (!manager || !color || !sizeAt(L, 3, width) || !sizeAt(L, 4, height)) return pushNil(L);
    return ScriptScene::pushText(
        L, [&] { return manager->createSolidSource(*color, width, height, optionalKey(L, 4), ""); });
}

int createImageSequenceSource(lua_State* L) {
    ScriptScene::chargeSceneObject(L);
    RenderManager* manager = managerAtLeast(L, 2);
    if (!manager || lua_type(L, 2) != LUA_TTABLE) return pushNil(L);
    const std::vector<std::string> files = ScriptScene::stringArrayAt(L, 2);
    // The files are all checked before the source is created, so one refused path rejects the
    // whole sequence.
    for (const std::string& file : files)
        if (!ScriptScene::acceptMediaPath(L, file.c_str())) return pushKey(L, "");
    return ScriptScene::pushText(
        L, [&] { return manager->createImageSequenceSource(files, optionalKey(L, 2), 0.0f, ""); });
}

int createCompSource(lua_State* L) {
    ScriptScene::chargeSceneObject(L);
    RenderManager* manager = managerAtLeast(L, 2);
    auto* shown = ScriptScene::sceneAt<RenderComp>(L, 2, RenderCompScript::className);
    if (!manager || !shown) return pushNil(L);
    if (!ScriptScene::showableComp(shown)) {
        VELogWarn("createCompSource refused: composition %s belongs to an overlay", shown->name().c_str());
        return pushKey(L, "");
    }
    return ScriptScene::pushText(L, [&] { return manager->createCompSource(shown, optionalKey(L, 2), ""); });
}

int createPreComp(lua_State* L) {
    ScriptScene::chargeSceneObject(L);
    RenderManager* manager = managerAtLeast(L, 5);
    int width = 0;
    int height = 0;
    if (!manager || !sizeAt(L, 2, width) || !sizeAt(L, 3, height)) return pushNil(L);
    // Unlike the sizes, a negative frame count is not refused: it is raised to 0 in the callback,
    // so -5 creates a composition of 0 frames.
    const lua_Integer frames = lua_tointegerx(L, 4, nullptr);
    const float fps = float(lua_tonumberx(L, 5, nullptr));
    std::string name = lua_gettop(L) >= 6 ? ScriptScene::textAt(L, 6) : "";
    return ScriptScene::pushText(L, [&] {
        // A missing name and an empty one are treated alike and replaced by a new id, whereas
        // optionalKey would keep an empty string.
        if (name.empty()) name = Unique::GenerateID();
        return manager->createPreComp(width, height, frames < 0 ? 0UL : static_cast<unsigned long>(frames), fps,
                                      name);
    });
}

int createDynamicSourceComp(lua_State* L) {
    ScriptScene::chargeSceneObject(L);
    RenderManager* manager = managerAtLeast(L, 5);
    int width = 0;
    int height = 0;
    if (!manager || !sizeAt(L, 2, width) || !sizeAt(L, 3, height)) return pushNil(L);
    const lua_Integer fill = lua_tointegerx(L, 5, nullptr);
    // The test relies on the fill types being contiguous from kTile to kFitHeightWithBlur, and it
    // must come before the cast to the enumeration.
    if (fill < kTile || fill > kFitHeightWithBlur) return pushNil(L);
    const auto fillType = static_cast<DynamicSourceFillType>(fill);
    // The duration may be a frame count or a boxed TimeUnit, and each form calls its own overload.
    // The type test is strict, so the text "30" is not read as a frame count.
    if (lua_type(L, 4) == LUA_TNUMBER) {
        const lua_Integer frames = lua_tointegerx(L, 4, nullptr);
        if (frames < 0 || frames > INT_MAX) return pushNil(L);
        return ScriptScene::pushText(L, [&] {
            return manager->createDynamicSourceComp(width, height, static_cast<unsigned long>(frames), fillType,
                                                    optionalKey(L, 5));
        });
    }
    const TimeUnit* duration = ScriptScene::valueAt<TimeUnit>(L, 4, TimeUnitScript::className);
    if (!duration) return pushNil(L);
    return ScriptScene::pushText(L, [&] {
        return manager->createDynamicSourceComp(width, height, *duration, fillType, optionalKey(L, 5));
    });
}

// Both arguments are numbers (and present), else the fallback.
Vec2 pairAt(lua_State* L, int first, Vec2 fallback) {
    // A pair is used whole or not at all: if either number is missing, both components come from
    // the fallback.
    if (lua_gettop(L) < first + 1 || !ScriptScene::isNumber(L, first) || !ScriptScene::isNumber(L, first + 1))
        return fallback;
    return Vec2(float(lua_tonumberx(L, first, nullptr)), float(lua_tonumberx(L, first + 1, nullptr)));
}

int addWatermark(lua_State* L) {
    ScriptScene::chargeSceneObject(L);
    RenderManager* manager = managerAtLeast(L, 2);
    if (!manager) return pushNil(L);
    std::vector<std::string> files;
    // A single path may be given as a plain string in place of an array and becomes a list of one.
    if (lua_type(L, 2) == LUA_TSTRING)
        files.emplace_back(lua_tostring(L, 2));
    else
        files = ScriptScene::stringArrayAt(L, 2);
    for (const std::string& file : files)
        if (!ScriptScene::acceptMediaPath(L, file.c_str())) return pushKey(L, "");
    // The pairs sit at arguments 3-4, 5-6 and 7-8. A call with the manager, the files, 10 and 20
    // has four arguments, so position is (10, 20), window stays (0, 0) and scale stays (1, 1).
    const Vec2 position = pairAt(L, 3, Vec2(0.0f, 0.0f));
    const Vec2 window = pairAt(L, 5, Vec2(0.0f, 0.0f));
    const Vec2 scale = pairAt(L, 7, Vec2(1.0f, 1.0f));
    return ScriptScene::pushText(L, [&] { return manager->addWatermark(files, position, window, scale); });
}

// The layer and source are unlinked now and freed once the state is closed.
int removeWatermark(lua_State* L) {
    RenderManager* manager = managerWith(L, 2);
    const char* key = stringAt(L, 2);
    // Boxes only borrow their objects, so one the script still holds may point at the removed
    // layer or source; the script manager's list keeps those objects alive until then.
    if (manager && key) manager->removeWatermark(key, &ScriptManager::fromState(L)->removedObjects());
    return 0;
}

int config(lua_State* L) {
    RenderManager* manager = managerWith(L, 1);
    if (!manager) {
        lua_pushnil(L);
        return 1;
    }
    return ConfigScript::createNewConfig(L, manager->config());
}

int frameRate(lua_State* L) {
    RenderManager* manager = managerWith(L, 1);
    if (!manager) {
        lua_pushnil(L);
        return 1;
    }
    const float rate = manager->frameRate();
    // The rate is cut to a whole number, so 29.97 gives 29. Converting NaN, an infinity or a value
    // too large for the integer type is undefined in C++, so these give 0; the limit of 2e9 lies
    // below 2147483647 and fits even a 32-bit integer.
    lua_pushinteger(L, std::isfinite(rate) && std::fabs(rate) < 2e9f ? lua_Integer(rate) : 0);
    return 1;
}

}  // namespace

const char RenderManagerScript::className[] = "RenderManagerScript";

const luaL_Reg RenderManagerScript::methods[] = {
    {"comp", comp},
    {"source", source},
    {"getCompForUIKey", getCompForUIKey},
    {"frameRate", frameRate},
    {"config", config},
    {"duplicateSource", duplicateSource},
    {"duplicateComp", duplicateComp},
    {"createAVFileSource", createAVFileSource},
    {"createSolidSource", createSolidSource},
    {"createImageSequenceSource", createImageSequenceSource},
    {"createCompSource", createCompSource},
    {"createPreComp", createPreComp},
    {"createDynamicSourceComp", createDynamicSourceComp},
    {"addWatermark", addWatermark},
    {"removeWatermark", removeWatermark},
    {nullptr, nullptr}};

const luaL_Reg RenderManagerScript::staticMethods[] = {{nullptr, nullptr}};

int RenderManagerScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void RenderManagerScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "RenderManager", luaopenClass);
}

int RenderManagerScript::createRenderManager(lua_State* L, RenderManager* manager) {
    return ScriptManager::pushObject(L, className, static_cast<RenderPass*>(manager));
}

}  // namespace Core
}  // namespace Quorvane
