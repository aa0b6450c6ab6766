// The render-pass base, the full-screen pass and the rotate pass, drawn on the
// GPU and read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GLTestFixture.h"
#include "gl/FullScreenRenderPass.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLRenderDestination.h"
#include "gl/RenderPass.h"
#include "gl/RotateRenderPass.h"
#include "renderer/RenderLayer.h"
#include "ManagerFixture.h"
#include "renderer/RenderManager.h"

using namespace Quorvane::Core;
using qvtest::GLTestFixture;
using qvtest::Rgba;

namespace {

// A layer of a fixed size inside a render manager.
class TestLayer : public RenderLayer {
public:
    // The base gets a null first argument, so the manager is kept here and handed out by the two
    // overrides. A pass whose parent is this layer reaches the framebuffer stack through them.
    TestLayer(RenderManager* manager, int width, int height)
        : RenderLayer(nullptr, false, width, height), mManager(manager) {}
    GLFrameBufferManager* frameBufferManager() override { return mManager->frameBufferManager(); }
    RenderManager* manager() override { return mManager; }

private:
    // Not owned; the manager has to outlive the layer.
    RenderManager* mManager;
};

class PassTest : public GLTestFixture {
protected:
    // The 4 x 4 size matters: a pass that is given no size of its own takes it from this layer, as
    // the custom texture test expects.
    PassTest() : mLayer(&mManager, 4, 4) {}
    static GLint integer(GLenum what) {
        GLint value = 0;
        gl()->glGetIntegerv(what, &value);
        return value;
    }
    // Pixel (x, y) of w-wide bottom-up RGBA rows.
    static Rgba at(const std::vector<uint8_t>& rgba, int w, int x, int y) {
        // Widened before multiplying, so the index is computed in size_t. For w = 8, pixel (7, 5)
        // gives (5 * 8 + 7) * 4 = 188, the last four bytes of an 8 x 6 picture.
        size_t i = (static_cast<size_t>(y) * w + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
    static std::vector<uint8_t> pixels(const std::vector<Rgba>& list) {
        // Rows keep the order of the list, so the first one listed is uploaded at t = 0, which
        // at() reads back as y = 0.
        std::vector<uint8_t> out;
        for (const Rgba& p : list) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    // Declared before mLayer, which stores its address: members are built in this order and
    // destroyed in reverse.
    qvtest::TestManager mManager;
    TestLayer mLayer;
};

const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255}, kClear{0, 0, 0, 0};

// ---------------------------------------------------------------------------
// Render pass base

// Paints its whole target red on frame 1 only; records what it saw while drawing.
class PaintOnFrameOne : public RenderPass {
public:
    using RenderPass::RenderPass;
    // Any frame other than 1 leaves the target as the base prepared it, which makes the base's own
    // clearing visible. The source is noted here because the base holds it just for the length of
    // a draw.
    void drawSelf(GLTexture texture, long long time) override {
        seenSource = getSourceTexture();
        prepared = preparedFor;
        if (time == 1) {
            // The clear colour is left red, so the base must set its own before it clears for the
            // next frame.
            Driver::GL()->glClearColor(1, 0, 0, 1);
            Driver::GL()->glClear(GL_COLOR_BUFFER_BIT);
        }
        // Flips the flag in the middle of a draw, between the base's push and its pop.
        if (toggleFlag) setUseNewDestination(!useNewDestination());
    }
    // drawSelf() copies this value into `prepared`, so a call made too late would leave -1 there
    // instead of the frame number.
    void prepareForFrame(long long time) override { preparedFor = time; }

    GLTexture seenSource;
    long long preparedFor = -1;
    long long prepared = -1;
    bool toggleFlag = false;
};

TEST_F(PassTest, OwnTargetIsClearedEveryFrameAndTheStackIsRestored) {
    PaintOnFrameOne pass(&mLayer, true, 8, 6);
    EXPECT_EQ(pass.getOutputTexture(), 0u) << "no destination before the first draw";
    // 77 names no real texture. drawSelf() records the id without sampling it, so any recognisable
    // number will do.
    pass.draw(GLTexture(77, true), 1);
    EXPECT_EQ(pass.prepared, 1) << "prepareForFrame runs before drawSelf";
    EXPECT_EQ(pass.seenSource.id, 77u);
    EXPECT_TRUE(pass.seenSource.flipped);
    // The source is dropped once the draw is over, both the id and the flag.
    EXPECT_EQ(pass.getSourceTexture().id, 0u);
    EXPECT_FALSE(pass.getSourceTexture().flipped);
    EXPECT_EQ(mManager.frameBufferManager()->currentDestination(), nullptr);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0);

    ASSERT_NE(pass.getDestination(), nullptr);
    EXPECT_EQ(pass.getDestination()->width(), 8);
    EXPECT_EQ(pass.getDestination()->height(), 6);
    unsigned output = pass.getOutputTexture();
    ASSERT_NE(output, 0u);
    EXPECT_EQ(at(readTexture(output, 8, 6), 8, 7, 5), kRed);

    // Frame 2 paints nothing, so transparent pixels in the same texture can come just from the
    // clear at the start of the draw. Without it the red of frame 1 would still be there.
    pass.draw(GLTexture(77), 2);
    EXPECT_EQ(pass.getOutputTexture(), output) << "the target is re-used";
    std::vector<uint8_t> second = readTexture(output, 8, 6);
    EXPECT_EQ(at(second, 8, 0, 0), kClear);
    EXPECT_EQ(at(second, 8, 7, 5), kClear);
}

// The pop must depend on whether this draw pushed, not on what the flag says afterwards. Going by
// the flag, the first pass would leave its target on the stack and the second would take `outer`
// off it.
TEST_F(PassTest, DrawPopsOnlyWhatItPushed) {
    GLFrameBufferManager* stack = mManager.frameBufferManager();
    GLRenderDestination* outer = stack->pushDestination(4, 4);

    // Pushed, then the subclass clears the flag: still popped.
    PaintOnFrameOne pushing(&mLayer, true, 2, 2);
    pushing.toggleFlag = true;
    pushing.draw(GLTexture(1), 0);
    EXPECT_EQ(stack->currentDestination(), outer);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), outer->fbo());

    // Not pushed, then the subclass sets the flag: nothing popped.
    PaintOnFrameOne inPlace(&mLayer, false, 2, 2);
    inPlace.toggleFlag = true;
    inPlace.draw(GLTexture(1), 0);
    EXPECT_EQ(stack->currentDestination(), outer);
    EXPECT_EQ(inPlace.getDestination(), nullptr);

    // Comes last because the checks above still read `outer`, which the stack made.
    stack->popDestination(true);
}

TEST_F(PassTest, InPlacePassDrawsIntoTheBoundTargetAndOutputsItsSource) {
    GLRenderDestination target(4, 4);
    // An in-place pass binds no target of its own, so the one to be painted has to be bound before
    // the draw.
    target.bindDestination();
    PaintOnFrameOne pass(&mLayer, false, 0, 0);
    pass.draw(GLTexture(5), 1);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), target.fbo());
    EXPECT_EQ(pixelAt(3, 3), kRed);
    EXPECT_EQ(pass.getDestination(), nullptr);
    EXPECT_EQ(pass.seenSource.id, 5u);
    EXPECT_EQ(pass.getOutputTexture(), 0u) << "outside a draw there is no source";
}

// A stored size above 0 is scaled by the ratio when `true` is passed: 1000 at 50 % gives 500. A
// stored 0 takes the parent's answer as it is, so 1920 is not halved. Width and height are decided
// separately, as the 0 x 333 case shows.
TEST_F(PassTest, SizeFollowsTheParentOrIsScaledByTheResolutionRatio) {
    qvtest::TestManager half(50);
    TestLayer layer(&half, 1920, 1080);
    struct Case {
        RenderLayer* parent;
        int width, height;
        int scaledWidth, scaledHeight, plainWidth, plainHeight;
    } cases[] = {
        {&layer, 1000, 600, 500, 300, 1000, 600},   // fixed size, scaled by 50 %
        {&layer, 0, 0, 1920, 1080, 1920, 1080},     // the parent's answers
        {&layer, 0, 333, 1920, 166, 1920, 333},     // 166.5 floors
        {nullptr, 1000, 0, 1000, 0, 1000, 0},       // no parent: as stored
        {&mLayer, 1000, 600, 1000, 600, 1000, 600}, // ratio 100
    };
    for (const Case& c : cases) {
        RenderPass pass(c.parent, false, c.width, c.height);
        EXPECT_EQ(pass.width(true), c.scaledWidth) << c.width;
        EXPECT_EQ(pass.height(true), c.scaledHeight) << c.height;
        EXPECT_EQ(pass.width(false), c.plainWidth) << c.width;
        EXPECT_EQ(pass.height(false), c.plainHeight) << c.height;
    }
}

// The target is allocated at the scaled size, 20 x 10 at 50 % giving 10 x 5, so a pass that reads
// its output back must use those numbers.
TEST_F(PassTest, TargetIsMadeAtTheScaledSize) {
    qvtest::TestManager half(50);
    TestLayer layer(&half, 64, 64);
    PaintOnFrameOne pass(&layer, true, 20, 10);
    pass.draw(GLTexture(1), 1);
    ASSERT_NE(pass.getDestination(), nullptr);
    EXPECT_EQ(pass.getDestination()->width(), 10);
    EXPECT_EQ(pass.getDestination()->height(), 5);
}

TEST_F(PassTest, UnprepareMakesANewTargetAtTheCurrentSize) {
    PaintOnFrameOne pass(&mLayer, true, 8, 8);
    pass.draw(GLTexture(1), 1);
    unsigned first = pass.getOutputTexture();
    // Changes the stored size alone. The target is made on the first draw and kept, so the next
    // draw still has width 8.
    pass.setWidth(16);
    pass.draw(GLTexture(1), 1);
    EXPECT_EQ(pass.getDestination()->width(), 8) << "a new size needs unprepare";
    pass.unprepare();
    EXPECT_EQ(pass.getDestination(), nullptr);
    EXPECT_EQ(pass.getOutputTexture(), 0u);
    // Asked before the next draw, since GL may hand the freed name out again for the new texture.
    EXPECT_FALSE(gl()->glIsTexture(first));
    pass.draw(GLTexture(1), 1);
    ASSERT_NE(pass.getDestination(), nullptr);
    EXPECT_EQ(pass.getDestination()->width(), 16);
    // Column 15 does not exist in the old 8-wide target, so red there shows that the new width is
    // really drawn.
    EXPECT_EQ(at(readTexture(pass.getOutputTexture(), 16, 8), 16, 15, 7), kRed);
}

TEST_F(PassTest, CopySharesTheParentButNotTheTarget) {
    PaintOnFrameOne pass(&mLayer, true, 4, 4);
    pass.draw(GLTexture(1), 1);
    // Copied after a draw, when there is a target that could wrongly be shared.
    PaintOnFrameOne copy(pass);
    EXPECT_EQ(copy.parent(), &mLayer);
    EXPECT_TRUE(copy.useNewDestination());
    EXPECT_EQ(copy.width(false), 4);
    EXPECT_EQ(copy.getDestination(), nullptr);
    // Frame 2 clears without painting. With a shared target this would wipe the red out of the
    // first pass's texture.
    copy.draw(GLTexture(1), 2);
    ASSERT_NE(copy.getDestination(), nullptr);
    EXPECT_NE(copy.getDestination(), pass.getDestination());
    EXPECT_EQ(at(readTexture(pass.getOutputTexture(), 4, 4), 4, 0, 0), kRed);
    EXPECT_EQ(at(readTexture(copy.getOutputTexture(), 4, 4), 4, 0, 0), kClear);
}

// Without a parent there is no stack to push on, so draw() has to report the error, make no target
// and still leave no source behind.
TEST_F(PassTest, OwnTargetWithoutAFramebufferManagerIsAnError) {
    PaintOnFrameOne orphan(nullptr, true, 4, 4);
    ::testing::internal::CaptureStdout();
    orphan.draw(GLTexture(1), 1);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[ERROR]"), std::string::npos) << out;
    EXPECT_EQ(orphan.getDestination(), nullptr);
    EXPECT_EQ(orphan.getSourceTexture().id, 0u);
}

// ---------------------------------------------------------------------------
// Full-screen pass

class FullScreenTest : public PassTest {
protected:
    // A 2x2 picture uploaded top row first (red green / blue white), flag set.
    GLTexture topFirstPicture() {
        // The set flag says that the row at t = 0 is the top of the picture; GL itself would show
        // that row at the bottom.
        return GLTexture(createTexture(pixels({kRed, kGreen, kBlue, kWhite}), 2, 2), true);
    }
    // Draws `pass` into a fresh w x h target and reads it back.
    std::vector<uint8_t> drawInto(FullScreenRenderPass& pass, GLTexture texture, int w, int h) {
        GLFrameBufferManager* stack = mManager.frameBufferManager();
        GLRenderDestination* target = stack->pushDestination(w, h);
        pass.draw(texture, 0);
        // Reads the bound framebuffer, so it must come after the draw and before the pop.
        std::vector<uint8_t> out = readPixels(0, 0, w, h);
        // Compared before the pop, while `target` is still on the stack.
        EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), target->fbo());
        stack->popDestination(true);
        return out;
    }
};

// Rows are mirrored when the texture's flag and the pass's flip differ, and kept when they agree.
// Set flag with flip false mirrors, set with true keeps, and clear with true mirrors again. Copy
// mode is used so that the bytes can be compared exactly.
TEST_F(FullScreenTest, FlipDecidesTheRowOrderOfTheOutput) {
    GLTexture picture = topFirstPicture();
    FullScreenRenderPass upright(&mLayer, false);
    upright.setJustCopy(true);
    // Rendered order wanted: the picture's top row ends up at the top (GL row 1).
    std::vector<uint8_t> out = drawInto(upright, picture, 2, 2);
    EXPECT_EQ(at(out, 2, 0, 1), kRed);
    EXPECT_EQ(at(out, 2, 1, 1), kGreen);
    EXPECT_EQ(at(out, 2, 0, 0), kBlue);
    EXPECT_EQ(at(out, 2, 1, 0), kWhite);

    // Top-first order wanted: the flag already matches, rows stay where they are.
    FullScreenRenderPass flipped(&mLayer, true);
    flipped.setJustCopy(true);
    out = drawInto(flipped, picture, 2, 2);
    EXPECT_EQ(at(out, 2, 0, 0), kRed);
    EXPECT_EQ(at(out, 2, 1, 0), kGreen);
    EXPECT_EQ(at(out, 2, 0, 1), kBlue);
    EXPECT_EQ(at(out, 2, 1, 1), kWhite);

    // A rendered texture (flag clear) drawn with flip true is mirrored.
    GLTexture rendered(picture.id, false);
    out = drawInto(flipped, rendered, 2, 2);
    EXPECT_EQ(at(out, 2, 0, 1), kRed);
    EXPECT_EQ(at(out, 2, 0, 0), kBlue);
}

// The result is straight alpha, so the mixed colour is divided by the resulting alpha. In the last
// case alpha is 0 + 0.5 * (1 - 0) = 0.5, or 128, and blue is 0.5 / 0.5 = 1, or 255. With both
// alphas 0 that division would be 0 / 0, hence the separate case for it.
TEST_F(FullScreenTest, StraightAlphaSourceOverTheBackgroundColour) {
    struct Case {
        Rgba source;
        Color background;
        Rgba want;
    } cases[] = {
        // alpha 0.5 + 1 * 0.5 = 1; colour mixed half and half.
        {{255, 0, 0, 128}, Color(0, 0, 1, 1), {128, 0, 127, 255}},
        // transparent background: the source unchanged where its alpha is above 0.
        {{10, 200, 30, 77}, Color(0, 0, 0, 0), {10, 200, 30, 77}},
        // opaque source hides the background.
        {{20, 40, 60, 255}, Color(1, 1, 1, 1), {20, 40, 60, 255}},
        // both alphas 0: transparent black, not NaN.
        {{0, 255, 0, 0}, Color(1, 0, 0, 0), {0, 0, 0, 0}},
        // transparent source: the background.
        {{0, 255, 0, 0}, Color(0, 0, 1, 0.5f), {0, 0, 255, 128}},
    };
    for (const Case& c : cases) {
        // A single texel stretched over 4 x 4 pixels gives each pixel the same sample, so
        // filtering cannot affect the result.
        GLTexture texture(createTexture(pixels({c.source}), 1, 1), false);
        FullScreenRenderPass pass(&mLayer, false);
        pass.setBackgroundColor(c.background);
        std::vector<uint8_t> out = drawInto(pass, texture, 4, 4);
        EXPECT_TRUE(near(at(out, 4, 2, 2), c.want, 1))
            << int(at(out, 4, 2, 2)[0]) << "," << int(at(out, 4, 2, 2)[1]) << ","
            << int(at(out, 4, 2, 2)[2]) << "," << int(at(out, 4, 2, 2)[3]) << " for source alpha "
            << int(c.source[3]);
    }
}

// One pass goes from compositing to copying and back. A program kept from the earlier mode would
// repeat the earlier picture. The texel with alpha 0 keeps its colour 200, 100, 50 only in a true
// copy.
TEST_F(FullScreenTest, JustCopyCopiesExactlyAndSwitchingRebuildsTheShader) {
    std::vector<Rgba> texels{{10, 20, 30, 40}, {200, 100, 50, 0}, {1, 2, 3, 4}, {255, 0, 255, 128}};
    GLTexture texture(createTexture(pixels(texels), 2, 2), false);
    FullScreenRenderPass pass(&mLayer, false);
    pass.setBackgroundColor(Color(0, 0, 1, 1));
    std::vector<uint8_t> composite = drawInto(pass, texture, 2, 2);
    EXPECT_EQ(at(composite, 2, 0, 0)[3], 255) << "composited over opaque blue";

    pass.setJustCopy(true);
    std::vector<uint8_t> copy = drawInto(pass, texture, 2, 2);
    EXPECT_EQ(copy, pixels(texels));

    pass.setJustCopy(false);
    EXPECT_EQ(drawInto(pass, texture, 2, 2), composite);
}

TEST_F(FullScreenTest, DrawsIntoACustomTextureAndRebindsThePreviousFramebuffer) {
    // Filled with 9s so that pixels the pass failed to write would differ from the four picture
    // colours.
    std::vector<uint8_t> blank(4 * 4 * 4, 9);
    unsigned custom = createTexture(blank, 4, 4);
    GLTexture picture = topFirstPicture();
    FullScreenRenderPass pass(&mLayer, false, custom);
    pass.setJustCopy(true);
    EXPECT_TRUE(pass.useCustomOutputDestination());
    // Known before the first draw, unlike the output of a pass that makes its own target.
    EXPECT_EQ(pass.getOutputTexture(), custom);

    GLRenderDestination outer(8, 8);
    outer.bindDestination();
    pass.draw(picture, 0);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), outer.fbo());
    ASSERT_NE(pass.getDestination(), nullptr);
    EXPECT_EQ(pass.getDestination()->width(), 4) << "sized as the parent layer";
    std::vector<uint8_t> out = readTexture(custom, 4, 4);
    // The flag is set and flip is false, so the picture's top row lands in GL row 3: red top left,
    // and white at the opposite corner.
    EXPECT_EQ(at(out, 4, 0, 3), kRed);
    EXPECT_EQ(at(out, 4, 3, 0), kWhite);

    // While skipping, the bound target receives the picture instead.
    // The viewport was left at the custom output's size: rebind first.
    pass.setSkipCustomOutput(true);
    outer.bindDestination();
    pass.draw(picture, 0);
    EXPECT_EQ(pixelAt(0, 7), kRed);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), outer.fbo());
}

TEST_F(FullScreenTest, DrawsIntoACustomFramebufferWithoutAttachingToIt) {
    std::vector<uint8_t> blank(4 * 4 * 4, 0);
    unsigned texture = createTexture(blank, 4, 4);
    GLuint fbo = 0;
    gl()->glGenFramebuffers(1, &fbo);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // The test attaches the texture itself. The pass receives nothing but the framebuffer id, so
    // its output can reach the texture only through this attachment.
    gl()->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    {
        FullScreenRenderPass pass(&mLayer, false, 0, static_cast<int>(fbo));
        pass.setJustCopy(true);
        pass.draw(topFirstPicture(), 0);
        EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0);
    }
    // Checked after the block has destroyed the pass: a framebuffer handed in from outside must
    // survive it.
    EXPECT_TRUE(gl()->glIsFramebuffer(fbo));
    EXPECT_EQ(at(readTexture(texture, 4, 4), 4, 3, 3), kGreen);
}

TEST_F(FullScreenTest, SameSizeInputGivesEachPixelItsTexelAndKeepsTheTextureFilter) {
    std::vector<Rgba> colours;
    // Fifteen distinct colours, one for each texel of 5 x 3. For i = 14 they are 14 * 17 = 238,
    // 255 - 182 = 73 and 406 % 256 = 150.
    for (int i = 0; i < 15; ++i)
        colours.push_back(Rgba{uint8_t(i * 17), uint8_t(255 - i * 13), uint8_t(i * 29 % 256), 255});
    unsigned texture = createTexture(pixels(colours), 5, 3, GL_LINEAR);
    FullScreenRenderPass pass(&mLayer, false);
    pass.setJustCopy(true);
    pass.setSameSizeInput(true);
    // The texture is set to GL_LINEAR, so sampling even slightly off a texel centre would mix
    // neighbours and break the exact match.
    EXPECT_EQ(drawInto(pass, GLTexture(texture, false), 5, 3), pixels(colours));

    // Later users sample the texture as it was set up (a precomposition scaled
    // in its parent must stay smooth).
    gl()->glBindTexture(GL_TEXTURE_2D, texture);
    GLint minFilter = 0, magFilter = 0;
    gl()->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    gl()->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(magFilter, GL_LINEAR);
}

TEST_F(FullScreenTest, NoTextureDrawsNothing) {
    GLRenderDestination target(2, 2);
    target.bindDestination();
    gl()->glClearColor(0, 1, 0, 1);
    gl()->glClear(GL_COLOR_BUFFER_BIT);
    FullScreenRenderPass pass(&mLayer, false);
    pass.setBackgroundColor(Color(1, 0, 0, 1));
    pass.draw(GLTexture(0), 0);
    // The red background must not appear either: without a texture the whole draw is skipped, not
    // just the sampling.
    EXPECT_EQ(pixelAt(0, 0), kGreen);
    EXPECT_EQ(integer(GL_CURRENT_PROGRAM), 0);
}

// ---------------------------------------------------------------------------
// Rotate pass

// A 4x2 texture of 8 distinct colours, c[row][col], row 0 uploaded first (t = 0).
const Rgba kGrid[2][4] = {
    {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}},
    {{255, 0, 255, 255}, {0, 255, 255, 255}, {255, 255, 255, 255}, {128, 64, 32, 255}},
};

class RotateTest : public PassTest {
protected:
    // Both settings describe the same upright picture, with kGrid row 0 at the bottom. For
    // topFirst the rows are uploaded in reverse and the flag is set, so one table of expected
    // pixels serves both.
    GLTexture grid(bool topFirst) {
        std::vector<Rgba> list;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 4; ++c) list.push_back(kGrid[topFirst ? 1 - r : r][c]);
        return GLTexture(createTexture(pixels(list), 4, 2), topFirst);
    }
};

// Exact halves go to the smaller turn: 45 stays at none and 46 becomes 90. Angles are first
// brought into one full circle, so 450 counts as 90, -45 as 315 (turn 270) and -44 as 316, which
// rounds up to 360 and so to none.
TEST_F(RotateTest, DegreesChooseTheNearestQuarterTurn) {
    struct Case {
        int degrees;
        RotateRenderPass::RotationType type;
    } cases[] = {{0, RotateRenderPass::kRotationNone},   {45, RotateRenderPass::kRotationNone},
                 {46, RotateRenderPass::kRotation90},    {90, RotateRenderPass::kRotation90},
                 {135, RotateRenderPass::kRotation90},   {136, RotateRenderPass::kRotation180},
                 {180, RotateRenderPass::kRotation180},  {225, RotateRenderPass::kRotation180},
                 {226, RotateRenderPass::kRotation270},  {270, RotateRenderPass::kRotation270},
                 {315, RotateRenderPass::kRotation270},  {316, RotateRenderPass::kRotationNone},
                 {-90, RotateRenderPass::kRotation270},  {-180, RotateRenderPass::kRotation180},
                 {450, RotateRenderPass::kRotation90},   {-45, RotateRenderPass::kRotation270},
                 {-44, RotateRenderPass::kRotationNone}};
    for (const Case& c : cases)
        EXPECT_EQ(RotateRenderPass(1920, 1080, c.degrees).rotationType(), c.type) << c.degrees;

    // A quarter turn swaps width and height; a half turn keeps them.
    RotateRenderPass quarter(1920, 1080, 90);
    EXPECT_EQ(quarter.width(false), 1080);
    EXPECT_EQ(quarter.height(false), 1920);
    RotateRenderPass half(1920, 1080, RotateRenderPass::kRotation180);
    EXPECT_EQ(half.width(false), 1920);
    EXPECT_EQ(half.height(false), 1080);
    EXPECT_EQ(half.parent(), nullptr);
    EXPECT_FALSE(half.useNewDestination());
}

TEST_F(RotateTest, PixelsLandWhereTheVertexTableSays) {
    // out(x, y) in GL rows (y = 0 at the bottom), from the table's corner texture
    // coordinates: type 1 samples s = 1 - y', t = x'; type 2 s = 1 - x', t = 1 - y';
    // type 3 s = y', t = 1 - x'; type 0 s = x', t = y'.
    struct Case {
        int degrees;
        int w, h;
        int (*col)(int x, int y);
        int (*row)(int x, int y);
    } cases[] = {
        {0, 4, 2, [](int x, int) { return x; }, [](int, int y) { return y; }},
        {90, 2, 4, [](int, int y) { return 3 - y; }, [](int x, int) { return x; }},
        {180, 4, 2, [](int x, int) { return 3 - x; }, [](int, int y) { return 1 - y; }},
        {270, 2, 4, [](int, int y) { return y; }, [](int x, int) { return 1 - x; }},
    };
    for (bool topFirst : {false, true}) {
        for (const Case& c : cases) {
            // Mirrored after the turn: output column x is the unmirrored one's w - 1 - x.
            for (bool mirrored : {false, true}) {
                // The type counts quarter turns, so 270 / 90 = 3. The cast is needed to choose the
                // constructor taking a type; a plain 3 would be read as degrees and give no
                // rotation.
                RotateRenderPass pass(4, 2, static_cast<RotateRenderPass::RotationType>(c.degrees / 90), mirrored);
                EXPECT_EQ(pass.mirrored(), mirrored);
                EXPECT_EQ(pass.getRotatedTexture(), 0u);
                pass.draw(grid(topFirst), 0);
                // A framebuffer bound earlier is not looked for here, so a caller drawing on must
                // bind its own target again.
                EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0) << "ends on the default framebuffer";
                unsigned rotated = pass.getRotatedTexture();
                ASSERT_NE(rotated, 0u);
                EXPECT_EQ(pass.width(false), c.w);
                EXPECT_EQ(pass.height(false), c.h);
                std::vector<uint8_t> out = readTexture(rotated, c.w, c.h);
                for (int y = 0; y < c.h; ++y)
                    for (int x = 0; x < c.w; ++x) {
                        // For 90 degrees, w = 2 and pixel (0, 0): unmirrored gives row 0, column
                        // 3, while mirrored takes from = 1 and so gives row 1, column 3.
                        const int from = mirrored ? c.w - 1 - x : x;
                        EXPECT_EQ(at(out, c.w, x, y), kGrid[c.row(from, y)][c.col(from, y)])
                            << c.degrees << " degrees at (" << x << "," << y << ")"
                            << (topFirst ? " top-first input" : "") << (mirrored ? " mirrored" : "");
                    }
            }
        }
    }
}

TEST_F(RotateTest, UnprepareDropsTheTargetAndTheNextDrawMakesItAgain) {
    RotateRenderPass pass(4, 2, 90);
    pass.draw(grid(false), 0);
    unsigned first = pass.getRotatedTexture();
    pass.unprepare();
    EXPECT_EQ(pass.getRotatedTexture(), 0u);
    EXPECT_FALSE(gl()->glIsTexture(first));
    pass.draw(grid(false), 0);
    unsigned again = pass.getRotatedTexture();
    ASSERT_NE(again, 0u);
    // Matches the 90 degree rule: pixel (0, 0) takes column 3 - 0 of row 0.
    EXPECT_EQ(at(readTexture(again, 2, 4), 2, 0, 0), kGrid[0][3]);
    pass.draw(GLTexture(0), 0);  // nothing drawn, target kept
    EXPECT_EQ(at(readTexture(again, 2, 4), 2, 0, 0), kGrid[0][3]);
}

}  // namespace
