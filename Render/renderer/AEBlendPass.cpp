/*
 * Supplies the shader texts and uniform values for compositing a texture over a previous one, or
 * for drawing it alone when there is none. The vertex stage scales the unit square to the source
 * size, moves it by the affine transform and turns it from y down to y up, as the projection
 * expects. The projection and the viewPort uniform both come from mViewSize and must agree, so a
 * new size has to go through setViewSize.
 */
#include "renderer/AEBlendPass.h"

#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

namespace {

// x, y, s, t of the unit square, y down, as a triangle strip.
const float kQuad[16] = {1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0};

}  // namespace

AEBlendPass::AEBlendPass(PassHost* layer) : BlendPassBase(layer, kQuad) { setViewProjection(); }

AEBlendPass::AEBlendPass(const AEBlendPass& other)
    : BlendPassBase(other), mAffine(other.mAffine), mSourceSize(other.mSourceSize), mViewSize(other.mViewSize) {
    setViewProjection();
}

void AEBlendPass::setViewSize(int width, int height) {
    // Both constructors have already built a projection for the stored size, so returning early
    // for an equal size cannot leave it unset.
    if (mViewSize == Vec2i(width, height)) return;
    mViewSize.set(width, height);
    setViewProjection();
}

void AEBlendPass::setViewProjection() {
    const float w = static_cast<float>(mViewSize.x), h = static_cast<float>(mViewSize.y);
    // In a 200 x 100 view the shader turns the pixel (0, 0) into (-100, 50), the top left corner
    // of this centred range.
    mProjection.setOrtho(-w / 2, w / 2, h / 2, -h / 2, -1.0f, 100.0f);
}

void AEBlendPass::shaderTexts(BlendMode mode, bool previous, std::string& vs, std::string& fs) const {
    vs =
        "attribute vec2 position;\n"
        "attribute vec2 inCoords;\n"
        "varying vec2 textureCoords;\n"
        "uniform float affine[6];\n"
        "uniform mat4 projection;\n"
        "uniform vec2 size;\n"
        "uniform vec2 viewPort;\n"
        "uniform lowp float flip_source;\n";
    if (previous) vs += "varying vec4 location;\n";
    vs +=
        "vec2 transform(float affine[6], vec2 pos){\n"
        "   return vec2(affine[0] * pos.x + affine[2] * pos.y + affine[4], "
        "affine[1] * pos.x + affine[3] * pos.y + affine[5]);\n"
        "}\n"
        "void main() {\n"
        "   vec2 pos = transform(affine, position * size);\n"
        "   vec4 vertex = projection * vec4(pos.x - viewPort.x * 0.5, viewPort.y * 0.5 - pos.y, 0.0, 1.0);\n";
    vs += vertexTail(previous);

    // With source alpha 0.5 over an opaque pixel, frag_alpha is 1 and the colour is half previous,
    // half blended. Over an empty pixel the previous colour has weight 0 and the source colour
    // comes out unblended.
    fs = fragmentHead(mode, previous);
    fs += "sourceColor.a = sourceColor.a * alpha;\n";
    if (previous) {
        // Where both alphas are 0 the result is transparent black.
        fs += std::string(kScreenCoords) +
              "   vec4 previousColor = texture2D(previousTexture, screenCoords);\n"
              "   float frag_alpha = sourceColor.a + previousColor.a * (1.0 - sourceColor.a);\n"
              "   if (frag_alpha <= 0.0) { gl_FragColor = vec4(0.0); } else {\n"
              "   gl_FragColor = vec4((1.0 - sourceColor.a / frag_alpha) * previousColor.rgb + "
              "sourceColor.a / frag_alpha * ((1.0 - previousColor.a) * sourceColor.rgb + "
              "previousColor.a * " +
              BlendModes::GetBlendName(mode) + "(previousColor.rgb, sourceColor.rgb)), frag_alpha);}\n}\n";
    } else {
        fs += "gl_FragColor = sourceColor;\n}\n";
    }
}

void AEBlendPass::setPassUniforms(GLShader& shader) {
    // The shader reads the matrix column by column while Affine numbers it by rows, hence this
    // order: the shifts m2 and m5 go last.
    const float affine[6] = {mAffine.m0, mAffine.m3, mAffine.m1, mAffine.m4, mAffine.m2, mAffine.m5};
    shader.setUniform1fv("affine", affine, 6);
    shader.setUniformMatrix4f("projection", mProjection);
    shader.setUniform2f("size", static_cast<float>(mSourceSize.x), static_cast<float>(mSourceSize.y));
    shader.setUniform1f("alpha", mAlpha);
    shader.setUniform2f("viewPort", static_cast<float>(mViewSize.x), static_cast<float>(mViewSize.y));
}

}  // namespace Core
}  // namespace Quorvane
