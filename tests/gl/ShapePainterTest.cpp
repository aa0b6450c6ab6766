// Shapes painted through DrawableShape and its painters into a 64x64 target
// with a stencil attachment. The brushes keep y (their default), so shape
// coordinate y is read-back row y.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "GLTestFixture.h"
#include "foundation/Mat4.h"
#include "gl/GLRenderDestination.h"
#include "gl/StencilBuffer.h"
#include "shapes/Brush.h"
#include "shapes/DrawableShape.h"
#include "shapes/Shape.h"
#include "shapes/ShapePainter.h"

using namespace Quorvane::Core;
using qvtest::GLTestFixture;
using qvtest::Rgba;

namespace {

// Target and drawable share this size, so one shape unit covers one pixel.
constexpr int kSize = 64;
using Points = std::vector<std::pair<int, int>>;
const Rgba kClear = {0, 0, 0, 0};
const Rgba kOpaqueRed = {255, 0, 0, 255};
// What a pixel holds when the cover quad wrote its colour channels but its alpha stayed at the
// cleared 0.
const Rgba kRedNoAlpha = {255, 0, 0, 0};

class ShapePainterTest : public GLTestFixture {
protected:
    void SetUp() override {
        GLTestFixture::SetUp();
        mTarget.reset(new GLRenderDestination(kSize, kSize));
        mStencil.reset(new StencilBuffer(kSize, kSize));
        mTarget->bindDestination();
        // The attachment goes to the framebuffer bound just before, and the status check below
        // reads that same binding.
        mTarget->setAttachment(GL_STENCIL_ATTACHMENT, mStencil->id(), false);
        ASSERT_EQ(gl()->glCheckFramebufferStatus(GL_FRAMEBUFFER),
                  static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        clear();
        mDrawable.reset(DrawableShape::create(nullptr, false));
        mDrawable->setWidth(kSize);
        mDrawable->setHeight(kSize);
    }
    // The drawable was handed raw pointers to the brushes and shapes, so it is released before
    // them. The GL objects go before the base fixture is torn down.
    void TearDown() override {
        mDrawable.reset();
        mBrushes.clear();
        mShapes.clear();
        mTarget.reset();
        mStencil.reset();
        GLTestFixture::TearDown();
    }

    // Clears colour only. The stencil contents stay as the previous draw left them, so a second
    // draw in one test also runs on what the first left there.
    static void clear() {
        gl()->glClearColor(0, 0, 0, 0);
        gl()->glClear(GL_COLOR_BUFFER_BIT);
    }
    // Takes ownership and returns the raw pointer, so a brush can be created inside a setter call
    // and still live until TearDown.
    Brush* keep(Brush* brush) {
        mBrushes.emplace_back(brush);
        return brush;
    }
    Shape* keep(Shape* shape) {
        mShapes.emplace_back(shape);
        return shape;
    }
    void draw() { mDrawable->draw(GLTexture(), 0); }
    ::testing::AssertionResult at(int x, int y, Rgba want, int tolerance = 1) {
        return pixelNear(x, y, want, tolerance, kSize, kSize);
    }
    static GLint integer(GLenum what) {
        GLint v = 0;
        gl()->glGetIntegerv(what, &v);
        return v;
    }

    std::unique_ptr<GLRenderDestination> mTarget;
    std::unique_ptr<StencilBuffer> mStencil;
    std::unique_ptr<DrawableShape> mDrawable;
    std::vector<std::unique_ptr<Brush>> mBrushes;
    std::vector<std::unique_ptr<Shape>> mShapes;
};

TEST_F(ShapePainterTest, SolidSquareWithoutAntiAlias) {
    mDrawable->setContentShape(keep(Shape::createRect(16, 16, 32, 32)));
    mDrawable->setFillBrush(keep(Brush::solidColor(Color(1, 0, 0, 1))));
    draw();
    // The square spans 16 to 48, so pixels 16 and 47 are the first and last ones covered. The four
    // corners catch an offset of a single pixel.
    for (auto p : Points{{32, 32}, {16, 16}, {47, 47}, {16, 47}, {47, 16}})
        EXPECT_TRUE(at(p.first, p.second, kOpaqueRed));
    for (auto p : Points{{4, 4}, {60, 60}, {32, 56}, {56, 32}, {32, 8}})
        EXPECT_TRUE(at(p.first, p.second, kClear));
    // The cover quad reaches one unit beyond the bounds: there the colour
    // channels take the brush and alpha stays 0.
    EXPECT_TRUE(at(15, 32, kRedNoAlpha));
    EXPECT_TRUE(at(48, 32, kRedNoAlpha));
    EXPECT_FALSE(gl()->glIsEnabled(GL_STENCIL_TEST));
    EXPECT_FALSE(gl()->glIsEnabled(GL_BLEND));
}

TEST_F(ShapePainterTest, OverlapOfTwoSquaresStaysUnfilled) {
    // Both squares are subpaths of one shape. They span 8 to 40 and 24 to 56 and overlap from 24
    // to 40.
    Shape* shape = keep(Shape::createRect(8, 8, 32, 32));
    shape->rect(24, 24, 32, 32);
    mDrawable->setContentShape(shape);
    mDrawable->setFillBrush(keep(Brush::solidColor(Color(1, 0, 0, 1))));
    draw();
    EXPECT_TRUE(at(12, 12, kOpaqueRed));
    EXPECT_TRUE(at(50, 50, kOpaqueRed));
    // Covered twice, so the point counts as outside, as in an even-odd fill. Red without alpha
    // shows that the cover quad passed here but the fill did not.
    EXPECT_TRUE(at(32, 32, kRedNoAlpha));
    EXPECT_TRUE(at(12, 50, kRedNoAlpha));  // inside the cover quad, outside both squares
    EXPECT_TRUE(at(4, 60, kClear));
}

TEST_F(ShapePainterTest, AntiAliasedEdgeIsMonotone) {
    mDrawable->setAntiAlias(true);
    mDrawable->setContentShape(keep(Shape::createRect(16.3f, 16.3f, 31.4f, 31.4f)));
    mDrawable->setFillBrush(keep(Brush::solidColor(Color(1, 0, 0, 1))));
    draw();
    // One row of 24 pixels that crosses the left edge at 16.3; alpha is byte 4 * x + 3. Pixel 16
    // is partly covered, pixel 4 is well outside and pixel 20 well inside.
    std::vector<uint8_t> row = readPixels(0, 32, 24, 1);
    int previous = 0;
    for (int x = 0; x < 24; ++x) {
        int alpha = row[4 * x + 3];
        EXPECT_GE(alpha, previous) << "x " << x;
        previous = alpha;
    }
    EXPECT_EQ(row[4 * 4 + 3], 0);
    EXPECT_EQ(row[4 * 20 + 3], 255);
    EXPECT_TRUE(at(32, 32, kOpaqueRed));
    // The partly covered edge pixel has a fractional alpha.
    int edge = row[4 * 16 + 3];
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);
}

TEST_F(ShapePainterTest, InvertedFillPaintsOutside) {
    // A square (convex fill) and an L of the same bounds with its top-right
    // quarter cut away (general fill).
    Shape* square = keep(Shape::createRect(16, 16, 32, 32));
    // Built by hand because the concave corner at (32, 32) is what keeps this shape off the convex
    // path, although its bounds equal the square's.
    Shape* ell = keep(Shape::create());
    ell->moveTo(16, 16);
    ell->lineTo(16, 48);
    ell->lineTo(48, 48);
    ell->lineTo(48, 32);
    ell->lineTo(32, 32);
    ell->lineTo(32, 16);
    ell->closePath();
    for (Shape* shape : {square, ell}) {
        SCOPED_TRACE(shape == square ? "square" : "L");
        clear();
        // Each shape gets a new drawable, so the painter type checked below cannot come from the
        // previous round.
        mDrawable.reset(DrawableShape::create(nullptr, false));
        mDrawable->setWidth(kSize);
        mDrawable->setHeight(kSize);
        mDrawable->setShapeInverse(true);
        mDrawable->setContentShape(shape);
        mDrawable->setFillBrush(keep(Brush::solidColor(Color(1, 0, 0, 1))));
        draw();
        ASSERT_NE(mDrawable->getFillPainter(), nullptr);
        EXPECT_EQ(mDrawable->getFillPainter()->drawType(),
                  shape == square ? ShapePainter::kConvexFill : ShapePainter::kFill);
        EXPECT_TRUE(at(4, 4, kOpaqueRed));
        EXPECT_TRUE(at(60, 60, kOpaqueRed));
        EXPECT_TRUE(at(32, 60, kOpaqueRed));
        // Inside only the colour channels are written.
        EXPECT_TRUE(at(20, 20, kRedNoAlpha));
        EXPECT_TRUE(at(20, 44, kRedNoAlpha));
        // This point lies in the quarter cut from the L (x 32 to 48, y 16 to 32). It is inside the
        // square but outside the L, so the inverted fill gives it alpha only for the L.
        EXPECT_TRUE(at(44, 20, shape == square ? kRedNoAlpha : kOpaqueRed));
    }
}

TEST_F(ShapePainterTest, OpenStrokeWithButtCapsTouchesNoStencilState) {
    // These values all differ from GL's defaults, so a painter that changed the state, or reset it
    // to the defaults, would be caught below.
    gl()->glClearStencil(0x5A);
    gl()->glStencilFunc(GL_LESS, 3, 0x0F);
    gl()->glStencilOp(GL_INCR, GL_DECR, GL_REPLACE);
    gl()->glStencilMask(0x33);
    mDrawable->setAntiAlias(true);
    mDrawable->setStrokeWidth(4);
    mDrawable->setContentShape(keep(Shape::createLine(8, 32, 56, 32)));
    mDrawable->setStrokeBrush(keep(Brush::solidColor(Color(1, 0, 0, 1))));
    draw();
    // The stroke is 4 wide around y 32 and so covers rows 30 to 33. Rows 27 and 36 lie clear of
    // its soft edge.
    EXPECT_TRUE(at(32, 32, kOpaqueRed));
    EXPECT_TRUE(at(12, 31, kOpaqueRed));
    EXPECT_TRUE(at(32, 36, kClear));
    EXPECT_TRUE(at(32, 27, kClear));
    // Butt caps end the stroke at x 8 and 56, so nothing may show beyond the ends.
    EXPECT_TRUE(at(2, 32, kClear));
    EXPECT_TRUE(at(61, 32, kClear));

    EXPECT_FALSE(gl()->glIsEnabled(GL_STENCIL_TEST));
    EXPECT_EQ(integer(GL_STENCIL_CLEAR_VALUE), 0x5A);
    EXPECT_EQ(integer(GL_STENCIL_FUNC), GL_LESS);
    EXPECT_EQ(integer(GL_STENCIL_REF), 3);
    EXPECT_EQ(integer(GL_STENCIL_VALUE_MASK), 0x0F);
    EXPECT_EQ(integer(GL_STENCIL_WRITEMASK), 0x33);
    EXPECT_EQ(integer(GL_STENCIL_FAIL), GL_INCR);
    EXPECT_EQ(integer(GL_STENCIL_PASS_DEPTH_FAIL), GL_DECR);
    EXPECT_EQ(integer(GL_STENCIL_PASS_DEPTH_PASS), GL_REPLACE);
}

TEST_F(ShapePainterTest, StrokeReplacesFillWhereTheyMeet) {
    mDrawable->setStrokeWidth(4);
    mDrawable->setContentShape(keep(Shape::createRect(16, 16, 32, 32)));
    mDrawable->setFillBrush(keep(Brush::solidColor(Color(1, 0, 0, 1))));
    mDrawable->setStrokeBrush(keep(Brush::solidColor(Color(0, 0, 1, 1))));
    draw();
    EXPECT_TRUE(at(32, 32, kOpaqueRed));
    // The stroke is centred on the outline and covers x 14 to 18, so the fill lies under this
    // pixel too. Pure blue shows that the stroke replaced the red instead of mixing with it.
    EXPECT_TRUE(at(16, 32, Rgba{0, 0, 255, 255}));
    EXPECT_TRUE(at(32, 47, Rgba{0, 0, 255, 255}));
    EXPECT_TRUE(at(32, 8, kClear));
}

TEST_F(ShapePainterTest, NewContentShapeIsPaintedOnTheNextFrame) {
    mDrawable->setContentShape(keep(Shape::createRect(4, 4, 16, 16)));
    mDrawable->setFillBrush(keep(Brush::solidColor(Color(0, 1, 0, 1))));
    draw();
    EXPECT_TRUE(at(12, 12, Rgba{0, 255, 0, 255}));
    // Wipes the first square, so green at the old place could only come from the second draw.
    clear();
    mDrawable->setContentShape(keep(Shape::createRect(40, 40, 16, 16)));
    draw();
    EXPECT_TRUE(at(12, 12, kClear));
    EXPECT_TRUE(at(48, 48, Rgba{0, 255, 0, 255}));
}

TEST_F(ShapePainterTest, LinearGradientFollowsItsAxis) {
    mDrawable->setContentShape(keep(Shape::createRect(16, 16, 32, 32)));
    // Both axis points have y 0, so the colour changes along x alone, from red at 16 to blue at
    // 48.
    mDrawable->setFillBrush(
        keep(Brush::linearGradient(16, 0, 48, 0, Color(1, 0, 0, 1), Color(0, 0, 1, 1))));
    draw();
    for (int x : {16, 24, 32, 40, 47}) {
        // t is the pixel centre's place on the axis, and s eases it with a smoothstep. At x 24, t
        // is 8.5 / 32 = 0.266 and s is 0.174, so red 211 and blue 44 are expected, where a linear
        // blend would give blue 68.
        float t = std::min(1.0f, std::max(0.0f, (x + 0.5f - 16.0f) / 32.0f));
        float s = t * t * (3 - 2 * t);
        Rgba want = {static_cast<uint8_t>(std::lround(255 * (1 - s))), 0,
                     static_cast<uint8_t>(std::lround(255 * s)), 255};
        EXPECT_TRUE(at(x, 30, want, 2)) << "x " << x;
    }
}

TEST_F(ShapePainterTest, ShapeWithoutPathsDrawsNothingAndLeavesStateAlone) {
    // An uneven mask, so that a painter resetting it to all on or all off would show.
    gl()->glColorMask(1, 0, 1, 0);
    mDrawable->setContentShape(keep(Shape::create()));
    mDrawable->setFillBrush(keep(Brush::solidColor(Color(1, 0, 0, 1))));
    gl()->glEnable(GL_BLEND);
    draw();
    GLboolean mask[4] = {};
    gl()->glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
    EXPECT_FALSE(gl()->glIsEnabled(GL_STENCIL_TEST));
    EXPECT_FALSE(gl()->glIsEnabled(GL_BLEND));  // the drawable turns blending off
    // The mask also limits glClear, so full writes are restored before the test ends.
    gl()->glColorMask(1, 1, 1, 1);
    std::vector<uint8_t> all = readPixels(0, 0, kSize, kSize);
    // With red and blue writable during the draw, a stray cover quad would leave red behind.
    for (uint8_t v : all) ASSERT_EQ(v, 0);
}

TEST_F(ShapePainterTest, DrawableWithoutBrushesDisablesBlendAndDepth) {
    mDrawable->setContentShape(keep(Shape::createRect(16, 16, 32, 32)));
    // Both are switched on first, so the checks show that draw() itself turns them off even with
    // nothing to paint.
    gl()->glEnable(GL_BLEND);
    gl()->glEnable(GL_DEPTH_TEST);
    draw();
    EXPECT_FALSE(gl()->glIsEnabled(GL_BLEND));
    EXPECT_FALSE(gl()->glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(at(32, 32, kClear));
}

TEST_F(ShapePainterTest, ProjectionOfTheFirstFrameIsKept) {
    mDrawable->setContentShape(keep(Shape::createRect(0, 0, 32, 32)));
    mDrawable->setFillBrush(keep(Brush::solidColor(Color(1, 0, 0, 1))));
    draw();
    // A copy, so the second draw cannot change the value it is compared with.
    Mat4 first = mDrawable->getMVPTransform();
    // Halving the size would give another projection if it were computed again. The equality below
    // shows that the second frame still uses the one from the 64 x 64 draw.
    mDrawable->setWidth(32);
    mDrawable->setHeight(32);
    clear();
    draw();
    EXPECT_TRUE(mDrawable->getMVPTransform() == first);
}

}  // namespace
