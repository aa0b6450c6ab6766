// The composite pass: track mattes, the anti-aliased edge band, the copy of
// the picture below, resample filters, program reuse, and the blend passes'
// special cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CompositeSceneFixture.h"
#include "renderer/AEBlendPass.h"
#include "renderer/AEBlendPass2.h"
#include "renderer/CompositeRenderPass.h"

using namespace Quorvane::Core;
using qvtest::Rgba;
using qvtest::kBlue;
using qvtest::kClear;
using qvtest::kGreen;
using qvtest::kRed;
using qvtest::kWhite;

namespace {

// Straight-alpha source-over of opaque red at layer alpha `a` over opaque blue.
Rgba redOverBlue(double a) {
    // Rounded rather than cut off: a = 128/255 gives red 128 and blue 127. The blue below is
    // opaque, so the alpha of the result is 255 whatever a is.
    return {static_cast<uint8_t>(std::lround(a * 255)), 0,
            static_cast<uint8_t>(std::lround((1 - a) * 255)), 255};
}

// Composition units are pixels with the origin in the middle and y up, so a negative y moves a
// quad down.
Mat4 translate(float x, float y) {
    Mat4 m;
    m.setTranslate(x, y, 0);
    return m;
}

class CompositeRenderPassTest : public qvtest::CompositeSceneFixture {
protected:
    // Counts the pixels of bottom-up RGBA rows whose alpha is strictly between 0 and 255.
    static int partialAlpha(const std::vector<uint8_t>& rgba) {
        int n = 0;
        for (size_t i = 3; i < rgba.size(); i += 4) n += rgba[i] != 0 && rgba[i] != 255;
        return n;
    }
};

// With red over blue, the share of red in the result is the weight of the matte, so
// redOverBlue(weight) is the expected pixel. A missing matte picture, or one whose transform
// cannot be inverted, counts as weight 0: the plain types then hide the layer and the inverted
// ones show it in full.
TEST_F(CompositeRenderPassTest, TrackMattes) {
    const int n = 4;
    makeScene(n, n);
    const unsigned blue = createTexture(solid(n, n, kBlue), n, n);
    const unsigned red = createTexture(solid(n, n, kRed), n, n);
    const Rgba halfWhite{255, 255, 255, 128}, halfRed{255, 0, 0, 128};
    const double a = 128 / 255.0;
    // Luma is weighted by the matte's own alpha: 0.299 for red times 0.502 gives 0.150, hence red
    // 38 and blue 217.
    const double redLuma = 0.299 * a;
    Mat4 zeroScale;
    zeroScale.setScale(0, 1, 1);
    // Type 5 in the last case lies above the matte types in use. Its clear matte would hide the
    // layer if it were applied as an alpha matte, so red means that it was ignored.
    struct Case {
        const char* name;
        TrackMatteType type;
        Rgba matte;  // kClear with noTexture: no matte picture
        bool noTexture;
        Mat4 transform;
        float matteAlpha;
        Rgba want;
    } cases[] = {
        {"alpha", kAlphaMatte, halfWhite, false, Mat4(), 1.0f, redOverBlue(a)},
        {"inverted alpha", kInverseAlphaMatte, halfWhite, false, Mat4(), 1.0f, redOverBlue(1 - a)},
        {"luma", kLumaMatte, halfRed, false, Mat4(), 1.0f, redOverBlue(redLuma)},
        {"inverted luma", kInverseLumaMatte, halfRed, false, Mat4(), 1.0f, redOverBlue(1 - redLuma)},
        {"luma of white", kLumaMatte, kWhite, false, Mat4(), 1.0f, kRed},
        {"alpha at matte opacity 0.5", kAlphaMatte, kWhite, false, Mat4(), 0.5f, redOverBlue(0.5)},
        {"alpha without picture", kAlphaMatte, kClear, true, Mat4(), 1.0f, kBlue},
        {"inverted alpha without picture", kInverseAlphaMatte, kClear, true, Mat4(), 1.0f, kRed},
        {"alpha, degenerate transform", kAlphaMatte, kWhite, false, zeroScale, 1.0f, kBlue},
        {"inverted luma, degenerate transform", kInverseLumaMatte, kWhite, false, zeroScale, 1.0f, kRed},
        {"type above 4", static_cast<TrackMatteType>(5), kClear, false, Mat4(), 1.0f, kRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned matte = c.noTexture ? 0 : createTexture(solid(n, n, c.matte), n, n);
        CompositeRenderPass pass(mLayer, kBlendNormal, c.type, 0, 0, false);
        pass.setProjection(mComp->compOrthoProjectionMatrix());
        pass.setSourceTexture(GLTexture(red));
        pass.setMatteTexture(GLTexture(matte));
        pass.setMatteTransform(c.transform);
        pass.setMatteSize(Vec2(n, n));
        pass.setMatteAlpha(c.matteAlpha);
        EXPECT_EQ(pass.matteTransformDegenerate(), c.transform == zeroScale);
        pushTarget(n, n);
        pass.draw(GLTexture(blue), 0);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) EXPECT_TRUE(pixelNear(x, y, c.want, 1, n, n)) << x << "," << y;
        popTarget();
        if (matte) gl()->glDeleteTextures(1, &matte);
    }
}

TEST_F(CompositeRenderPassTest, MatteTransformCarriesCompositionPixelsIntoTheMatte) {
    const int n = 8;
    makeScene(n, n);
    const unsigned blue = createTexture(solid(n, n, kBlue), n, n);
    const unsigned red = createTexture(solid(n, n, kRed), n, n);
    // A 4 x 8 opaque matte placed 4 pixels to the right: the left half of the
    // composition lies outside it.
    const unsigned matte = createTexture(solid(4, n, kWhite), 4, n);
    CompositeRenderPass pass(mLayer, kBlendNormal, kAlphaMatte, 0, 0, false);
    pass.setProjection(mComp->compOrthoProjectionMatrix());
    pass.setSourceTexture(GLTexture(red));
    pass.setMatteTexture(GLTexture(matte));
    pass.setMatteTransform(translate(4, 0));
    pass.setMatteSize(Vec2(4, n));
    pushTarget(n, n);
    pass.draw(GLTexture(blue), 0);
    // Columns 3 and 4 lie on the two sides of the matte's edge and catch a shift of one pixel; 1
    // and 7 check further inside the halves. Outside the matte its weight is 0, so the blue below
    // shows.
    for (int y = 0; y < n; ++y) {
        EXPECT_TRUE(pixelNear(1, y, kBlue, 1, n, n));
        EXPECT_TRUE(pixelNear(3, y, kBlue, 1, n, n));
        EXPECT_TRUE(pixelNear(4, y, kRed, 1, n, n));
        EXPECT_TRUE(pixelNear(7, y, kRed, 1, n, n));
    }
    popTarget();
}

TEST_F(CompositeRenderPassTest, RotatedLayersGetAnAntiAliasedEdgeBand) {
    const int n = 64;
    makeScene(n, n);
    const unsigned white = createTexture(solid(32, 32, kWhite), 32, 32, GL_LINEAR);
    // The 32 x 32 quad starts in the top-left quarter; centre it, then turn it.
    Mat4 rotated;
    rotated.setZRotation(static_cast<float>(M_PI / 4));
    // The right-hand matrix acts first: the quad is moved to the middle and then turned about it.
    // The other order would turn it while it is still off-centre.
    rotated = rotated * translate(16, -16);
    // The third case asks for edges on an unturned quad and must get none: its sides run along
    // pixel borders, so there is nothing to smooth.
    struct Case {
        const char* name;
        Mat4 transform;
        bool edge;
        bool wantPartial;
    } cases[] = {
        {"rotated with edges", rotated, true, true},
        {"rotated without edges", rotated, false, false},
        {"not rotated", translate(16, -16), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompositeRenderPass pass(mLayer, kBlendNormal, kNoTrackMatte, 0, 0, false);
        pass.setProjection(mComp->compOrthoProjectionMatrix());
        pass.setSourceTexture(GLTexture(white));
        pass.setSourceSize(32, 32);
        pass.setTransform(c.transform);
        pass.setDrawEdge(c.edge);
        EXPECT_EQ(pass.checkRotation(), c.transform == rotated);
        pushTarget(n, n);
        pass.draw(GLTexture(0), 0);
        const std::vector<uint8_t> frame = readPixels(0, 0, n, n);
        const int partial = partialAlpha(frame);
        if (c.wantPartial) {
            // The outline of the square is 128 pixels long, so a working band gives far more than
            // 20 partly covered pixels, and the bound does not depend on the exact rasterising.
            EXPECT_GT(partial, 20);
        } else {
            EXPECT_EQ(partial, 0);
        }
        // The middle is covered either way; the corners are not.
        EXPECT_EQ(at(frame, n, 32, 32), kWhite);
        EXPECT_EQ(at(frame, n, 0, 0), kClear);
        // Saves the frame when the count disagrees with the case. &c - cases is the index of the
        // case, which works because c is a reference into the array and not a copy.
        if (c.wantPartial != (partial > 20)) savePng(testName() + "_" + std::to_string(&c - cases), frame, n, n);
        popTarget();
    }
}

TEST_F(CompositeRenderPassTest, PictureBelowIsCopiedUnlessTheLayerCoversTheFrame) {
    const int n = 100;  // 1 % of it is more than the quarter-pixel tolerance
    makeScene(n, n);
    const unsigned blue = createTexture(solid(n, n, kBlue), n, n);
    const unsigned red = createTexture(solid(n, n, kRed), n, n);
    Mat4 half;
    half.setScale(0.5f, 0.5f, 1);
    Mat4 almost;
    almost.setScale(0.99f, 0.99f, 1);
    // A corner of kClear means that the corner is not checked: at 99 percent the edge runs at 0.5,
    // through the centre of pixel 0, and either result is possible. In the half-size case the quad
    // spans 25..75 and the target starts green, so blue in the corner must come from the copy.
    struct Case {
        const char* name;
        Mat4 transform;
        bool fullScreen;
        Rgba corner;
    } cases[] = {
        {"whole frame", Mat4(), true, kRed},
        {"99 percent", almost, false, kClear},  // the corner pixel centre lies on the edge
        {"half", half, false, kBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompositeRenderPass pass(mLayer, kBlendNormal, kNoTrackMatte, 0, 0, false);
        pass.setProjection(mComp->compOrthoProjectionMatrix());
        pass.setSourceTexture(GLTexture(red));
        pass.setTransform(c.transform);
        pushTarget(n, n, 0, 1, 0, 1);  // green where nothing is written
        pass.draw(GLTexture(blue), 0);
        // For the whole frame the pixels alone could not tell whether a copy was made, as red
        // covers it either way; hence the question to the pass.
        EXPECT_EQ(pass.checkFullScreenDraw(), c.fullScreen);
        if (c.corner != kClear) {
            EXPECT_TRUE(pixelNear(0, 0, c.corner, 0, n, n));
        }
        EXPECT_TRUE(pixelNear(50, 50, kRed, 0, n, n));
        popTarget();
    }
    // Drawing for the style chain never copies: outside the quad stays as it was.
    CompositeRenderPass pass(mLayer, kBlendNormal, kNoTrackMatte, 0, 0, false);
    pass.setProjection(mComp->compOrthoProjectionMatrix());
    pass.setSourceTexture(GLTexture(red));
    pass.setTransform(half);
    pass.setDrawAsFinal(false);
    pushTarget(n, n, 0, 1, 0, 1);
    pass.draw(GLTexture(blue), 0);
    EXPECT_TRUE(pixelNear(0, 0, kGreen, 0, n, n));
    EXPECT_TRUE(pixelNear(50, 50, kRed, 0, n, n));
    popTarget();
}

// The box a draw records in its target holds every pixel it wrote, and not
// much more, so that a composition may copy only that box between its textures.
TEST_F(CompositeRenderPassTest, RecordedBoxHoldsEveryWrittenPixel) {
    const int n = 96;
    makeScene(n, n);
    const unsigned white = createTexture(solid(20, 10, kWhite), 20, 10, GL_LINEAR);
    // The 20 x 10 quad starts in the top-left corner; centred it spans +-10 x +-5.
    const Mat4 centred = translate(38, -43);
    // Both products have centred on the right, so the quad is moved to the middle first and then
    // turned or scaled about it. Scaled by 2 and 3 it spans +-20 x +-15.
    Mat4 turned;
    turned.setZRotation(static_cast<float>(M_PI / 6));
    turned = turned * centred;
    Mat4 scaled;
    scaled.setScale(2.0f, 3.0f, 1.0f);
    scaled = scaled * centred;
    // The last case moves the quad from the top-left corner 10 to the left and 5 up. A 10 x 5
    // piece stays in view, so the box must also hold for a quad cut off by the frame.
    struct Case {
        const char* name;
        Mat4 transform;
    } cases[] = {
        {"moved", translate(30, -40)},
        {"turned, with its edge band", turned},
        {"scaled", scaled},
        {"partly outside", translate(-10, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompositeRenderPass pass(mLayer, kBlendNormal, kNoTrackMatte, 0, 0, false);
        pass.setProjection(mComp->compOrthoProjectionMatrix());
        pass.setSourceTexture(GLTexture(white));
        pass.setSourceSize(20, 10);
        pass.setTransform(c.transform);
        GLRenderDestination* target = pushTarget(n, n);
        // Drops what was recorded before this draw; otherwise the box could already be larger than
        // what the pass writes.
        target->resetDamage();
        pass.draw(GLTexture(0), 0);
        const GLRenderDestination::Box box = target->damage();
        const std::vector<uint8_t> frame = readPixels(0, 0, n, n);
        // Starts inside out, so the first written pixel sets all four sides. If there is none, x0
        // stays 96 and x1 stays 0, and the assertion after the loop ends the test.
        int x0 = n, y0 = n, x1 = 0, y1 = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if (at(frame, n, x, y)[3] != 0) {
                    x0 = std::min(x0, x);
                    y0 = std::min(y0, y);
                    // The upper sides are one past the last pixel, the convention the recorded box
                    // is compared in.
                    x1 = std::max(x1, x + 1);
                    y1 = std::max(y1, y + 1);
                }
        ASSERT_LT(x0, x1) << "nothing drawn";
        // The box may be too large but not too small: a pixel outside it would be missing from a
        // copy of that box. Its rows are compared with those of readPixels as they are, so both
        // must count from the same end.
        EXPECT_LE(box.x0, x0);
        EXPECT_LE(box.y0, y0);
        EXPECT_GE(box.x1, x1);
        EXPECT_GE(box.y1, y1);
        // The other direction: 3 pixels of slack at a side are allowed, so a box of the whole
        // frame would not pass.
        EXPECT_GE(box.x0, x0 - 3);
        EXPECT_GE(box.y0, y0 - 3);
        EXPECT_LE(box.x1, x1 + 3);
        EXPECT_LE(box.y1, y1 + 3);
        popTarget();
    }
}

// A target that already holds the picture below is not given a copy of it:
// outside the quad it keeps its own pixels.
TEST_F(CompositeRenderPassTest, TargetHoldingThePictureBelowGetsNoCopy) {
    const int n = 16;
    makeScene(n, n);
    const unsigned blue = createTexture(solid(n, n, kBlue), n, n);
    const unsigned red = createTexture(solid(n, n, kRed), n, n);
    Mat4 half;
    half.setScale(0.5f, 0.5f, 1);
    for (bool holds : {false, true}) {
        SCOPED_TRACE(holds ? "holds the picture below" : "holds something else");
        CompositeRenderPass pass(mLayer, kBlendNormal, kNoTrackMatte, 0, 0, false);
        pass.setProjection(mComp->compOrthoProjectionMatrix());
        pass.setSourceTexture(GLTexture(red));
        pass.setTransform(half);
        GLRenderDestination* target = pushTarget(n, n, 0, 1, 0, 1);
        // The claim is made up: the target is green and holds no copy of blue. That makes a
        // skipped copy visible, since the corner stays green instead of turning blue. Naming red,
        // which is not the picture passed to draw, must not stop the copy.
        target->setHoldsCopyOf(holds ? blue : red);
        pass.draw(GLTexture(blue), 0);
        EXPECT_TRUE(pixelNear(n - 1, 0, holds ? kGreen : kBlue, 0, n, n));
        EXPECT_TRUE(pixelNear(n / 4, n / 4, kRed, 0, n, n));
        popTarget();
    }
}

// Multiply needs a picture below. Without one the layer is written as it is: red keeps its 255 and
// takes nothing from the green target. The opacity of 0.5 reaches the alpha, as 128, in the final
// drawing; otherwise the alpha stays 255.
TEST_F(CompositeRenderPassTest, FirstLayerIsWrittenUnmixedWithOpacityOnlyWhenFinal) {
    const int n = 4;
    makeScene(n, n);
    const unsigned red = createTexture(solid(n, n, kRed), n, n);
    for (bool final : {true, false}) {
        CompositeRenderPass pass(mLayer, kBlendMultiply, kNoTrackMatte, 0, 0, false);
        pass.setProjection(mComp->compOrthoProjectionMatrix());
        pass.setSourceTexture(GLTexture(red));
        pass.setAlpha(0.5f);
        pass.setDrawAsFinal(final);
        pushTarget(n, n, 0, 1, 0, 1);
        pass.draw(GLTexture(0), 0);
        EXPECT_TRUE(pixelNear(1, 1, {255, 0, 0, static_cast<uint8_t>(final ? 128 : 255)}, 1, n, n))
            << final;
        popTarget();
    }
}

TEST_F(CompositeRenderPassTest, ResampleFiltersKeepAUniformPicture) {
    const int n = 8;
    makeScene(n, n);
    // A uniform picture comes through a filter unchanged if the weights add up to 1. Pixels 0 and
    // 7 lie at the border, where a wide filter reaches past the picture and must not mix in
    // another colour.
    const Rgba colour{40, 120, 200, 255};
    const unsigned source = createTexture(solid(n, n, colour), n, n, GL_LINEAR);
    for (int mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        CompositeRenderPass pass(mLayer, kBlendNormal, kNoTrackMatte, 0, 0, false);
        pass.setProjection(mComp->compOrthoProjectionMatrix());
        pass.setSourceTexture(GLTexture(source));
        pass.setResampleMode(static_cast<LayerResampleMode>(mode));
        EXPECT_EQ(pass.resampleMode(), mode);
        pushTarget(n, n);
        pass.draw(GLTexture(0), 0);
        for (int p : {0, 3, 7}) EXPECT_TRUE(pixelNear(p, p, colour, 1, n, n));
        popTarget();
    }
    // With advanced resampling off every mode becomes the texture's own filter.
    mManager->setEnableAdvanceResample(false);
    CompositeRenderPass pass(mLayer, kBlendNormal, kNoTrackMatte, 0, 0, false);
    pass.setResampleMode(kBiCubicBellShapedResampleMode);
    EXPECT_EQ(pass.resampleMode(), kDefaultResampleMode);
}

// A feature is the blend mode, the matte type, the resample mode or whether there is a previous
// picture; transform and opacities change without a build. The expected count is 1 at the first
// draw, 2, 3 and 4 after the three mode changes, 5 without a previous picture and 6 after
// unprepare.
TEST_F(CompositeRenderPassTest, ProgramIsRebuiltOnlyWhenAFeatureChanges) {
    const int n = 4;
    makeScene(n, n);
    const unsigned red = createTexture(solid(n, n, kRed), n, n);
    const unsigned blue = createTexture(solid(n, n, kBlue), n, n);
    CompositeRenderPass pass(mLayer, kBlendNormal, kNoTrackMatte, 0, 0, false);
    pass.setProjection(mComp->compOrthoProjectionMatrix());
    pass.setSourceTexture(GLTexture(red));
    pushTarget(n, n);
    unsigned builds = 0;
    auto drawAndExpect = [&](GLTexture previous, bool rebuilt, const char* what) {
        pass.draw(previous, 0);
        builds += rebuilt ? 1 : 0;
        EXPECT_EQ(pass.shaderBuildCount(), builds) << what;
    };
    drawAndExpect(GLTexture(blue), true, "first draw");
    drawAndExpect(GLTexture(blue), false, "same frame again");
    pass.setTransform(translate(1, 1));
    pass.setAlpha(0.3f);
    pass.setMatteAlpha(0.2f);
    drawAndExpect(GLTexture(blue), false, "transform and opacity");
    pass.setBlendMode(kBlendScreen);
    drawAndExpect(GLTexture(blue), true, "blend mode");
    pass.setBlendMode(kBlendScreen);
    drawAndExpect(GLTexture(blue), false, "the same blend mode");
    pass.setMatteType(kLumaMatte);
    drawAndExpect(GLTexture(blue), true, "matte type");
    pass.setResampleMode(kBiCubicLinearResampleMode);
    drawAndExpect(GLTexture(blue), true, "resample mode");
    drawAndExpect(GLTexture(0), true, "no previous picture");
    drawAndExpect(GLTexture(0), false, "still none");
    // The program before is kept: going back to it builds nothing.
    drawAndExpect(GLTexture(red), false, "a previous picture again");
    // The programs with and without a previous picture are both still there, so going back and
    // forth builds nothing. Red in place of blue is no change of feature: it counts that there is
    // a picture, not which one.
    drawAndExpect(GLTexture(0), false, "and none again");
    // Drops the kept programs but not the count, so the next draw builds again although this
    // combination was built before.
    pass.unprepare();
    drawAndExpect(GLTexture(red), true, "after unprepare");
    popTarget();
}

// These passes take the source as the argument of draw and the picture below through a setter, the
// reverse of CompositeRenderPass. Without a source not even the blue below is written, and the
// target stays green.
TEST_F(CompositeRenderPassTest, BlendPassesDrawNothingWithoutASource) {
    const int n = 4;
    makeScene(n, n);
    const unsigned blue = createTexture(solid(n, n, kBlue), n, n);
    pushTarget(n, n, 0, 1, 0, 1);
    AEBlendPass one(mLayer);
    one.setPreviousTexture(GLTexture(blue));
    one.draw(GLTexture(0), 0);
    AEBlendPass2 two(mLayer);
    two.setPreviousTexture(GLTexture(blue));
    two.draw(GLTexture(0), 0);
    EXPECT_TRUE(pixelNear(1, 1, kGreen, 0, n, n));
    popTarget();
}

TEST_F(CompositeRenderPassTest, SecondBlendPassKeepsTransparentSourcePixels) {
    const int n = 2;
    makeScene(n, n);
    const unsigned blue = createTexture(solid(n, n, kBlue), n, n);
    // Left column transparent, right column opaque red.
    const unsigned source = createTexture({0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255}, n, n);
    AEBlendPass2 pass(mLayer);
    pass.setPreviousTexture(GLTexture(blue));
    pass.setBlendMode(kBlendMultiply);
    pushTarget(n, n, 0, 1, 0, 1);
    pass.draw(GLTexture(source), 0);
    // A transparent source pixel comes out clear: it replaces the green of the target and does not
    // let the blue below through.
    EXPECT_TRUE(pixelNear(0, 0, kClear, 0, n, n));
    EXPECT_TRUE(pixelNear(1, 0, {0, 0, 0, 255}, 0, n, n));  // red x blue
    popTarget();
}

// The unit square is scaled to the source's 2 x 2 and moved by (4, 2), giving columns 4..5 and
// view rows 2..3. Read back from the bottom, these are rows 7 - 2 = 5 and 7 - 3 = 4.
TEST_F(CompositeRenderPassTest, BlendPassPlacesTheScaledUnitSquareInViewPixels) {
    const int n = 8;
    makeScene(n, n);
    const unsigned red = createTexture(solid(2, 2, kRed), 2, 2);
    AEBlendPass pass(mLayer);
    pass.setViewSize(n, n);
    pass.setSourceTextureSize(2, 2);
    Affine affine;
    affine.setTranslate(4, 2);  // view pixels, y down
    pass.setTransForm(affine);
    pushTarget(n, n);
    pass.draw(GLTexture(red), 0);
    // Rows of the read-back count from the bottom: view rows 2..3 are rows 4..5.
    EXPECT_TRUE(pixelNear(4, 5, kRed, 0, n, n));
    EXPECT_TRUE(pixelNear(5, 4, kRed, 0, n, n));
    EXPECT_TRUE(pixelNear(3, 5, kClear, 0, n, n));
    EXPECT_TRUE(pixelNear(4, 6, kClear, 0, n, n));
    EXPECT_TRUE(pixelNear(6, 5, kClear, 0, n, n));
    popTarget();
}

}  // namespace

namespace {

class CompositeSpacesTest : public qvtest::CompositeSceneFixture {};

// Draws the same half-size red over blue as a flat and as a 3D layer and compares the frames byte
// for byte; an identity camera must add nothing.
TEST_F(CompositeSpacesTest, ThreeDimensionalLayerWithIdentityCameraMatchesTheFlatDrawing) {
    const int n = 16;
    Mat4 half;
    half.setScale(0.5f, 0.5f, 1);
    std::vector<uint8_t> frames[2];
    for (int pass3d = 0; pass3d < 2; ++pass3d) {
        makeScene(n, n, pass3d ? kAVLayer | kThreeDLayer : kAVLayer);
        const unsigned red = createTexture(solid(n, n, kRed), n, n);
        const unsigned blue = createTexture(solid(n, n, kBlue), n, n);
        CompositeRenderPass pass(mLayer, kBlendNormal, kNoTrackMatte, 0, 0, false);
        pass.setProjection(mComp->compOrthoProjectionMatrix());
        pass.setCamera(Mat4());
        pass.setTransform(half);
        pass.setSourceTexture(GLTexture(red));
        pushTarget(n, n, 0, 1, 0, 1);
        pass.draw(GLTexture(blue), 0);
        frames[pass3d] = readPixels(0, 0, n, n);
        popTarget();
        // Switched off by hand so that depth testing left on by the 3D layer cannot reach a later
        // draw.
        gl()->glDisable(GL_DEPTH_TEST);
        mComp = nullptr;
    }
    EXPECT_EQ(frames[0], frames[1]);
    // Two empty frames would also be equal; these two pixels show that the copy of the picture
    // below and the layer, at 4..11, were really drawn.
    EXPECT_EQ(at(frames[1], n, 0, 0), kBlue);
    EXPECT_EQ(at(frames[1], n, 8, 8), kRed);
}

TEST_F(CompositeSpacesTest, ScreenTextureSamplesAtTheFragmentPosition) {
    const int n = 8;
    makeScene(n, n);
    // Left half red, right half green, whatever the quad covers.
    std::vector<uint8_t> split;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const Rgba& c = x < n / 2 ? kRed : kGreen;
            split.insert(split.end(), c.begin(), c.end());
        }
    const unsigned source = createTexture(split, n, n);
    Mat4 quarter;
    quarter.setScale(0.5f, 0.5f, 1);
    quarter = translate(2, 0) * quarter;  // covers x 4..8 of the 8 pixels
    for (bool screen : {false, true}) {
        CompositeRenderPass pass(mLayer, kBlendNormal, kNoTrackMatte, 0, 0, screen);
        pass.setProjection(mComp->compOrthoProjectionMatrix());
        pass.setTransform(quarter);
        pass.setSourceTexture(GLTexture(source));
        pushTarget(n, n);
        pass.draw(GLTexture(0), 0);
        // The quad's own coordinates stretch the whole texture over x 4..8 (red
        // first); screen coordinates take the texel under each pixel (all green there).
        EXPECT_TRUE(pixelNear(4, 4, screen ? kGreen : kRed, 0, n, n)) << screen;
        // Pixel 6 is green either way: across the quad it lies at 2.5 / 4 = 0.625, in the right
        // half. Pixel 4 is the one that decides, at 0.5 / 4 = 0.125 on the quad but 4.5 / 8 = 0.56
        // on the screen.
        EXPECT_TRUE(pixelNear(6, 4, kGreen, 0, n, n)) << screen;
        EXPECT_TRUE(pixelNear(2, 4, kClear, 0, n, n)) << screen;
        popTarget();
    }
}

}  // namespace
