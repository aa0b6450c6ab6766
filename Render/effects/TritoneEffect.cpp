/*
 * Supplies the shader and default row of a three-colour tone map, which the base class runs. The
 * blend works the opposite way to the tint's amount: 0 gives the mapped tone alone.
 */
#include "effects/TritoneEffect.h"

#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

namespace {

// Both halves meet at the middle colour when luminance is 0.5, so there is no step. A luminance of
// 0.25 gives 0.25 / 0.5 = 0.5, halfway from black to middle.
const char kFragmentShader[] =
    "uniform vec4 black;\n"
    "uniform vec4 middleColor;\n"
    "uniform vec4 white;\n"
    "uniform float factor;\n"
    "void main() {\n"
    "    vec4 c = texture2D(texture, textureCoords);\n"
    "    float luminance = dot(c.rgb, vec3(0.2125, 0.7154, 0.0721));\n"
    "    vec3 tone = luminance < 0.5\n"
    "        ? mix(black.rgb, middleColor.rgb, luminance / 0.5)\n"
    "        : mix(middleColor.rgb, white.rgb, (luminance - 0.5) / 0.5);\n"
    "    gl_FragColor = vec4(mix(tone, c.rgb, factor), c.a);\n"
    "}\n";

}  // namespace

// The default row ends in a blend of 1, with which the shader returns the input colour.
TritoneEffect::TritoneEffect(RenderLayer* layer)
    : ColorEffectBase(layer, kFragmentShader, RowKind::kArray,
                      {0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1, 1, 1}) {}

TritoneEffect::~TritoneEffect() = default;

void TritoneEffect::setEffectUniforms(GLShader& shader, GLTexture) {
    const std::vector<float>& v = values();
    shader.setUniform4f("black", v[0], v[1], v[2], v[3]);
    shader.setUniform4f("middleColor", v[4], v[5], v[6], v[7]);
    shader.setUniform4f("white", v[8], v[9], v[10], v[11]);
    shader.setUniform1f("factor", v[12]);
}

}  // namespace Core
}  // namespace Quorvane
