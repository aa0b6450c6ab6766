/*
 * Remaps each colour channel from an input range through a gamma curve to an output range. The
 * public setters refuse non-finite numbers, warn about unusual ones and pass the rest to
 * setChannel(), which stores them by channel: 0 red, 1 green, 2 blue. setEffectUniforms() hands
 * the five stored triples to the shader. The last setter to touch a channel wins, so one channel
 * can be changed after all three were set.
 */
#include "effects/LevelAdjustment.h"

#include <cmath>
#include <string>

#include "foundation/CallerValues.h"
#include "gl/GLShader.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// An empty input range and a gamma of 0 are guarded so the output stays finite.
const char kFragmentShader[] =
    "uniform vec3 levelMinimum;\n"
    "uniform vec3 levelMiddle;\n"
    "uniform vec3 levelMaximum;\n"
    "uniform vec3 minOutput;\n"
    "uniform vec3 maxOutput;\n"
    "void main() {\n"
    "    vec4 c = texture2D(texture, textureCoords);\n"
    "    vec3 range = max(levelMaximum - levelMinimum, vec3(1e-6));\n"
    "    vec3 x = min(max(c.rgb - levelMinimum, vec3(0.0)) / range, vec3(1.0));\n"
    "    vec3 y = pow(x, vec3(1.0) / max(levelMiddle, vec3(1e-6)));\n"
    "    gl_FragColor = vec4(minOutput + (maxOutput - minOutput) * y, c.a);\n"
    "}\n";

// Levels work in 0..1 with the input range not empty and a positive gamma;
// one WARNING per value outside that (drawn as given all the same).
void checkLevels(const std::string& place, const char* channels, float minimum, float gamma, float maximum,
                 float outputMinimum, float outputMaximum) {
    // Pairs each value with the name used in its warning. Gamma is left out because it may exceed
    // 1.
    const struct {
        const char* name;
        float value;
    } unit[] = {{"input minimum", minimum},
                {"input maximum", maximum},
                {"output minimum", outputMinimum},
                {"output maximum", outputMaximum}};
    for (const auto& v : unit) {
        if (!(v.value >= 0.0f && v.value <= 1.0f))
            VELogWarn("%s: %s %g of %s is outside 0..1", place.c_str(), v.name, v.value, channels);
    }
    // With equal or swapped limits the shader's range shrinks to 1e-6 and the channel becomes a
    // hard step at the minimum: with both at 0.5, 0.4 gives the output minimum and 0.6 the output
    // maximum. Swapped output limits get no warning; they invert the channel, so 1 and 0 turn a
    // curve value of 0.25 into 0.75.
    if (minimum >= maximum)
        VELogWarn("%s: input minimum %g of %s is not below input maximum %g", place.c_str(), minimum, channels,
                  maximum);
    if (!(gamma > 0.0f) || !std::isfinite(gamma))
        VELogWarn("%s: gamma %g of %s is not a positive number", place.c_str(), gamma, channels);
}

}  // namespace

// The base gets an empty list of default values: the uniforms here come from the members the
// setters fill, not from values().
LevelAdjustment::LevelAdjustment(RenderLayer* layer)
    : ColorEffectBase(layer, kFragmentShader, RowKind::kArray, {}) {}

LevelAdjustment::~LevelAdjustment() = default;

// Stores without checking, so callers must have tested the numbers first. The change is noted even
// when the new values equal the old ones.
void LevelAdjustment::setChannel(int channel, float minimum, float gamma, float maximum,
                                 float outputMinimum, float outputMaximum) {
    noteChanged();
    mMinimum.set(channel, minimum);
    mGamma.set(channel, gamma);
    mMaximum.set(channel, maximum);
    mOutputMinimum.set(channel, outputMinimum);
    mOutputMaximum.set(channel, outputMaximum);
}

void LevelAdjustment::set(float minimum, float gamma, float maximum, float outputMinimum,
                          float outputMaximum) {
    // Tested once, before the loop, so a refused call leaves all three channels as they were.
    if (!finiteOrRefused(logPlace(), "levels of all channels", {minimum, gamma, maximum, outputMinimum, outputMaximum}))
        return;
    checkLevels(logPlace(), "all channels", minimum, gamma, maximum, outputMinimum, outputMaximum);
    for (int c = 0; c < 3; ++c) setChannel(c, minimum, gamma, maximum, outputMinimum, outputMaximum);
}

// The short form also resets the output range to 0..1; a range set earlier is not kept. The short
// forms for single channels do the same for their channel.
void LevelAdjustment::set(float minimum, float gamma, float maximum) { set(minimum, gamma, maximum, 0.0f, 1.0f); }

void LevelAdjustment::setRed(float minimum, float gamma, float maximum, float outputMinimum,
                             float outputMaximum) {
    // A refusal comes before the range warnings, so a non-finite value is not reported a second
    // time by checkLevels().
    if (!finiteOrRefused(logPlace(), "levels of red", {minimum, gamma, maximum, outputMinimum, outputMaximum}))
        return;
    checkLevels(logPlace(), "red", minimum, gamma, maximum, outputMinimum, outputMaximum);
    setChannel(0, minimum, gamma, maximum, outputMinimum, outputMaximum);
}

void LevelAdjustment::setRed(float minimum, float gamma, float maximum) { setRed(minimum, gamma, maximum, 0.0f, 1.0f); }

void LevelAdjustment::setGreen(float minimum, float gamma, float maximum, float outputMinimum,
                               float outputMaximum) {
    if (!finiteOrRefused(logPlace(), "levels of green", {minimum, gamma, maximum, outputMinimum, outputMaximum}))
        return;
    checkLevels(logPlace(), "green", minimum, gamma, maximum, outputMinimum, outputMaximum);
    // Only index 1 is written; red and blue keep their levels.
    setChannel(1, minimum, gamma, maximum, outputMinimum, outputMaximum);
}

void LevelAdjustment::setGreen(float minimum, float gamma, float maximum) {
    setGreen(minimum, gamma, maximum, 0.0f, 1.0f);
}

void LevelAdjustment::setBlue(float minimum, float gamma, float maximum, float outputMinimum,
                              float outputMaximum) {
    if (!finiteOrRefused(logPlace(), "levels of blue", {minimum, gamma, maximum, outputMinimum, outputMaximum}))
        return;
    checkLevels(logPlace(), "blue", minimum, gamma, maximum, outputMinimum, outputMaximum);
    setChannel(2, minimum, gamma, maximum, outputMinimum, outputMaximum);
}

void LevelAdjustment::setBlue(float minimum, float gamma, float maximum) { setBlue(minimum, gamma, maximum, 0.0f, 1.0f); }

// Reads only the stored levels. With minimum 0.2, gamma 2, maximum 0.8 and output 0..1, an input
// of 0.5 becomes 0.3 / 0.6 = 0.5 and then 0.5 to the power 1/2, about 0.71: a gamma above 1
// brightens the midtones.
void LevelAdjustment::setEffectUniforms(GLShader& shader, GLTexture) {
    shader.setUniform3f("levelMinimum", mMinimum);
    // The shader raises to one over this value, so the gamma is sent as given, not inverted.
    shader.setUniform3f("levelMiddle", mGamma);
    shader.setUniform3f("levelMaximum", mMaximum);
    shader.setUniform3f("minOutput", mOutputMinimum);
    shader.setUniform3f("maxOutput", mOutputMaximum);
}

}  // namespace Core
}  // namespace Quorvane
