/*
 * Applies colour adjustments to a texture with a program assembled as text from the adjustments in
 * use. setValueForSetting clamps a value, stores it in mValues and raises mRebuild when an
 * adjustment enters or leaves the map. The next drawSelf has buildShader assemble both stages and
 * note in mBuiltStages which adjustments the program holds, then sets the uniforms by those bits,
 * converting stored values to what the shader expects. Zero is never stored, so being in the map
 * means being in use.
 */
#include "effects/MultiColorAdjustEffect.h"

#include <algorithm>
#include <string>

#include "foundation/CallerValues.h"
#include "foundation/Vec2i.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "log/corelog.h"
#include "project/RenderSettings.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

struct Range {
    MultiColorAdjustEffect::Settings setting;
    float minimum, maximum;
};

// Zero lies within every range, as it stands for no adjustment. A setting without an entry here
// gets the range (0, 0), which clamps any value to 0.
const Range kSettingValueRanges[] = {
    {MultiColorAdjustEffect::kBrightness, 0.0f, 1.0f}, {MultiColorAdjustEffect::kContrast, -1.0f, 1.0f},
    {MultiColorAdjustEffect::kSaturation, -1.0f, 1.0f}, {MultiColorAdjustEffect::kSharpness, -1.0f, 1.0f},
    {MultiColorAdjustEffect::kHighlights, 0.0f, 1.0f},  {MultiColorAdjustEffect::kShadows, 0.0f, 1.0f},
    {MultiColorAdjustEffect::kExposure, -1.0f, 1.0f},   {MultiColorAdjustEffect::kHue, 0.0f, 1.0f},
};

// Both stages take this one text so that their varyings agree in name and type, as linking
// requires.
const char kSharpVaryings[] =
    "varying vec2 leftTextureCoordinate;\n"
    "varying vec2 rightTextureCoordinate;\n"
    "varying vec2 topTextureCoordinate;\n"
    "varying vec2 bottomTextureCoordinate;\n"
    "varying float centerMultiplier;\n"
    "varying float edgeMultiplier;\n";

// Gives nullptr for anything but a single adjustment, so also for a combination such as 3 from
// validSettings; callers must test for it before printing.
const char* settingName(MultiColorAdjustEffect::Settings s) {
    switch (s) {
    case MultiColorAdjustEffect::kBrightness:
        return "brightness";
    case MultiColorAdjustEffect::kContrast:
        return "contrast";
    case MultiColorAdjustEffect::kSaturation:
        return "saturation";
    case MultiColorAdjustEffect::kSharpness:
        return "sharpness";
    case MultiColorAdjustEffect::kHighlights:
        return "highlights";
    case MultiColorAdjustEffect::kShadows:
        return "shadows";
    case MultiColorAdjustEffect::kExposure:
        return "exposure";
    case MultiColorAdjustEffect::kHue:
        return "hue";
    }
    return nullptr;
}

}  // namespace

MultiColorAdjustEffect::MultiColorAdjustEffect(RenderLayer* layer) : RenderEffect(layer) {}

MultiColorAdjustEffect::MultiColorAdjustEffect(RenderManager* manager, bool ownDestination)
    : RenderEffect(manager, ownDestination) {}

// Out of line: the copy constructor is exported.
MultiColorAdjustEffect::MultiColorAdjustEffect(const MultiColorAdjustEffect& other) = default;

MultiColorAdjustEffect::~MultiColorAdjustEffect() {
    mQuad.release();
}

Vec2 MultiColorAdjustEffect::GetValueRangeForSetting(Settings s) {
    for (const Range& r : kSettingValueRanges)
        if (r.setting == s) return Vec2(r.minimum, r.maximum);
    return Vec2(0.0f, 0.0f);
}

void MultiColorAdjustEffect::setValueForSetting(Settings s, float v) {
    // A NaN must not get as far as the clamp below: both comparisons would be false and it would
    // come out as the maximum.
    if (!finiteOrRefused(logPlace(), settingName(s) ? settingName(s) : "setting", {v})) return;
    noteChanged();
    const Vec2 range = GetValueRangeForSetting(s);
    if (!settingName(s))
        VELogWarn("%s: setting %d is not one of the eight adjustments; ignored", logPlace().c_str(), int(s));
    else if (!(v >= range.x && v <= range.y))
        VELogWarn("%s: %s %g is outside %g..%g; clamped", logPlace().c_str(), settingName(s), v, range.x, range.y);
    // An unknown setting has the range (0, 0), so its value turns into 0 here and nothing gets
    // stored for it. A contrast of 1.5 becomes 1.
    v = v < range.x ? range.x : std::min(range.y, v);
    auto it = mValues.find(s);
    if (it != mValues.end()) {
        if (v != 0.0f) {
            it->second = v;
        } else {
            // Erased rather than kept as 0, because has() tests only for presence and decides
            // which code is generated.
            mValues.erase(it);
            mRebuild = true;
        }
        return;
    }
    if (v == 0.0f) return;
    mValues[s] = v;
    mRebuild = true;
}

float MultiColorAdjustEffect::getValueForSetting(Settings s) const {
    auto it = mValues.find(s);
    return it == mValues.end() ? 0.0f : it->second;
}

MultiColorAdjustEffect::Settings MultiColorAdjustEffect::validSettings() const {
    int bits = 0;
    for (const auto& kv : mValues)
        if (kv.second != 0.0f) bits |= kv.first;
    // The result may have no enumerator of its own: brightness and hue together give 1 | 128 =
    // 129.
    return static_cast<Settings>(bits);
}

namespace {

// The vertex stage; with sharpening it also hands on the four neighbours.
std::string vertexSource(bool sharp) {
    std::string vertex =
        "attribute vec2 position;\n"
        "attribute vec2 inCoords;\n"
        "varying vec2 textureCoords;\n"
        "uniform float imageWidthFactor;\n"
        "uniform float imageHeightFactor;\n"
        "uniform float sharpness;\n"
        "uniform float flip;\n";
    if (sharp) vertex += kSharpVaryings;
    vertex +=
        "void main() {\n"
        "    gl_Position = vec4(position, 0.0, 1.0);\n"
        "    textureCoords = vec2(inCoords.x, inCoords.y * sign(flip) + step(flip, 0.0));\n";
    if (sharp) {
        // The weights add up to 1, so an even area keeps its colour. A setting of 0.5 arrives as
        // sharpness 0.75: the centre counts 1 + 4 * 0.75 = 4 times and the four neighbours take
        // off 4 * 0.75 = 3.
        vertex +=
            "    vec2 widthStep = vec2(imageWidthFactor * sign(flip), 0.0);\n"
            "    vec2 heightStep = vec2(0.0, imageHeightFactor * sign(flip));\n"
            "    leftTextureCoordinate = textureCoords - widthStep;\n"
            "    rightTextureCoordinate = textureCoords + widthStep;\n"
            "    topTextureCoordinate = textureCoords + heightStep;\n"
            "    bottomTextureCoordinate = textureCoords - heightStep;\n"
            "    centerMultiplier = 1.0 + 4.0 * sharpness;\n"
            "    edgeMultiplier = sharpness;\n";
    }
    return vertex + "}\n";
}

// The fragment stage's declarations, before its varyings and main.
const char kFragmentHead[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "varying vec2 textureCoords;\n"
    "uniform sampler2D texture;\n"
    "uniform float brightness;\n"
    "uniform float contrast;\n"
    "uniform float saturation;\n"
    "uniform float sharpness;\n"
    "uniform float highlights;\n"
    "uniform float shadows;\n"
    "uniform float exposure;\n"
    "uniform float hueAdjust;\n"
    "const vec4 kRGBToYPrime = vec4(0.299, 0.587, 0.114, 0.0);\n"
    "const vec4 kRGBToI = vec4(0.595716, -0.274453, -0.321263, 0.0);\n"
    "const vec4 kRGBToQ = vec4(0.211456, -0.522591, 0.31135, 0.0);\n"
    "const vec4 kYIQToR = vec4(1.0, 0.9563, 0.6210, 0.0);\n"
    "const vec4 kYIQToG = vec4(1.0, -0.2721, -0.6474, 0.0);\n"
    "const vec4 kYIQToB = vec4(1.0, -1.1070, 1.7046, 0.0);\n"
    "const vec3 luminanceWeighting = vec3(0.2125, 0.7154, 0.0721);\n";

// The start of main: the pixel, sharpened against its four neighbours when asked.
std::string readPixelSource(bool sharp) {
    std::string fragment = sharp ? kSharpVaryings : "";
    fragment += "void main() {\n    vec4 c = texture2D(texture, textureCoords);\n";
    if (sharp) {
        fragment +=
            "    vec4 bottomColor = texture2D(texture, bottomTextureCoordinate);\n"
            "    vec3 neighbours = texture2D(texture, leftTextureCoordinate).rgb +\n"
            "        texture2D(texture, rightTextureCoordinate).rgb +\n"
            "        texture2D(texture, topTextureCoordinate).rgb + bottomColor.rgb;\n"
            "    c = vec4(c.rgb * centerMultiplier - neighbours * edgeMultiplier, bottomColor.a);\n";
    }
    return fragment;
}

}  // namespace

std::string MultiColorAdjustEffect::adjustmentsSource(uint64_t& stages) const {
    // Each block changes c for the next, so their order is part of the result. With c at 0.5,
    // brightness 0.1 and a contrast factor of 2, brightness first gives 0.6 and then 0.7; the
    // other way round would give 0.6.
    std::string fragment;
    if (has(kHue)) {
        fragment +=
            "    float hueY = dot(c, kRGBToYPrime);\n"
            "    float hueI = dot(c, kRGBToI);\n"
            "    float hueQ = dot(c, kRGBToQ);\n"
            "    float hueAngle = atan(hueQ, hueI) - hueAdjust;\n"
            "    float chroma = sqrt(hueI * hueI + hueQ * hueQ);\n"
            "    vec4 yiq = vec4(hueY, chroma * cos(hueAngle), chroma * sin(hueAngle), 0.0);\n"
            "    c.rgb = vec3(dot(yiq, kYIQToR), dot(yiq, kYIQToG), dot(yiq, kYIQToB));\n";
        stages |= kHue;
    }
    bool luminanceDeclared = false;
    if (has(kSaturation)) {
        fragment +=
            "    float luminance = dot(c.rgb, luminanceWeighting);\n"
            "    c.rgb = mix(vec3(luminance), c.rgb, saturation);\n";
        // The highlights and shadows block uses the same variable, and GLSL refuses a second
        // declaration in one scope. The value still holds after the mix: the weights add up to 1,
        // so blending with the luminance does not change it.
        luminanceDeclared = true;
        stages |= kSaturation;
    }
    if (has(kHighlights) || has(kShadows)) {
        if (!luminanceDeclared) fragment += "    float luminance = dot(c.rgb, luminanceWeighting);\n";
        // A black pixel stays black instead of dividing 0 by 0.
        fragment +=
            "    float shadow = clamp(pow(luminance, 1.0 / (shadows + 1.0)) -\n"
            "        0.76 * pow(luminance, 2.0 / (shadows + 1.0)) - luminance, 0.0, 1.0);\n"
            "    float highlight = clamp(1.0 - (pow(1.0 - luminance, 1.0 / (2.0 - highlights)) -\n"
            "        0.8 * pow(1.0 - luminance, 2.0 / (2.0 - highlights))) - luminance, -1.0, 0.0);\n"
            "    c.rgb = (luminance + shadow + highlight) * c.rgb / max(luminance, 1e-6);\n";
        // One formula reads both uniforms, so both bits are set even if only one adjustment is in
        // use, and drawSelf then supplies the neutral value of the other. Left unset, highlights
        // would hold GL's initial 0, its strongest setting, instead of the neutral 1.
        stages |= kHighlights | kShadows;
    }
    if (has(kExposure)) {
        fragment += "    c.rgb = c.rgb * pow(2.0, exposure);\n";
        stages |= kExposure;
    }
    if (has(kBrightness)) {
        fragment += "    c.rgb = c.rgb + vec3(brightness);\n";
        stages |= kBrightness;
    }
    if (has(kContrast)) {
        fragment += "    c.rgb = (c.rgb - vec3(0.5)) * contrast + vec3(0.5);\n";
        stages |= kContrast;
    }
    return fragment;
}

void MultiColorAdjustEffect::buildShader() {
    if (!mRebuild) return;
    const bool sharp = has(kSharpness);
    // Sharpening is written by readPixelSource, so its bit is set here; adjustmentsSource adds the
    // others. With no adjustment stored, the program passes the pixel through unchanged.
    uint64_t stages = sharp ? static_cast<uint64_t>(kSharpness) : 0;
    const std::string fragment =
        kFragmentHead + readPixelSource(sharp) + adjustmentsSource(stages) + "    gl_FragColor = c;\n}\n";
    mShader->reset(new GLShader(vertexSource(sharp), fragment));
    (*mShader)->addAttributeBinding("position", 0);
    (*mShader)->addAttributeBinding("inCoords", 1);
    mRebuild = false;
    mBuiltStages = stages;
}

void MultiColorAdjustEffect::drawSelf(GLTexture input, long long) {
    if (input.id == 0) return;
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    buildShader();
    // Taken only after buildShader, which may replace the program; an earlier reference would
    // still mean the old one.
    GLShader& shader = **mShader;
    GLPassScope pass(GLPassState{&shader});

    Vec2i size = context().targetSize();
    // The sharpening factors below divide by this size, so a 0 by 0 target falls back on the
    // layer's. parent() is tested because the effect can also be constructed with a manager
    // instead of a layer.
    if (size.x == 0 && size.y == 0 && parent()) size = Vec2i(parent()->width(true), parent()->height(true));

    shader.setUniform1f("flip", input.flipped ? -1.0f : 1.0f);
    shader.setUniformTexture("texture", GL_TEXTURE_2D, input.id, 0);
    // The built bits are tested rather than the map, because highlights or shadows can be in the
    // program without a stored value; getValueForSetting then returns 0.
    if (mBuiltStages & kBrightness) shader.setUniform1f("brightness", getValueForSetting(kBrightness));
    // Contrast and saturation are factors with 1 as neutral. A stored -1 gives 0, which means flat
    // mid grey for contrast and plain luminance for saturation.
    if (mBuiltStages & kContrast) shader.setUniform1f("contrast", 1.0f + getValueForSetting(kContrast));
    if (mBuiltStages & kSaturation) shader.setUniform1f("saturation", 1.0f + getValueForSetting(kSaturation));
    if (mBuiltStages & kSharpness) {
        shader.setUniform1f("sharpness", 1.5f * getValueForSetting(kSharpness));
        // The distance to the next pixel in texture coordinates, 1/1920 for a width of 1920.
        shader.setUniform1f("imageWidthFactor", static_cast<float>(1.0 / static_cast<double>(size.x)));
        shader.setUniform1f("imageHeightFactor", static_cast<float>(1.0 / static_cast<double>(size.y)));
    }
    // The sense is reversed, as the formula is neutral at 1 and strongest at 0. A stored 1 takes a
    // luminance of 0.9 down to about 0.76.
    if (mBuiltStages & kHighlights) shader.setUniform1f("highlights", 1.0f - getValueForSetting(kHighlights));
    if (mBuiltStages & kShadows) shader.setUniform1f("shadows", getValueForSetting(kShadows));
    // The shader raises 2 to this number, so a stored 0.5 doubles the colour and -1 leaves a
    // quarter of it.
    if (mBuiltStages & kExposure) shader.setUniform1f("exposure", 2.0f * getValueForSetting(kExposure));
    // Converts turns to radians: 0.25 is 90 degrees, about 1.571, and 1 is a full turn.
    if (mBuiltStages & kHue)
        shader.setUniform1f("hueAdjust", getValueForSetting(kHue) * 360.0f * 0.01745329238474369f);
    mQuad.draw(shader, GL_TRIANGLE_FAN);
}

}  // namespace Core
}  // namespace Quorvane
