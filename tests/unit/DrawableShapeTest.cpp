/*
 * Checks the state a drawable shape keeps between frames: its defaults, which setter calls mark it
 * dirty, when its projection is fixed and where its bounding box comes from. A setter that changes
 * the geometry raises the dirty flag, and prepareForFrame lowers it again. Shapes and brushes go
 * in as raw pointers that the tests own, so they have to stay alive for as long as the drawable
 * uses them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "shapes/Brush.h"
#include "shapes/DrawableShape.h"
#include "shapes/Shape.h"
#include "shapes/ShapeFillCache.h"
#include "shapes/ShapeStrokeCache.h"

using namespace Quorvane::Core;

namespace {

// A real brush: the shape may read it (its style decides the fringe).
std::unique_ptr<Brush> solidBrush() {
    return std::unique_ptr<Brush>(Brush::solidColor(Color(1, 0, 0, 1)));
}

TEST(DrawableShape, Defaults) {
    DrawableShape d(nullptr, false);
    EXPECT_TRUE(d.isShapeDirty());
    EXPECT_EQ(d.getContentShape(), nullptr);
    EXPECT_EQ(d.getFillBrush(), nullptr);
    EXPECT_EQ(d.getStrokeBrush(), nullptr);
    EXPECT_FALSE(d.isAntiAlias());
    EXPECT_FALSE(d.isShapeInverse());
    EXPECT_FLOAT_EQ(d.getInverseScale(), 1.0f);
    EXPECT_FLOAT_EQ(d.getStrokeWidth(), 3.0f);
    EXPECT_FLOAT_EQ(d.getMiterLimit(), 10.0f);
    EXPECT_EQ(d.getLineJoin(), kMiterJoin);
    EXPECT_EQ(d.getLineCap(), kButtCap);
    EXPECT_EQ(d.getOffset(), Vec2(0, 0));
    EXPECT_NE(d.getFillCache(), nullptr);
    EXPECT_NE(d.getStrokeCache(), nullptr);
    // The factory returns a raw pointer that the caller deletes. Its second argument is the flag
    // read back by useNewDestination.
    DrawableShape* made = DrawableShape::create(nullptr, true);
    EXPECT_TRUE(made->useNewDestination());
    delete made;
}

TEST(DrawableShape, OnlyEffectiveChangesMarkDirty) {
    DrawableShape d(nullptr, false);
    Shape a, b;
    std::unique_ptr<Brush> b1 = solidBrush(), b2 = solidBrush();
    d.setContentShape(&a);
    d.setFillBrush(b1.get());
    d.setStrokeBrush(b2.get());
    // The first prepare clears the flag that a new drawable starts with, so the steps below begin
    // from a clean state.
    d.prepareForFrame(0);
    EXPECT_FALSE(d.isShapeDirty());

    // The steps share one drawable and build on each other, so their order matters: "same stroke
    // brush" expects b2 from the setup, and "same width" expects the default 3. NaN never equals
    // itself, so setting it twice counts as a change both times. The inverse flag and the offset
    // are stored without marking the shape dirty.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool dirty;
    } steps[] = {
        {"same shape", [&] { d.setContentShape(&a); }, false},
        {"other shape", [&] { d.setContentShape(&b); }, true},
        {"same fill brush", [&] { d.setFillBrush(b1.get()); }, false},
        {"other fill brush", [&] { d.setFillBrush(b2.get()); }, true},
        {"same stroke brush", [&] { d.setStrokeBrush(b2.get()); }, false},
        {"no stroke brush", [&] { d.setStrokeBrush(nullptr); }, true},
        {"same anti-alias", [&] { d.setAntiAlias(false); }, false},
        {"anti-alias", [&] { d.setAntiAlias(true); }, true},
        {"same cap", [&] { d.setLineCap(kButtCap); }, false},
        {"cap", [&] { d.setLineCap(kRoundCap); }, true},
        {"same join", [&] { d.setLineJoin(kMiterJoin); }, false},
        {"join", [&] { d.setLineJoin(kBevelJoin); }, true},
        {"same width", [&] { d.setStrokeWidth(3.0f); }, false},
        {"width", [&] { d.setStrokeWidth(3.5f); }, true},
        {"NaN width", [&] { d.setStrokeWidth(NAN); }, true},
        {"NaN width again", [&] { d.setStrokeWidth(NAN); }, true},
        {"same miter", [&] { d.setMiterLimit(10.0f); }, false},
        {"miter", [&] { d.setMiterLimit(4.0f); }, true},
        {"inverse scale within 1e-6", [&] { d.setInverseScale(1.0000005f); }, false},
        {"inverse scale", [&] { d.setInverseScale(1.5f); }, true},
        {"shape inverse", [&] { d.setShapeInverse(true); }, false},
        {"offset", [&] { d.setOffset(Vec2(3, 4)); }, false},
        {"mark", [&] { d.markShapeDirty(); }, true},
    };
    for (Step& s : steps) {
        s.change();
        EXPECT_EQ(d.isShapeDirty(), s.dirty) << s.what;
        // Clearing the flag after each step keeps one change from hiding the result of the next.
        d.prepareForFrame(0);
        EXPECT_FALSE(d.isShapeDirty()) << s.what;
    }
    // These two setters left the flag alone, so their values are read back to show that they were
    // still stored.
    EXPECT_TRUE(d.isShapeInverse());
    EXPECT_EQ(d.getOffset(), Vec2(3, 4));
}

TEST(DrawableShape, PrepareRebuildsOnlyTheCachesWithABrush) {
    DrawableShape d(nullptr, false);
    Shape* s = Shape::createRect(0, 0, 10, 10);
    d.setContentShape(s);
    d.prepareForFrame(0);  // no brush: nothing tessellated
    // The shape is set and was dirty, yet the vertex buffer stays empty because neither a fill nor
    // a stroke brush asks for geometry.
    EXPECT_TRUE(d.getVertexBuffer()->getShaderVertices()->empty());
    delete s;
}

TEST(DrawableShape, ProjectionIsFixedAtFirstUse) {
    DrawableShape d(nullptr, false);
    d.setWidth(200);
    d.setHeight(100);
    // This first prepare fixes the projection from the 200 by 100 size, so both dimensions must be
    // set before it.
    d.prepareForFrame(0);
    // Pixels of the target (origin top-left, y down) after the shader's centring:
    // (x - w/2, h/2 - y); ortho(-w/2, w/2, h/2, -h/2) maps (100, 50) to (1, 1).
    Vec4 corner = d.getMVPTransform() * Vec4(100, 50, 0, 1);
    EXPECT_NEAR(corner.x, 1.0f, 1e-6f);
    EXPECT_NEAR(corner.y, 1.0f, 1e-6f);
    d.setWidth(400);
    // The later width has no effect on the projection. Rebuilt for 400, it would map x = 100 to
    // 0.5 instead of 1.
    d.prepareForFrame(1);
    corner = d.getMVPTransform() * Vec4(100, 50, 0, 1);
    EXPECT_NEAR(corner.x, 1.0f, 1e-6f);

    Mat4 world;
    world.setTranslate(10, 0, 0);
    d.setWorldTransform(world);
    // The world transform is still applied on top of the fixed projection: 90 + 10 = 100, which
    // again lands on 1.
    Vec4 moved = d.getMVPTransform() * Vec4(90, 50, 0, 1);
    EXPECT_NEAR(moved.x, 1.0f, 1e-6f);

    DrawableShape e(nullptr, false);
    Mat4 p;
    p.setScale(2, 3, 1);
    // A projection set by hand is used as given, with no size and no prepare: (1, 1) becomes (2,
    // 3).
    e.setProjection(p);
    Vec4 q = e.getMVPTransform() * Vec4(1, 1, 0, 1);
    EXPECT_FLOAT_EQ(q.x, 2.0f);
    EXPECT_FLOAT_EQ(q.y, 3.0f);
}

TEST(DrawableShape, BoundingBox) {
    DrawableShape d(nullptr, false);
    Shape* s = Shape::createRect(5, 5, 10, 20);
    d.setContentShape(s);
    EXPECT_EQ(d.getBoundingBox(), Rect());  // no brush
    std::unique_ptr<Brush> brush = solidBrush();
    d.setFillBrush(brush.get());
    // Before any rebuild: the shape's own bounds.
    EXPECT_EQ(d.getBoundingBox(), Rect(5, 5, 10, 20));
    d.setAntiAlias(true);
    // The fringe shows up in the box only once the fill cache is built. It adds 0.5 on each side,
    // so the origin 5 becomes 4.5 and the size 10 by 20 becomes 11 by 21.
    ASSERT_TRUE(d.getFillCache()->cacheShape(true));
    EXPECT_EQ(d.getBoundingBox(), Rect(4.5f, 4.5f, 11, 21));
    // The stroke wins when there is a stroke brush.
    d.setStrokeBrush(brush.get());
    d.setStrokeWidth(4);
    // The fill brush is still set here, so this box also shows which cache is asked first. Growing
    // by 2.5 on each side turns 10 by 20 into 15 by 25.
    ASSERT_TRUE(d.getStrokeCache()->cacheShape(true));
    // w = 2 + fringe / 2: mitred corners at 2.5 outside.
    EXPECT_EQ(d.getBoundingBox(), Rect(2.5f, 2.5f, 15, 25));
    delete s;
}

}  // namespace
