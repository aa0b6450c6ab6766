/*
 * Lets Lua scripts read a composition, search its layers, rearrange them, and set its time,
 * duration, size and background. Methods resolve the composition from argument 1; when an argument
 * is unusable, most setters do nothing and most getters push nil. Calls that move layers also keep
 * the script manager's record of ownership in step with the lists: noteAdopted after a layer goes
 * in, layerLeftList after one is removed. There is no create function; native code hands out
 * compositions through createRenderComp.
 */
#include "scripting/RenderCompScript.h"

#include <cmath>
#include <vector>

#include "foundation/Color.h"
#include "foundation/TimeUnit.h"
#include "foundation/Vec2.h"
#include "renderer/DynamicSourceComp.h"
#include "renderer/LayerManager.h"
#include "renderer/RenderCameraLayer.h"
#include "renderer/RenderComp.h"
#include "scripting/ColorScript.h"
#include "scripting/RenderCameraLayerScript.h"
#include "scripting/RenderLayerScript.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"
#include "scripting/ScriptValue.h"
#include "scripting/TimeUnitScript.h"
#include "scripting/Vec2Script.h"

namespace Quorvane {
namespace Core {

namespace {

// The count includes the composition itself, so a method with one value passes 2.
RenderComp* compWith(lua_State* L, int count) {
    return ScriptScene::sceneAt<RenderComp>(L, 1, RenderCompScript::className, count);
}

// At least `count` arguments.
RenderComp* compWithAtLeast(lua_State* L, int count) {
    // The count is tested here and sceneAt is called without one, which leaves room for optional
    // trailing arguments such as the flag of addLayer.
    if (lua_gettop(L) < count) return nullptr;
    return ScriptScene::sceneAt<RenderComp>(L, 1, RenderCompScript::className);
}

int pushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

int pushLayers(lua_State* L, const std::vector<RenderLayer*>& list) {
    return ScriptScene::pushBoxArray(L, list, RenderLayerScript::createRenderLayer);
}

using ScriptScene::stringAt;

// A layer joins exactly one list: out of the one it is in first.
void takeOut(RenderLayer* layer) {
    // A layer fresh from create may have no parent, and then there is nothing to do. Both callers
    // insert the layer again right away and then call noteAdopted, so layerLeftList is not called
    // here.
    if (RenderComp* owner = layer->parentComp()) owner->removeLayer(layer);
}

// Compares pointers in a linear walk. It serves both as a precondition on the reference layer in
// inset and as the check that an insertion took effect.
bool inList(RenderComp* comp, RenderLayer* layer) {
    for (RenderLayer* l : comp->layers())
        if (l == layer) return true;
    return false;
}

// A list that took the layer owns it from now on.
void noteAdopted(lua_State* L, RenderComp* comp, RenderLayer* layer) {
    // The insertion calls give no result that is used here, so membership is looked up afterwards.
    // If the composition did not take the layer, the manager is not told of an adoption.
    if (inList(comp, layer)) ScriptManager::fromState(L)->layerAdopted(layer);
}

int isMainComp(lua_State* L) {
    RenderComp* comp = compWith(L, 1);
    return comp ? ScriptValue::pushBoolean(L, comp->isMainComp()) : pushNil(L);
}

int isDynamic(lua_State* L) {
    RenderComp* comp = compWith(L, 1);
    return comp ? ScriptValue::pushBoolean(L, comp->isDynamic()) : pushNil(L);
}

int name(lua_State* L) {
    RenderComp* comp = compWith(L, 1);
    if (!comp) return pushNil(L);
    return ScriptScene::pushText(L, [&] { return comp->name(); });
}

int currentLocalTime(lua_State* L) {
    RenderComp* comp = compWith(L, 1);
    if (!comp) return pushNil(L);
    lua_pushinteger(L, lua_Integer(comp->currentLocalTime()));
    return 1;
}

int setCurrentCompTime(lua_State* L) {
    RenderComp* comp = compWith(L, 2);
    // The argument is tested with isFrame before frameAt reads it; anything else leaves the time
    // unchanged.
    if (comp && ScriptScene::isFrame(L, 2)) comp->setCurrentCompTime(ScriptScene::frameAt(L, 2));
    return 0;
}

int cameraLayer(lua_State* L) {
    RenderComp* comp = compWith(L, 1);
    if (!comp) return pushNil(L);
    return ScriptManager::pushObject(L, RenderCameraLayerScript::className,
                                     static_cast<RenderPass*>(comp->cameraLayer()));
}

int layers(lua_State* L) {
    RenderComp* comp = compWith(L, 1);
    if (!comp) return pushNil(L);
    return pushLayers(L, comp->layers());
}

// Looks a layer up by id. An id without a match gives no warning here, unlike getLayerByUIKey.
int layer(lua_State* L) {
    RenderComp* comp = compWith(L, 2);
    const char* id = stringAt(L, 2);
    if (!comp || !id) return pushNil(L);
    return RenderLayerScript::createRenderLayer(L, comp->layer(id));
}

int addLayer(lua_State* L) {
    RenderComp* comp = compWithAtLeast(L, 2);
    RenderLayer* layer = ScriptScene::listLayerAt(L, 2);
    if (!comp || !layer) return 0;
    // Only a real boolean true puts the layer at the start. Other values that Lua treats as true,
    // such as 1, count as false, and so does a missing argument.
    const bool atStart = lua_type(L, 3) == LUA_TBOOLEAN && lua_toboolean(L, 3);
    comp->addLayer(layer, atStart, kLayerGroupContent);
    noteAdopted(L, comp, layer);
    return 0;
}

// Pushes a boolean in every case: false covers unusable arguments as well as a layer that was not
// removed.
int removeLayer(lua_State* L) {
    RenderComp* comp = compWith(L, 2);
    RenderLayer* layer = ScriptScene::listLayerAt(L, 2);
    const bool removed = comp && layer && comp->removeLayer(layer);
    // Told only after a removal that took place, so the record of ownership does not change for a
    // layer still in its list.
    if (removed) ScriptManager::fromState(L)->layerLeftList(layer);
    return ScriptValue::pushBoolean(L, removed);
}

// The index is truncated toward zero to an unsigned 64-bit position; a
// negative one lands past the group's end.
int insertLayerAt(lua_State* L) {
    RenderComp* comp = compWith(L, 3);
    RenderLayer* layer = ScriptScene::listLayerAt(L, 2);
    if (!comp || !layer || !ScriptScene::isNumber(L, 3)) return 0;
    const double index = std::trunc(lua_tonumberx(L, 3, nullptr));
    // The default stands for any index that cannot be converted: a negative one, one of 2^64 or
    // more, or NaN, which fails both comparisons below. Converting such a double to an unsigned
    // type would be undefined. For example, 2.9 becomes 2, -0.5 truncates to zero and is accepted
    // as 0, and -1 keeps the default.
    unsigned long position = ~0UL;
    if (index >= 0.0 && index < 18446744073709551616.0) position = static_cast<unsigned long>(index);
    // Done after all argument checks, so a refused call leaves the layer where it was. For a move
    // within one composition the position then applies to the list without the layer: moving A
    // within A, B, C counts over B, C.
    takeOut(layer);
    comp->insertLayerAt(layer, position, kLayerGroupContent);
    noteAdopted(L, comp, layer);
    return 0;
}

// One body for inserting above and below a reference layer; the LayerManager member to call is
// fixed at compile time, so each instantiation fits the method table.
template <void (LayerManager::*Inset)(RenderLayer*, RenderLayer*)>
int inset(lua_State* L) {
    RenderComp* comp = compWithAtLeast(L, 2);
    RenderLayer* layer = ScriptScene::listLayerAt(L, 2);
    RenderLayer* reference = ScriptScene::listLayerAt(L, 3);
    // All conditions must hold before takeOut runs. If the reference were the layer itself, taking
    // it out would remove the reference too, and if it were not in this composition, the layer
    // would leave its old list with no place to go.
    if (!comp || !layer || !reference || layer == reference || !inList(comp, reference)) return 0;
    takeOut(layer);
    (comp->*Inset)(layer, reference);
    noteAdopted(L, comp, layer);
    return 0;
}

int getLayerByUIKey(lua_State* L) {
    RenderComp* comp = compWith(L, 2);
    const char* key = stringAt(L, 2);
    if (!comp || !key) return pushNil(L);
    RenderLayer* layer = comp->getLayerByUIKey(key);
    // The warning does not end the call; the null layer still goes to createRenderLayer, which
    // supplies the result.
    if (!layer) ScriptScene::warnNoMatch(L, 2, "layer of this composition");
    return RenderLayerScript::createRenderLayer(L, layer);
}

// One body for the three searches that fill a vector. Unusable arguments give nil, while a search
// without matches passes an empty vector to pushLayers, so scripts can tell the two apart.
template <void (RenderComp::*Find)(const std::string&, std::vector<RenderLayer*>&)>
int findLayers(lua_State* L) {
    RenderComp* comp = compWith(L, 2);
    const char* key = stringAt(L, 2);
    if (!comp || !key) return pushNil(L);
    std::vector<RenderLayer*> found;
    (comp->*Find)(key, found);
    return pushLayers(L, found);
}

int duration(lua_State* L) {
    RenderComp* comp = compWith(L, 1);
    if (!comp) return pushNil(L);
    lua_pushinteger(L, lua_Integer(comp->duration()));
    return 1;
}

// Accepts either a plain number or a TimeUnit box, each going to its own overload. A value of any
// other type leaves the duration unchanged.
int setCompDuration(lua_State* L) {
    RenderComp* comp = compWith(L, 2);
    if (!comp) return 0;
    if (lua_type(L, 2) == LUA_TNUMBER) {
        comp->setCompDuration(static_cast<unsigned long>(lua_tointegerx(L, 2, nullptr)));
    } else if (const TimeUnit* time = ScriptValue::get<TimeUnit>(L, 2, TimeUnitScript::className)) {
        comp->setCompDuration(*time);
    }
    return 0;
}

int setBackgroundColor(lua_State* L) {
    RenderComp* comp = compWith(L, 2);
    const Color* color = ScriptScene::valueAt<Color>(L, 2, ColorScript::className);
    if (comp && color) comp->setBackgroundColor(*color);
    return 0;
}

// Sizes outside 0..INT_MAX are refused.
bool sizeValue(double value, int& out) {
    value = std::trunc(value);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too. Truncation comes first, so -0.5 becomes zero and passes while -1 fails. On
    // refusal out is not written.
    if (!(value >= 0.0 && value <= 2147483647.0)) return false;
    out = int(value);
    return true;
}

// Takes a Vec2 or two numbers. setCompSize is called only when both sides pass sizeValue, so one
// bad side leaves both unchanged. A Vec2 of 1920.5 and 1080 gives 1920 by 1080.
int setCompSize(lua_State* L) {
    RenderComp* comp = compWithAtLeast(L, 2);
    if (!comp) return 0;
    int width = 0;
    int height = 0;
    if (const Vec2* size = ScriptValue::get<Vec2>(L, 2, Vec2Script::className)) {
        if (sizeValue(size->x, width) && sizeValue(size->y, height)) comp->setCompSize(width, height);
    } else if (lua_type(L, 2) == LUA_TNUMBER && lua_type(L, 3) == LUA_TNUMBER) {
        // Going through double can round integers beyond 2^53, but those lie far outside the
        // accepted range, so the outcome is the same.
        if (sizeValue(double(lua_tointegerx(L, 2, nullptr)), width) &&
            sizeValue(double(lua_tointegerx(L, 3, nullptr)), height))
            comp->setCompSize(width, height);
    }
    return 0;
}

}  // namespace

const char RenderCompScript::className[] = "RenderCompScript";

const luaL_Reg RenderCompScript::methods[] = {
    {"isMainComp", isMainComp},
    {"isDynamic", isDynamic},
    {"name", name},
    {"currentLocalTime", currentLocalTime},
    {"setCurrentCompTime", setCurrentCompTime},
    {"cameraLayer", cameraLayer},
    {"layer", layer},
    {"addLayer", addLayer},
    {"removeLayer", removeLayer},
    {"insertLayerAt", insertLayerAt},
    {"insetLayerAbove", inset<&LayerManager::insetLayerAbove>},
    {"insetLayerBelow", inset<&LayerManager::insetLayerBelow>},
    {"layers", layers},
    {"getLayerByUIKey", getLayerByUIKey},
    {"digLayersByUIKey", findLayers<&RenderComp::digLayersByUIKey>},
    {"getLayersWithUIKeyStartWith", findLayers<&RenderComp::getLayersWithUIKeyStartWith>},
    {"digLayersWithUIKeyStartWith", findLayers<&RenderComp::digLayersWithUIKeyStartWith>},
    {"duration", duration},
    {"setCompDuration", setCompDuration},
    {"setBackgroundColor", setBackgroundColor},
    {"setCompSize", setCompSize},
    {nullptr, nullptr}};

// Holds just the end marker, so the class offers scripts no static functions.
const luaL_Reg RenderCompScript::staticMethods[] = {{nullptr, nullptr}};

int RenderCompScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void RenderCompScript::registerFunctions(lua_State* L) {
    ScriptManager::requireClass(L, "RenderComp", luaopenClass);
}

// Picks the Lua class of the box from the object: a composition with a dynamic source slot gets
// the DynamicSourceCompScript class, others this one. The literal must match the name under which
// that class is opened. A null composition skips the slot test and is passed on with this class.
int RenderCompScript::createRenderComp(lua_State* L, RenderComp* comp) {
    const char* boxClass = comp && comp->dynamicSourceSlot() ? "DynamicSourceCompScript" : className;
    return ScriptManager::pushObject(L, boxClass, static_cast<RenderPass*>(comp));
}

}  // namespace Core
}  // namespace Quorvane
