/*
 * Exposes a render layer's state, timing, transforms and effects to scripts as plain Lua C
 * functions. A call unboxes the layer at argument 1 together with an argument count, checks the
 * remaining arguments, forwards to the RenderLayer and boxes the result. Getters mostly answer nil
 * on a bad call, while setters do nothing and return no value, so a script mistake does not raise
 * an error here. Families of methods with the same signature share one template that takes the
 * RenderLayer member as its parameter. registerFunctions publishes the enumerations and the class,
 * and createRenderLayer picks the script class a layer is boxed as.
 */
#include "scripting/RenderLayerScript.h"

#include "foundation/Mat4.h"
#include "foundation/TimeUnit.h"
#include "foundation/Vec3.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"
#include "scripting/RenderAVLayerScript.h"
#include "scripting/RenderCameraLayerScript.h"
#include "scripting/Mat4Script.h"
#include "scripting/RenderCompScript.h"
#include "scripting/ScriptManager.h"
#include "scripting/ScriptScene.h"
#include "scripting/ScriptValue.h"
#include "scripting/TimeUnitScript.h"
#include "scripting/Vec3Script.h"

namespace Quorvane {
namespace Core {

namespace {

// Unboxes argument 1 for a call of exactly count arguments. The count includes the layer itself,
// so layer:setEnabled(true) is a call with 2. Callers must test for null before using the result.
RenderLayer* layerWith(lua_State* L, int count) {
    return ScriptScene::sceneAt<RenderLayer>(L, 1, RenderLayerScript::className, count);
}

using ScriptScene::frameAt;
using ScriptScene::isFrame;
using ScriptScene::isNumber;
// A value Lua cannot convert reads as 0, which looks the same as a real 0, so callers test the
// argument with isNumber first.
long long integerAt(lua_State* L, int index) { return lua_tointegerx(L, index, nullptr); }

int pushNil(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

// Shared body of the string getters: produce receives the unboxed layer and returns the text. It
// is run from inside pushText, and only after the layer has been found.
template <class Produce>
int text(lua_State* L, Produce produce) {
    RenderLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    return ScriptScene::pushText(L, [&] { return produce(layer); });
}

int uiKey(lua_State* L) {
    return text(L, [](RenderLayer* l) { return l->uiKey(); });
}
int extraData(lua_State* L) {
    return text(L, [](RenderLayer* l) { return l->extraData(); });
}
int layerID(lua_State* L) {
    return text(L, [](RenderLayer* l) { return l->layerID(); });
}

int setUIKey(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    if (!layer || !ScriptScene::isString(L, 2)) return 0;
    // The pointer belongs to the Lua string and stays valid because that string remains at index 2
    // for the whole call.
    const char* key = lua_tostring(L, 2);
    // An exception from the setter must not unwind through the Lua interpreter that called this
    // function, so it ends here and the script gets no result either way. No Lua call is made
    // inside the try block, so a Lua error cannot be swallowed by it.
    try {
        layer->setUIKey(key);
    } catch (...) {
    }
    return 0;
}

int is3D(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    // A failed call gives nil and a flat layer gives false. Both count as false in a Lua
    // condition, so a script must compare with nil to tell them apart.
    return layer ? ScriptValue::pushBoolean(L, layer->is3D()) : pushNil(L);
}

int layerType(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    lua_pushinteger(L, layer->layerType());
    return 1;
}

int resampleMode(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    lua_pushinteger(L, layer->resampleMode());
    return 1;
}

// Modes outside the enumeration are ignored.
int setResampleMode(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    if (!layer || !isNumber(L, 2)) return 0;
    const long long mode = integerAt(L, 2);
    // The range test treats the enumeration as contiguous between these two ends; a mode added
    // outside them would be ignored until the bounds move.
    if (mode >= kDefaultResampleMode && mode <= kBiCubicBellShapedResampleMode)
        layer->setResampleMode(static_cast<LayerResampleMode>(mode));
    return 0;
}

int setEnabled(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    // The type test matters because lua_toboolean counts everything except nil and false as true:
    // without it, setEnabled(0) would enable the layer.
    if (!layer || !ScriptScene::isBoolean(L, 2)) return 0;
    layer->setEnabled(lua_toboolean(L, 2) != 0);
    return 0;
}

int enabled(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    return layer ? ScriptValue::pushBoolean(L, layer->enabled()) : pushNil(L);
}

// One instance per time getter, chosen by the member pointer in the method table. The script
// receives a newly boxed TimeUnit.
template <TimeUnit (RenderLayer::*Get)()>
int timeOf(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    return TimeUnitScript::newTimeUnit(L, (layer->*Get)());
}

// Shared by the start, in point, duration and offset setters.
template <void (RenderLayer::*Set)(const TimeUnit&)>
int setTime(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    if (!layer) return 0;
    const TimeUnit* time = ScriptScene::valueAt<TimeUnit>(L, 2, TimeUnitScript::className);
    // An argument that is not a boxed TimeUnit yields null and leaves the layer unchanged; a bare
    // number is not taken as a time.
    if (time) (layer->*Set)(*time);
    return 0;
}

int visibleAt(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    if (!layer || !isFrame(L, 2)) return pushNil(L);
    return ScriptValue::pushBoolean(L, layer->visibleAt(frameAt(L, 2)));
}

int visibleAtCurrentTime(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    if (!layer) return pushNil(L);
    return ScriptValue::pushBoolean(L, layer->visibleAtCurrentTime());
}

int currentLocalTime(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    lua_pushinteger(L, layer->currentLocalTime());
    return 1;
}

int getCurrentAlpha(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    return layer ? ScriptValue::pushNumber(L, layer->getCurrentAlpha()) : pushNil(L);
}

// Serves the anchor, position, scale and rotation getters, which differ only in the member called.
// Argument 2 is the frame handed to the getter.
template <Vec3 (RenderLayer::*Get)(long long)>
int vectorAt(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    if (!layer || !isFrame(L, 2)) return pushNil(L);
    return Vec3Script::newVec3(L, (layer->*Get)(frameAt(L, 2)));
}

// Writes one vector at a frame: the Vec3 is argument 2 and the frame argument 3. Both are checked
// before the layer is touched.
template <void (RenderLayer::*Set)(const Vec3&, long long)>
int setVectorAt(lua_State* L) {
    RenderLayer* layer = layerWith(L, 3);
    if (!layer || !isFrame(L, 3)) return 0;
    const Vec3* value = ScriptScene::valueAt<Vec3>(L, 2, Vec3Script::className);
    if (value) (layer->*Set)(*value, frameAt(L, 3));
    return 0;
}

int getAlpha(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    if (!layer || !isFrame(L, 2)) return pushNil(L);
    return ScriptValue::pushNumber(L, layer->getAlpha(frameAt(L, 2)));
}

// For matrix getters that take no arguments. The world variants below take a flag, so their
// signature does not fit this template and they have their own functions.
template <Mat4 (RenderLayer::*Get)()>
int currentMatrix(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    return Mat4Script::newMat4(L, (layer->*Get)());
}

int getCurrentWorldTransform(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    // The flag is fixed to false here and is not open to scripts, which call the method with the
    // layer alone.
    return Mat4Script::newMat4(L, layer->getCurrentWorldTransform(false));
}

int getCurrentWorldAETransform(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    return Mat4Script::newMat4(L, layer->getCurrentWorldAETransform(false));
}

int getLayerLocalTransform(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    return Mat4Script::newMat4(L, layer->getLayerLocalTransform());
}

int getLayerLocalAETransform(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    return Mat4Script::newMat4(L, layer->getLayerLocalAETransform());
}

int setLayerLocalAETransform(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    if (!layer) return 0;
    Mat4* m = ScriptScene::valueAt<Mat4>(L, 2, Mat4Script::className);
    if (!m) return 0;
    // The setter is given a local copy, so whatever it does with its argument leaves the matrix
    // boxed in the script unchanged.
    Mat4 copy = *m;
    layer->setLayerLocalAETransform(copy);
    return 0;
}

// The matrix at a local frame, with the anchor offset.
template <Mat4 (RenderLayer::*Get)(long long, bool)>
int matrixAt(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    if (!layer || !isFrame(L, 2)) return pushNil(L);
    return Mat4Script::newMat4(L, (layer->*Get)(frameAt(L, 2), true));
}

// The world matrix at a local frame, without resolution scaling.
template <Mat4 (RenderLayer::*Get)(long long, bool, bool)>
int worldMatrixAt(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    if (!layer || !isFrame(L, 2)) return pushNil(L);
    return Mat4Script::newMat4(L, (layer->*Get)(frameAt(L, 2), true, false));
}

// Maps a point between layer and composition space; the member pointer sets the direction. The
// script passes the point as argument 2, the coordinate system mode as 3 and the frame as 4.
template <Vec3 (RenderLayer::*Map)(const Vec3&, CoordinateSystemMode, long long)>
int mapPoint(lua_State* L) {
    RenderLayer* layer = layerWith(L, 4);
    if (!layer || !isNumber(L, 3) || !isFrame(L, 4)) return pushNil(L);
    const Vec3* point = ScriptScene::valueAt<Vec3>(L, 2, Vec3Script::className);
    const long long mode = integerAt(L, 3);
    // The mode is compared with both known values before the cast, so the layer never receives a
    // CoordinateSystemMode outside the enumeration. An unknown mode gives nil, the same as a
    // missing point.
    if (!point || (mode != kAfterEffectsSpaceMode && mode != kOpenGLSpaceMode)) return pushNil(L);
    return Vec3Script::newVec3(L, (layer->*Map)(*point, static_cast<CoordinateSystemMode>(mode), frameAt(L, 4)));
}

// Serves both directions between local and parent time. Input and result are whole frame numbers,
// not TimeUnit boxes.
template <long long (RenderLayer::*Convert)(long long)>
int convertTime(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    if (!layer || !isFrame(L, 2)) return pushNil(L);
    lua_pushinteger(L, (layer->*Convert)(frameAt(L, 2)));
    return 1;
}

int linkedLayerID(lua_State* L) {
    return text(L, [](RenderLayer* l) { return l->linkedLayerID(); });
}

int setLinkedLayerID(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    if (!layer || !ScriptScene::isString(L, 2)) return 0;
    const char* id = lua_tostring(L, 2);
    // Handled as in setUIKey: an exception stops here and is not reported to the script.
    try {
        layer->setLinkedLayerID(id);
    } catch (...) {
    }
    return 0;
}

int linkedLayer(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    if (!layer) return pushNil(L);
    // Going through createRenderLayer gives the linked layer the script class of its own kind, so
    // a linked camera arrives with the camera methods. A layer without a link gives nil.
    return RenderLayerScript::createRenderLayer(L, layer->linkedLayer());
}

// Deletes the effect at a valid index; false otherwise.
int removeEffectByIndex(lua_State* L) {
    RenderLayer* layer = layerWith(L, 2);
    bool removed = false;
    if (layer && isNumber(L, 2)) {
        const long long index = integerAt(L, 2);
        // The sign is tested before the unsigned cast, since -1 would otherwise turn into a huge
        // index. With 3 effects, indexes 0 to 2 are accepted, while 3 and -1 give false. After a
        // removal numEffects should be read again before the next index is chosen.
        if (index >= 0 && (unsigned long long)index < layer->numEffects()) {
            layer->removeEffect(layer->getEffectByIndex((unsigned long)index), true);
            removed = true;
        }
    }
    return ScriptValue::pushBoolean(L, removed);
}

int setAlphaAtTime(lua_State* L) {
    RenderLayer* layer = layerWith(L, 3);
    // Argument 2 is the alpha value and argument 3 the frame, the same value-then-frame order as
    // in setVectorAt.
    if (!layer || !isNumber(L, 2) || !isFrame(L, 3)) return 0;
    layer->setAlphaAtTime(ScriptValue::toFloat(L, 2), frameAt(L, 3));
    return 0;
}

int setTransformAtTime(lua_State* L) {
    RenderLayer* layer = layerWith(L, 6);
    if (!layer || !isFrame(L, 6)) return 0;
    // The four vectors are arguments 2 to 5 and the frame is argument 6, which with the layer
    // makes the count of 6. In the loop i = 0 reads argument 2 and i = 3 reads argument 5.
    const Vec3* v[4];
    for (int i = 0; i < 4; ++i) {
        v[i] = ScriptScene::valueAt<Vec3>(L, i + 2, Vec3Script::className);
        // Returning before the layer is called keeps the change whole: if only the last vector is
        // wrong, none of the four is applied.
        if (!v[i]) return 0;
    }
    layer->setTransformAtTime(*v[0], *v[1], *v[2], *v[3], frameAt(L, 6));
    return 0;
}

// The integer 0 when the tests fail.
int parentComp(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    if (!layer) {
        lua_pushinteger(L, 0);
        return 1;
    }
    return RenderCompScript::createRenderComp(L, layer->parentComp());
}

int numEffects(lua_State* L) {
    RenderLayer* layer = layerWith(L, 1);
    // A failed call also answers 0, so a loop from 0 to numEffects() - 1 simply does not run.
    lua_pushinteger(L, layer ? lua_Integer(layer->numEffects()) : 0);
    return 1;
}

}  // namespace

const char RenderLayerScript::className[] = "RenderLayerScript";

// Pairs the names scripts call with the C functions; the null pair ends the list and must stay
// last. A template row creates its function from the member named in it, so a new getter or setter
// with a matching signature needs only a row here.
const luaL_Reg RenderLayerScript::methods[] = {
    {"uiKey", uiKey},
    {"setUIKey", setUIKey},
    {"extraData", extraData},
    {"layerID", layerID},
    {"is3D", is3D},
    {"layerType", layerType},
    {"resampleMode", resampleMode},
    {"setResampleMode", setResampleMode},
    {"setEnabled", setEnabled},
    {"enabled", enabled},
    {"layerStartTime", timeOf<&RenderLayer::layerStartTime>},
    {"layerInPoint", timeOf<&RenderLayer::layerInPoint>},
    {"layerOutPoint", timeOf<&RenderLayer::layerOutPoint>},
    {"layerDuration", timeOf<&RenderLayer::layerDuration>},
    {"setLayerStartTime", setTime<&RenderLayer::setLayerStartTime>},
    {"setLayerInPoint", setTime<&RenderLayer::setLayerInPoint>},
    {"setLayerDuration", setTime<&RenderLayer::setLayerDuration>},
    {"offsetLayerTime", setTime<&RenderLayer::offsetLayerTime>},
    {"currentLocalTime", currentLocalTime},
    {"getLayerLocalTransform", getLayerLocalTransform},
    {"getLayerLocalAETransform", getLayerLocalAETransform},
    {"setLayerLocalAETransform", setLayerLocalAETransform},
    {"localTimeToParentTime", convertTime<&RenderLayer::localTimeToParentTime>},
    {"parentTimeToLocalTime", convertTime<&RenderLayer::parentTimeToLocalTime>},
    {"linkedLayerID", linkedLayerID},
    {"setLinkedLayerID", setLinkedLayerID},
    {"linkedLayer", linkedLayer},
    {"setAnchorAtTime", setVectorAt<&RenderLayer::setAnchorAtTime>},
    {"setPositionAtTime", setVectorAt<&RenderLayer::setPositionAtTime>},
    {"setScaleAtTime", setVectorAt<&RenderLayer::setScaleAtTime>},
    {"setRotationAtTime", setVectorAt<&RenderLayer::setRotationAtTime>},
    {"setTransformAtTime", setTransformAtTime},
    {"setAlphaAtTime", setAlphaAtTime},
    {"getCurrentAlpha", getCurrentAlpha},
    {"getCurrentTransform", currentMatrix<&RenderLayer::getCurrentTransform>},
    {"getCurrentWorldTransform", getCurrentWorldTransform},
    {"getCurrentAETransform", currentMatrix<&RenderLayer::getCurrentAETransform>},
    {"getCurrentWorldAETransform", getCurrentWorldAETransform},
    {"getAnchor", vectorAt<&RenderLayer::getAnchor>},
    {"getPosition", vectorAt<&RenderLayer::getPosition>},
    {"getScale", vectorAt<&RenderLayer::getScale>},
    {"getRotation", vectorAt<&RenderLayer::getRotation>},
    {"getAlpha", getAlpha},
    {"getTransform", matrixAt<&RenderLayer::getTransform>},
    {"getWorldTransform", worldMatrixAt<&RenderLayer::getWorldTransform>},
    {"getAETransform", matrixAt<&RenderLayer::getAETransform>},
    {"getWorldAETransform", worldMatrixAt<&RenderLayer::getWorldAETransform>},
    {"localPointToCompPoint", mapPoint<&RenderLayer::localPointToCompPoint>},
    {"compPointToLocalPoint", mapPoint<&RenderLayer::compPointToLocalPoint>},
    {"visibleAt", visibleAt},
    {"visibleAtCurrentTime", visibleAtCurrentTime},
    {"parentComp", parentComp},
    {"numEffects", numEffects},
    {"removeEffectByIndex", removeEffectByIndex},
    {nullptr, nullptr}};

const luaL_Reg RenderLayerScript::staticMethods[] = {{nullptr, nullptr}};

int RenderLayerScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void RenderLayerScript::registerFunctions(lua_State* L) {
    // The strings are the keys scripts use to reach the values, so changing a spelling, however
    // odd, breaks scripts that rely on it.
    static const ScriptScene::NamedValue kModes[] = {{"kAfterEffectsSpaceMode", kAfterEffectsSpaceMode},
                                                     {"kOpenGLSpaceMode", kOpenGLSpaceMode}};
    static const ScriptScene::NamedValue kResample[] = {
        {"kDefaultResampleMode", kDefaultResampleMode},
        {"kBiCubicLinearResampleMode", kBiCubicLinearResampleMode},
        {"kBiCubicTriangluarResampleMode", kBiCubicTriangluarResampleMode},
        {"kBiCubicBellShapedResampleMode", kBiCubicBellShapedResampleMode}};
    static const ScriptScene::NamedValue kTypes[] = {
        {"kAVLayer", kAVLayer},
        {"kLightLayer", kLightLayer},
        {"kCameraLayer", kCameraLayer},
        {"kTextLayer", kTextLayer},
        {"kShapeLayer", kShapeLayer},
        {"kPlaceholderStillLayer", kPlaceholderStillLayer},
        {"kSolidLayer", kSolidLayer},
        {"kStillLayer", kStillLayer},
        {"kGuideLayer", kGuideLayer},
        {"kAdjustmentLayer", kAdjustmentLayer},
        {"kNullLayer", kNullLayer},
        {"kAudioLayer", kAudioLayer},
        {"kPreCompLayer", kPreCompLayer},
        {"kPlaceholderVideoLayer", kPlaceholderVideoLayer},
        {"kImageSequenceLayer", kImageSequenceLayer},
        {"kVideoLayer", kVideoLayer},
        {"kThreeDLayer", kThreeDLayer},
        {"kCollapseLayer", kCollapseLayer}};
    // The last argument is the number of entries and is written by hand; it must be changed
    // together with the arrays above, or entries are lost or read past the end.
    ScriptScene::setEnumGlobal(L, "CoordinateSystemMode", kModes, 2);
    ScriptScene::setEnumGlobal(L, "LayerResampleMode", kResample, 4);
    ScriptScene::setEnumGlobal(L, "LayerTypes", kTypes, 18);
    ScriptManager::requireClass(L, "RenderLayer", luaopenClass);
}

int RenderLayerScript::createRenderLayer(lua_State* L, RenderLayer* layer) {
    // Starts from the plain layer class, which is kept for null and for layers with neither bit
    // set. The local name hides the static member of the same name.
    const char* className = RenderLayerScript::className;
    // The type is a set of bits, so it is masked rather than compared. The AV test comes first and
    // wins: with the bits given in the header, a type of 4 is boxed as a camera, but 5 (4 + 1) as
    // an AV layer.
    if (layer && (layer->layerType() & kAVLayer))
        className = RenderAVLayerScript::className;
    else if (layer && (layer->layerType() & kCameraLayer))
        className = RenderCameraLayerScript::className;
    // The pointer is converted to RenderPass whichever class was chosen; the class name alone
    // decides which methods the script sees.
    return ScriptManager::pushObject(L, className, static_cast<RenderPass*>(layer));
}

}  // namespace Core
}  // namespace Quorvane
