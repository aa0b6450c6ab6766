/*
 * Supplies the shader, the default row and the uniforms of a two-colour tint; the base class
 * provides the current row through values(). checkRow reports an amount outside 0 to 1 without
 * altering it.
 */
#include "effects/TintEffect.h"

#include "effects/EffectRows.h"
#include "foundation/JsonFields.h"
#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

namespace {

// The luminance weights add up to 1, so pure white maps exactly to the white colour. The input's
// alpha is kept; those of the two colours are not read.
const char kFragmentShader[] =
    "uniform vec4 black;\n"
    "uniform vec4 white;\n"
    "uniform float factor;\n"
    "void main() {\n"
    "    vec4 c = texture2D(texture, textureCoords);\n"
    "    float luminance = dot(c.rgb, vec3(0.2125, 0.7154, 0.0721));\n"
    "    vec3 tint = mix(black.rgb, white.rgb, luminance);\n"
    "    gl_FragColor = vec4(mix(c.rgb, tint, factor), c.a);\n"
    "}\n";

}  // namespace

TintEffect::TintEffect(RenderLayer* layer)
    : ColorEffectBase(layer, kFragmentShader, RowKind::kArray, {0, 0, 0, 1, 1, 1, 1, 1, 1}, 0, {0, 4}) {}

TintEffect::~TintEffect() = default;

void TintEffect::checkRow(const std::vector<double>& row) const {
    const double amount = row[8];
    // Written as a negation so that NaN is reported too. Amount 1.5 takes an input of 0.2 past a
    // tint of 0.6 to 0.8.
    if (!(amount >= 0 && amount <= 1))
        Json::unusable("data", namedNumber("amount", amount), "an amount from 0 to 1 (1: the tint alone)",
                       "drawn as written: past 1 the colours overshoot the tint and saturate");
}

void TintEffect::setEffectUniforms(GLShader& shader, GLTexture) {
    const std::vector<float>& v = values();
    shader.setUniform4f("black", v[0], v[1], v[2], v[3]);
    shader.setUniform4f("white", v[4], v[5], v[6], v[7]);
    shader.setUniform1f("factor", v[8]);
}

}  // namespace Core
}  // namespace Quorvane
