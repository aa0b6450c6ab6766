/*
 * Supplies the base class with a shader that scales each colour channel's distance from 0.5, adds
 * an offset and passes alpha through.
 */
#include "effects/ContrastEffect.h"

#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

namespace {

// With contrast 2 and brightness 0, a channel at 0.6 becomes 0.1 * 2 + 0.5 = 0.7.
const char kFragmentShader[] =
    "uniform float contrast;\n"
    "uniform float brightness;\n"
    "void main() {\n"
    "    vec4 c = texture2D(texture, textureCoords);\n"
    "    gl_FragColor = vec4((c.rgb - 0.5) * contrast + 0.5 + brightness, c.a);\n"
    "}\n";

}  // namespace

ContrastEffect::ContrastEffect(RenderLayer* layer)
    : ColorEffectBase(layer, kFragmentShader, RowKind::kArray, {1.0f, 100.0f}) {}

ContrastEffect::~ContrastEffect() = default;

void ContrastEffect::setEffectUniforms(GLShader& shader, GLTexture) {
    shader.setUniform1f("contrast", values()[0]);
    shader.setUniform1f("brightness", values()[1] / 100.0f);
}

}  // namespace Core
}  // namespace Quorvane
