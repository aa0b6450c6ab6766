// Pass state descriptions applied by GLPassScope, and vertex and index buffers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "GLTestFixture.h"
#include "gl/GLBuffer.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLLimits.h"
#include "gl/GLPassState.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLShader.h"

using namespace Quorvane::Core;
using qvtest::GLTestFixture;
using qvtest::Rgba;

namespace {

// Applies GLPassState descriptions through GLPassScope and checks, by reading back pixels and GL
// state, what holds inside a pass and what remains after it. A scope applies its description on
// construction and ends at its closing brace, so checks after an inner block see the state it
// leaves. Each test starts with a 16 x 16 target pushed on the framebuffer stack. fill() draws a
// quad through the shared shader and both buffers, so it must run inside a scope that names that
// shader.
const char kVertex[] = "attribute vec2 position;\nvoid main(){ gl_Position = vec4(position, 0.0, 1.0); }";
const char kFragment[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "uniform vec4 colour;\nvoid main(){ gl_FragColor = colour; }";

// Two triangles over the whole target, as x, y pairs.
const float kCorners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
// Both triangles wind counter-clockwise: 2, 1, 3 runs (-1, 1), (1, -1), (1, 1). Reversing one
// would make face culling treat the halves differently.
const uint16_t kTwoTriangles[6] = {0, 1, 2, 2, 1, 3};

class PassStateTest : public GLTestFixture {
protected:
    void SetUp() override {
        GLTestFixture::SetUp();
        // fill() addresses the attribute as number 0, so the name must be tied to that location;
        // GL applies such a binding when the program is linked.
        mShader.addAttributeBinding("position", 0);
        mFrameBuffers.pushDestination(&mBelow);
    }
    void TearDown() override {
        // The stack was given the address of a member, so it has to let go of it before the
        // fixture is destroyed.
        mFrameBuffers.popDestination(false);
        GLTestFixture::TearDown();
    }
    // Fills the bound target with `colour` through the vertex and index buffers.
    void fill(const std::array<float, 4>& colour) {
        mShader.setUniform4f("colour", colour[0], colour[1], colour[2], colour[3]);
        mVertices.upload(kCorners, sizeof(kCorners));
        // With a vertex buffer bound, the null pointer means offset 0 in that buffer, so the
        // vertex upload has to come first.
        mShader.setAttribute2fv(0, nullptr, 8);
        mIndices.upload(kTwoTriangles, sizeof(kTwoTriangles));
        GLPassScope::drawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT);
        mShader.disableVertexAttributeArray(0);
        mVertices.unbind();
        mIndices.unbind();
    }
    static void clearTo(const Color& colour) { GLPassScope clear(GLPassState::clearTo(colour)); }
    static GLint integer(GLenum what) {
        GLint value = 0;
        gl()->glGetIntegerv(what, &value);
        return value;
    }

    GLShader mShader{kVertex, kFragment};
    GLBuffer mVertices;
    GLBuffer mIndices{GL_ELEMENT_ARRAY_BUFFER};
    GLFrameBufferManager mFrameBuffers;
    GLRenderDestination mBelow{16, 16};
};

TEST_F(PassStateTest, TargetScissorAndClearAreAppliedAndPutBack) {
    clearTo(Color(0.0f, 0.0f, 1.0f, 1.0f));
    gl()->glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    gl()->glActiveTexture(GL_TEXTURE3);
    GLRenderDestination target(8, 8);
    {
        GLPassState state;
        state.frameBuffers = &mFrameBuffers;
        state.target = &target;
        state.scissor = GLRenderDestination::Box{2, 2, 6, 6};
        state.clear = Color(1.0f, 0.0f, 0.0f, 1.0f);
        GLPassScope pass(state);
        EXPECT_EQ(mFrameBuffers.currentDestination(), &target);
        EXPECT_TRUE(pixelNear(3, 3, {255, 0, 0, 255}, 0, 8, 8)) << "cleared inside the box";
        EXPECT_TRUE(pixelNear(1, 1, {0, 0, 0, 0}, 0, 8, 8)) << "untouched outside it";
        // Tells end edges from a size: {2, 2, 6, 6} covers 2 to 5 on both axes. Read as a 6 x 6
        // size it would reach 7 and turn (7, 6) red.
        EXPECT_TRUE(pixelNear(7, 6, {0, 0, 0, 0}, 0, 8, 8));
    }
    EXPECT_EQ(mFrameBuffers.currentDestination(), &mBelow);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), mBelow.fbo());
    EXPECT_FALSE(gl()->glIsEnabled(GL_SCISSOR_TEST));
    // Unit 3 was active before the pass, yet unit 0 is expected: the active unit is reset, not put
    // back.
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    // The clear colour set before the pass is back, and the target below was not drawn.
    EXPECT_TRUE(pixelNear(3, 3, {0, 0, 255, 255}, 0, 16, 16));
    gl()->glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(pixelNear(3, 3, {0, 255, 0, 255}, 0, 16, 16));
}

TEST_F(PassStateTest, EmptyScissorBoxDrawsTheWholeTargetAndAnEnclosingBoxComesBack) {
    gl()->glEnable(GL_SCISSOR_TEST);
    gl()->glScissor(0, 0, 4, 4);
    {
        // The enclosing 4 x 4 scissor would keep the clear away from (15, 15), so white there
        // shows that the empty box lifted it.
        GLPassScope whole(GLPassState::scissorTo(GLRenderDestination::Box()));
        whole.clear(Color(1.0f, 1.0f, 1.0f, 1.0f));
    }
    EXPECT_TRUE(pixelNear(15, 15, {255, 255, 255, 255}, 0, 16, 16));
    EXPECT_TRUE(gl()->glIsEnabled(GL_SCISSOR_TEST));
    std::array<GLint, 4> box{};
    gl()->glGetIntegerv(GL_SCISSOR_BOX, box.data());
    EXPECT_EQ(box, (std::array<GLint, 4>{0, 0, 4, 4}));
    gl()->glDisable(GL_SCISSOR_TEST);
}

// Half-transparent red over opaque blue, per description; the blending stays
// as the pass described it.
TEST_F(PassStateTest, BlendDescriptionsDrawTheirFormula) {
    struct Case {
        const char* name;
        GLBlend blend;
        std::array<float, 4> colour;
        Rgba want;
    };
    const Case cases[] = {
        {"off", GLBlend::off(), {0.5f, 0.0f, 0.0f, 0.5f}, {128, 0, 0, 128}},
        // 0.5 + 1 x 0.5 = 1 for the alpha.
        {"premultiplied", GLBlend::premultipliedOver(), {0.5f, 0.0f, 0.0f, 0.5f}, {128, 0, 128, 255}},
        // Straight red 1 at alpha 0.5: colour 0.5 red + 0.5 blue.
        {"straight", GLBlend::straightOver(), {1.0f, 0.0f, 0.0f, 0.5f}, {128, 0, 128, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearTo(Color(0.0f, 0.0f, 1.0f, 1.0f));
        {
            GLPassScope pass(GLPassState{&mShader, c.blend});
            fill(c.colour);
        }
        EXPECT_TRUE(pixelNear(8, 8, c.want, 1, 16, 16));
        // Read after the scope has closed: unlike the scissor, blending is not put back.
        EXPECT_EQ(gl()->glIsEnabled(GL_BLEND) == GL_TRUE, c.blend.on);
    }
    // The last case leaves blending on, so it is switched off by hand.
    GLPassScope::setBlend(GLBlend::off());
}

TEST_F(PassStateTest, NoDepthTurnsTestAndWritesOff) {
    gl()->glEnable(GL_DEPTH_TEST);
    gl()->glDepthMask(GL_TRUE);
    GLPassState state;
    state.noDepth = true;
    GLPassScope pass(state);
    EXPECT_FALSE(gl()->glIsEnabled(GL_DEPTH_TEST));
    GLboolean mask = GL_TRUE;
    gl()->glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_FALSE);
}

TEST_F(PassStateTest, BufferCopyStartsEmptyAndReleaseMakesANewOne) {
    mVertices.upload(kCorners, sizeof(kCorners));
    ASSERT_TRUE(mVertices.ready());
    // Copied while the source holds a buffer, so an empty copy shows that the GL buffer is not
    // shared.
    const GLBuffer copy(mVertices);
    EXPECT_FALSE(copy.ready());
    mVertices.release();
    EXPECT_FALSE(mVertices.ready());
    // Drawing again after a release uploads into a new buffer.
    clearTo(Color(0.0f, 0.0f, 0.0f, 0.0f));
    {
        GLPassScope pass(GLPassState{&mShader});
        fill({0.0f, 1.0f, 0.0f, 1.0f});
    }
    EXPECT_TRUE(mVertices.ready());
    // The centre of (0, 15) lies exactly on the diagonal shared by the triangles, so a gap between
    // them would show here.
    EXPECT_TRUE(pixelNear(0, 15, {0, 255, 0, 255}, 0, 16, 16));
}

TEST_F(PassStateTest, LimitsAnswerForTheCurrentContext) {
    // 2048 is the smallest maximum texture size OpenGL ES 3 permits.
    EXPECT_GE(GLLimits::maxTextureSize(), 2048);
    EXPECT_TRUE(GLLimits::uintIndices()) << "llvmpipe offers OpenGL ES 3";
}

}  // namespace
