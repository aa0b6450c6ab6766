/*
 * Checks the rectangle and colour value types by building small values, applying a setter or
 * operator, and comparing the result with figures worked out by hand. Rectangles are given as
 * left, top, width and height and compared with their own tolerant equality, so a test can state a
 * whole result in one line. Colours go through a shared helper that compares the four channels as
 * floats. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/Color.h"
#include "foundation/Rect.h"

using namespace Quorvane::Core;

namespace {

// Uses EXPECT rather than ASSERT, so one wrong channel does not hide the others.
void expectColor(const Color& c, float r, float g, float b, float a) {
    EXPECT_FLOAT_EQ(c.r(), r);
    EXPECT_FLOAT_EQ(c.g(), g);
    EXPECT_FLOAT_EQ(c.b(), b);
    EXPECT_FLOAT_EQ(c.a(), a);
}

TEST(Rect, EdgesAndCentre) {
    Rect r(1, 0, 10, 10);
    // Moving the right edge from 11 to 4 resizes: the left edge stays at 1 and the width becomes
    // 3.
    r.setRight(4);
    EXPECT_FLOAT_EQ(r.getSize().x, 3.0f);
    EXPECT_FLOAT_EQ(r.getLeft(), 1.0f);

    Rect l(1, 0, 10, 10);
    // Unlike setRight, setLeft moves the whole rectangle and keeps the width of 10. setTop and
    // setBottom differ in the same way: the top moves to -2 with the height kept, then a bottom of
    // 3 makes the height 5.
    l.setLeft(4);
    EXPECT_TRUE(l == Rect(4, 0, 10, 10));
    l.setTop(-2);
    EXPECT_TRUE(l == Rect(4, -2, 10, 10));
    l.setBottom(3);
    EXPECT_TRUE(l == Rect(4, -2, 10, 5));

    Rect c(0, 0, 10, 20);
    EXPECT_TRUE(c.getCenter() == Vec2(5, 10));
    // The size is kept, so the corner lands half a size before the centre: 0 - 10/2 = -5 and 0 -
    // 20/2 = -10.
    c.setCenter(Vec2(0, 0));
    EXPECT_TRUE(c == Rect(-5, -10, 10, 20));
    // Changes the horizontal position alone. The top stays at -10, which the corner checks below
    // depend on.
    c.setCenterX(5);
    EXPECT_FLOAT_EQ(c.getLeft(), 0.0f);
    EXPECT_TRUE(c.getTopRight() == Vec2(10, -10));
    EXPECT_TRUE(c.getBottomLeft() == Vec2(0, 10));
    EXPECT_TRUE(c.getBottomRight() == Vec2(10, 10));
    EXPECT_TRUE(c.getTopLeft() == c.getPoint());
    EXPECT_FLOAT_EQ(c.getArea(), 200.0f);

    Rect p(Vec2(1, 2), Vec2(3, 4));
    p.setPoint(Vec2(5, 6));
    p.setSize(Vec2(7, 8));
    EXPECT_TRUE(p == Rect(5, 6, 7, 8));
    EXPECT_TRUE(Rect() == Rect(0, 0, 0, 0));
    // Pins the tolerance of the comparison: a difference of 1e-6 still counts as equal, 2e-6 does
    // not.
    EXPECT_TRUE(Rect(0, 0, 1, 1) == Rect(1e-6f, 0, 1, 1));
    EXPECT_TRUE(Rect(0, 0, 1, 1) != Rect(2e-6f, 0, 1, 1));
}

// A shared edge or corner counts for touches but not for intersects, which needs a common area.
TEST(Rect, OverlapTests) {
    Rect a(0, 0, 10, 10), side(10, 0, 5, 5), corner(10, 10, 5, 5), inner(2, 2, 3, 3);
    EXPECT_FALSE(a.intersects(side));
    EXPECT_TRUE(a.touches(side));
    EXPECT_FALSE(a.intersects(corner));
    EXPECT_TRUE(a.touches(corner));
    EXPECT_TRUE(a.intersects(inner));
    EXPECT_FALSE(a.touches(Rect(10.5f, 0, 1, 1)));

    Rect edge = a.intersect(side);
    // The overlap runs from x = 10 to x = 10, and one zero dimension is enough to make it empty
    // although its height is 5.
    EXPECT_FLOAT_EQ(edge.getSize().x, 0.0f);
    EXPECT_TRUE(edge.isEmpty());

    Rect apart = Rect(0, 0, 1, 1).intersect(Rect(5, 5, 1, 1));
    // The result is not normalised: left is max(0, 5) = 5 and right is min(1, 6) = 1, so the width
    // is -4. Test isEmpty before using such a size.
    EXPECT_TRUE(apart == Rect(5, 5, -4, -4));
    EXPECT_TRUE(apart.isEmpty());

    // Points on the far edges are inside too, so two adjacent rectangles both contain a point on
    // their common edge.
    EXPECT_TRUE(a.containsPoint(Vec2(10, 10)));
    EXPECT_TRUE(a.containsPoint(Vec2(0, 0)));
    EXPECT_FALSE(a.containsPoint(Vec2(10.001f, 5)));
    EXPECT_TRUE(a.containsRect(inner));
    EXPECT_TRUE(a.containsRect(a));
    EXPECT_FALSE(a.containsRect(side));
}

TEST(Rect, UniteIncludeExpandScale) {
    // Takes the smaller left and top and the larger right and bottom: y runs from -5 to 1, a
    // height of 6.
    EXPECT_TRUE(Rect(0, 0, 1, 1).unite(Rect(5, -5, 1, 1)) == Rect(0, -5, 6, 6));
    // No special case for empty rectangles.
    EXPECT_TRUE(Rect(0, 0, 0, 0).unite(Rect(5, 5, 1, 1)) == Rect(0, 0, 6, 6));

    Rect r(0, 0, 2, 2);
    // getInclude returns a grown copy and leaves r as it was, while include changes r itself.
    EXPECT_TRUE(r.getInclude(Vec2(-1, 5)) == Rect(-1, 0, 3, 5));
    EXPECT_TRUE(r == Rect(0, 0, 2, 2));
    r.include(Vec2(1, 1));
    EXPECT_TRUE(r == Rect(0, 0, 2, 2));
    r.include(Vec2(3, -1));
    EXPECT_TRUE(r == Rect(0, -1, 3, 3));

    EXPECT_TRUE(Rect(0, 0, 2, 2).expand(1.0f) == Rect(-1, -1, 4, 4));
    // The amount is added on both sides, so the size grows by twice as much: 2 + 2 * 2 = 6 in
    // height.
    EXPECT_TRUE(Rect(0, 0, 2, 2).expand(Vec2(1, 2)) == Rect(-1, -2, 4, 6));

    // Scaling keeps the centre and multiplies the size.
    Rect s = Rect(0, 0, 10, 20).scale(2, 0.5f);
    EXPECT_TRUE(s == Rect(-5, 5, 20, 10));
    EXPECT_TRUE(s.getCenter() == Vec2(5, 10));
}

TEST(Color, Defaults) {
    expectColor(Color(), 1, 1, 1, 1);
    EXPECT_FALSE(Color().isNil());
}

// Three and six digits are RGB, four and eight put alpha first. A digit of the short forms is
// divided by 15, a pair by 255.
TEST(Color, ParseTable) {
    struct Case {
        std::string text;
        float r, g, b, a;
    };
    const std::string twenty(20, 'A');
    // In "#1zz" three characters choose RGB and the number read is 1, so only blue is set. "#0x12"
    // has four characters and reads as 0x12, giving alpha 0, red 0, green 1 and blue 2.
    const Case cases[] = {
        {"#ABC", 10 / 15.f, 11 / 15.f, 12 / 15.f, 1},
        {"#80FF0000", 1, 0, 0, 128 / 255.f},
        {"#F00", 1, 0, 0, 1},
        {"#FF0000", 1, 0, 0, 1},
        {"#8000FF00", 0, 1, 0, 128 / 255.f},
        {"#0F00", 1, 0, 0, 0},
        {"#abcdef", 0xab / 255.f, 0xcd / 255.f, 0xef / 255.f, 1},
        // Digits stop at the first non-hex character; the length picks the layout.
        {"#1zz", 0, 0, 1 / 15.f, 1},
        {"# FFF", 1, 1, 1, 0},
        {"#0x12", 0, 1 / 15.f, 2 / 15.f, 0},
        // Not recognised, or no number: opaque white.
        {"#12345", 1, 1, 1, 1},
        {"red", 1, 1, 1, 1},
        {"", 1, 1, 1, 1},
        {" #FFF", 1, 1, 1, 1},
        {"#", 1, 1, 1, 1},
        {"#zz", 1, 1, 1, 1},
        {"#zzz", 1, 1, 1, 1},
        {"#-zz", 1, 1, 1, 1},
        {"# zz", 1, 1, 1, 1},
        {"#" + twenty, 1, 1, 1, 1},
        {std::string("#\0FFF", 5), 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        // The helper reports its own lines, so the trace is what names the failing row.
        SCOPED_TRACE("text '" + c.text + "'");
        Color parsed(c.text);
        expectColor(parsed, c.r, c.g, c.b, c.a);
    }
}

TEST(Color, PackedValueMatchesText) {
    EXPECT_TRUE(Color(0x80FF0000u) == Color(std::string("#80FF0000")));
    expectColor(Color(0x80FF0000u), 1, 0, 0, 128 / 255.f);
    expectColor(Color(0x00010203u), 1 / 255.f, 2 / 255.f, 3 / 255.f, 0);
}

TEST(Color, HexText) {
    // Alpha leads when asked for. A channel of 0.5 gives 127.5 and is written as 7F, not 80.
    EXPECT_EQ(Color(0, 0, 1, 1).toHexString(false), "#0000FF");
    EXPECT_EQ(Color(1, 0, 0.5f, 1).toHexString(true), "#FFFF007F");
    EXPECT_EQ(Color(0.2f, 0.4f, 0.6f, 0.8f).toHexString(true), "#CC336699");
    const char* texts[] = {"#80FF0000", "#0A0B0C0D", "#FFFFFFFF", "#00000000"};
    for (const char* t : texts) EXPECT_EQ(Color(std::string(t)).toHexString(true), t);
    EXPECT_EQ(Color(std::string("#123456")).toHexString(false), "#123456");
    // Every channel byte reads back to itself.
    for (unsigned int v = 0; v < 256; ++v) {
        // The value is unsigned, so shifting it into the top byte is well defined. A byte that
        // came back just under its value after division by 255 would show up here as one less.
        Color c((v << 24) | (v << 16) | (v << 8) | v);
        char expected[16];
        snprintf(expected, sizeof(expected), "#%02X%02X%02X%02X", v, v, v, v);
        EXPECT_EQ(c.toHexString(true), expected);
    }
}

TEST(Color, NilAndEquality) {
    Color nil;
    nil.setNil();
    EXPECT_TRUE(nil.isNil());
    // One negative channel is enough to make a colour nil, and two nil colours are equal whatever
    // their other channels hold.
    Color partial(0.5f, -0.1f, 0.3f, 1);
    EXPECT_TRUE(partial.isNil());
    EXPECT_TRUE(nil == partial);
    EXPECT_TRUE(nil.equal(partial));
    EXPECT_TRUE(nil != Color());
    EXPECT_TRUE(Color(0.5f, 0.5f, 0.5f, 1) == Color(0.5f + 5e-7f, 0.5f, 0.5f, 1));
    EXPECT_FALSE(Color(0.5f, 0.5f, 0.5f, 1) == Color(0.5f, 0.5f, 0.5f, 0.999f));
}

TEST(Color, ArithmeticAndLerp) {
    Color a(0.2f, 0.4f, 0.6f, 0.8f), b(0.1f, 0.1f, 0.1f, 0.1f);
    expectColor(a + b, 0.3f, 0.5f, 0.7f, 0.9f);
    expectColor(a - b, 0.1f, 0.3f, 0.5f, 0.7f);
    expectColor(a * b, 0.02f, 0.04f, 0.06f, 0.08f);
    expectColor(a * 0.5f, 0.1f, 0.2f, 0.3f, 0.4f);

    // The factor is clamped to 0..1, and the ends are compared exactly: they must return the
    // inputs without rounding.
    Color low = Color::lerp(a, b, -1.0f);
    EXPECT_EQ(low.r(), a.r());
    EXPECT_EQ(low.a(), a.a());
    Color high = Color::lerp(a, b, 2.0f);
    EXPECT_EQ(high.g(), b.g());
    EXPECT_EQ(high.a(), b.a());
    expectColor(Color::lerp(Color(0, 0, 0, 0), Color(1, 1, 1, 1), 0.25f), 0.25f, 0.25f, 0.25f,
                0.25f);
}

}  // namespace
