/*
 * Binds the C++ Color to Lua as userdata that own a copy of the value. Arithmetic and staticLerp
 * push a new colour and leave their operands alone, while set and setNil change the colour at
 * index 1 in place. Other bindings hand colours to scripts through the newColor overload that
 * takes a Color, and scripts build them through the one that reads the Lua stack.
 */
#include "scripting/ColorScript.h"

#include <string>

#include "foundation/Color.h"
#include "foundation/JsonFields.h"
#include "scripting/ScriptValue.h"

namespace Quorvane {
namespace Core {

using namespace ScriptValue;

namespace {

Color* self(lua_State* L) { return check<Color>(L, 1, ColorScript::className); }
Color* operand(lua_State* L, int index) { return check<Color>(L, index, ColorScript::className); }
int pushColor(lua_State* L, const Color& c) { return push(L, ColorScript::className, c); }

// The colour of a "#..." text; false when parsing threw.
bool colorFromText(const char* text, size_t length, Color& out) {
    // Failure is reported as a bool so that the caller raises the Lua error only after the
    // temporary string is gone and no C++ exception is in flight.
    try {
        out = Color(std::string(text, length));
        return true;
    } catch (...) {
        return false;
    }
}

int staticLerp(lua_State* L) {
    const Color a = *operand(L, 1);
    const Color b = *operand(L, 2);
    return pushColor(L, Color::lerp(a, b, checkFloat(L, 3)));
}

int set(lua_State* L) {
    Color* c = self(L);
    // Declarators are evaluated from left to right, so the first bad argument is the one reported,
    // and the colour changes only once all four have been read.
    const float r = checkFloat(L, 2), g = checkFloat(L, 3), b = checkFloat(L, 4), a = checkFloat(L, 5);
    c->set(r, g, b, a);
    return 0;
}

int r(lua_State* L) { return pushNumber(L, self(L)->r()); }
int g(lua_State* L) { return pushNumber(L, self(L)->g()); }
int b(lua_State* L) { return pushNumber(L, self(L)->b()); }
int a(lua_State* L) { return pushNumber(L, self(L)->a()); }
int isNil(lua_State* L) { return pushBoolean(L, self(L)->isNil()); }

int setNil(lua_State* L) {
    self(L)->setNil();
    return 0;
}

int staticAdd(lua_State* L) {
    const Color x = *self(L);
    return pushColor(L, x + *operand(L, 2));
}

int staticSub(lua_State* L) {
    const Color x = *self(L);
    return pushColor(L, x - *operand(L, 2));
}

// Lua passes operands in written order, so colour * 2 works, but 2 * colour puts the number at
// index 1 and fails the check in self.
int staticMult(lua_State* L) {
    const Color x = *self(L);
    const float s = checkFloat(L, 2);
    return pushColor(L, x * s);
}

int staticEqual(lua_State* L) {
    const Color x = *self(L);
    return pushBoolean(L, x.equal(*operand(L, 2)));
}

int auto_gc(lua_State* L) {
    if (!release<Color>(L, ColorScript::className)) luaL_argerror(L, 1, "ColorScript parm is invalid");
    return 0;
}

}  // namespace

const char ColorScript::className[] = "ColorScript";

// newColor is overloaded; the function pointer type in luaL_Reg selects the overload that takes
// only the state.
const luaL_Reg ColorScript::staticMethods[] = {
    {"create", newColor},
    {"staticLerp", staticLerp},
    {nullptr, nullptr}};

const luaL_Reg ColorScript::methods[] = {
    {"set", set},
    {"r", r},
    {"g", g},
    {"b", b},
    {"a", a},
    {"isNil", isNil},
    {"setNil", setNil},
    {"__add", staticAdd},
    {"__sub", staticSub},
    {"__mul", staticMult},
    {"__eq", staticEqual},
    {"__gc", auto_gc},
    {nullptr, nullptr}};

int ColorScript::newColor(lua_State* L) {
    const int count = lua_gettop(L);
    switch (count) {
        case 0:
            return pushColor(L, Color());
        case 1: {
            const int type = lua_type(L, 1);
            // Numbers take the text path too: lua_tolstring turns the value at index 1 into a
            // string in place, so 123 is parsed as "123".
            if (type != LUA_TSTRING && type != LUA_TNUMBER) return pushColor(L, *operand(L, 1));
            size_t length = 0;
            const char* text = lua_tolstring(L, 1, &length);
            Color c;
            if (!colorFromText(text, length, c)) return luaL_argerror(L, 1, kParamInvalid);
            // Text that parses without throwing but is not in a listed form only warns; the script
            // still receives the colour that Color made of it.
            if (!Json::isColourText(std::string(text, length)))
                ScriptManager::warnMisuse(L, std::string("argument #1 '") + text +
                                                 "' is no colour text (#RGB, #ARGB, #RRGGBB or #AARRGGBB): "
                                                 "white is used");
            return pushColor(L, c);
        }
        case 4: {
            const float r = checkFloat(L, 1), g = checkFloat(L, 2), b = checkFloat(L, 3), a = checkFloat(L, 4);
            return pushColor(L, Color(r, g, b, a));
        }
        // Alpha has no default here: create(1, 0, 0) has three arguments and ends in this error.
        default:
            return raiseLogged(L, false, "Color error: do not match %d parm", count);
    }
}

int ColorScript::newColor(lua_State* L, Color c) { return pushColor(L, c); }

int ColorScript::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

void ColorScript::registerFunctions(lua_State* L) { ScriptManager::requireClass(L, "Color", luaopenClass); }

}  // namespace Core
}  // namespace Quorvane
