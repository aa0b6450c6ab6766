// Render destinations, the framebuffer stack, stencil buffers and the GL version code.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "GLTestFixture.h"
#include "gl/GLBase.h"
#include "gl/GLFrameBufferManager.h"
#include "gl/GLRenderDestination.h"
#include "gl/StencilBuffer.h"

using namespace Quorvane::Core;
using qvtest::GLTestFixture;

namespace {

// Checks render destinations, the framebuffer stack and stencil buffers against a live GL context,
// by asking GL for bindings, viewport, attachments and object names as well as reading the
// objects' own answers. The helpers report on whatever is bound at that moment, so a test binds or
// pushes a destination before it asks for an attachment. Several tests keep a GL name past the
// life of its owner, to see whether the object was deleted or left alone. The last test needs the
// context for one call and otherwise feeds version texts to the parser.
class RenderTargetTest : public GLTestFixture {
protected:
    // Only for state of a single value: glGetIntegerv writes as many integers as the parameter
    // has, which is why the four of GL_VIEWPORT have a helper of their own.
    static GLint integer(GLenum what) {
        GLint value = 0;
        gl()->glGetIntegerv(what, &value);
        return value;
    }
    static std::array<GLint, 4> viewport() {
        std::array<GLint, 4> v{};
        gl()->glGetIntegerv(GL_VIEWPORT, v.data());
        return v;
    }
    // Object attached at `point` of the bound framebuffer.
    static GLint attachedObject(GLenum point) {
        // GL returns 0 for an empty attachment point, so the start value is -1: a query that fails
        // and writes nothing cannot pass for "nothing attached".
        GLint name = -1;
        gl()->glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, point,
                                                    GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
        return name;
    }
    // glClear is not limited by the viewport, so without a scissor it fills the whole colour
    // attachment of the bound framebuffer.
    static void clearTo(float r, float g, float b, float a) {
        gl()->glClearColor(r, g, b, a);
        gl()->glClear(GL_COLOR_BUFFER_BIT);
    }
};

TEST_F(RenderTargetTest, PopRebindsTheTargetBelowAndFinallyTheDefaultFramebuffer) {
    GLFrameBufferManager manager;
    EXPECT_EQ(manager.popDestination(false), nullptr);
    EXPECT_EQ(manager.currentDestination(), nullptr);

    GLRenderDestination* a = manager.pushDestination(64, 32);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), a->fbo());
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 64, 32}));
    // The name is noted while A exists, as the destroying pop at the end leaves nothing else to
    // ask about. Passing false keeps the texture attached, so the clear that follows still draws
    // into it.
    unsigned textureA = a->grabTextureForRead(false);
    clearTo(0, 0, 1, 1);

    GLRenderDestination* b = manager.pushDestination(16, 16);
    EXPECT_EQ(manager.currentDestination(), b);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), b->fbo());
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 16, 16}));
    clearTo(0, 1, 0, 1);

    // After a destroying pop the returned pointer is compared by address only and never
    // dereferenced.
    EXPECT_EQ(manager.popDestination(true), b);
    EXPECT_EQ(manager.currentDestination(), a);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), a->fbo());
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 64, 32}));
    // Drawing now lands in A: its right half was untouched by B's 16x16 clear.
    clearTo(1, 0, 0, 1);
    // 63, 31 is the last pixel of the 64 x 32 target and lies outside B's 16 x 16. It was blue
    // before the pop, so it turns red only if the pop really bound A again.
    EXPECT_TRUE(pixelNear(63, 31, {255, 0, 0, 255}, 0, 64, 32));

    EXPECT_EQ(manager.popDestination(true), a);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(manager.currentDestination(), nullptr);
    EXPECT_FALSE(gl()->glIsTexture(textureA)) << "a destroying pop deletes the owned texture";
}

TEST_F(RenderTargetTest, PushedCallerDestinationIsNotDeletedByAPlainPop) {
    GLFrameBufferManager manager;
    // Declared after the manager, so it is destroyed first. The pop with false takes it off the
    // stack before that and leaves its lifetime to this scope.
    GLRenderDestination own(8, 4);
    manager.pushDestination(&own);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), own.fbo());
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 8, 4}));
    EXPECT_EQ(manager.popDestination(false), &own);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_TRUE(gl()->glIsTexture(own.grabTextureForRead(false)));
    manager.pushDestination(nullptr);  // logged and ignored
    EXPECT_EQ(manager.currentDestination(), nullptr);
}

TEST_F(RenderTargetTest, ExternalFramebufferIsNeverAttachedToNorDeleted) {
    GLuint fbo = 0;
    gl()->glGenFramebuffers(1, &fbo);
    std::vector<uint8_t> pixels(4 * 4 * 4, 0);
    unsigned callerTexture = createTexture(pixels, 4, 4);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl()->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                 callerTexture, 0);
    // Unbound here so that the binding seen below can only come from bindDestination().
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    {
        // -1 stands for "no texture given" and the last argument names the framebuffer to use. The
        // size differs from the 4 x 4 texture on purpose: the viewport of 20 x 10 must come from
        // these arguments.
        GLRenderDestination external(20, 10, -1, false, static_cast<int>(fbo));
        EXPECT_EQ(external.fbo(), static_cast<int>(fbo));
        external.bindDestination();
        EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(fbo));
        EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 20, 10}));
        EXPECT_EQ(attachedObject(GL_COLOR_ATTACHMENT0), static_cast<GLint>(callerTexture));
        // On a destination with its own framebuffer a grab with true detaches the texture; on a
        // caller's framebuffer the attachment has to survive it.
        external.grabTextureForRead(true);
        EXPECT_EQ(attachedObject(GL_COLOR_ATTACHMENT0), static_cast<GLint>(callerTexture));
    }
    EXPECT_TRUE(gl()->glIsFramebuffer(fbo));
    // GL falls back to binding 0 when the bound framebuffer is deleted, so the unchanged binding
    // also shows that the destructor left it alone.
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(fbo));
    EXPECT_EQ(attachedObject(GL_COLOR_ATTACHMENT0), static_cast<GLint>(callerTexture));
    EXPECT_TRUE(gl()->glIsTexture(callerTexture));
}

TEST_F(RenderTargetTest, CallerTextureIsAttachedOnFirstBindAndNotDeleted) {
    std::vector<uint8_t> pixels(4 * 4 * 4, 0);
    unsigned callerTexture = createTexture(pixels, 4, 4);
    // Kept outside the block because the name is checked after the destination is gone.
    GLint fbo = 0;
    {
        GLRenderDestination destination(4, 4, static_cast<int>(callerTexture), false, -1);
        fbo = destination.fbo();
        EXPECT_NE(fbo, 0);
        destination.bindDestination();
        EXPECT_EQ(attachedObject(GL_COLOR_ATTACHMENT0), static_cast<GLint>(callerTexture));
        EXPECT_EQ(destination.grabTextureForRead(false), callerTexture);
    }
    // The destructor unbinds its own framebuffer before deleting it.
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_FALSE(gl()->glIsFramebuffer(static_cast<GLuint>(fbo)));
    EXPECT_TRUE(gl()->glIsTexture(callerTexture));
}

TEST_F(RenderTargetTest, DetachingGrabRestoresTheBindingAndTheNextBindReattaches) {
    GLRenderDestination target(8, 8);
    GLRenderDestination other(4, 4);
    target.bindDestination();
    clearTo(1, 0, 0, 1);
    unsigned texture = target.grabTextureForRead(false);
    EXPECT_EQ(attachedObject(GL_COLOR_ATTACHMENT0), static_cast<GLint>(texture));

    other.bindDestination();
    // `other` is bound during this call, so detaching from `target` must not leave `target` bound.
    EXPECT_EQ(target.grabTextureForRead(true), texture);
    EXPECT_EQ(integer(GL_FRAMEBUFFER_BINDING), other.fbo());
    // Bound through GL directly: bindDestination() would attach the texture again and hide that it
    // had been detached.
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(target.fbo()));
    EXPECT_EQ(attachedObject(GL_COLOR_ATTACHMENT0), 0);

    target.bindDestination();
    EXPECT_EQ(attachedObject(GL_COLOR_ATTACHMENT0), static_cast<GLint>(texture));
    // The texture kept what was drawn into it.
    std::vector<uint8_t> read = readTexture(texture, 8, 8);
    // Bytes 0 and 3 are red and alpha of the first pixel, both 255 after the clear to opaque red.
    EXPECT_EQ(read[0], 255);
    EXPECT_EQ(read[3], 255);
}

TEST_F(RenderTargetTest, SetTextureDeletesTheOwnedOneAndAttachesOnRequest) {
    GLRenderDestination target(4, 4);
    target.bindDestination();
    unsigned first = target.grabTextureForRead(false);
    std::vector<uint8_t> pixels(4 * 4 * 4, 0);
    // Created while the first texture still exists, so GL cannot give both the same name and the
    // checks below tell them apart.
    unsigned replacement = createTexture(pixels, 4, 4);
    target.setTexture(replacement, false, true);
    EXPECT_FALSE(gl()->glIsTexture(first));
    // No bind comes between, so setTexture() itself must have made the attachment.
    EXPECT_EQ(attachedObject(GL_COLOR_ATTACHMENT0), static_cast<GLint>(replacement));
    EXPECT_EQ(target.grabTextureForRead(false), replacement);
}

TEST_F(RenderTargetTest, IncompleteFramebufferIsLoggedWithItsName) {
    GLuint empty = 0;
    gl()->glGenTextures(1, &empty);  // a name without storage: an incomplete attachment
    GLRenderDestination target(8, 8, static_cast<int>(empty), false, -1);
    ::testing::internal::CaptureStdout();
    target.bindDestination();
    std::string out = ::testing::internal::GetCapturedStdout();
    // The space and line break after the number pin it whole: framebuffer 1 would not match a
    // message about 12.
    EXPECT_NE(out.find("framebuffer incomplete:" + std::to_string(target.fbo()) + " \n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[WARNING]"), std::string::npos) << out;
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 8, 8})) << "binding goes on";
}

TEST_F(RenderTargetTest, AttachmentsActOnTheBoundFramebufferAndCanBeCopied) {
    GLFrameBufferManager manager;
    StencilBuffer* stencil = manager.getStencilBuffer(8, 8);
    GLRenderDestination a(8, 8);
    GLRenderDestination b(8, 8);
    a.bindDestination();
    // Goes to the framebuffer bound at the time, hence the bind just before.
    a.setAttachment(GL_STENCIL_ATTACHMENT, stencil->id(), false);
    EXPECT_EQ(attachedObject(GL_STENCIL_ATTACHMENT), stencil->id());
    EXPECT_EQ(gl()->glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));

    b.bindDestination();
    // Both framebuffers now share one renderbuffer; removing it from B below only undoes B's
    // attachment.
    b.copyAttachment(&a);
    EXPECT_EQ(attachedObject(GL_STENCIL_ATTACHMENT), stencil->id());
    b.removeAttachment(GL_STENCIL_ATTACHMENT);
    EXPECT_EQ(attachedObject(GL_STENCIL_ATTACHMENT), 0);
    b.removeAttachment(GL_DEPTH_ATTACHMENT);  // not recorded: nothing

    a.bindDestination();
    EXPECT_EQ(attachedObject(GL_STENCIL_ATTACHMENT), stencil->id()) << "A keeps its own";
    manager.releaseStencilBuffer(stencil);
}

TEST_F(RenderTargetTest, StencilBufferIsEightBitOfItsSizeAndKeepsTheRenderbufferBinding) {
    GLuint previous = 0;
    gl()->glGenRenderbuffers(1, &previous);
    // A binding other than 0 is set up first, since with 0 a constructor that restores the binding
    // would look the same as one that clears it.
    gl()->glBindRenderbuffer(GL_RENDERBUFFER, previous);
    StencilBuffer stencil(100, 50);
    EXPECT_GT(stencil.id(), 0);
    EXPECT_EQ(integer(GL_RENDERBUFFER_BINDING), static_cast<GLint>(previous));
    EXPECT_TRUE(stencil.suitable(100, 50));
    // The same area with the sides swapped does not fit: width and height are compared separately.
    EXPECT_FALSE(stencil.suitable(50, 100));

    // The queries below read the bound renderbuffer, and the constructor left the previous one
    // bound.
    gl()->glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(stencil.id()));
    GLint value = 0;
    gl()->glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_STENCIL_SIZE, &value);
    EXPECT_EQ(value, 8);
    gl()->glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &value);
    EXPECT_EQ(value, 100);
    gl()->glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &value);
    EXPECT_EQ(value, 50);
}

TEST_F(RenderTargetTest, StencilPoolReusesByExactSizeAndPoolsABufferOnce) {
    GLFrameBufferManager manager;
    StencilBuffer* wide = manager.getStencilBuffer(100, 50);
    StencilBuffer* tall = manager.getStencilBuffer(50, 100);
    EXPECT_NE(wide, tall);
    manager.releaseStencilBuffer(wide);
    manager.releaseStencilBuffer(tall);
    manager.releaseStencilBuffer(nullptr);

    // Both buffers are pooled at this point, so the size alone decides which comes back.
    EXPECT_EQ(manager.getStencilBuffer(100, 50), wide);
    EXPECT_EQ(manager.getStencilBuffer(50, 100), tall);
    // `wide` is handed out already, so the pool has no 100 x 50 buffer left and makes a new one.
    StencilBuffer* fresh = manager.getStencilBuffer(100, 50);
    EXPECT_NE(fresh, wide);
    EXPECT_EQ(fresh->width(), 100);
    EXPECT_EQ(fresh->height(), 50);

    manager.releaseStencilBuffer(wide);
    manager.releaseStencilBuffer(wide);
    EXPECT_EQ(manager.getStencilBuffer(100, 50), wide);
    // Had the second release added another entry, `wide` would be handed out here a second time
    // while still in use.
    StencilBuffer* another = manager.getStencilBuffer(100, 50);
    EXPECT_NE(another, wide) << "a twice-released buffer is pooled once";
    // All four buffers are handed out at this point, so the test deletes each of them itself.
    delete wide;
    delete tall;
    delete fresh;
    delete another;
}

TEST_F(RenderTargetTest, OpenGLVersionCodes) {
    // Expects the running context to give 5, the code the table has for OpenGL ES 3.2.
    EXPECT_EQ(GLBase::getOpenGLVersion(), 5) << gl()->glGetString(GL_VERSION);
    // ES texts give codes up to 5 and desktop texts start at 20, so the two ranges never meet.
    // Desktop codes count up across versions: 1.0 is 20, 1.5 is 25, 2.1 is 27 and 3.3 is 31. A
    // null text gives 0.
    struct Case {
        const char* text;
        int code;
    } cases[] = {
        {nullptr, 0},
        {"OpenGL ES 3.2 Mesa 22.3.6", 5},
        {"OpenGL ES 3.1 NVIDIA 525.60", 4},
        {"OpenGL ES 3.0 vendor", 3},
        {"OpenGL ES 2.0 vendor", 2},
        {"OpenGL ES-CM 1.1", 5},
        {"OpenGL ES 1.1", 1},
        {"OpenGL ES 4.0", 5},
        {"1.0", 20},
        {"1.5 build", 25},
        {"2.1 Mesa", 27},
        {"3.3.0 NVIDIA", 31},
        {"4.1 Metal", 33},
        {"4.6.0 NVIDIA 525.60", 34},
        {"", 34},
    };
    // The failure message replaces a null text, because a null char pointer must not be streamed.
    for (const Case& c : cases)
        EXPECT_EQ(GLBase::getOpenGLVersion(c.text), c.code) << (c.text ? c.text : "(null)");
}

}  // namespace
