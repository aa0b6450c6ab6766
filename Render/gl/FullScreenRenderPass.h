// Draws a texture over the whole bound target, as a plain copy or composited
// over a background colour, optionally into a caller's texture or framebuffer.
#pragma once

#include "foundation/Color.h"
#include "gl/GLQuad.h"
#include "gl/RenderPass.h"

namespace Quorvane {
namespace Core {

class GLShader;

class FullScreenRenderPass : public RenderPass {
public:
    // flip: the row order wanted, compared with the input's flipped flag.
    FullScreenRenderPass(PassHost* layer, bool flip, unsigned int customTexture = 0,
                         int customFramebuffer = -1);
    ~FullScreenRenderPass() override;

    bool flips() const { return mFlip; }
    bool useCustomOutputDestination() const { return mCustomTexture != 0 || mCustomFbo >= 0; }
    void setBackgroundColor(const Color& color) { mBackgroundColor = color; }
    void setJustCopy(bool justCopy);
    // While set, the custom output is ignored and the pass draws into the bound target.
    void setSkipCustomOutput(bool skip) { mSkipCustomOutput = skip; }
    void setCustomOutput(unsigned int texture);
    // The input has the target's size: each pixel takes its own texel, which
    // nearest sampling gives exactly and at less cost than linear.
    void setSameSizeInput(bool same) { mSameSizeInput = same; }
    // The input is opaque all over: over the background each pixel stays as
    // it is, so a same-size input is copied (rows turned over when they must
    // be) rather than drawn.
    void setOpaqueInput(bool opaque) { mOpaqueInput = opaque; }
    // The last draw was such a copy.
    bool copiedLast() const { return mCopiedLast; }

    void drawSelf(GLTexture texture, long long time) override;
    GLRenderDestination* getDestination() override;
    void unprepare() override;
    void prepareForFrame(long long time) override;
    unsigned int getOutputTexture() override;

private:
    void makeCustomDestination();
    // Copies `texture` into the bound target when it has the viewport's
    // size; false, with nothing drawn, otherwise.
    bool copyOpaque(GLTexture texture);

    Color mBackgroundColor;
    GLShader* mShader = nullptr;
    GLRenderDestination* mCustomDestination = nullptr;
    GLQuad mQuad;
    unsigned int mCustomTexture = 0;
    int mCustomFbo = -1;
    bool mFlip = false;
    bool mSkipCustomOutput = false;
    bool mJustCopy = false;
    bool mSameSizeInput = false;
    bool mOpaqueInput = false;
    bool mCopiedLast = false;
    unsigned int mReadFramebuffer = 0;  // reads the input for copies
    bool mShaderDirty = true;
};

}  // namespace Core
}  // namespace Quorvane
