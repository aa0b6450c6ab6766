// Draws one texture over a previous texture with a blend-mode function, placed
// by a 4x4 transform; keeps the alpha of the drawn texture (with or without the
// opacity) and mixes only the colour with the picture below.
#pragma once

#include "foundation/Affine.h"
#include "foundation/Mat4.h"
#include "foundation/Vec2.h"
#include "gl/GLTexture.h"
#include "gl/GLQuad.h"
#include "gl/RenderPass.h"
#include "renderer/BlendModes.h"

namespace Quorvane {
namespace Core {

class GLShader;

class AEBlendPass2 : public RenderPass {
public:
    explicit AEBlendPass2(RenderLayer* layer);
    // Copies the settings, not the program or the buffer.
    AEBlendPass2(const AEBlendPass2& other);
    AEBlendPass2& operator=(const AEBlendPass2&) = delete;
    ~AEBlendPass2() override;

    void drawSelf(GLTexture source, long long t) override;
    void unprepare() override;
    void prepareForFrame(long long t) override;

    void setPreviousTexture(GLTexture texture);
    void setBlendMode(BlendMode mode);
    // alphaInOutput: the output alpha includes the opacity.
    void setAlpha(float alpha, bool alphaInOutput);
    void setSourceTextureSize(const Vec2& size) { mSourceSize = size; }
    void setProjection(const Mat4& projection) { mProjection = projection; }
    void setTransForm(const Affine& affine) { mTransform.setWithAffine(affine); }

private:
    void buildShader();
    void releaseGL();

    GLShader* mShader = nullptr;
    GLQuad mQuad;
    GLTexture mPreviousTexture;
    BlendMode mBlendMode = kBlendNormal;
    bool mShaderDirty = true;
    bool mAlphaInOutput = true;
    float mAlpha = 1.0f;
    Mat4 mTransform;
    Mat4 mProjection;
    Vec2 mSourceSize{2.0f, 2.0f};
};

}  // namespace Core
}  // namespace Quorvane
