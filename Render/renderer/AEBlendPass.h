// Draws one texture over a previous texture with a blend-mode function; the
// unit square, scaled by the source size, is placed in view pixels (y down) by
// an affine transform. Used by the layer-style chain.
#pragma once

#include "foundation/Affine.h"
#include "foundation/Vec2i.h"
#include "renderer/BlendPassBase.h"

namespace Quorvane {
namespace Core {

class AEBlendPass : public BlendPassBase {
public:
    explicit AEBlendPass(PassHost* layer);
    // Copies the settings, not the program or the buffer; the projection is
    // the one of the view size.
    AEBlendPass(const AEBlendPass& other);
    AEBlendPass& operator=(const AEBlendPass&) = delete;

    void setSourceTextureSize(int width, int height) { mSourceSize.set(width, height); }
    void setTransForm(const Affine& affine) { mAffine = affine; }
    void setAlpha(float alpha) { mAlpha = alpha; }
    // Sets the orthographic projection of a w x h view centred on the origin, y up.
    void setViewSize(int width, int height);

protected:
    void shaderTexts(BlendMode mode, bool previous, std::string& vs, std::string& fs) const override;
    void setPassUniforms(GLShader& shader) override;

private:
    void setViewProjection();

    Affine mAffine;
    Vec2i mSourceSize{1, 1};
    Vec2i mViewSize{1, 1};
};

}  // namespace Core
}  // namespace Quorvane
