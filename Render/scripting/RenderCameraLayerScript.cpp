/*
 * Lets Lua scripts create camera layers and set or read their lens and projection values. Methods
 * resolve the camera from argument 1 through cameraWith; without one, setters do nothing and
 * getters push nil. Two templates turn RenderCameraLayer members into Lua functions, and setters
 * with another signature or an optional flag are written out. Like other scene objects here,
 * cameras are boxed as borrowed RenderPass pointers.
 */
#include "scripting/RenderCameraLayerScript.h"

#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderComp.h"
#include "scripting/RenderCompScript.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"
#include "scripting/ScriptValue.h"

namespace Quorvane {
namespace Core {

namespace {

RenderCameraLayer* cameraWith(lua_State* L, int count) {
    return ScriptScene::sceneAt<RenderCameraLayer>(L, 1, RenderCameraLayerScript::className, count);
}

// Tests the actual type, so a numeric string such as "35" is refused, where lua_isnumber would
// accept it.
bool isNumber(lua_State* L, int index) { return lua_type(L, index) == LUA_TNUMBER; }

// The member pointer is a template argument, not a runtime value, so each instantiation is a plain
// function that fits a luaL_Reg entry.
template <float (RenderCameraLayer::*Get)() const>
int getValue(lua_State* L) {
    RenderCameraLayer* camera = cameraWith(L, 1);
    if (!camera) {
        lua_pushnil(L);
        return 1;
    }
    return ScriptValue::pushNumber(L, (camera->*Get)());
}

// Numbers set with a projection update.
template <void (RenderCameraLayer::*Set)(float, bool)>
int setUpdating(lua_State* L) {
    RenderCameraLayer* camera = cameraWith(L, 2);
    if (camera && isNumber(L, 2)) (camera->*Set)(ScriptValue::toFloat(L, 2), true);
    return 0;
}

int setFilmWidth(lua_State* L) {
    RenderCameraLayer* camera = cameraWith(L, 2);
    // Written out because this setter takes no update flag and so does not match the signature
    // setUpdating needs.
    if (camera && isNumber(L, 2)) camera->setFilmWidth(ScriptValue::toFloat(L, 2));
    return 0;
}

// The aspect's type is not tested: a non-number reads as 0.
int setAspect(lua_State* L) {
    RenderCameraLayer* camera = cameraWith(L, 2);
    if (camera) camera->setAspect(ScriptValue::toFloat(L, 2), true);
    return 0;
}

// Takes an optional third argument that says whether to update the projection. The real count is
// passed to cameraWith so that the flag does not break its count. setFov(60) updates, setFov(60,
// false) does not, and neither does setFov(60, nil), since the nil makes the count 3 and reads as
// false.
int setFov(lua_State* L) {
    const int count = lua_gettop(L);
    RenderCameraLayer* camera = count >= 2 ? cameraWith(L, count) : nullptr;
    if (camera) camera->setFov(ScriptValue::toFloat(L, 2), count == 2 || lua_toboolean(L, 3));
    return 0;
}

// Same scheme as setFov with one more number: near and far alone update the projection, and a
// fourth argument decides it explicitly. Fewer than three arguments, the camera included, do
// nothing.
int setNearFar(lua_State* L) {
    const int count = lua_gettop(L);
    RenderCameraLayer* camera = count >= 3 ? cameraWith(L, count) : nullptr;
    if (camera)
        camera->setNearFar(ScriptValue::toFloat(L, 2), ScriptValue::toFloat(L, 3), count == 3 || lua_toboolean(L, 4));
    return 0;
}

// A new camera for the composition, in no list until a composition adopts it.
int create(lua_State* L) {
    ScriptScene::chargeSceneObject(L);
    auto* comp = ScriptScene::sceneAt<RenderComp>(L, 1, RenderCompScript::className, 1);
    if (!comp) {
        lua_pushnil(L);
        return 1;
    }
    auto* camera = new RenderCameraLayer(comp);
    // Recorded before boxing, so the manager already knows the camera if the push raises a Lua
    // error.
    ScriptManager::fromState(L)->madeLayer(camera);
    return ScriptManager::pushObject(L, RenderCameraLayerScript::className, static_cast<RenderPass*>(camera));
}

}  // namespace

const char RenderCameraLayerScript::className[] = "RenderCameraLayerScript";

// The names here are what scripts call; the null pair must stay last.
const luaL_Reg RenderCameraLayerScript::methods[] = {
    {"setFocalLength", setUpdating<&RenderCameraLayer::setFocalLength>},
    {"getFocalLength", getValue<&RenderCameraLayer::getFocalLength>},
    {"getFilmHeight", getValue<&RenderCameraLayer::getFilmHeight>},
    {"setFilmHeight", setUpdating<&RenderCameraLayer::setFilmHeight>},
    {"setFilmWidth", setFilmWidth},
    {"getFilmWidth", getValue<&RenderCameraLayer::getFilmWidth>},
    {"getAspect", getValue<&RenderCameraLayer::getAspect>},
    {"setAspect", setAspect},
    {"setFov", setFov},
    {"setNearFar", setNearFar},
    {nullptr, nullptr}};

const luaL_Reg RenderCameraLayerScript::staticMethods[] = {{"create", create}, {nullptr, nullptr}};

int RenderCameraLayerScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void RenderCameraLayerScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "RenderCameraLayer", luaopenClass);
}

}  // namespace Core
}  // namespace Quorvane
