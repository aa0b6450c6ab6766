/*
 * Supplies the shader body and uniforms for a per-channel push and a saturation change, while
 * ColorEffectBase loads the rows and draws. The four values keep one order throughout: three
 * pushes, then saturation.
 */
#include "effects/ColorChannelAdjustment.h"

#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

namespace {

const char kFragmentShader[] =
    "uniform vec3 channel;\n"
    "uniform float saturation;\n"
    "void main() {\n"
    "    vec4 c = texture2D(texture, textureCoords);\n"
    "    vec3 towardOne = c.rgb + (1.0 - c.rgb) * channel;\n"
    "    vec3 towardZero = c.rgb * (1.0 - abs(channel));\n"
    "    vec3 pushed = mix(towardZero, towardOne, step(0.0, channel));\n"
    "    float luminance = dot(pushed, vec3(0.2125, 0.7154, 0.0721));\n"
    "    gl_FragColor = vec4(mix(vec3(luminance), pushed, saturation), c.a);\n"
    "}\n";

}  // namespace

// These defaults leave the picture unchanged: no push, full saturation.
ColorChannelAdjustment::ColorChannelAdjustment(RenderLayer* layer)
    : ColorEffectBase(layer, kFragmentShader, RowKind::kArray, {0.0f, 0.0f, 0.0f, 1.0f}) {}

ColorChannelAdjustment::~ColorChannelAdjustment() = default;

void ColorChannelAdjustment::setChannel(const Vec3& channel) {
    noteChanged();
    setValue(0, channel.x);
    setValue(1, channel.y);
    setValue(2, channel.z);
}

void ColorChannelAdjustment::setEffectUniforms(GLShader& shader, GLTexture) {
    const std::vector<float>& v = values();
    shader.setUniform3f("channel", v[0], v[1], v[2]);
    shader.setUniform1f("saturation", v[3]);
}

}  // namespace Core
}  // namespace Quorvane
