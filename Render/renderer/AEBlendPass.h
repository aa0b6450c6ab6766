// Draws one texture over a previous texture with a blend-mode function; the
// unit square, scaled by the source size, is placed in view pixels (y down) by
// an affine transform. Used by the layer-style chain.
#pragma once

#include "foundation/Affine.h"
#include "foundation/Mat4.h"
#include "foundation/Vec2i.h"
#include "gl/GLTexture.h"
#include "gl/GLQuad.h"
#include "gl/RenderPass.h"
#include "renderer/BlendModes.h"

namespace Quorvane {
namespace Core {

class GLShader;

class AEBlendPass : public RenderPass {
public:
    explicit AEBlendPass(RenderLayer* layer);
    // Copies the settings, not the program or the buffer.
    AEBlendPass(const AEBlendPass& other);
    AEBlendPass& operator=(const AEBlendPass&) = delete;
    ~AEBlendPass() override;

    void drawSelf(GLTexture source, long long t) override;
    void unprepare() override;
    // Creates the quad buffer when there is none.
    void prepareForFrame(long long t) override;

    void setPreviousTexture(GLTexture texture);
    void setBlendMode(BlendMode mode);
    void setSourceTextureSize(int width, int height) { mSourceSize.set(width, height); }
    void setTransForm(const Affine& affine) { mAffine = affine; }
    void setProjection(const Mat4& projection) { mProjection = projection; }
    void setAlpha(float alpha) { mAlpha = alpha; }
    // Sets the orthographic projection of a w x h view centred on the origin, y up.
    void setViewSize(int width, int height);

private:
    void buildShader();
    void releaseGL();

    GLShader* mShader = nullptr;
    GLQuad mQuad;
    GLTexture mPreviousTexture;
    BlendMode mBlendMode = kBlendNormal;
    bool mShaderDirty = true;
    float mAlpha = 1.0f;
    Affine mAffine;
    Mat4 mProjection;
    Vec2i mSourceSize{1, 1};
    Vec2i mViewSize{1, 1};
};

}  // namespace Core
}  // namespace Quorvane
