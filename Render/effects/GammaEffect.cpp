/*
 * Raises red, green and blue to the power `gamma` in a fragment program handed to ColorEffectBase,
 * passing alpha through; the exponent comes from values() when the uniforms are set.
 */
#include "effects/GammaEffect.h"

#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

namespace {

// pow(0, g) is undefined for g <= 0: such channels become 1.
const char kFragmentShader[] =
    "uniform float gamma;\n"
    "void main() {\n"
    "    vec4 c = texture2D(texture, textureCoords);\n"
    "    vec3 powered = pow(c.rgb, vec3(gamma));\n"
    "    if (gamma <= 0.0) powered = mix(powered, vec3(1.0), vec3(equal(c.rgb, vec3(0.0))));\n"
    "    gl_FragColor = vec4(powered, c.a);\n"
    "}\n";

}  // namespace

// An exponent of 1 is the neutral one: pow(c, 1) is c.
GammaEffect::GammaEffect(RenderLayer* layer)
    : ColorEffectBase(layer, kFragmentShader, RowKind::kScalar, {1.0f}) {}

GammaEffect::~GammaEffect() = default;

void GammaEffect::setEffectUniforms(GLShader& shader, GLTexture) {
    shader.setUniform1f("gamma", values()[0]);
}

}  // namespace Core
}  // namespace Quorvane
