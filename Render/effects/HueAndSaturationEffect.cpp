#include "effects/HueAndSaturationEffect.h"

#include <cmath>

#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

namespace {

// A positive hue turns the colour clockwise in the I-Q plane; a grey pixel
// (no chroma) has no angle to turn.
const char kFragmentShader[] =
    "uniform float hueAdjust;\n"
    "uniform float saturation;\n"
    "void main() {\n"
    "    vec4 c = texture2D(texture, textureCoords);\n"
    "    float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));\n"
    "    float i = dot(c.rgb, vec3(0.595716, -0.274453, -0.321263));\n"
    "    float q = dot(c.rgb, vec3(0.211456, -0.522591, 0.31135));\n"
    "    float chroma = sqrt(i * i + q * q);\n"
    "    float angle = (chroma > 0.0 ? atan(q, i) : 0.0) - hueAdjust;\n"
    "    i = chroma * cos(angle);\n"
    "    q = chroma * sin(angle);\n"
    "    vec3 turned = vec3(y + 0.9563 * i + 0.6210 * q, y - 0.2721 * i - 0.6474 * q,\n"
    "                       y - 1.1070 * i + 1.7046 * q);\n"
    "    float luminance = dot(turned, vec3(0.2125, 0.7154, 0.0721));\n"
    "    gl_FragColor = vec4(mix(vec3(luminance), turned, saturation), c.a);\n"
    "}\n";

}  // namespace

HueAndSaturationEffect::HueAndSaturationEffect(RenderLayer* layer)
    : ColorEffectBase(layer, kFragmentShader, RowKind::kArray, {1.0f, 1.0f}) {}

HueAndSaturationEffect::~HueAndSaturationEffect() = default;

void HueAndSaturationEffect::setEffectUniforms(GLShader& shader, GLTexture) {
    // Degrees to radians in single precision; fmodf keeps the sign.
    shader.setUniform1f("hueAdjust", std::fmod(values()[0], 360.0f) * 0.017453292f);
    shader.setUniform1f("saturation", values()[1]);
}

}  // namespace Core
}  // namespace Quorvane
