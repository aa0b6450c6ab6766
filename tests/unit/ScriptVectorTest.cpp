// The Lua classes Vec2, Vec3 and Vec4: results and their number subtypes,
// operators, argument errors, and misuse that must end in a value or a Lua
// error (this file also runs under the sanitizers).
#include <gtest/gtest.h>

#include <string>

#include "ScriptFixture.h"

using qvtest::runLuaSpec;

namespace {

// Scripts compare plain numbers, since a field such as V2(1, 2).x reads as nil and == on vectors
// has a tolerance. Each helper returns several values, and Lua expands them only when the call
// comes last in a list: "return a, b, c, d, xy(v:normal())" yields six values, while a call placed
// earlier is cut to its first. V2, V3 and V4 are the create functions themselves, so an argument
// error from V3(1, 2) is the one Vec3.create raises.
const char kHelpers[] = R"lua(
function xy(v) return v:getX(), v:getY() end
function xyz(v) return v:getX(), v:getY(), v:getZ() end
function xyzw(v) return v:getX(), v:getY(), v:getZ(), v:getW() end
V2, V3, V4 = Vec2.create, Vec3.create, Vec4.create
)lua";

// Puts the helpers in front of the test code in one chunk, so they are defined before the first
// check runs and a test cannot forget them.
std::string spec(const std::string& code) { return runLuaSpec(std::string(kHelpers) + code); }

}  // namespace

// Expected values are written in the subtype the binding returns: coordinates as floats (1.0),
// isZero and getQuadrant as integers. Rotated coordinates carry float error, so those checks round
// with math.floor(x + 0.5), which gives an integer, hence 1 and not 1.0. A result such as
// 0.10000000149011612 is 0.1 after storage in a 32-bit float; writing 0.1 there would not match.
TEST(ScriptVec2, Spec) {
    // Some results follow rules that differ from plain Lua. V2(7, -7) % V2(3, 3) gives 1 and -1,
    // because the sign follows the dividend, where Lua's own -7 % 3 is 2. A number is accepted
    // right of an operator but not left of it. A string operand leaves the vector as it was, even
    // "3". equalWithTolerance is strict, so distance 0 with tolerance 0 is false, while (0, 0) and
    // (3, 4) are 5 apart and pass with 5.001. rotateRound returns a new vector, whereas
    // rotateAround, min, max and clamp write to the receiver.
    EXPECT_EQ(spec(R"lua(
check("create", function() return xy(V2()) end, 0.0, 0.0)
check("create copy", function() return xy(V2(V2(1, 2))) end, 1.0, 2.0)
check("create ignores extra", function() return xy(V2(1, 2, 3)) end, 1.0, 2.0)
fails("create from a number", function() return Vec2.create(5) end, "bad argument #1 to 'create' (param is invalid)")
check("float narrowing", function() return V2(0.1, 0):getX() end, 0.10000000149011612)
check("+ number", function() return xy(V2(1, 2) + 3) end, 4.0, 5.0)
fails("number + vec", function() return 3 + V2(1, 2) end, "bad argument #1 to '__add' (param is invalid)")
check("+ non-number string", function() return xy(V2(1, 2) + "x") end, 1.0, 2.0)
check("* component-wise", function() return xy(V2(1, 2) * V2(3, 4)) end, 3.0, 8.0)
check("- and /", function() return xy((V2(5, 8) - V2(1, 2)) / 2) end, 2.0, 3.0)
check("%", function() return xy(V2(7, -7) % V2(3, 3)) end, 1.0, -1.0)
fails("+ another class", function() return V2(1, 2) + V3(1) end, "bad argument #2 to '__add' (param is invalid)")
check("== within 1e-6", function() return V2(1, 2) == V2(1, 2.0000001), V2(1, 2) == V2(1, 2.1) end, true, false)
check("isZero integer", function() return V2():isZero(), V2(1, 0):isZero() end, 1, 0)
check("rotate 90", function() local v = V2(1, 0) v:rotate(90) return math.abs(v:getX()) < 1e-6, v:getY() end, true, 1.0)
check("getAngle", function() return V2(0, 1):getAngle() end, 90.0)
check("quadrants", function() return V2():getQuadrant(), V2(-1, 0):getQuadrant(), V2(-1, -1):getQuadrant(), V2(0, -1):getQuadrant() end, 1, 2, 3, 4)
check("class normalize", function() return Vec2.normalize(3, 4) end, 0.6000000238418579, 0.800000011920929, 5.0)
check("class normalize zero", function() return Vec2.normalize(0, 0) end, 0.0, 0.0, 0.0)
check("class cross", function() return Vec2.cross(1, 2, 3, 4) end, -2.0)
check("equalWithTolerance 0", function() local v = V2(1, 2) return Vec2.equalWithTolerance(v, v, 0) end, false)
check("equalWithTolerance numbers", function() return Vec2.equalWithTolerance(0, 0, 3, 4, 5.001) end, true)
fails("equalWithTolerance bad b", function() return Vec2.equalWithTolerance(V2(), 1, 1) end, "bad argument #2")
fails("equalWithTolerance count", function() return Vec2.equalWithTolerance(V2(), V2()) end, "param is invalid")
check("lerp", function() return xy(Vec2.lerp(V2(0, 0), V2(10, 20), 0.5)) end, 5.0, 10.0)
check("max keeps argument", function() local a, b = V2(1, 5), V2(3, 2) a:max(b) return a:getX(), a:getY(), b:getX(), b:getY() end, 3.0, 5.0, 3.0, 2.0)
check("min", function() local a = V2(1, 5) a:min(V2(3, 2)) return xy(a) end, 1.0, 2.0)
fails("min with a number", function() V2():min(5) end, "bad argument #1 to 'min' (other is invalid)")
fails("min with a Vec3", function() V2():min(V3()) end, "bad argument #1 to 'min' (other is invalid)")
fails("clamp hi", function() V2():clamp(V2(), 1) end, "bad argument #2 to 'clamp' (other is invalid)")
check("clamp", function() local v = V2(-5, 50) v:clamp(V2(0, 0), V2(10, 10)) return xy(v) end, 0.0, 10.0)
check("rotateRound leaves receiver", function()
  local v = V2(2, 0) local r = v:rotateRound(90, V2(1, 0))
  return v:getX(), math.floor(r:getX() + 0.5), math.floor(r:getY() + 0.5) end, 2.0, 1, 1)
check("rotateAround changes receiver", function()
  local v = V2(2, 0) v:rotateAround(90, V2(1, 0)) return math.floor(v:getX() + 0.5), math.floor(v:getY() + 0.5) end, 1, 1)
fails("rotateRound bad centre", function() V2():rotateRound(90, 1) end, "bad argument #2 to 'rotateRound' (param is invalid)")
check("field is nil", function() return V2(1, 2).x end, nil)
check("add numeric string changes nothing", function() local v = V2(1, 2) v:add("3") return xy(v) end, 1.0, 2.0)
check("add number and vec", function() local v = V2(1, 2) v:add(1) v:mult(V2(2, 3)) return xy(v) end, 4.0, 9.0)
fails("add another class", function() V2():add(V4()) end, "bad argument #1 to 'add' (param is invalid)")
check("equal default tolerance", function() return V2(1, 2):equal(V2(1, 2.0000005)), V2(1, 2):equal(V2(1, 2.5), 1) end, true, true)
fails("equal count", function() return V2():equal() end, "param is invalid")
check("dot cross distance", function() local a, b = V2(1, 2), V2(3, 4) return a:dot(b), a:cross(b), V2(0, 0):distance(V2(3, 4)) end, 11.0, -2.0, 5.0)
check("project on zero", function() return xy(V2(1, 2):project(V2())) end, 0.0, 0.0)
check("setLength of zero", function() local v = V2() v:setLength(3) return xy(v) end, 3.0, 0.0)
check("normal and perpendiculars", function()
  local v = V2(1, 2)
  local a, b = xy(v:perpindicularLeft())
  local c, d = xy(v:perpindicularRight())
  return a, b, c, d, xy(v:normal()) end, -2.0, 1.0, 2.0, -1.0, -2.0, 1.0)
check("negate", function() return xy(V2(1, -2):negate()) end, -1.0, 2.0)
check("length", function() return V2(3, 4):length(), V2(3, 4):lengthSquare() end, 5.0, 25.0)
check("set", function() local v = V2() v:set(7, 8) v:setX(1) return xy(v) end, 1.0, 8.0)
check("collinear orthogonal", function() return V2(1, 1):isCollinear(V2(2, 2)), V2(1, 0):isOrthogonal(V2(0, 3)) end, true, true)
check("two boxes equal", function() return V2(1, 2) == V2(1, 2), rawequal(V2(1, 2), V2(1, 2)) end, true, false)
fails("Vec3 method on a Vec2", function() return getmetatable(V3()).length(V2()) end, "Vec3Script expected")
)lua"),
              "");
}

// Vec3 does not mirror Vec2, so expectations cannot be copied between the two tests. One number or
// numeric string fills all three components, two or four arguments raise, a string right of +
// raises, and isZero gives a boolean. Error texts such as "a is invilid" must agree with the
// bindings letter for letter, so a change to either side needs the same change in the other.
TEST(ScriptVec3, Spec) {
    // equal without a tolerance is exact, and 0.5 and 0.5000001 are different floats, so it is
    // false while == is true. With a tolerance the bound itself counts: 3 and 3.5 are equal within
    // 0.5. set(1, 5) writes y, as the index starts at 0, and index 7 ends up in z; five arguments
    // change nothing. The in-place chain runs (1, 2, 3) + 1 = (2, 3, 4), times (1, 2, 3) = (2, 6,
    // 12), and sub({}) leaves that. In largestAbsComponent the tie of -3 and 3 goes to the later
    // index, 2. lerp checks t before a and b, so three bad arguments report #3.
    EXPECT_EQ(spec(R"lua(
check("create", function() return xyz(V3()) end, 0.0, 0.0, 0.0)
check("create one number", function() return xyz(V3(2)) end, 2.0, 2.0, 2.0)
check("create numeric string", function() return xyz(V3("2")) end, 2.0, 2.0, 2.0)
check("create copy", function() return xyz(V3(V3(1, 2, 3))) end, 1.0, 2.0, 3.0)
fails("create from true", function() return Vec3.create(true) end, "bad argument #1 to 'create' (other is invalid)")
fails("create from a Vec2", function() return Vec3.create(V2()) end, "bad argument #1 to 'create' (other is invalid)")
fails("create from two", function() return V3(1, 2) end, "param is invalid")
fails("create from four", function() return V3(1, 2, 3, 4) end, "param is invalid")
check("equal exact", function() return V3(1, 2, 0.5):equal(V3(1, 2, 0.5000001)), V3(1, 2, 0.5) == V3(1, 2, 0.5000001) end, false, true)
check("equal tolerance", function() return V3(1, 2, 3):equal(V3(1, 2, 3.5), 0.5) end, true)
fails("equal other class", function() return V3():equal(V2()) end, "bad argument #1 to 'equal' (end is invilid)")
check("set index 1", function() local v = V3() v:set(1, 5) return xyz(v) end, 0.0, 5.0, 0.0)
check("set index 7", function() local v = V3() v:set(7, 5) return xyz(v) end, 0.0, 0.0, 5.0)
check("set xyz", function() local v = V3() v:set(1, 2, 3) return xyz(v) end, 1.0, 2.0, 3.0)
check("set Vec2 and z", function() local v = V3() v:set(V2(1, 2), 3) return xyz(v) end, 1.0, 2.0, 3.0)
check("set Vec2", function() local v = V3(9) v:set(V2(1, 2)) return xyz(v) end, 1.0, 2.0, 0.0)
fails("set non-Vec2", function() V3():set(1) end, "bad argument #1 to 'set' (vec2 is invilid)")
check("set other count", function() local v = V3(1) v:set(1, 2, 3, 4, 5) return xyz(v) end, 1.0, 1.0, 1.0)
check("operators", function()
  local a = V3(1, 2, 3) + V3(1, 1, 1)
  local b = V3(1, 2, 3) * 2
  return a:getZ(), b:getZ(), (V3(4) / V3(2)):getX(), (V3(4) - 1):getY() end, 4.0, 6.0, 2.0, 3.0)
fails("number on the left", function() return 1 + V3() end, "bad argument #1 to '__add' (a is invilid)")
fails("string on the right", function() return V3() + "1" end, "bad argument #2 to '__add' (param is invalid)")
fails("other class on the right", function() return V3() + V2() end, "bad argument #2 to '__add' (b is invilid)")
check("in place", function() local v = V3(1, 2, 3) v:add(1) v:mult(V3(1, 2, 3)) v:sub({}) return xyz(v) end, 2.0, 6.0, 12.0)
check("largestAbsComponent", function() return V3(1, -3, 3):largestAbsComponent(), V3(5, 1, 1):largestAbsComponent() end, 2, 0)
check("isZero boolean", function() return V3():isZero(), V3(0, 0, 1):isZero() end, true, false)
check("dot cross", function() local c = V3(1, 0, 0):cross(V3(0, 1, 0)) return V3(1, 2, 3):dot(V3(1, 1, 1)), xyz(c) end, 6.0, 0.0, 0.0, 1.0)
fails("dot number", function() return V3():dot(1) end, "bad argument #1 to 'dot' (vec3 is invilid)")
check("min max clamp", function()
  local v = V3(5, -5, 0) v:clamp(V3(-1), V3(1)) local m = V3(1, 5, 3) m:max(V3(2, 2, 2))
  return v:getX(), v:getY(), xyz(m) end, 1.0, -1.0, 2.0, 5.0, 3.0)
fails("clamp bad max", function() V3():clamp(V3(), V2()) end, "bad argument #2 to 'clamp' (max is invilid)")
check("negate invert", function() return V3(2):negate():getX(), V3(4):invert():getY() end, -2.0, 0.25)
check("setLength of zero", function() local v = V3() v:setLength(2) return xyz(v) end, 2.0, 0.0, 0.0)
check("lerp", function() return xyz(Vec3.lerp(V3(0), V3(2, 4, 6), 0.5)) end, 1.0, 2.0, 3.0)
fails("lerp bad a", function() return Vec3.lerp(1, V3(), 0) end, "bad argument #1 to 'lerp' (a is invilid)")
fails("lerp t first", function() return Vec3.lerp(1, 2, "t") end, "bad argument #3 to 'lerp' (number expected")
fails("matrix operand", function() V3():applyMatrix4(V3()) end, "bad argument #1 to 'applyMatrix4' (mat4 is invilid)")
fails("quaternion operand", function() V3():applyQuaternion(V4()) end, "bad argument #1 to 'applyQuaternion' (quaternion is invilid)")
fails("Vec2 receiver", function() return getmetatable(V3()).dot(V2(), V3()) end, "Vec3Script expected, got Vec2Script")
check("field is nil", function() return V3(1).x end, nil)
)lua"),
              "");
}

// Vec4 reports a wrong argument count or type in two ways, as a Lua error and as a line on stdout.
// The script checks the error with fails, and the captured output is searched for the line
// afterwards.
TEST(ScriptVec4, Spec) {
    // The capture has to start before the script runs, or the messages would go to the real stdout
    // and the search below would find nothing. gtest allows one stdout capture at a time, so each
    // one must be ended before another begins.
    testing::internal::CaptureStdout();
    // Unlike the two smaller classes, a Vec4 takes no number on either side of +. The operator
    // chain gives (1, 2, 3, 4) * 2 = (2, 4, 6, 8), minus 1 = (1, 3, 5, 7). For staticLerp,
    // select(4, ...) keeps w alone: 4 at t = 0 is a's w and 2 at t = 1 is b's. The distance from
    // the origin to (1, 1, 1, 1) is the square root of 4, so 2. add("x") raises, but sub("x")
    // leaves the vector unchanged without an error.
    const std::string result = spec(R"lua(
check("create", function() return xyzw(V4()) end, 0.0, 0.0, 0.0, 0.0)
check("create four", function() return xyzw(V4(1, 2, 3, 4)) end, 1.0, 2.0, 3.0, 4.0)
check("create Vec3 and w", function() return xyzw(V4(V3(1, 2, 3), 4)) end, 1.0, 2.0, 3.0, 4.0)
fails("create Vec2 and w", function() return Vec4.create(V2(), 4) end, "bad argument #1 to 'create' (param is invalid)")
fails("create three", function() return V4(1, 2, 3) end, "Vec4 error: do not match 3 parm")
fails("set three", function() V4():set(1, 2, 3) end, "Vec4 error: do not match 4 parm in set")
fails("add string", function() V4():add("x") end, "Vec4 error: do not match parm in add")
check("sub string changes nothing", function() local v = V4(1, 1, 1, 1) v:sub("x") return xyzw(v) end, 1.0, 1.0, 1.0, 1.0)
fails("+ number", function() return V4() + 1 end, "bad argument #2 to '__add' (param is invalid)")
fails("number +", function() return 1 + V4() end, "bad argument #1 to '__add' (param is invalid)")
check("operators", function() return xyzw(V4(1, 2, 3, 4) * V4(2, 2, 2, 2) - V4(1, 1, 1, 1)) end, 1.0, 3.0, 5.0, 7.0)
check("staticLerp ends", function()
  local a, b = V4(1, 2, 3, 4), V4(0, 0, 0, 2)
  return select(4, xyzw(Vec4.staticLerp(a, b, 0))), select(4, xyzw(Vec4.staticLerp(a, b, 1))) end, 4.0, 2.0)
check("equal", function() return V4(1, 2, 3, 4):equal(V4(1, 2, 3, 4.5), 1), V4(1, 2, 3, 4) == V4(1, 2, 3, 4) end, true, true)
fails("equal count", function() return V4():equal(V4(), 1, 2) end, "Vec4 error: do not match 4 parm in equal")
check("getVec3", function() return xyz(V4(1, 2, 3, 4):getVec3()) end, 1.0, 2.0, 3.0)
check("dot distance length", function() return V4(1, 1, 1, 1):dot(V4(1, 2, 3, 4)), V4():distance(V4(1, 1, 1, 1)), V4(2, 0, 0, 0):length() end, 10.0, 2.0, 2.0)
check("setLength of zero", function() local v = V4() v:setLength(3) return xyzw(v) end, 3.0, 0.0, 0.0, 0.0)
check("isZero", function() return V4():isZero() end, true)
fails("__gc of another class", function() getmetatable(V4()).__gc(V2()) end, "Vec4Script parm is invalid")
)lua");
    // std::cout can keep a buffer apart from C stdio; flushing it moves pending text into the
    // capture before that is read.
    std::cout.flush();
    // Ends the capture before the first expectation, so that gtest's own failure messages reach
    // the real stdout and do not land in the log being searched.
    const std::string log = testing::internal::GetCapturedStdout();
    // Checks the script's result first; the log search below is separate, and both run even if one
    // fails.
    EXPECT_EQ(result, "");
    // The count in a message includes the receiver for methods: V4():set(1, 2, 3) and
    // V4():equal(V4(), 1, 2) both report 4, while the plain function call V4(1, 2, 3) reports 3.
    // The search is for a substring, so other output around a line does no harm, and a miss prints
    // the wanted line with the whole log.
    for (const char* line : {"Vec4 error: do not match 3 parm", "Vec4 error: do not match 4 parm in set",
                             "Vec4 error: do not match parm in add",
                             "Vec4 error: do not match 4 parm in equal"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

// Every function of the three classes with unsuitable arguments: each call
// returns or raises a Lua error; an emptied box fails every test afterwards.
TEST(ScriptVectorAbuse, EveryFunctionWithBadArguments) {
    // Bad Vec4 arguments print a line each, which would flood the test output here; the text is
    // captured and then dropped.
    testing::internal::CaptureStdout();
    // Class functions are called as they are. Metatable functions are called twice: with a good
    // box in front, so that only the operands are unsuitable, and without it, so that the receiver
    // is unsuitable too. That receiver comes from a second list, not from the shared operands in
    // boxes. __gc is left out of the loop because it would empty a box that later calls still use.
    // It is called at the end instead, twice in a row: the second call must accept a box that is
    // already empty. Afterwards such a box must raise both as receiver and as operand.
    const std::string result = spec(R"lua(
local boxes = {V2(1, 2), V3(1, 2, 3), V4(1, 2, 3, 4)}
for _, class in ipairs({Vec2, Vec3, Vec4}) do
  for name, fn in pairs(class) do abuse(name, fn, boxes) end
end
for _, box in ipairs({V2(1, 2), V3(1, 2, 3), V4(1, 2, 3, 4)}) do
  for name, fn in pairs(getmetatable(box)) do
    if type(fn) == "function" and name ~= "__gc" then
      abuse(name, function(...) return fn(box, ...) end, boxes)
      abuse(name, function(...) return fn(...) end, boxes)
    end
  end
end
local emptied = {
  {V2(1, 2), function(v) return V2():dot(v) end, "param is invalid"},
  {V3(1, 2, 3), function(v) return V3():dot(v) end, "vec3 is invilid"},
  {V4(1, 2, 3, 4), function(v) return V4():dot(v) end, "param is invalid"},
}
for _, row in ipairs(emptied) do
  local v, useAsOperand, text = row[1], row[2], row[3]
  v:__gc()
  v:__gc()
  fails("emptied box", function() return v:length() end, "param is invalid")
  fails("emptied box as operand", function() return useAsOperand(v) end, text)
end
collectgarbage()
)lua");
    // The text is discarded, but the call is needed: it restores stdout and frees the single
    // capture slot for later tests.
    testing::internal::GetCapturedStdout();
    // Checked only after stdout is restored, so a failing script's report is visible.
    EXPECT_EQ(result, "");
}
