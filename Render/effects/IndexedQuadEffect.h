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

// Reads the parameter's value for the frame into `out`; false, with `out`
// untouched, when the parameter is missing or has no values.
template <class T>
bool readParam(GeneralEffectParam1* param, long long frame, T& out) {
    if (!param || param->values.empty()) return false;
    GeneralEffectParam1::LoadParamValueForFrame(param, frame, &out);
    return true;
}

class IndexedQuadEffect : public GeneralEffectBase {
public:
    ~IndexedQuadEffect() override;

    // The base's loading, then loadParams().
    void loadFromJson(const rapidjson::Value& json, Config* config) override;
    void drawSelf(GLTexture input, long long frame) override;

    // Binds the subclass's parameters by index.
    virtual void loadParams() = 0;

protected:
    IndexedQuadEffect(RenderLayer* layer, const char* fragment);
    IndexedQuadEffect(const IndexedQuadEffect& other, const char* fragment);

    // The effect's own uniforms; `viewPort` is the scaled extended layer size.
    virtual void setUniforms(GLShader& shader, const Vec2i& viewPort) = 0;
    float scaled(float v) const;
    int scaled(int v) const;

    GLShaderHandle mShader;
    GLQuad mQuad;
};

}  // namespace Core
}  // namespace Quorvane
