#include "effects/ContrastEffect.h"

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
    "uniform float contrast;\n"
    "uniform float brightness;\n"
    "void main() {\n"
    "    vec4 c = texture2D(texture, textureCoords);\n"
    "    gl_FragColor = vec4((c.rgb - 0.5) * contrast + 0.5 + brightness, c.a);\n"
    "}\n";

const RenderEffectRegistrar<ContrastEffect> gRegistrar("VE_Contrast");

}  // namespace

ContrastEffect::ContrastEffect(RenderLayer* layer) : ColorEffectBase(layer, kFragmentShader) {}

ContrastEffect::~ContrastEffect() = default;

void ContrastEffect::loadFromJson(const rapidjson::Value& json, Config* config) {
    for (const std::vector<double>& row : loadEffectArrayRows(json, config, 2)) {
        mContrastRows.push_back(static_cast<float>(row[0]));
        mBrightnessRows.push_back(static_cast<float>(row[1]));
    }
}

void ContrastEffect::prepareForFrame(long long frame) {
    pickEffectRow(mContrastRows, frame, mContrast);
    pickEffectRow(mBrightnessRows, frame, mBrightness);
    ColorEffectBase::prepareForFrame(frame);
}

bool ContrastEffect::hasAnimation() { return mContrastRows.size() > 1 || mBrightnessRows.size() > 1; }

void ContrastEffect::setEffectUniforms(GLShader& shader) {
    shader.setUniform1f("contrast", mContrast);
    shader.setUniform1f("brightness", mBrightness / 100.0f);
}

}  // namespace Core
}  // namespace Quorvane
