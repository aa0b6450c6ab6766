/*
 * Gives Lua a 4x4 matrix value with constructors, setters that change the box in place and
 * operators that return a new one. Arguments come in through self, operand, vec3 and vec4; results
 * go out through pushMat4 or the other value classes. Methods with several argument forms choose
 * by count, the matrix included, and do nothing for a count they do not know. Small templates turn
 * Mat4's member and static functions into Lua functions.
 */
#include "scripting/Mat4Script.h"

#include "foundation/Affine.h"
#include "foundation/Mat4.h"
#include "foundation/Quaternion.h"
#include "foundation/Vec4.h"
#include "scripting/AffineScript.h"
#include "scripting/QuaternionScript.h"
#include "scripting/ScriptValue.h"
#include "scripting/Vec3Script.h"
#include "scripting/Vec4Script.h"

namespace Quorvane {
namespace Core {

using namespace ScriptValue;

namespace {

// These helpers return pointers to the values in the boxes, so a write through self is seen by the
// script. Code that must keep a value steady while writing takes a copy first.
Mat4* self(lua_State* L) { return check<Mat4>(L, 1, Mat4Script::className); }
Mat4* operand(lua_State* L, int index) { return check<Mat4>(L, index, Mat4Script::className); }
Vec3* vec3(lua_State* L, int index) { return check<Vec3>(L, index, Vec3Script::className); }
Vec4* vec4(lua_State* L, int index) { return check<Vec4>(L, index, Vec4Script::className); }
int pushMat4(lua_State* L, const Mat4& m) { return push(L, Mat4Script::className, m); }

// An index read with luaL_checkinteger that must lie in [0, last].
int indexAt(lua_State* L, int index, int last) {
    // The test is made on the full lua_Integer before narrowing, so 4294967296 is refused instead
    // of turning into 0.
    const lua_Integer i = luaL_checkinteger(L, index);
    if (i < 0 || i > last) return raiseLogged(L, false, "Mat4 error: wrong index");
    return int(i);
}

// The first 16 numbers of the table at index 1; a shorter table is an error.
Mat4 fromTable(lua_State* L, bool storageOrder) {
    // lua_rawlen ignores a __len metamethod, as lua_rawgeti below ignores __index, so the table
    // must really hold the numbers.
    const size_t length = lua_rawlen(L, 1);
    if (length < 16) raiseLogged(L, false, "Mat4 error: do not match %d parms", int(length));
    float values[16];
    for (int i = 0; i < 16; ++i) {
        lua_rawgeti(L, 1, i + 1);
        int isNumber = 0;
        values[i] = static_cast<float>(lua_tonumberx(L, -1, &isNumber));
        // lua_tonumberx also converts numeric strings, so "2" is accepted. nil or a boolean raises
        // an error that names the element counted from 1.
        if (!isNumber) luaL_error(L, "table element %d is not a number", i + 1);
        // Each element is popped before the next is fetched, which keeps the Lua stack level
        // through the loop.
        lua_pop(L, 1);
    }
    return Mat4(values, storageOrder);
}

Mat4 fromNumbers(lua_State* L, bool storageOrder) {
    float values[16];
    // The numbers start at index 1 because create has no matrix in front of them; set reads from
    // index 2.
    for (int i = 0; i < 16; ++i) values[i] = checkFloat(L, i + 1);
    return Mat4(values, storageOrder);
}

}  // namespace

// The Lua function create, chosen by argument count. A single argument can be a boolean, a table
// or a Mat4 to copy; any other type ends in operand's check.
int Mat4Script::newMat4(lua_State* L) {
    const int count = lua_gettop(L);
    switch (count) {
        case 0:
            return pushMat4(L, Mat4(true));
        case 1:
            if (lua_type(L, 1) == LUA_TBOOLEAN) return pushMat4(L, Mat4(lua_toboolean(L, 1) != 0));
            if (lua_type(L, 1) == LUA_TTABLE) return pushMat4(L, fromTable(L, false));
            return pushMat4(L, *operand(L, 1));
        case 2:
            // Two arguments are accepted only as a table and its storage order flag.
            if (lua_type(L, 1) != LUA_TTABLE) return luaL_argerror(L, 1, kParamInvalid);
            return pushMat4(L, fromTable(L, lua_toboolean(L, 2) != 0));
        case 4:
        case 5: {
            const Vec4 a = *vec4(L, 1), b = *vec4(L, 2), c = *vec4(L, 3), d = *vec4(L, 4);
            // The default differs by form: four vectors without a flag pass true, while a table or
            // sixteen numbers without a flag pass false.
            return pushMat4(L, Mat4(a, b, c, d, count == 4 || lua_toboolean(L, 5)));
        }
        case 16:
        case 17:
            // The seventeenth argument is the flag; fromNumbers reads only the first sixteen.
            return pushMat4(L, fromNumbers(L, count == 17 && lua_toboolean(L, 17)));
        default:
            return raiseLogged(L, false, "Mat4 error: do not match %d parms", count);
    }
}

namespace {

int staticIdentity(lua_State* L) { return pushMat4(L, Mat4(true)); }

int set(lua_State* L) {
    Mat4* m = self(L);
    float v[16];
    // The matrix is at index 1, so the numbers are at 2 to 17. They are gathered before m->set, so
    // an error on one of them leaves the matrix unchanged.
    for (int i = 0; i < 16; ++i) v[i] = checkFloat(L, i + 2);
    m->set(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14],
           v[15]);
    return 0;
}

int setValueWithIndex(lua_State* L) {
    Mat4* m = self(L);
    // The index goes straight into the m array and counts from 0 to 15, not from 1 as Lua tables
    // do.
    const int i = indexAt(L, 2, 15);
    m->m[i] = checkFloat(L, 3);
    return 0;
}

int getValueWithIndex(lua_State* L) {
    const Mat4* m = self(L);
    return pushNumber(L, m->m[indexAt(L, 2, 15)]);
}

int setIdentity(lua_State* L) {
    self(L)->setIdentity();
    return 0;
}

int setZero(lua_State* L) {
    self(L)->setZero();
    return 0;
}

// (v: Vec3) or (x, y, z); any other count does nothing.
template <void (Mat4::*ByVector)(const Vec3&), void (Mat4::*ByNumbers)(float, float, float)>
int vectorOrNumbers(lua_State* L) {
    // The count includes the matrix: 2 means one Vec3, 4 means three numbers.
    const int count = lua_gettop(L);
    if (count == 2) {
        Mat4* m = self(L);
        const Vec3 v = *vec3(L, 2);
        (m->*ByVector)(v);
    } else if (count == 4) {
        Mat4* m = self(L);
        const float x = checkFloat(L, 2), y = checkFloat(L, 3), z = checkFloat(L, 4);
        (m->*ByNumbers)(x, y, z);
    }
    return 0;
}

// The same name is given twice, and the template's parameter types pick the Vec3 overload for the
// first and the three-float overload for the second.
int setTranslate(lua_State* L) { return vectorOrNumbers<&Mat4::setTranslate, &Mat4::setTranslate>(L); }
int setScale(lua_State* L) { return vectorOrNumbers<&Mat4::setScale, &Mat4::setScale>(L); }

// Takes (angle, axis: Vec3) or (angle, x, y, z). Unlike rotate, it accepts no Vec4 as the axis.
int setRotation(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 3) {
        Mat4* m = self(L);
        const float angle = checkFloat(L, 2);
        m->setRotation(angle, *vec3(L, 3));
    } else if (count == 5) {
        Mat4* m = self(L);
        const float angle = checkFloat(L, 2);
        const float x = checkFloat(L, 3), y = checkFloat(L, 4), z = checkFloat(L, 5);
        m->setRotation(angle, x, y, z);
    }
    return 0;
}

// Op is fixed at compile time, so the six axis functions below differ only in the member they
// name. The matrix is unboxed before the angle is read.
template <void (Mat4::*Op)(float)>
int withAngle(lua_State* L) {
    Mat4* m = self(L);
    (m->*Op)(checkFloat(L, 2));
    return 0;
}

int setXRotation(lua_State* L) { return withAngle<&Mat4::setXRotation>(L); }
int setYRotation(lua_State* L) { return withAngle<&Mat4::setYRotation>(L); }
int setZRotation(lua_State* L) { return withAngle<&Mat4::setZRotation>(L); }
int rotateX(lua_State* L) { return withAngle<&Mat4::rotateX>(L); }
int rotateY(lua_State* L) { return withAngle<&Mat4::rotateY>(L); }
int rotateZ(lua_State* L) { return withAngle<&Mat4::rotateZ>(L); }

int setPerspective(lua_State* L) {
    Mat4* m = self(L);
    // The order in Lua is fovy, aspect, near, far, and separate reads keep the checks in that
    // order.
    const float fovy = checkFloat(L, 2), aspect = checkFloat(L, 3);
    const float near = checkFloat(L, 4), far = checkFloat(L, 5);
    m->setPerspective(fovy, aspect, near, far);
    return 0;
}

int setFrustum(lua_State* L) {
    Mat4* m = self(L);
    float v[6];
    // The six numbers, at indices 2 to 7, are passed on in the order given; setOrtho reads its own
    // the same way.
    for (int i = 0; i < 6; ++i) v[i] = checkFloat(L, i + 2);
    m->setFrustum(v[0], v[1], v[2], v[3], v[4], v[5]);
    return 0;
}

int setOrtho(lua_State* L) {
    Mat4* m = self(L);
    float v[6];
    for (int i = 0; i < 6; ++i) v[i] = checkFloat(L, i + 2);
    m->setOrtho(v[0], v[1], v[2], v[3], v[4], v[5]);
    return 0;
}

// Takes three Vec3 (count 4) or nine plain numbers (count 10).
int setLookAt(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 4) {
        Mat4* m = self(L);
        const Vec3 eye = *vec3(L, 2), target = *vec3(L, 3), up = *vec3(L, 4);
        m->setLookAt(eye, target, up);
    } else if (count == 10) {
        Mat4* m = self(L);
        float v[9];
        // As in set, every number is read before the matrix is written.
        for (int i = 0; i < 9; ++i) v[i] = checkFloat(L, i + 2);
        m->setLookAt(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
    }
    return 0;
}

int setRow(lua_State* L) {
    Mat4* m = self(L);
    // Rows and columns count from 0 to 3. The index is checked before the vector is unboxed, so a
    // bad index is reported first.
    const int i = indexAt(L, 2, 3);
    m->setRow(i, *vec4(L, 3));
    return 0;
}

int setColumn(lua_State* L) {
    Mat4* m = self(L);
    const int i = indexAt(L, 2, 3);
    m->setColumn(i, *vec4(L, 3));
    return 0;
}

int getRow(lua_State* L) {
    // Works on a local copy, so changing the returned Vec4 does not change the matrix; setRow
    // writes a row back.
    const Mat4 m = *self(L);
    return Vec4Script::newVec4(L, m.getRow(indexAt(L, 2, 3)));
}

int getColumn(lua_State* L) {
    const Mat4 m = *self(L);
    return Vec4Script::newVec4(L, m.getColumn(indexAt(L, 2, 3)));
}

int setTranspose(lua_State* L) {
    self(L)->setTranspose();
    return 0;
}

int determinant(lua_State* L) { return pushNumber(L, self(L)->determinant()); }

int transpose(lua_State* L) {
    // The result goes into the Mat4 passed as the argument and nothing is returned. The copy lets
    // m:getTranspose(m) read the old values while the box is written.
    const Mat4 m = *self(L);
    m.transpose(*operand(L, 2));
    return 0;
}

int getInverse(lua_State* L) {
    const Mat4 m = *self(L);
    // Should getInverse leave its output untouched, the script receives this starting value.
    Mat4 inverse(true);
    m.getInverse(inverse);
    return pushMat4(L, inverse);
}

int getMaxScaleOnAxis(lua_State* L) { return pushNumber(L, self(L)->getMaxScaleOnAxis()); }
int getAffine(lua_State* L) { return AffineScript::newAffine(L, self(L)->getAffine()); }

template <void (Mat4::*Op)(const Mat4&)>
int inPlace(lua_State* L) {
    Mat4* m = self(L);
    // The copy matters when both arguments are the same box: m:mult(m) then reads its old values
    // while m is overwritten.
    const Mat4 o = *operand(L, 2);
    (m->*Op)(o);
    return 0;
}

// These three change the matrix and return nothing; the operators +, - and * go through binary and
// give a new matrix.
int add(lua_State* L) { return inPlace<&Mat4::add>(L); }
int subtract(lua_State* L) { return inPlace<&Mat4::subtract>(L); }
int mult(lua_State* L) { return inPlace<&Mat4::mult>(L); }

// Lua has no overloads, so the Vec3 and Vec4 forms of Mat4::mult get separate names. The product
// is returned as a new box.
int multVec3(lua_State* L) {
    const Mat4 m = *self(L);
    return Vec3Script::newVec3(L, m.mult(*vec3(L, 2)));
}

int multVec4(lua_State* L) {
    const Mat4 m = *self(L);
    return Vec4Script::newVec4(L, m.mult(*vec4(L, 2)));
}

int multWithoutTranslate(lua_State* L) {
    const Mat4 m = *self(L);
    return Vec3Script::newVec3(L, m.multWithoutTranslate(*vec3(L, 2)));
}

int multAndProject(lua_State* L) {
    const Mat4 m = *self(L);
    return Vec3Script::newVec3(L, m.multAndProject(*vec3(L, 2)));
}

int position(lua_State* L) {
    Mat4* m = self(L);
    m->position(*vec3(L, 2));
    return 0;
}

// (v: Vec3 or Vec4) or (x, y, z), post-multiplied; anything else does nothing.
template <void (Mat4::*By3)(const Vec3&), void (Mat4::*By4)(const Vec4&),
          void (Mat4::*ByNumbers)(float, float, float)>
int postMultiply(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 2) {
        Mat4* m = self(L);
        // get is used instead of check because a value that is not a Vec3 must still be tried as a
        // Vec4.
        if (const Vec3* v = get<Vec3>(L, 2, Vec3Script::className))
            (m->*By3)(*v);
        else if (const Vec4* v = get<Vec4>(L, 2, Vec4Script::className))
            (m->*By4)(*v);
    } else if (count == 4) {
        Mat4* m = self(L);
        const float x = checkFloat(L, 2), y = checkFloat(L, 3), z = checkFloat(L, 4);
        (m->*ByNumbers)(x, y, z);
    }
    return 0;
}

// The three template parameter types select the Vec3, Vec4 and three-float overloads of the one
// name.
int translate(lua_State* L) { return postMultiply<&Mat4::translate, &Mat4::translate, &Mat4::translate>(L); }
int scale(lua_State* L) { return postMultiply<&Mat4::scale, &Mat4::scale, &Mat4::scale>(L); }

// Takes (angle, Vec3 or Vec4) or (angle, x, y, z). With another kind of axis in the three-argument
// form the matrix stays as it was.
int rotate(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 3) {
        Mat4* m = self(L);
        const float angle = checkFloat(L, 2);
        if (const Vec3* v = get<Vec3>(L, 3, Vec3Script::className))
            m->rotate(angle, *v);
        else if (const Vec4* v = get<Vec4>(L, 3, Vec4Script::className))
            m->rotate(angle, *v);
    } else if (count == 5) {
        Mat4* m = self(L);
        const float angle = checkFloat(L, 2);
        const float x = checkFloat(L, 3), y = checkFloat(L, 4), z = checkFloat(L, 5);
        m->rotate(angle, x, y, z);
    }
    return 0;
}

// Takes (position, rotation, scale), or the same with an anchor in front, which moves the others
// up by one index. All parts are copied out before the matrix is written.
int compose(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 4) {
        Mat4* m = self(L);
        const Vec3 position = *vec3(L, 2);
        const Quaternion rotation = *check<Quaternion>(L, 3, QuaternionScript::className);
        const Vec3 scale = *vec3(L, 4);
        m->compose(position, rotation, scale);
    } else if (count == 5) {
        Mat4* m = self(L);
        const Vec3 anchor = *vec3(L, 2);
        const Vec3 position = *vec3(L, 3);
        const Quaternion rotation = *check<Quaternion>(L, 4, QuaternionScript::className);
        const Vec3 scale = *vec3(L, 5);
        m->compose(anchor, position, rotation, scale);
    }
    return 0;
}

int decompose(lua_State* L) {
    const int count = lua_gettop(L);
    if (count != 1 && count != 2) return 0;
    const Mat4 m = *self(L);
    // These locals hide the functions position and scale defined above.
    Vec3 position, scale;
    Quaternion rotation;
    if (count == 1)
        m.decompose(position, rotation, scale);
    else
        m.decompose(*vec3(L, 2), position, rotation, scale);
    // Each push leaves one box on the stack, and the 3 returned covers them all. The order matches
    // compose, so m:compose(o:decompose()) passes them straight on, and m:compose(a,
    // o:decompose(a)) does so with an anchor.
    Vec3Script::newVec3(L, position);
    push(L, QuaternionScript::className, rotation);
    Vec3Script::newVec3(L, scale);
    return 3;
}

template <void (*Op)(const Mat4&, const Mat4&, Mat4&)>
int binary(lua_State* L) {
    // Lua also runs an arithmetic metamethod when only the right operand has it. In 2 * m the
    // number is at index 1, so it is self that meets the wrong type.
    const Mat4 a = *self(L);
    const Mat4 b = *operand(L, 2);
    Mat4 out;
    Op(a, b, out);
    return pushMat4(L, out);
}

// Here the parameter type of binary selects the static three-argument overload, whereas inPlace
// selects the member function of the same name.
int staticAdd(lua_State* L) { return binary<&Mat4::add>(L); }
int staticSub(lua_State* L) { return binary<&Mat4::subtract>(L); }
int staticMult(lua_State* L) { return binary<&Mat4::mult>(L); }

// Called by Lua's collector through __gc; a false result from release becomes an argument error.
int auto_gc(lua_State* L) {
    if (!release<Mat4>(L, Mat4Script::className)) luaL_argerror(L, 1, "Mat4Script parm is invalid");
    return 0;
}

}  // namespace

const char Mat4Script::className[] = "Mat4Script";

// The type of the table's function field selects the newMat4 overload that takes only the Lua
// state.
const luaL_Reg Mat4Script::staticMethods[] = {
    {"create", newMat4},
    {"identity", staticIdentity},
    {nullptr, nullptr}};

// The Lua name getTranspose leads to transpose, which fills its argument, while setTranspose
// changes the matrix itself. Names that begin with two underscores are metamethods that Lua calls
// on its own.
const luaL_Reg Mat4Script::methods[] = {
    {"set", set},
    {"setValueWithIndex", setValueWithIndex},
    {"getValueWithIndex", getValueWithIndex},
    {"setIdentity", setIdentity},
    {"setZero", setZero},
    {"setTranslate", setTranslate},
    {"setScale", setScale},
    {"setRotation", setRotation},
    {"setXRotation", setXRotation},
    {"setYRotation", setYRotation},
    {"setZRotation", setZRotation},
    {"setPerspective", setPerspective},
    {"setFrustum", setFrustum},
    {"setOrtho", setOrtho},
    {"setLookAt", setLookAt},
    {"setRow", setRow},
    {"setColumn", setColumn},
    {"setTranspose", setTranspose},
    {"determinant", determinant},
    {"getTranspose", transpose},
    {"getInverse", getInverse},
    {"getMaxScaleOnAxis", getMaxScaleOnAxis},
    {"getAffine", getAffine},
    {"getRow", getRow},
    {"getColumn", getColumn},
    {"add", add},
    {"subtract", subtract},
    {"mult", mult},
    {"multVec3", multVec3},
    {"multVec4", multVec4},
    {"multWithoutTranslate", multWithoutTranslate},
    {"multAndProject", multAndProject},
    {"position", position},
    {"translate", translate},
    {"scale", scale},
    {"rotate", rotate},
    {"rotateX", rotateX},
    {"rotateY", rotateY},
    {"rotateZ", rotateZ},
    {"compose", compose},
    {"decompose", decompose},
    {"__add", staticAdd},
    {"__sub", staticSub},
    {"__mul", staticMult},
    {"__gc", auto_gc},
    {nullptr, nullptr}};

int Mat4Script::luaopenClass(lua_State* L) {
    return ScriptManager::openClass(L, className, methods, staticMethods);
}

// Scripts use the name Mat4, while boxes are made and checked under className, so the two strings
// are not interchangeable.
void Mat4Script::registerFunctions(lua_State* L) { ScriptManager::requireClass(L, "Mat4", luaopenClass); }

// This overload is for C++ callers that already have a matrix to return to Lua; it pushes one box
// and reads no arguments from the stack.
int Mat4Script::newMat4(lua_State* L, const Mat4& m) { return pushMat4(L, m); }

}  // namespace Core
}  // namespace Quorvane
