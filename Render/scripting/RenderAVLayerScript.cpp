/*
 * Lets Lua scripts create AV layers and control their blend mode, track matte and source. Each
 * method on a layer resolves argument 1 through layerWith; when that gives null, setters do
 * nothing and getters push nil. Boxes carry borrowed RenderPass pointers, and a layer made by
 * create is reported to the script manager before it is boxed. registerFunctions also publishes
 * the enum tables whose numbers the blend and matte setters accept.
 */
#include "scripting/RenderAVLayerScript.h"

#include "renderer/BlendModes.h"
#include "renderer/CompositeRenderPass.h"
#include "renderer/RenderAVLayer.h"
#include "renderer/RenderComp.h"
#include "scripting/AVSourceScript.h"
#include "scripting/RenderCompScript.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"
#include "scripting/ScriptValue.h"

namespace Quorvane {
namespace Core {

namespace {

// The count includes the layer itself, so getters pass 1 and setters with one value pass 2.
// Callers must test the result for null.
RenderAVLayer* layerWith(lua_State* L, int count) {
    return ScriptScene::sceneAt<RenderAVLayer>(L, 1, RenderAVLayerScript::className, count);
}

int pushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

// A number argument inside [lo, hi], else false.
bool valueIn(lua_State* L, int index, long lo, long hi, long& out) {
    if (!ScriptScene::isNumber(L, index)) return false;
    const lua_Integer v = lua_tointegerx(L, index, nullptr);
    // The comparison is made on the full lua_Integer before narrowing to long, so a huge value
    // cannot wrap into the range where long is narrower. On failure out is left untouched.
    if (v < lo || v > hi) return false;
    out = long(v);
    return true;
}

int setBlendMode(lua_State* L) {
    RenderAVLayer* layer = layerWith(L, 2);
    long mode = 0;
    // A value of another type or outside the range is ignored, and the layer keeps its present
    // mode.
    if (layer && valueIn(L, 2, 0, kBlendModeCount - 1, mode)) layer->setBlendMode(static_cast<BlendMode>(mode));
    return 0;
}

int blendMode(lua_State* L) {
    RenderAVLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    lua_pushinteger(L, layer->blendMode());
    return 1;
}

int setMatteType(lua_State* L) {
    RenderAVLayer* layer = layerWith(L, 2);
    long type = 0;
    // The range test relies on kNoTrackMatte being the lowest enumerator and kInverseLumaMatte the
    // highest; a new matte type outside them needs new bounds here.
    if (layer && valueIn(L, 2, kNoTrackMatte, kInverseLumaMatte, type))
        layer->setMatteType(static_cast<TrackMatteType>(type));
    return 0;
}

int matteType(lua_State* L) {
    RenderAVLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    lua_pushinteger(L, layer->matteType());
    return 1;
}

// Sets the source by key, then looks at the layer to learn whether the key led to a source. An
// empty key is not reported as missing.
int setSourceID(lua_State* L) {
    RenderAVLayer* layer = layerWith(L, 2);
    if (!layer || !ScriptScene::isString(L, 2)) return 0;
    const char* key = lua_tostring(L, 2);
    bool found = true;
    // Catching here keeps a C++ exception from unwinding through Lua's call frames. If either call
    // throws, found is still true, so no warning follows.
    try {
        layer->setSourceID(key, true);
        found = !*key || layer->layerSource();
    } catch (...) {
    }
    if (!found) ScriptScene::warnNoMatch(L, 2, "source (keys carry the prefix of context:config():prefix())");
    return 0;
}

int sourceID(lua_State* L) {
    RenderAVLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    return ScriptScene::pushText(L, [&] { return layer->sourceID(); });
}

int removeSource(lua_State* L) {
    RenderAVLayer* layer = layerWith(L, 1);
    if (layer) layer->removeSource();
    return 0;
}

// Boxed as an AV layer whatever its kind.
int matteLayer(lua_State* L) {
    RenderAVLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    // Converted to RenderPass* as in create, so that both routes box the same base-class pointer.
    // A layer without a matte passes null on to pushObject.
    return ScriptManager::pushObject(L, RenderAVLayerScript::className, static_cast<RenderPass*>(layer->matteLayer()));
}

int layerHasContent(lua_State* L) {
    RenderAVLayer* layer = layerWith(L, 1);
    return layer ? ScriptValue::pushBoolean(L, layer->layerHasContent()) : pushNil(L);
}

// A new layer for the composition, in no list until a composition adopts it.
int create(lua_State* L) {
    ScriptScene::chargeSceneObject(L);
    auto* comp = ScriptScene::sceneAt<RenderComp>(L, 1, RenderCompScript::className, 1);
    if (!comp) return pushNil(L);
    auto* layer = new RenderAVLayer(comp);
    // The manager learns of the layer before the push, so the layer is already on record if
    // pushing the box raises a Lua error.
    ScriptManager::fromState(L)->madeLayer(layer);
    return ScriptManager::pushObject(L, RenderAVLayerScript::className, static_cast<RenderPass*>(layer));
}

int setAVSource(lua_State* L) {
    RenderAVLayer* layer = layerWith(L, 2);
    AVSource* source = AVSourceScript::sourceAt(L, 2);
    // A missing or wrong source leaves the current one in place; clearing it is the job of
    // removeSource.
    if (layer && source) layer->setAVSource(source);
    return 0;
}

int layerSource(lua_State* L) {
    RenderAVLayer* layer = layerWith(L, 1);
    return layer ? AVSourceScript::createAVSource(L, layer->layerSource()) : pushNil(L);
}

}  // namespace

const char RenderAVLayerScript::className[] = "RenderAVLayerScript";

const luaL_Reg RenderAVLayerScript::methods[] = {
    {"setBlendMode", setBlendMode},
    {"blendMode", blendMode},
    {"setMatteType", setMatteType},
    {"matteType", matteType},
    {"setSourceID", setSourceID},
    {"sourceID", sourceID},
    {"removeSource", removeSource},
    {"matteLayer", matteLayer},
    {"layerHasContent", layerHasContent},
    {"setAVSource", setAVSource},
    {"layerSource", layerSource},
    {nullptr, nullptr}};

const luaL_Reg RenderAVLayerScript::staticMethods[] = {{"create", create}, {nullptr, nullptr}};

int RenderAVLayerScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

// Publishes the two enum globals as well as the class, so scripts can name modes instead of
// passing bare numbers.
void RenderAVLayerScript::registerFunctions(lua_State* L) {
    static const ScriptScene::NamedValue kMattes[] = {{"kNoTrackMatte", kNoTrackMatte},
                                                      {"kAlphaMatte", kAlphaMatte},
                                                      {"kInverseAlphaMatte", kInverseAlphaMatte},
                                                      {"kLumaMatte", kLumaMatte},
                                                      {"kInverseLumaMatte", kInverseLumaMatte}};
    // The position in this list is the value scripts get: Blend_Normal is 0, Blend_Multiply 3 and
    // Blend_Luminosity 28. setBlendMode casts that number straight to BlendMode, so the order must
    // follow the enum. A new name also needs the three counts of 29 below raised.
    static const char* const kBlendNames[] = {
        "Blend_Normal",      "Blend_Lighten",      "Blend_Darken",       "Blend_Multiply",
        "Blend_Average",     "Blend_Add",          "Blend_Subtract",     "Blend_Difference",
        "Blend_Negation",    "Blend_Exclusion",    "Blend_Screen",       "Blend_Overlay",
        "Blend_Soft_Light",  "Blend_Hard_Light",   "Blend_Color_Dodge",  "Blend_Color_Burn",
        "Blend_Linear_Dodge", "Blend_Linear_Burn", "Blend_Linear_Light", "Blend_Vivid_Light",
        "Blend_Pin_Light",   "Blend_Hard_Mix",     "Blend_Reflect",      "Blend_Glow",
        "Blend_Phoenix",     "Blend_Hue",          "Blend_Saturation",   "Blend_Color",
        "Blend_Luminosity"};
    ScriptScene::NamedValue blends[29];
    for (int i = 0; i < 29; ++i) blends[i] = {kBlendNames[i], i};
    ScriptScene::setEnumGlobal(L, "TrackMatteType", kMattes, 5);
    ScriptScene::setEnumGlobal(L, "BlendMode", blends, 29);
    ScriptManager::requireClass(L, "RenderAVLayer", luaopenClass);
}

}  // namespace Core
}  // namespace Quorvane
