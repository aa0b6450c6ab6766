// The Lua value classes besides the vectors: Affine, Mat4, Euler with
// RotationOrder, Quaternion, Color, Box3, Range, Float, TimeUnit and
// TimeRange; their results, logged count errors, and misuse that must end in
// a value or a Lua error (this file also runs under the sanitizers).
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "ScriptFixture.h"

using qvtest::runLuaSpec;

namespace {

// The helpers spread an object into several return values, so that a check can compare it number
// by number. Lua cuts a call to one value unless it stands last in a list, so a helper has to come
// last in a return; a spec that needs two of them first stores one in locals, as the box checks do
// with getMin and getMax.
const char kHelpers[] = R"lua(
function xy(v) return v:getX(), v:getY() end
function xyz(v) return v:getX(), v:getY(), v:getZ() end
function xyzw(v) return v:getX(), v:getY(), v:getZ(), v:getW() end
function rgba(c) return c:r(), c:g(), c:b(), c:a() end
function row(m, i) return xyzw(m:getRow(i)) end
V2, V3, V4 = Vec2.create, Vec3.create, Vec4.create
)lua";

// Runs the spec with the log captured; the log goes to *log when given.
std::string spec(const std::string& code, std::string* log = nullptr) {
    // googletest allows one stdout capture at a time, so spec must not be called while another
    // capture is open, and each capture has to be ended by GetCapturedStdout below.
    testing::internal::CaptureStdout();
    // The helpers and the spec form one piece of Lua text. The helpers add seven line breaks in
    // front, which shifts the line numbers in Lua's messages by seven.
    const std::string result = runLuaSpec(std::string(kHelpers) + code);
    // Text still held in the buffer of std::cout would otherwise come out after the capture has
    // ended and be missing from the log.
    std::cout.flush();
    const std::string captured = testing::internal::GetCapturedStdout();
    // Captured text no longer reaches the console, so without a log pointer it is dropped and only
    // the result of the checks is left.
    if (log) *log = captured;
    return result;
}

::testing::AssertionResult logged(const std::string& log, const char* level, const std::string& text) {
    // For the level "ERROR" the tag is "[ERROR] [QuorvaneCore]". The tag and the text are two
    // separate searches over the whole log, and both must succeed.
    if (log.find(std::string("[") + level + "] [QuorvaneCore]") != std::string::npos &&
        log.find(text) != std::string::npos)
        return ::testing::AssertionSuccess();
    // The failure carries the whole log, so a failed EXPECT_TRUE shows what was logged instead.
    return ::testing::AssertionFailure() << "no " << level << " line with " << text << " in\n" << log;
}

}  // namespace

// Affine does not compare by value with ==: two equal transforms are different there, and
// Affine.__eq has to be called by name. A wrong count in create raises an error, while in set it
// leaves the transform as it was. transform changes the vector it is given and hands the same
// object back.
TEST(ScriptAffine, Spec) {
    std::string log;
    // The order of products is traced with the point (1, 0). multiply turns it to (0, 1) and then
    // moves it to (10, 1); premultiply moves it to (11, 0) first and then turns it to (0, 11).
    // Results are rounded because a turn by 90 degrees is not exact in floating point. For the
    // inverse, 2x + 6 = 8 and 4y + 8 = 12 both give 1. In set, the anchor (1, 1) must land on the
    // position (10, 10) whatever the scale.
    EXPECT_EQ(spec(R"lua(
check("tostring", function() return tostring(Affine.create(1, 2, 3, 4, 5, 6)) end,
  "Affine A:1.0, B:2.0 C:3.0 D:4.0 E:5.0 F:6.0")
check("tostring of the identity", function() return tostring(Affine.create()) end,
  "Affine A:1.0, B:0.0 C:0.0 D:1.0 E:0.0 F:0.0")
check("tostring of fractions", function() return tostring(Affine.create(0.5, 0, 0, 1, -2.25, 0)) end,
  "Affine A:0.5, B:0.0 C:0.0 D:1.0 E:-2.25 F:0.0")
fails("one number", function() return Affine.create(5) end, "Affine error: do not match parm1 type")
fails("two numbers", function() return Affine.create(1, 2) end, "Affine error: do not match 2 parms")
check("zero from false", function() return tostring(Affine.create(false)) end,
  "Affine A:0.0, B:0.0 C:0.0 D:0.0 E:0.0 F:0.0")
check("multiply moves the rotated point", function()
  local r, t = Affine.create(), Affine.create()
  r:setRotate(90) t:setTranslate(10, 0)
  r:multiply(t)
  local p = r:getTransform(V2(1, 0))
  return math.floor(p:getX() + 0.5), math.floor(p:getY() + 0.5) end, 10, 1)
check("premultiply rotates the moved point", function()
  local r, t = Affine.create(), Affine.create()
  r:setRotate(90) t:setTranslate(10, 0)
  r:premultiply(t)
  local p = r:getTransform(V2(1, 0))
  return math.floor(p:getX() + 0.5), math.floor(p:getY() + 0.5) end, 0, 11)
check("inverse of zero is identity", function()
  return Affine.__eq(Affine.create(false):inverse(), Affine.create()),
         Affine.__eq(Affine.create(false):getInverse(), Affine.create()) end, true, true)
check("inverse", function()
  local a = Affine.create(2, 0, 0, 4, 6, 8)
  local p = a:inverse():getTransform(V2(8, 12))
  return xy(p) end, 1.0, 1.0)
check("averageScale", function() local a = Affine.create() a:setScale(2, 3) return a:averageScale() end, 2.5)
check("== is identity, __eq compares", function()
  local a, b = Affine.create(1, 2, 3, 4, 5, 6), Affine.create(1, 2, 3, 4, 5, 6)
  return a == b, Affine.__eq(a, b) end, false, true)
check("transform returns its argument", function()
  local a = Affine.create() a:setTranslate(1, 2)
  local v = V2(1, 1)
  return rawequal(a:transform(v), v), xy(v) end, true, 2.0, 3.0)
check("set from anchor, position, scale, rotation", function()
  local a = Affine.create()
  a:set(V2(1, 1), V2(10, 10), V2(2, 2), 0)
  return xy(a:getTransform(V2(1, 1))) end, 10.0, 10.0)
check("set with another count changes nothing", function()
  local a = Affine.create() a:set(1, 2) return tostring(a) end, "Affine A:1.0, B:0.0 C:0.0 D:1.0 E:0.0 F:0.0")
fails("bad operand", function() Affine.create():multiply(Mat4.create()) end, "param is invalid")
)lua",
                   &log),
              "");
    // The specs read the failures twice: as the Lua error caught by fails, and here as a log line.
    // Affine logs them as ERROR, whereas the classes below log theirs as INFO.
    EXPECT_TRUE(logged(log, "ERROR", "Affine error: do not match parm1 type"));
    EXPECT_TRUE(logged(log, "ERROR", "Affine error: do not match 2 parms"));
}

// Values are stored column by column. The numbers 1 to 16 read as rows put 5, the start of the
// second row, at index 1; with a final true they are taken in storage order and index 1 holds 2.
// Four Vec4 are likewise rows unless a final false makes them columns. An index runs from 0 to 15,
// and one outside raises an error.
TEST(ScriptMat4, Spec) {
    std::string log;
    // In t * s the right-hand matrix acts first: (1, 1, 1) is scaled to (2, 2, 2) and then moved
    // by (1, 2, 3) to (3, 4, 5). translate multiplies on the right too, so after a scale of 2 a
    // move by 1 is stored as 2 at index 12. getInverse of a singular matrix falls back to the
    // identity, and getTranspose with a target leaves its own matrix alone. The setLookAt check
    // returns the first index that differs, so a failure names it.
    EXPECT_EQ(spec(R"lua(
local numbers = {}
for i = 1, 16 do numbers[i] = i end
check("row-major numbers", function() return Mat4.create(table.unpack(numbers)):getValueWithIndex(1) end, 5.0)
check("storage-order numbers", function()
  local args = {table.unpack(numbers)} args[17] = true
  return Mat4.create(table.unpack(args)):getValueWithIndex(1) end, 2.0)
check("table row-major", function() return Mat4.create(numbers):getValueWithIndex(1) end, 5.0)
check("table storage order", function() return Mat4.create(numbers, true):getValueWithIndex(1) end, 2.0)
fails("short table", function() return Mat4.create({1, 2, 3}) end, "Mat4 error: do not match 3 parms")
fails("index 16", function() return Mat4.create():getValueWithIndex(16) end, "Mat4 error: wrong index")
fails("index -1", function() return Mat4.create():getValueWithIndex(-1) end, "Mat4 error: wrong index")
fails("set index 16", function() Mat4.create():setValueWithIndex(16, 1) end, "Mat4 error: wrong index")
fails("getRow 7", function() return Mat4.create():getRow(7) end, "Mat4 error: wrong index")
fails("setColumn -1", function() Mat4.create():setColumn(-1, V4()) end, "Mat4 error: wrong index")
fails("one number", function() return Mat4.create(5) end, "bad argument #1 to 'create' (param is invalid)")
fails("two, first no table", function() return Mat4.create(1, 2) end, "bad argument #1 to 'create' (param is invalid)")
fails("three numbers", function() return Mat4.create(1, 2, 3) end, "Mat4 error: do not match 3 parms")
check("four Vec4 are rows", function()
  local m = Mat4.create(V4(1, 2, 3, 4), V4(5, 6, 7, 8), V4(9, 10, 11, 12), V4(13, 14, 15, 16))
  return row(m, 0) end, 1.0, 2.0, 3.0, 4.0)
check("four Vec4 and false are columns", function()
  local m = Mat4.create(V4(1, 2, 3, 4), V4(5, 6, 7, 8), V4(9, 10, 11, 12), V4(13, 14, 15, 16), false)
  return xyzw(m:getColumn(0)) end, 1.0, 2.0, 3.0, 4.0)
check("decompose identity", function()
  local p, q, s = Mat4.create():decompose()
  return p:getX(), p:getY(), p:getZ(), q == Quaternion.create(0, 0, 0, 1), xyz(s) end,
  0.0, 0.0, 0.0, true, 1.0, 1.0, 1.0)
check("decompose with another count", function() return select("#", Mat4.create():decompose(1, 2)) end, 0)
check("setLookAt forms agree", function()
  local a, b = Mat4.create(), Mat4.create()
  a:setLookAt(1, 2, 3, 0, 0, 0, 0, 1, 0)
  b:setLookAt(V3(1, 2, 3), V3(0, 0, 0), V3(0, 1, 0))
  for i = 0, 15 do if a:getValueWithIndex(i) ~= b:getValueWithIndex(i) then return i end end
  return "same" end, "same")
fails("matrix times number", function() return Mat4.create() * 2 end, "bad argument #2 to '__mul' (param is invalid)")
check("operators", function()
  local t = Mat4.create() t:setTranslate(1, 2, 3)
  local s = Mat4.create() s:setScale(2, 2, 2)
  local m = t * s
  return xyz(m:multVec3(V3(1, 1, 1))) end, 3.0, 4.0, 5.0)
check("post-multiplied translate", function()
  local m = Mat4.create() m:setScale(2, 2, 2) m:translate(V3(1, 0, 0))
  return m:getValueWithIndex(12) end, 2.0)
check("getInverse of singular is identity", function()
  return Mat4.create(false):getInverse():getValueWithIndex(0) end, 1.0)
check("getTranspose into another matrix", function()
  local m, out = Mat4.create(numbers), Mat4.create()
  m:getTranspose(out)
  return out:getValueWithIndex(1), m:getValueWithIndex(1) end, 2.0, 5.0)
check("getAffine", function()
  local m = Mat4.create() m:setTranslate(5, 6, 7)
  return tostring(m:getAffine()) end, "Affine A:1.0, B:0.0 C:0.0 D:1.0 E:5.0 F:6.0")
check("identity function", function() return Mat4.identity():determinant() end, 1.0)
check("compose with a quaternion", function()
  local m = Mat4.create()
  m:compose(V3(1, 2, 3), Quaternion.create(), V3(2, 2, 2))
  return xyz(m:multVec3(V3(1, 1, 1))) end, 3.0, 4.0, 5.0)
)lua",
                   &log),
              "");
    EXPECT_TRUE(logged(log, "INFO", "Mat4 error: wrong index"));
    // A table of three and three separate numbers give the same message, as the table is reported
    // by its length.
    EXPECT_TRUE(logged(log, "INFO", "Mat4 error: do not match 3 parms"));
}

// An order of 0 passed to Euler's set means "keep the present one", while 6 replaces it.
// Euler.__eq compares the order as well, so zero angles under order 6 differ from a default Euler.
// An order of 99 in setWithMat4 leaves the angles untouched. Quaternion, unlike Euler, does
// compare by value with ==.
TEST(ScriptRotation, Spec) {
    std::string log;
    // Quaternion.create uses the axis as it is: (0, 0, 2) with the angle pi gives sin(pi / 2) * 2
    // = 2 for z and a length of 2, whereas set normalises the axis first and gives length 1.
    // Angles go in as radians, but getRotationAngle answers in degrees, so pi / 2 comes back as
    // 90. The shortest arc from x to y must carry (1, 0, 0) onto (0, 1, 0), so its y rounds to 1.
    EXPECT_EQ(spec(R"lua(
check("orders", function() return RotationOrder.kRotationOrderZyx, RotationOrder.kRotationOrderNone, RotationOrder.kRotationOrderXyz end, 6, 0, 1)
check("Euler __eq against ==", function()
  local a, b = Euler.create(1, 2, 3), Euler.create(1, 2, 3)
  return Euler.__eq(a, b), a == b end, true, false)
check("set keeps the order", function()
  local e = Euler.create(1, 2, 3)
  e:set(0.5, 0, 0, 0)
  return Euler.__eq(e, Euler.create(0.5, 0, 0)) end, true)
check("set with an order", function()
  local e = Euler.create() e:set(0, 0, 0, 6)
  return Euler.__eq(e, Euler.create()) end, false)
fails("Euler two numbers", function() return Euler.create(1, 2) end, "Euler error: do not match 2 parm")
fails("Euler one number", function() return Euler.create(1) end, "bad argument #1 to 'create' (param is invalid)")
check("Euler from a matrix", function()
  local m = Mat4.create() m:setZRotation(0.5)
  local e = Euler.create() e:setWithMat4(m)
  return math.floor(e:getZ() * 1000 + 0.5) end, 500)
check("Euler out-of-range order leaves the angles", function()
  local m = Mat4.create() m:setZRotation(0.5)
  local e = Euler.create() e:setWithMat4(m, 99)
  return e:getZ() end, 0.0)
check("axis not normalised by create", function()
  local q = Quaternion.create(V3(0, 0, 2), math.pi)
  local v = Quaternion.staticQuatMulVec3(Quaternion.create(), V3(1, 0, 0))
  return math.abs(q:length() - 2) < 1e-5, v:getX() end, true, 1.0)
check("set normalises the axis", function()
  local q = Quaternion.create() q:set(V3(0, 0, 2), math.pi)
  return math.abs(q:length() - 1) < 1e-5 end, true)
check("getRotationAngle", function()
  return math.floor(Quaternion.create(V3(0, 0, 1), math.pi / 2):getRotationAngle() + 0.5) end, 90)
check("getRotationAxis", function() return xyz(Quaternion.create(V3(0, 0, 1), 1):getRotationAxis()) end, 0.0, 0.0, 1.0)
fails("setWithArray of three", function() Quaternion.create():setWithArray({0, 0, 1}) end, "wrong table size")
check("setWithArray", function()
  local q = Quaternion.create(1, 2, 3, 4) q:setWithArray({0, 0, 0, 1})
  return q == Quaternion.create() end, true)
fails("setWithArray of a string", function() Quaternion.create():setWithArray("abcd") end, "table expected")
fails("Quaternion five", function() return Quaternion.create(1, 2, 3, 4, 5) end, "Quaternion error: do not match 5 parm")
fails("Quaternion two, first no Vec3", function() return Quaternion.create(1, 2) end, "bad argument #1 to 'create' (param is invalid)")
check("shortest arc", function()
  local q = Quaternion.create(V3(1, 0, 0), V3(0, 1, 0))
  local v = V3(1, 0, 0) v:applyQuaternion(q)
  return math.floor(v:getY() + 0.5) end, 1)
check("== exact", function() return Quaternion.create(0, 0, 0, 1) == Quaternion.create() end, true)
check("lerp of equal", function() return Quaternion.lerp(Quaternion.create(), Quaternion.create(), 0.5) == Quaternion.create() end, true)
)lua",
                   &log),
              "");
    // setWithArray checks the type before the size: a string fails as "table expected", and a
    // table of three gets this message because four numbers are needed.
    EXPECT_TRUE(logged(log, "INFO", "wrong table size"));
    EXPECT_TRUE(logged(log, "INFO", "Euler error: do not match 2 parm"));
}

// Eight hex digits put alpha first: 0x80 is 128, and 128 / 255 gives 502 thousandths. Unreadable
// texts and plain numbers give the default colour, but a boolean raises an error. For 2 * colour
// Lua calls the colour's __mul with the number first, which is refused. A box from a point to
// itself counts as empty. Expanding the empty box by (-1, -1, -1) sets both corners there, so the
// origin is not drawn in. A count of 5 for one point is cut to 1.
TEST(ScriptColorBoxRangeFloat, Spec) {
    std::string log;
    // Range cuts fractions toward zero: 2.9 becomes 2 and -1.5 becomes -1. Its end is exclusive,
    // so start 2 and size 3 contain 4.99 but not 5. Start and size are clamped to 2147483647, yet
    // their sum 4294967294 comes out whole. The Float constants are single-precision values
    // widened to double, hence their odd last digits. round goes away from zero at halves, sign
    // gives 1 for both zeros and -1 for NaN, mod keeps the sign of -7 where Lua's % would give 2,
    // and clamp with crossed limits gives the lower limit, 10.
    EXPECT_EQ(spec(R"lua(
check("#F00", function() return rgba(Color.create("#F00")) end, 1.0, 0.0, 0.0, 1.0)
check("#80FF0000 alpha first", function()
  local r, g, b, a = rgba(Color.create("#80FF0000"))
  return r, g, b, math.floor(a * 1000 + 0.5) end, 1.0, 0.0, 0.0, 502)
check("texts that give white", function()
  local out = {}
  for _, text in ipairs({"red", "#12345", "#", "#zz", "#123456789012345678901"}) do
    out[#out + 1] = Color.create(text) == Color.create()
  end
  return table.unpack(out) end, true, true, true, true, true)
check("number gives white", function() return Color.create(5) == Color.create() end, true)
fails("boolean", function() return Color.create(true) end, "bad argument #1 to 'create' (param is invalid)")
fails("three numbers", function() return Color.create(1, 2, 3) end, "Color error: do not match 3 parm")
check("* scales alpha", function() return rgba(Color.create(1, 0, 0, 1) * 0.5) end, 0.5, 0.0, 0.0, 0.5)
check("+ and -", function() return rgba(Color.create(0.5, 0.5, 0.5, 0.5) + Color.create(0.25, 0, 0, 0) - Color.create(0, 0.5, 0, 0)) end, 0.75, 0.0, 0.5, 0.5)
fails("number * colour", function() return 2 * Color.create() end, "bad argument #1 to '__mul' (param is invalid)")
check("nil colours are equal", function()
  local a, b = Color.create(1, 0, 0, 1), Color.create(0, 1, 0, 1)
  a:setNil() b:setNil()
  return a:isNil(), a == b end, true, true)
check("lerp clamps t", function() return rgba(Color.staticLerp(Color.create(0, 0, 0, 0), Color.create(1, 1, 1, 1), 2)) end, 1.0, 1.0, 1.0, 1.0)
check("empty boxes", function()
  return Box3.create():isEmpty(), Box3.create(V3(0), V3(0)):isEmpty(), Box3.create(V3(0), V3(1)):isEmpty() end, true, true, false)
check("expand the empty box", function()
  local b = Box3.create() b:expandByPoint(V3(-1))
  local x, y, z = xyz(b:getMin())
  return x, y, z, xyz(b:getMax()) end, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0)
check("setFromPoints", function()
  local b = Box3.create()
  b:setFromPoints({V3(1, 2, 3), V3(-1, 0, 5)}, 2)
  local x1, y1, z1 = xyz(b:getMin())
  return x1, y1, z1, xyz(b:getMax()) end, -1.0, 0.0, 3.0, 1.0, 2.0, 5.0)
check("setFromPoints count clamped", function()
  local b = Box3.create() b:setFromPoints({V3(1, 2, 3)}, 5)
  return xyz(b:getMax()) end, 1.0, 2.0, 3.0)
fails("setFromPoints non-Vec3 element", function() Box3.create():setFromPoints({V3(), V2()}, 1) end, "bad argument #1 to 'setFromPoints' (param is invalid)")
check("disjoint intersect is empty", function()
  local a = Box3.create(V3(0), V3(1)) a:intersect(Box3.create(V3(2), V3(3)))
  return a:isEmpty() end, true)
check("box queries", function()
  local b = Box3.create(V3(0), V3(2))
  return b:containsPoint(V3(1)), b:containsBox(Box3.create(V3(0.5), V3(1))), b:distanceToPoint(V3(2, 2, 5)), xyz(b:getCenter()) end,
  true, true, 3.0, 1.0, 1.0, 1.0)
fails("Box3 three", function() return Box3.create(1, 2, 3) end, "Box3 error: do not match 3 parm")
check("Range truncates", function() local r = Range.create(2.9, 3) return r:getStart(), r:getSize(), r:getEnd() end, 2.0, 3.0, 5.0)
check("Range contains", function() local r = Range.create(2.9, 3) return r:contains(4.99), r:contains(5) end, true, false)
check("Range from -1.5", function() local r = Range.create(-1.5) return r:getStart(), r:getSize() end, -1.0, 0.0)
check("Range setEnd", function() local r = Range.create(2, 3) r:setEnd(10) return r:getSize() end, 8.0)
check("Range clamps", function() local r = Range.create(1e300, 1e300) return r:getStart(), r:getEnd() end, 2147483647.0, 4294967294.0)
check("Range non-numbers", function() local r = Range.create("x", {}) return r:getStart(), r:getSize() end, 0.0, 0.0)
fails("Range three", function() return Range.create(1, 2, 3) end, "Range error: do not match 3 parms")
check("Float constants", function() return Float.getPi(), Float.getDoublePi(), Float.getE(), Float.getEpsilon() end,
  3.1415927410125732, 6.2831854820251465, 2.7182817459106445, 9.999999974752427e-7)
check("Float factors", function() return Float.getDegreesToRadiansFactor(), Float.getRadiansToDegreesFactor(), Float.getMaxFloat() end,
  0.01745329238474369, 57.295780181884766, 3.4028234663852886e38)
check("Float round and sign", function() return Float.round(2.5), Float.round(-2.5), Float.sign(0), Float.sign(-0.0), Float.sign(0/0) end, 3.0, -3.0, 1.0, 1.0, -1.0)
check("Float functions", function()
  return Float.smoothstep(0, 1, 0.5), Float.map(5, 0, 10, 0, 100), Float.mix(0, 10, 0.25), Float.mod(-7, 3), Float.clamp(5, 10, 0) end,
  0.5, 50.0, 2.5, -1.0, 10.0)
near("Float crt", Float.crt(-8), -2, 1e-5)
fails("Float non-number", function() return Float.sin("x") end, "number expected")
)lua",
                   &log),
              "");
    // Box3's error for three arguments is raised in the same spec but is not looked for in the
    // log; these two lines cover Color and Range.
    EXPECT_TRUE(logged(log, "INFO", "Color error: do not match 3 parm"));
    EXPECT_TRUE(logged(log, "INFO", "Range error: do not match 3 parms"));
}

// A rate must be a whole number: 29.97 and 24.5 become 0 and are not cut to 29 or 24. A time at
// rate 0 counts as zero even with 30 frames, its seconds divide by zero to infinity for one frame,
// and adding it changes nothing. Arguments that do not fit create, such as the string "30" or a
// single number, give the default of 0 frames at 6000.
TEST(ScriptTime, Spec) {
    // 30 frames at 25 last 1.2 s, which is frame 60 at a rate of 50. add converts through time and
    // keeps the rate of the left side: 25 frames at 25 plus 30 at 30 are two seconds, so 50
    // frames. outPoint is start plus duration, 10 + 50 = 60, and stays at 10 when the start has
    // rate 0. start() hands out a copy, so setFrame(99) on it leaves the range at 10.
    EXPECT_EQ(spec(R"lua(
check("default", function() local t = TimeUnit.create() return t:fps(), t:frameCount(), t:isZero() end, 6000, 0, true)
check("30 at 25", function() local t = TimeUnit.create(30, 25) return t:seconds(), t:milliseconds(), t:frame(50) end, 1.2, 1200.0, 60.0)
check("fraction rate is 0", function() local t = TimeUnit.create(30, 29.97) return t:fps(), t:isZero() end, 0, true)
check("numeric string gives the default", function() return TimeUnit.create("30", 25):frameCount(), TimeUnit.create(30):fps() end, 0, 6000)
check("getter with an extra argument", function() return TimeUnit.create():fps(1) end, nil)
check("setFps 24.5", function() local t = TimeUnit.create(1, 25) t:setFps(24.5) return t:fps() end, 0)
check("add", function() local a = TimeUnit.create(25, 25) a:add(TimeUnit.create(30, 30)) return a:frameCount() end, 50)
check("subtract", function() local a = TimeUnit.create(25, 25) a:subtract(TimeUnit.create(30, 30)) return a:frameCount() end, 0)
check("add at rate 0 leaves it", function() local a = TimeUnit.create(25, 25) a:add(TimeUnit.create(1, 0)) return a:frameCount() end, 25)
check("seconds at rate 0", function() local t = TimeUnit.create(1, 0) return t:seconds() == math.huge end, true)
fails("add another class", function() TimeUnit.create():add(V2()) end, "param is invalid")
check("range outPoint", function()
  local r = TimeRange.create(TimeUnit.create(10, 25), TimeUnit.create(50, 25))
  return r:outPoint():frameCount() end, 60)
check("range start is a copy", function()
  local r = TimeRange.create(TimeUnit.create(10, 25), TimeUnit.create(50, 25))
  local s = r:start()
  s:setFrame(99)
  return s:frameCount(), r:start():frameCount(), r:start():fps(), r:duration():frameCount() end, 99, 10, 25, 50)
fails("range from a Vec2", function() return TimeRange.create(V2(), TimeUnit.create()) end, "bad argument #1 to 'create' (param is invalid)")
check("range default", function() return TimeRange.create(1, 2):start():fps() end, 6000)
check("range outPoint at rate 0", function()
  return TimeRange.create(TimeUnit.create(10, 0), TimeUnit.create(5, 25)):outPoint():frameCount() end, 10)
)lua"),
              "");
}

// Every function of the classes with unsuitable arguments, and boxes
// emptied by calling __gc, must give a value or a Lua error.
TEST(ScriptValueAbuse, EveryFunctionWithBadArguments) {
    // The loops over metatables skip __gc, since calling it would empty the box and the functions
    // after it would meet nothing else. Emptied boxes get their own loop: __gc runs twice on one
    // box, which is then passed both as the object and as the second argument of a live one. The
    // calls after the loops try single extreme values, such as math.maxinteger as a rotation order
    // or a frame rate. The closing collectgarbage() finalises boxes no longer in use, including
    // those already emptied by hand, while the spec is still running.
    EXPECT_EQ(spec(R"lua(
local makers = {
  Affine = function() return Affine.create() end, Mat4 = function() return Mat4.create() end,
  Euler = function() return Euler.create() end, Quaternion = function() return Quaternion.create() end,
  Color = function() return Color.create() end, Box3 = function() return Box3.create(V3(0), V3(1)) end,
  Range = function() return Range.create(1, 2) end, TimeUnit = function() return TimeUnit.create(1, 25) end,
  TimeRange = function() return TimeRange.create() end,
}
local boxes = {V2(1, 2), V3(1, 2, 3), V4(1, 2, 3, 4)}
for _, make in pairs(makers) do boxes[#boxes + 1] = make() end
for name, make in pairs(makers) do
  for fname, fn in pairs(_G[name]) do abuse(name .. "." .. fname, fn, boxes) end
  local box = make()
  for fname, fn in pairs(getmetatable(box)) do
    if type(fn) == "function" and fname ~= "__gc" then
      abuse(name .. ":" .. fname, function(...) return fn(box, ...) end, boxes)
      abuse(name .. ":" .. fname, function(...) return fn(...) end, boxes)
    end
  end
  local emptied = make()
  emptied:__gc()
  emptied:__gc()
  for fname, fn in pairs(getmetatable(emptied)) do
    if type(fn) == "function" and fname ~= "__gc" then
      noCrash(fname, function() return fn(emptied) end)
      noCrash(fname, function() return fn(make(), emptied) end)
    end
  end
end
for fname, fn in pairs(Float) do abuse("Float." .. fname, fn, boxes) end
noCrash("getRow 7", function() return Mat4.create():getRow(7) end)
noCrash("setColumn -1", function() Mat4.create():setColumn(-1, V4()) end)
noCrash("setFromPoints count 5", function() Box3.create():setFromPoints({V3()}, 5) end)
noCrash("huge range", function() return Range.create(1e300):getEnd() end)
noCrash("zero rate", function() TimeUnit.create(1, 25):add(TimeUnit.create(1, 0)) end)
noCrash("huge order", function() Euler.create():set(1, 2, 3, math.maxinteger) end)
noCrash("huge rate", function() return TimeUnit.create(1, math.maxinteger):fps() end)
collectgarbage()
)lua"),
              "");
}
