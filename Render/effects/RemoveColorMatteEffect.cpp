/*
 * Gives ColorEffectBase a fragment program and a default row of four numbers, and passes the
 * current row on as the program's colour.
 */
#include "effects/RemoveColorMatteEffect.h"

#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

namespace {

// With matte 1 and alpha 0.5, a channel of 0.7 becomes (0.7 - 0.5) / 0.5 = 0.4. Fully clear pixels
// skip the division.
const char kFragmentShader[] =
    "uniform vec4 color;\n"
    "void main() {\n"
    "    vec4 c = texture2D(texture, textureCoords);\n"
    "    if (c.a > 0.0) c.rgb = (c.rgb - (1.0 - c.a) * color.rgb) / c.a;\n"
    "    gl_FragColor = c;\n"
    "}\n";

}  // namespace

RemoveColorMatteEffect::RemoveColorMatteEffect(RenderLayer* layer)
    : ColorEffectBase(layer, kFragmentShader, RowKind::kArray, {0, 0, 0, 1}, 0, {0}) {}

RemoveColorMatteEffect::~RemoveColorMatteEffect() = default;

void RemoveColorMatteEffect::setEffectUniforms(GLShader& shader, GLTexture) {
    const std::vector<float>& v = values();
    shader.setUniform4f("color", v[0], v[1], v[2], v[3]);
}

}  // namespace Core
}  // namespace Quorvane
