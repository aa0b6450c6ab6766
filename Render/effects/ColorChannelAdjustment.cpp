#include "effects/ColorChannelAdjustment.h"

#include "effects/EffectRows.h"
#include "gl/GLShader.h"
#include "renderer/RenderEffectManager.h"

namespace Quorvane {
namespace Core {

namespace {

const char kFragmentShader[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "varying vec2 textureCoords;\n"
    "uniform sampler2D texture;\n"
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

const RenderEffectRegistrar<ColorChannelAdjustment> gRegistrar("VE_Color_Channel_Adjustment");

}  // namespace

ColorChannelAdjustment::ColorChannelAdjustment(RenderLayer* layer)
    : ColorEffectBase(layer, kFragmentShader), mChannel(0.0f, 0.0f, 0.0f) {}

ColorChannelAdjustment::~ColorChannelAdjustment() = default;

void ColorChannelAdjustment::loadFromJson(const rapidjson::Value& json, Config* config) {
    for (const std::vector<double>& row : loadEffectArrayRows(json, config, 4)) {
        mChannelRows.emplace_back(static_cast<float>(row[0]), static_cast<float>(row[1]),
                                  static_cast<float>(row[2]));
        mSaturationRows.push_back(static_cast<float>(row[3]));
    }
}

void ColorChannelAdjustment::prepareForFrame(long long frame) {
    pickEffectRow(mChannelRows, frame, mChannel);
    pickEffectRow(mSaturationRows, frame, mSaturation);
    ColorEffectBase::prepareForFrame(frame);
}

bool ColorChannelAdjustment::hasAnimation() {
    return mChannelRows.size() > 1 || mSaturationRows.size() > 1;
}

void ColorChannelAdjustment::setEffectUniforms(GLShader& shader) {
    shader.setUniform3f("channel", mChannel);
    shader.setUniform1f("saturation", mSaturation);
}

}  // namespace Core
}  // namespace Quorvane
