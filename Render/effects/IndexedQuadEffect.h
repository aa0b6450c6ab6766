// Base of the indexed-parameter effects that redraw the layer in one
// full-target pass of their own fragment stage (halftone, brick, engraving).
// The stage is given without its head, which declares the precision, the
// varying "uv" and the uniforms "videoTexture" and "viewPort".
// The pass disables blending, binds the input as "videoTexture" with "flip"
// and "viewPort" (the scaled extended layer size), lets the subclass set its
// uniforms and draws the quad as a triangle fan.
#pragma once

#include "effects/GeneralEffectBase.h"
#include "foundation/Vec2i.h"
#include "gl/GLQuad.h"
#include "gl/GLShaderHandle.h"

namespace Quorvane {
namespace Core {

class GLShader;

class IndexedQuadEffect : public GeneralEffectBase {
public:
    ~IndexedQuadEffect() override;

    void drawSelf(GLTexture input, long long frame) override;

protected:
    IndexedQuadEffect(RenderLayer* layer, const char* fragment);
    IndexedQuadEffect(const IndexedQuadEffect& other) = default;

    // The effect's own uniforms; `viewPort` is the scaled extended layer size.
    virtual void setUniforms(GLShader& shader, const Vec2i& viewPort) = 0;
    float scaled(float v) const;
    int scaled(int v) const;

    GLShaderHandle mShader;
    // The stage reads between texels premultiplied (sampleStraight, "texels").
    bool mReadsStraight = false;
    GLQuad mQuad;
};

}  // namespace Core
}  // namespace Quorvane
