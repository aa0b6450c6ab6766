// What a painter reads from its drawable's caches (no GL needed: nothing is drawn).
#include <gtest/gtest.h>

#include <memory>

#include "shapes/Brush.h"
#include "shapes/DrawableShape.h"
#include "shapes/Shape.h"
#include "shapes/ShapePainter.h"

using namespace Quorvane::Core;

namespace {

// Owns everything a test hands to the drawable. The drawable gets raw pointers from get(), so the
// shape and the brushes must live as long as frames are prepared with them. A brush is created
// here but not attached; each test attaches the ones it needs.
struct Scene {
    std::unique_ptr<DrawableShape> drawable{DrawableShape::create(nullptr, false)};
    std::unique_ptr<Brush> fill{Brush::solidColor(Color(1, 0, 0, 1))};
    std::unique_ptr<Brush> stroke{Brush::solidColor(Color(0, 0, 1, 1))};
    std::unique_ptr<Shape> shape;

    // Takes ownership of s, so a test must not delete the shape it passes in.
    explicit Scene(Shape* s) : shape(s) {
        drawable->setWidth(64);
        drawable->setHeight(64);
        drawable->setContentShape(shape.get());
    }
};

// Painters are created by prepareForFrame and only for a brush that is set, so both getters return
// null until then.
TEST(ShapePainterData, PaintersAreMadeOnlyForTheBrushesGiven) {
    Scene scene(Shape::createRect(16, 16, 32, 32));
    scene.drawable->prepareForFrame(0);
    EXPECT_EQ(scene.drawable->getFillPainter(), nullptr);
    EXPECT_EQ(scene.drawable->getStrokePainter(), nullptr);
    scene.drawable->setFillBrush(scene.fill.get());
    scene.drawable->prepareForFrame(0);
    ShapePainter* fill = scene.drawable->getFillPainter();
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(scene.drawable->getStrokePainter(), nullptr);
    // A later rebuild refreshes the same painter.
    scene.drawable->markShapeDirty();
    // The pointer must stay the same after the rebuild, because callers may hold it across frames.
    scene.drawable->prepareForFrame(1);
    EXPECT_EQ(scene.drawable->getFillPainter(), fill);
}

TEST(ShapePainterData, FillOfOneConvexPathAndItsCoverQuad) {
    Scene scene(Shape::createRect(16, 16, 32, 32));
    scene.drawable->setFillBrush(scene.fill.get());
    scene.drawable->prepareForFrame(0);
    ShapePainter* painter = scene.drawable->getFillPainter();
    ASSERT_NE(painter, nullptr);
    EXPECT_FALSE(painter->isEmpty());
    // A single convex outline gets its own draw type; a second path switches to kFill, as the next
    // test shows.
    EXPECT_EQ(painter->drawType(), ShapePainter::kConvexFill);
    EXPECT_FLOAT_EQ(painter->strokeMult(), 1.0f);
    // Without anti-aliasing the quad follows the four fill vertices.
    EXPECT_EQ(painter->triangleOffset(), 4);
    // Counts vertices, not triangles: the cover quad is two triangles of three.
    EXPECT_EQ(painter->triangleCount(), 6);

    // With anti-aliasing it follows the fringe: 4 + 2 x (4 + 1) vertices.
    scene.drawable->setAntiAlias(true);
    scene.drawable->prepareForFrame(1);
    EXPECT_EQ(painter->triangleOffset(), 4 + 10);
}

TEST(ShapePainterData, TwoPathsUseTheGeneralFill) {
    // Apart: outlines that cross would be redrawn as others first.
    Shape* shape = Shape::createRect(8, 8, 32, 32);
    // Starts at x = 48 while the first rectangle ends at 40, which leaves a gap of 8.
    shape->rect(48, 8, 32, 32);
    Scene scene(shape);
    scene.drawable->setFillBrush(scene.fill.get());
    scene.drawable->prepareForFrame(0);
    ASSERT_NE(scene.drawable->getFillPainter(), nullptr);
    EXPECT_EQ(scene.drawable->getFillPainter()->drawType(), ShapePainter::kFill);
    // Two paths of four fill vertices each come before the quad.
    EXPECT_EQ(scene.drawable->getFillPainter()->triangleOffset(), 8);
}

// A set brush is enough to get a painter; without geometry the painter exists and reports itself
// empty, so callers need both checks.
TEST(ShapePainterData, ShapeWithoutPathsIsEmpty) {
    Scene scene(Shape::create());
    scene.drawable->setFillBrush(scene.fill.get());
    scene.drawable->setStrokeBrush(scene.stroke.get());
    scene.drawable->prepareForFrame(0);
    ASSERT_NE(scene.drawable->getFillPainter(), nullptr);
    ASSERT_NE(scene.drawable->getStrokePainter(), nullptr);
    EXPECT_TRUE(scene.drawable->getFillPainter()->isEmpty());
    EXPECT_TRUE(scene.drawable->getStrokePainter()->isEmpty());
}

// The fringe equals the inverse scale and counts even without anti-aliasing: width 10 gives 5 + 1
// = 6. At inverse scale 2 a width of 4 gives (2 + 2) / 2 = 2.
TEST(ShapePainterData, StrokeMultiplierFromWidthFringeAndScale) {
    struct Case {
        bool antiAlias;
        float width;
        float inverseScale;
        float mult;  // (stroke width / 2 + fringe) / inverse scale
    } cases[] = {
        {true, 4.0f, 1.0f, (2.0f + 1.0f) / 1.0f},
        {true, 4.0f, 2.0f, (2.0f + 2.0f) / 2.0f},
        {false, 10.0f, 1.0f, (5.0f + 1.0f) / 1.0f},
        {true, 0.5f, 1.0f, (0.5f + 1.0f) / 1.0f},  // raised to the fringe width
        {true, 250.0f, 1.0f, (100.0f + 1.0f) / 1.0f},  // capped at 200
    };
    for (const Case& c : cases) {
        // Names the width in a failure message, since all cases share the same expectations.
        SCOPED_TRACE(c.width);
        Scene scene(Shape::createLine(8, 32, 56, 32));
        scene.drawable->setAntiAlias(c.antiAlias);
        scene.drawable->setStrokeWidth(c.width);
        scene.drawable->setInverseScale(c.inverseScale);
        scene.drawable->setStrokeBrush(scene.stroke.get());
        scene.drawable->prepareForFrame(0);
        // Fetched after prepareForFrame, which creates it; each case has its own scene.
        ShapePainter* painter = scene.drawable->getStrokePainter();
        ASSERT_NE(painter, nullptr);
        EXPECT_EQ(painter->drawType(), ShapePainter::kStroke);
        EXPECT_FALSE(painter->isEmpty());
        EXPECT_FLOAT_EQ(painter->strokeMult(), c.mult);
    }
}

}  // namespace
