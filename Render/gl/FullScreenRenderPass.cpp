/*
 * Puts an input texture over the whole target, either by a framebuffer copy, when the input is
 * declared opaque and of the same size, or by drawing a quad with a copy or composite shader. The
 * custom destination, quad and shader are made on first need and kept until unprepare or
 * destruction. When drawSelf redirects output to the custom destination, it puts the earlier
 * framebuffer binding back before returning. Drawing and releasing both call GL through the
 * calling thread's driver, so the context that owns these objects must be current there.
 */
#include "gl/FullScreenRenderPass.h"

#include "gl/Driver.h"
#include "gl/GLBoxCopy.h"
#include "gl/GLRenderDestination.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "gl/TextureSizes.h"

namespace Quorvane {
namespace Core {

namespace {

// Source-over of a straight-alpha source on the background colour; where both
// alphas are 0 the result is transparent black.
const char kCompositeShader[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\nvarying vec2 textureCoords;\nuniform vec4 "
    "color;\nuniform sampler2D texture;\nvoid main(){\n   vec4 sourceColor = "
    "texture2D(texture, textureCoords);\n   float frag_alpha = sourceColor.a + color.a * (1.0 - "
    "sourceColor.a);\n   if (frag_alpha <= 0.0) { gl_FragColor = vec4(0.0); return; }\n"
    "   gl_FragColor = vec4((1.0 - sourceColor.a / frag_alpha) * color.rgb + sourceColor.a / "
    "frag_alpha * ((1.0 - color.a) * sourceColor.rgb + color.a * sourceColor.rgb), "
    "frag_alpha);\n}";

// Has no color uniform, which is why drawSelf sets the background only for the composite shader.
const char kCopyShader[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\nvarying vec2 textureCoords;\nuniform "
    "sampler2D texture;\nvoid main(){\n   gl_FragColor = texture2D(texture, textureCoords);\n}";

}  // namespace

FullScreenRenderPass::FullScreenRenderPass(PassHost* layer, bool flip, unsigned int customTexture,
                                           int customFramebuffer)
    : RenderPass(layer, false, 0, 0),
      mBackgroundColor(0.0f, 0.0f, 0.0f, 0.0f),
      mCustomTexture(customTexture),
      mCustomFbo(customFramebuffer),
      mFlip(flip) {}

FullScreenRenderPass::~FullScreenRenderPass() {
    if (mReadFramebuffer != 0) Driver::GL()->glDeleteFramebuffers(1, &mReadFramebuffer);
    delete mShader;
    mShader = nullptr;
    mQuad.release();
    delete mCustomDestination;
    mCustomDestination = nullptr;
}

// Only marks the shader as stale; the next quad draw rebuilds it. Setting the same value again
// costs no rebuild.
void FullScreenRenderPass::setJustCopy(bool justCopy) {
    if (justCopy == mJustCopy) return;
    mJustCopy = justCopy;
    mShaderDirty = true;
}

// Does nothing unless the pass already has a custom output. Before the destination exists the
// texture is just remembered for makeCustomDestination; afterwards the existing destination is
// pointed at it.
void FullScreenRenderPass::setCustomOutput(unsigned int texture) {
    if (!useCustomOutputDestination()) return;
    if (mCustomDestination)
        mCustomDestination->setTexture(texture, false, false);
    else
        mCustomTexture = texture;
}

// With a custom output this is null until prepareForFrame or a draw has made the destination.
GLRenderDestination* FullScreenRenderPass::getDestination() {
    if (useCustomOutputDestination()) return mCustomDestination;
    return RenderPass::getDestination();
}

// The size is read once, at creation; a later change of size takes effect only after unprepare has
// dropped the destination.
void FullScreenRenderPass::makeCustomDestination() {
    if (!useCustomOutputDestination() || mCustomDestination) return;
    mCustomDestination = new GLRenderDestination(width(true), height(true),
                                                 static_cast<int>(mCustomTexture), false, mCustomFbo);
}

void FullScreenRenderPass::prepareForFrame(long long) { makeCustomDestination(); }

// Clears each pointer and name after freeing it, so the destructor frees nothing twice and a later
// draw makes everything anew. A null mShader forces that rebuild even when mShaderDirty is false.
void FullScreenRenderPass::unprepare() {
    RenderPass::unprepare();
    delete mCustomDestination;
    mCustomDestination = nullptr;
    mQuad.release();
    delete mShader;
    mShader = nullptr;
    if (mReadFramebuffer != 0) Driver::GL()->glDeleteFramebuffers(1, &mReadFramebuffer);
    mReadFramebuffer = 0;
}

unsigned int FullScreenRenderPass::getOutputTexture() {
    if (mCustomTexture != 0) return mCustomTexture;
    if (mCustomDestination) return mCustomDestination->grabTextureForRead(false);
    return RenderPass::getOutputTexture();
}

void FullScreenRenderPass::drawSelf(GLTexture texture, long long) {
    // Reset before the early return, so a draw skipped for lack of a texture does not report the
    // previous copy.
    mCopiedLast = false;
    if (texture.id == 0) return;
    OpenGLSuite* gl = Driver::GL();
    bool intoCustom = useCustomOutputDestination() && !mSkipCustomOutput;
    GLint previous = 0;
    if (intoCustom) {
        makeCustomDestination();
        // Must be read before bindDestination changes the binding, since this value is restored at
        // each exit below.
        gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        mCustomDestination->bindDestination();
        gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT);
    }
    // Tried only after the target is bound, because the copy goes into the bound framebuffer. If
    // it returns false, the quad below does the work.
    if (mOpaqueInput && mSameSizeInput && copyOpaque(texture)) {
        mCopiedLast = true;
        if (intoCustom) gl->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        return;
    }
    // The composite shader mixes in the background itself, so its output must replace the target's
    // pixels rather than be blended again.
    gl->glDisable(GL_BLEND);
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    if (!mShader || mShaderDirty) {
        GLShader* shader = new GLShader(kFlipQuadVertexShader, mJustCopy ? kCopyShader : kCompositeShader);
        delete mShader;
        mShader = shader;
        ShaderFaults::setOrigin(mShader, __FILE__);
        mShader->addAttributeBinding("position", 0);
        mShader->addAttributeBinding("inCoords", 1);
        mShaderDirty = false;
    }
    mShader->useProgram();
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, texture.id, 0);
    if (!mJustCopy) mShader->setUniform4f("color", mBackgroundColor);
    // Equal flags give 1 and differing flags -1, the same test by which copyOpaque decides to turn
    // the rows.
    mShader->setUniform1f("flip", texture.flipped == mFlip ? 1.0f : -1.0f);

    {
        // The inner block ends the sampling override before the texture is unbound from unit 0.
        ScopedNearestSampling nearest(0, texture.id, mSameSizeInput);
        mQuad.draw(*mShader, GL_TRIANGLE_FAN);
    }
    mShader->unuseProgram();
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    if (intoCustom) gl->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
}

bool FullScreenRenderPass::copyOpaque(GLTexture texture) {
    OpenGLSuite* gl = Driver::GL();
    int w = 0, h = 0;
    GLint view[4] = {0, 0, 0, 0};
    gl->glGetIntegerv(GL_VIEWPORT, view);
    // An unknown size counts as a mismatch. A 1920x1080 texture is copied into a 1920x1080
    // viewport, but not into one 1919 wide.
    if (!knownTextureSize(texture.id, &w, &h) || w != view[2] || h != view[3]) return false;
    // As the quad would place it: rows turned over when the flags differ.
    const bool turn = texture.flipped != mFlip;
    // The viewport may start away from the origin: (10, 20, 100, 50) gives x from 10 to 110 and y
    // from 20 to 70. Turning passes y as 70 to 20, and the swapped edges make the blit reverse the
    // rows.
    const int x0 = view[0], y0 = view[1], x1 = view[0] + w, y1 = view[1] + h;
    return GLBoxCopy::blit(mReadFramebuffer, texture.id, GLBoxCopy::Edges{0, 0, w, h},
                           GLBoxCopy::Edges{x0, turn ? y1 : y0, x1, turn ? y0 : y1});
}

}  // namespace Core
}  // namespace Quorvane
