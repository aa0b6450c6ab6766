// Base of the effects that recolour a layer pixel by pixel: one quad over the
// effect's own target, drawn with the effect's fragment shader sampling the
// incoming texture ("texture" on unit 0). A flagged input is read mirrored, so
// the output always has the orientation of an unflagged texture. Blending is
// left disabled: the quad replaces the target's contents.
#pragma once

#include <string>

#include "gl/GLQuad.h"
#include "renderer/RenderEffect.h"

namespace Quorvane {
namespace Core {

class GLShader;

class ColorEffectBase : public RenderEffect {
public:
    ~ColorEffectBase() override;

    void drawSelf(GLTexture input, long long frame) override;

protected:
    ColorEffectBase(RenderLayer* layer, const char* fragmentShader);
    // Copies the pass; the copy builds its own program and quad buffer.
    ColorEffectBase(const ColorEffectBase& other);

    // Sets the effect's own uniforms; the program is current.
    virtual void setEffectUniforms(GLShader& shader) = 0;

private:
    const char* mFragmentShader;
    GLShader* mShader = nullptr;
    GLQuad mQuad;
};

}  // namespace Core
}  // namespace Quorvane
