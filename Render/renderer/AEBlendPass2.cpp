/*
 * Supplies shader texts and uniforms for a pass that places a centred quad with a 4x4 matrix and
 * blends it with a previous texture. The switches mAlphaInOutput and mMixesBelow are written into
 * the fragment text itself, so changing one calls for a new program, while opacity, size and
 * matrices are uniforms and can change without one.
 */
#include "renderer/AEBlendPass2.h"

#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

namespace {

// x, y, s, t of the centred 2 x 2 quad as a triangle strip.
const float kQuad[16] = {1, 1, 1, 1, 1, -1, 1, 0, -1, 1, 0, 1, -1, -1, 0, 0};

}  // namespace

AEBlendPass2::AEBlendPass2(PassHost* layer) : BlendPassBase(layer, kQuad) {}

void AEBlendPass2::setAlpha(float alpha, bool alphaInOutput) {
    // Must compare before the assignment below; a new opacity alone costs no rebuild.
    if (alphaInOutput != mAlphaInOutput) markShaderDirty();
    mAlpha = alpha;
    mAlphaInOutput = alphaInOutput;
}

void AEBlendPass2::setMixesBelow(bool mixes) {
    if (mixes != mMixesBelow) markShaderDirty();
    mMixesBelow = mixes;
}

void AEBlendPass2::shaderTexts(BlendMode mode, bool previous, std::string& vs, std::string& fs) const {
    vs =
        "attribute vec2 position;\n"
        "attribute vec2 inCoords;\n"
        "varying vec2 textureCoords;\n"
        "uniform mat4 transform;\n"
        "uniform mat4 projection;\n"
        "uniform vec2 size;\n"
        "uniform lowp float flip_source;\n";
    if (previous) vs += "varying vec4 location;\n";
    // The quad spans -1 to 1, so it is scaled by half the size: 200 x 100 gives corners at 100 and
    // 50 either side of the centre.
    vs +=
        "void main() {\n"
        "   vec4 vertex = projection * transform * vec4(position * size * 0.5, 0.0, 1.0);\n";
    vs += vertexTail(previous);

    fs = fragmentHead(mode, previous);
    // The alpha is saved before the opacity goes in: 0.8 at opacity 0.5 is written as 0.4, or as
    // 0.8 with mAlphaInOutput off.
    fs +=
        "float sourceAlpha = sourceColor.a;\n"
        "sourceColor.a = sourceColor.a * alpha;\n";
    const std::string blended = "((1.0 - previousColor.a) * sourceColor.rgb + previousColor.a * " +
                                BlendModes::GetBlendName(mode) + "(previousColor.rgb, sourceColor.rgb))";
    if (previous) {
        // Mixed: the style blend over the picture below with the frag alpha.
        const std::string colour =
            mMixesBelow ? "(1.0 - sourceColor.a / frag_alpha) * previousColor.rgb + sourceColor.a / frag_alpha * " +
                              blended
                        : blended;
        // Leaving early at zero alpha also keeps frag_alpha above 0, so the division in the mixed
        // colour is defined.
        fs += std::string(kScreenCoords) +
              "if (sourceColor.a == 0.0){\n"
              "   gl_FragColor = sourceColor;\n"
              "}else{\n"
              "    vec4 previousColor = texture2D(previousTexture, screenCoords);\n"
              "    float frag_alpha = sourceColor.a + previousColor.a * (1.0 - sourceColor.a);\n"
              "    gl_FragColor = vec4(" + colour + ", " +
              (mAlphaInOutput ? "sourceColor.a);}\n" : "sourceAlpha);}\n") + "}\n";
    } else {
        fs += "gl_FragColor = sourceColor;\n}\n";
    }
}

void AEBlendPass2::setPassUniforms(GLShader& shader) {
    shader.setUniformMatrix4f("projection", mProjection);
    shader.setUniformMatrix4f("transform", mTransform);
    shader.setUniform1f("alpha", mAlpha);
    shader.setUniform2f("size", mSourceSize);
}

}  // namespace Core
}  // namespace Quorvane
