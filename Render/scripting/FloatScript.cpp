/*
 * Publishes numeric constants and scalar functions to Lua, working in 32-bit floats. Functions of
 * one or two numbers are plain float functions wrapped by the unary and binary templates, while
 * mix, clamp, smoothstep and map read their own arguments. The functions keep no state between
 * calls, so they can be called in any order.
 */
#include "scripting/FloatScript.h"

#include <cfloat>
#include <cmath>

#include "scripting/ScriptManager.h"
#include "scripting/ScriptValue.h"

namespace Quorvane {
namespace Core {

using namespace ScriptValue;

namespace {

// The factors below are worked out in double and rounded to float once, which loses less than
// dividing floats.
const double kPiDouble = 3.14159265358979323846;
const float kPi = static_cast<float>(kPiDouble);
const float kDegreesToRadians = static_cast<float>(kPiDouble / 180.0);
const float kRadiansToDegrees = static_cast<float>(180.0 / kPiDouble);

// F is a template argument, so each instance is a separate lua_CFunction and needs no upvalue.
template <float (*F)(float)>
int unary(lua_State* L) {
    return pushNumber(L, F(checkFloat(L, 1)));
}

template <float (*F)(float, float)>
int binary(lua_State* L) {
    // Read in its own statement because C++ does not fix the order in which call arguments are
    // evaluated; this way the first argument is checked first.
    const float a = checkFloat(L, 1);
    return pushNumber(L, F(a, checkFloat(L, 2)));
}

float degreesToRadians(float d) { return d * kDegreesToRadians; }
float radiansToDegrees(float r) { return r * kRadiansToDegrees; }
// When a comparison involves NaN it is false, so minOf returns a and maxOf returns b.
float minOf(float a, float b) { return b < a ? b : a; }
float maxOf(float a, float b) { return a > b ? a : b; }
// Zero counts as positive, so the result is 1 or -1 and never 0.
float signOf(float x) { return x >= 0.0f ? 1.0f : -1.0f; }
float absOf(float x) { return x >= 0.0f ? x : -x; }
// These wrappers give the overloaded std functions a single float signature that can serve as a
// template argument.
float logOf(float x) { return std::log(x); }
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
float roundOf(float x) { return std::round(x); }
float floorOf(float x) { return std::floor(x); }
// The result takes the sign of a: -7 and 3 give -1, where Lua's own % gives 2.
float modOf(float a, float b) { return std::fmod(a, b); }
float sinOf(float x) { return std::sin(x); }
float cosOf(float x) { return std::cos(x); }
float tanOf(float x) { return std::tan(x); }
float asinOf(float x) { return std::asin(x); }
float acosOf(float x) { return std::acos(x); }
float atanOf(float x) { return std::atan(x); }
float atan2Of(float y, float x) { return std::atan2(y, x); }
float sqrtOf(float x) { return std::sqrt(x); }
float powOf(float a, float b) { return std::pow(a, b); }
float expOf(float x) { return std::exp(x); }

float cubeRoot(float x) {
    // std::pow gives NaN for a negative base with a fractional exponent, so the root is taken of
    // the magnitude and the sign put back: -8 gives about -2.
    const float r = std::pow(std::fabs(x), 0.33333334f);
    return x < 0.0f ? -r : r;
}

int getPi(lua_State* L) { return pushNumber(L, kPi); }
int getDoublePi(lua_State* L) { return pushNumber(L, 2.0f * kPi); }
int getE(lua_State* L) { return pushNumber(L, 2.71828182845904523536f); }
// FLT_MIN is the smallest positive normal float, not the most negative one.
int getMinFloat(lua_State* L) { return pushNumber(L, FLT_MIN); }
int getMaxFloat(lua_State* L) { return pushNumber(L, FLT_MAX); }
int getEpsilon(lua_State* L) { return pushNumber(L, 1e-6f); }
int getPixelEpsilon(lua_State* L) { return pushNumber(L, 0.25f); }
int getDegreesToRadiansFactor(lua_State* L) { return pushNumber(L, kDegreesToRadians); }
int getRadiansToDegreesFactor(lua_State* L) { return pushNumber(L, kRadiansToDegrees); }

int mix(lua_State* L) {
    const float a = checkFloat(L, 1), b = checkFloat(L, 2), t = checkFloat(L, 3);
    // t is not limited to 0..1: for 10 and 20, t = 0.25 gives 7.5 + 5 = 12.5 and t = 1.5 gives 25.
    return pushNumber(L, (1.0f - t) * a + b * t);
}

int clamp(lua_State* L) {
    const float x = checkFloat(L, 1), lo = checkFloat(L, 2), hi = checkFloat(L, 3);
    // The lower bound is tested first, so with lo = 10 and hi = 0 an x of 5 gives 10.
    return pushNumber(L, x < lo ? lo : (hi < x ? hi : x));
}

int smoothstep(lua_State* L) {
    const float edge0 = checkFloat(L, 1), edge1 = checkFloat(L, 2), x = checkFloat(L, 3);
    // With edges 0 and 10, x = 5 gives t = 0.5 and the result 0.25 * 2 = 0.5. Swapped edges give a
    // falling curve.
    const float t = (x - edge0) / (edge1 - edge0);
    if (t < 0.0f) return pushNumber(L, 0.0f);
    if (t > 1.0f) return pushNumber(L, 1.0f);
    return pushNumber(L, t * t * (3.0f - 2.0f * t));
}

int map(lua_State* L) {
    const float v = checkFloat(L, 1), inMin = checkFloat(L, 2), inMax = checkFloat(L, 3);
    const float outMin = checkFloat(L, 4), outMax = checkFloat(L, 5);
    // Values outside the input range are extrapolated: from 0..10 to 100..200, 5 gives 150 and 20
    // gives 300.
    return pushNumber(L, (v - inMin) / (inMax - inMin) * (outMax - outMin) + outMin);
}

}  // namespace

const char FloatScript::className[] = "FloatScript";

const luaL_Reg FloatScript::methods[] = {{nullptr, nullptr}};

const luaL_Reg FloatScript::staticMethods[] = {
    {"getPi", getPi},
    {"getDoublePi", getDoublePi},
    {"getE", getE},
    {"getMinFloat", getMinFloat},
    {"getMaxFloat", getMaxFloat},
    {"getEpsilon", getEpsilon},
    {"getPixelEpsilon", getPixelEpsilon},
    {"getDegreesToRadiansFactor", getDegreesToRadiansFactor},
    {"getRadiansToDegreesFactor", getRadiansToDegreesFactor},
    {"degreesToRadians", unary<degreesToRadians>},
    {"radiansToDegrees", unary<radiansToDegrees>},
    {"getMin", binary<minOf>},
    {"getMax", binary<maxOf>},
    {"mix", mix},
    {"sign", unary<signOf>},
    {"abs", unary<absOf>},
    {"clamp", clamp},
    {"smoothstep", smoothstep},
    {"map", map},
    {"log", unary<logOf>},
    {"round", unary<roundOf>},
    {"floor", unary<floorOf>},
    {"mod", binary<modOf>},
    {"sin", unary<sinOf>},
    {"cos", unary<cosOf>},
    {"tan", unary<tanOf>},
    {"asin", unary<asinOf>},
    {"acos", unary<acosOf>},
    {"atan", unary<atanOf>},
    {"atan2", binary<atan2Of>},
    {"sqrt", unary<sqrtOf>},
    {"pow", binary<powOf>},
    {"exp", unary<expOf>},
    {"crt", unary<cubeRoot>},
    {nullptr, nullptr}};

int FloatScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void FloatScript::registerFunctions(lua_State* L) { ScriptManager::requireClass(L, "Float", luaopenClass); }

}  // namespace Core
}  // namespace Quorvane
