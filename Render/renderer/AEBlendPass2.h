// Draws one texture over a previous texture with a blend-mode function, placed
// by a 4x4 transform; keeps the alpha of the drawn texture (with or without the
// opacity) and mixes only the colour with the picture below, or, for a result
// that is itself drawn over that picture later, only blends it.
#pragma once

#include "foundation/Affine.h"
#include "foundation/Mat4.h"
#include "foundation/Vec2.h"
#include "renderer/BlendPassBase.h"

namespace Quorvane {
namespace Core {

class AEBlendPass2 : public BlendPassBase {
public:
    explicit AEBlendPass2(PassHost* layer);
    // Copies the settings, not the program or the buffer.
    AEBlendPass2(const AEBlendPass2& other) = default;
    AEBlendPass2& operator=(const AEBlendPass2&) = delete;

    // alphaInOutput: the output alpha includes the opacity.
    void setAlpha(float alpha, bool alphaInOutput);
    // Off: the colour is the blended colour alone, not yet mixed with the
    // picture below by the source's alpha; drawing the result over that
    // picture at its alpha mixes it once.
    void setMixesBelow(bool mixes);
    void setSourceTextureSize(const Vec2& size) { mSourceSize = size; }
    void setTransForm(const Affine& affine) { mTransform.setWithAffine(affine); }

protected:
    void shaderTexts(BlendMode mode, bool previous, std::string& vs, std::string& fs) const override;
    void setPassUniforms(GLShader& shader) override;

private:
    bool mAlphaInOutput = true;
    bool mMixesBelow = true;
    Mat4 mTransform;
    Vec2 mSourceSize{2.0f, 2.0f};
};

}  // namespace Core
}  // namespace Quorvane
