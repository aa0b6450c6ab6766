/*
 * Gives Lua scripts an affine transform as a value they can create, change and apply to points. A
 * call fetches its Affine with self, reads the remaining arguments and then calls the matching
 * Affine method. The set, multiply and similar calls change the receiver and return nothing, while
 * inverse, getInverse and create push a new object. The three small templates turn Affine member
 * functions into Lua functions, so most bindings are one line.
 */
#include "scripting/AffineScript.h"

#include "foundation/Affine.h"
#include "foundation/Vec2.h"
#include "scripting/ScriptValue.h"
#include "scripting/Vec2Script.h"

namespace Quorvane {
namespace Core {

using namespace ScriptValue;

namespace {

Affine* self(lua_State* L) { return check<Affine>(L, 1, AffineScript::className); }
Affine* operand(lua_State* L, int index) { return check<Affine>(L, index, AffineScript::className); }
Vec2* vec2(lua_State* L, int index) { return check<Vec2>(L, index, Vec2Script::className); }
// Callers pass temporaries and locals, so the pushed object must not keep a reference to a.
int pushAffine(lua_State* L, const Affine& a) { return push(L, AffineScript::className, a); }

int staticEqual(lua_State* L) {
    const Affine a = *self(L);
    return pushBoolean(L, a == *operand(L, 2));
}

// Picks the form by argument count, the receiver included: 7 is six numbers, 5 is three Vec2 and a
// number. With another count the call does nothing and raises no error.
int set(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 7) {
        Affine* a = self(L);
        float v[6];
        // Index 1 is the receiver, so v[0] comes from index 2 and v[5] from index 7. All six are
        // read before the matrix is changed.
        for (int i = 0; i < 6; ++i) v[i] = checkFloat(L, i + 2);
        a->set(v[0], v[1], v[2], v[3], v[4], v[5]);
    } else if (count == 5) {
        Affine* a = self(L);
        const Vec2 anchor = *vec2(L, 2), position = *vec2(L, 3), scale = *vec2(L, 4);
        a->set(anchor, position, scale, checkFloat(L, 5));
    }
    return 0;
}

// Op is a template argument, so each instance is a plain function that Lua can call, with the
// member call fixed at compile time.
template <void (Affine::*Op)(float, float)>
int withPair(lua_State* L) {
    Affine* a = self(L);
    const float x = checkFloat(L, 2), y = checkFloat(L, 3);
    (a->*Op)(x, y);
    return 0;
}

template <void (Affine::*Op)(float)>
int withAngle(lua_State* L) {
    Affine* a = self(L);
    (a->*Op)(checkFloat(L, 2));
    return 0;
}

template <void (Affine::*Op)(const Affine&)>
int withAffine(lua_State* L) {
    Affine* a = self(L);
    // The operand is copied because a script may pass the receiver itself, as in a:multiply(a); Op
    // would otherwise read values it is overwriting.
    const Affine o = *operand(L, 2);
    (a->*Op)(o);
    return 0;
}

int setTranslate(lua_State* L) { return withPair<&Affine::setTranslate>(L); }
int setScale(lua_State* L) { return withPair<&Affine::setScale>(L); }
int setSkewX(lua_State* L) { return withAngle<&Affine::setSkewX>(L); }
int setSkewY(lua_State* L) { return withAngle<&Affine::setSkewY>(L); }
int setRotate(lua_State* L) { return withAngle<&Affine::setRotate>(L); }
int multiply(lua_State* L) { return withAffine<&Affine::multiply>(L); }
int premultiply(lua_State* L) { return withAffine<&Affine::premultiply>(L); }
int translate(lua_State* L) { return withPair<&Affine::translate>(L); }
int scale(lua_State* L) { return withPair<&Affine::scale>(L); }
int skewX(lua_State* L) { return withAngle<&Affine::skewX>(L); }
int skewY(lua_State* L) { return withAngle<&Affine::skewY>(L); }
int rotate(lua_State* L) { return withAngle<&Affine::rotate>(L); }

// Works on a copy and pushes out as a new object, so the receiver keeps its values.
int inverse(lua_State* L) {
    const Affine a = *self(L);
    Affine out(true);
    a.inverse(out);
    return pushAffine(L, out);
}

int getInverse(lua_State* L) { return pushAffine(L, self(L)->getInverse()); }
int averageScale(lua_State* L) { return pushNumber(L, self(L)->averageScale()); }

// Transforms the point in place and hands back the call's last argument.
int transform(lua_State* L) {
    const Affine a = *self(L);
    a.transform(*vec2(L, 2));
    // Pushes a second reference, not a copy: after q = a:transform(p), q and p are the same Vec2.
    lua_pushvalue(L, lua_gettop(L));
    return 1;
}

// Unlike transform, returns the result as a new Vec2.
int getTransform(lua_State* L) {
    const Affine a = *self(L);
    const Vec2 p = a.getTransform(*vec2(L, 2));
    return Vec2Script::createVec2(L, p.x, p.y);
}

int toString(lua_State* L) {
    const Affine a = *self(L);
    // The letters do not follow the index order: with m0 to m5 holding 1 to 6, A to F show 1, 4,
    // 2, 5, 3, 6. The casts are there because lua_pushfstring reads each %f as a lua_Number.
    lua_pushfstring(L, "Affine A:%f, B:%f C:%f D:%f E:%f F:%f", lua_Number(a.m0), lua_Number(a.m3),
                    lua_Number(a.m1), lua_Number(a.m4), lua_Number(a.m2), lua_Number(a.m5));
    return 1;
}

int auto_gc(lua_State* L) {
    if (!release<Affine>(L, AffineScript::className)) luaL_argerror(L, 1, "AffineScript parm is invalid");
    return 0;
}

}  // namespace

const char AffineScript::className[] = "AffineScript";

// newAffine is overloaded; the function type of the table's field selects the one that takes only
// a lua_State.
const luaL_Reg AffineScript::staticMethods[] = {
    {"create", newAffine},
    {"__eq", staticEqual},
    {nullptr, nullptr}};

const luaL_Reg AffineScript::methods[] = {
    {"set", set},
    {"setTranslate", setTranslate},
    {"setScale", setScale},
    {"setSkewX", setSkewX},
    {"setSkewY", setSkewY},
    {"setRotate", setRotate},
    {"multiply", multiply},
    {"premultiply", premultiply},
    {"inverse", inverse},
    {"getInverse", getInverse},
    {"translate", translate},
    {"scale", scale},
    {"skewX", skewX},
    {"skewY", skewY},
    {"rotate", rotate},
    {"averageScale", averageScale},
    {"transform", transform},
    {"getTransform", getTransform},
    {"__tostring", toString},
    {"__gc", auto_gc},
    {nullptr, nullptr}};

int AffineScript::newAffine(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 0) return pushAffine(L, Affine(true));
    if (count == 1) {
        // The type is tested first because lua_toboolean accepts any value and would turn the
        // number 0 into true.
        if (lua_type(L, 1) == LUA_TBOOLEAN) return pushAffine(L, Affine(lua_toboolean(L, 1) != 0));
        if (lua_type(L, 1) == LUA_TUSERDATA) return pushAffine(L, *operand(L, 1));
        return raiseLogged(L, true, "Affine error: do not match parm%d type", 1);
    }
    if (count == 6) {
        float v[6];
        // There is no receiver here, so the numbers start at index 1, not at 2 as in set.
        for (int i = 0; i < 6; ++i) v[i] = checkFloat(L, i + 1);
        return pushAffine(L, Affine(v[0], v[1], v[2], v[3], v[4], v[5]));
    }
    return raiseLogged(L, true, "Affine error: do not match %d parms", count);
}

int AffineScript::newAffine(lua_State* L, const Affine& a) { return pushAffine(L, a); }

int AffineScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void AffineScript::registerFunctions(lua_State* L) { ScriptManager::requireClass(L, "Affine", luaopenClass); }

}  // namespace Core
}  // namespace Quorvane
