/*
 * Redraws the layer's picture through one of two glitch programs: type 1 shifts slices and one
 * colour channel, any other type distorts scanlines. Preparing a frame picks the type and speed,
 * and a changed type marks the program for rebuilding, which the next draw does before setting
 * uniforms. The shaders' randomness is a hash of the time uniform and position, with no state kept
 * between frames, so drawing a frame again with the same values gives the same pattern.
 */
#include "effects/SuperGlitch.h"

#include "effects/EffectJson.h"
#include "effects/EffectRows.h"
#include "effects/EffectQuad.h"
#include "effects/WarpMeshProgram.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/StraightSampling.h"
#include "renderer/RenderComp.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

namespace {

// Two displaced slices and one displaced colour channel per time step.
const char kSliceFragment[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D videoTexture;
uniform float iTime;
varying vec2 uv;
const float AMT = 0.2;
const float SPEED = 0.6;
float random2d(vec2 n) { return fract(sin(dot(n, vec2(12.9898, 4.1414))) * 43758.5453); }
float randomRange(vec2 seed, float lo, float hi) { return lo + random2d(seed) * (hi - lo); }
float insideRange(float v, float bottom, float top) { return step(bottom, v) - step(top, v); }
void main() {
    float time = floor(iTime * SPEED * 60.0);
    vec4 colour = texture2D(videoTexture, uv);
    float maxOffset = AMT / 2.0;
    for (float i = 0.0; i < 10.0 * AMT; i += 1.0) {
        float sliceY = random2d(vec2(time, 2345.0 + i));
        float sliceH = random2d(vec2(time, 9035.0 + i)) * 0.25;
        float hOffset = randomRange(vec2(time, 9625.0 + i), -maxOffset, maxOffset);
        if (insideRange(uv.y, sliceY, fract(sliceY + sliceH)) == 1.0)
            colour = sampleStraight(videoTexture, vec2(uv.x + hOffset, uv.y), texels);
    }
    float maxColOffset = AMT / 6.0;
    float rnd = random2d(vec2(time, 9545.0));
    vec2 colOffset = vec2(randomRange(vec2(time, 9545.0), -maxColOffset, maxColOffset),
                          randomRange(vec2(time, 7205.0), -maxColOffset, maxColOffset));
    vec4 shifted = sampleStraight(videoTexture, uv + colOffset, texels);
    if (rnd < 0.33) {
        colour.r = channelAt(shifted.r, shifted.a, colour.a);
    } else if (rnd < 0.66) {
        colour.g = channelAt(shifted.g, shifted.a, colour.a);
    } else {
        colour.b = channelAt(shifted.b, shifted.a, colour.a);
    }
    gl_FragColor = colour;
}
)";

// A random number from 0 to 4, one per time value, sets the period of the rows in pixels. The
// first eighth of each period is shifted by a fixed amount and the rest follows a sine wave. Red
// and blue are multiplied by samples taken to either side, green by itself, and the result is
// raised by 1.5: where the samples agree in an opaque area, 0.5 becomes 0.375 and 0.8 becomes
// 0.96, so contrast grows.
const char kScanlineFragment[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D videoTexture;
uniform float iTime;
uniform vec2 texSize;
varying vec2 uv;
float rand(vec2 co) { return fract(sin(dot(co, vec2(12.9898, 78.233))) * 43758.5453); }
void main() {
    vec2 f = uv * texSize;
    float rnd = rand(vec2(iTime, iTime)) * 4.0;
    vec4 colour;
    if (mod(f.y, rnd) > rnd / 8.0) {
        float of = sin(f.y / rnd * iTime) * rnd * 2.0;
        vec2 uv2 = vec2(f.x + of, f.y + of / 2.0) / texSize;
        colour = sampleStraight(videoTexture, uv2, texels);
        vec4 left = sampleStraight(videoTexture, uv2 + of * rnd * vec2(0.005, 0.0), texels);
        vec4 right = sampleStraight(videoTexture, uv2 - of * rnd * vec2(0.005, 0.0), texels);
        colour.r = colour.r * channelAt(left.r, left.a, colour.a);
        colour.g = colour.g * colour.g;
        colour.b = colour.b * channelAt(right.b, right.a, colour.a);
    } else {
        vec2 uv2 = vec2(f.x - rnd * 4.0, f.y + rnd / 2.0) / texSize;
        colour = sampleStraight(videoTexture, uv2, texels);
        vec4 left = sampleStraight(videoTexture, uv2 + rnd * vec2(0.05, 0.0), texels);
        vec4 right = sampleStraight(videoTexture, uv2 - rnd * vec2(0.05, 0.0), texels);
        colour.r = colour.r * channelAt(left.r, left.a, colour.a);
        colour.g = colour.g * colour.g;
        colour.b = colour.b * channelAt(right.b, right.a, colour.a);
    }
    gl_FragColor = colour * 1.5;
}
)";

}  // namespace

// One table serves the instances, since it stores member pointers and not values; the numbers 0
// and 1 are the places of type and speed in a row.
const EffectParams<SuperGlitch>& SuperGlitch::params() {
    static const EffectParams<SuperGlitch> params = [] {
        EffectParams<SuperGlitch> p(TrackRule::kSigned, 2, true);
        p.keyed("type", 0, &SuperGlitch::mType, &SuperGlitch::mTypeKeys);
        p.track("speed", 1, &SuperGlitch::mSpeed, &SuperGlitch::mSpeedTable, kNumberParam);
        return p;
    }();
    return params;
}

SuperGlitch::SuperGlitch(RenderLayer* layer) : RenderEffect(layer) { params().init(*this); }

SuperGlitch::~SuperGlitch() = default;

// Pairs the parallel lists of frames and values, which must be equally long. The map sorts by
// frame and emplace keeps the first of two equal frames: frames 0, 10, 10 with values 1, 2, 1 give
// 0 to 1 and 10 to 2.
std::map<int32_t, int32_t> SuperGlitch::typeKeys() const {
    std::map<int32_t, int32_t> keys;
    for (size_t i = 0; i < mTypeKeys.frames.size(); ++i) keys.emplace(mTypeKeys.frames[i], mTypeKeys.values[i]);
    return keys;
}

void SuperGlitch::loadFromJson(const rapidjson::Value& json, Config* config) {
    // Only data from a file is picked again per frame; inline values stay as loaded.
    mHasAnimation = params().load(json, config, *this, *this) == EffectParams<SuperGlitch>::Form::kFile;
}

void SuperGlitch::prepareForFrame(long long t) {
    if (mHasAnimation) {
        // The old type is kept across the pick so that the program is rebuilt only when the type
        // really changes, not on every animated frame.
        const int type = mType;
        params().pick(t, *this, *this);
        if (mType != type) mShaderDirty = true;
    }
    RenderEffect::prepareForFrame(t);
}

void SuperGlitch::drawSelf(GLTexture texture, long long t) {
    if (!parent()) return;
    // The test for a missing program covers the first draw, also for inline data, where
    // prepareForFrame never sets the flag.
    if (mShaderDirty || !mShader) {
        mShader.reset(EffectQuad::program(
            "input_uv", "uv", withStraightSampling(mType == 1 ? kSliceFragment : kScanlineFragment).c_str()));
        mShaderDirty = false;
        ++mProgramBuilds;
    }
    const Vec2i size = context().targetSize();
    RenderComp* comp = parent()->parentComp();
    const float fps = comp ? comp->frameRate() : 0.0f;
    // Earlier passes may leave blending on; the glitch replaces the cleared target.
    GLPassScope pass(GLPassState{mShader});
    mShader->setUniform1f("flip", texture.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("videoTexture", GL_TEXTURE_2D, texture.id, 0);
    setTexelsUniform(*mShader, "texels", texture.id);
    // Time is the frame in seconds times the speed: frame 60 at 30 fps and speed 2 gives 4. It is
    // not accumulated, so a speed going from 1 to 2 at that frame jumps from 2 to 4. The slice
    // program takes 36 steps per unit, so at 30 fps and speed 0.5 a frame advances 0.6 of a step
    // and some neighbouring frames share a pattern. Without a frame rate the time stays 0, which
    // avoids the division.
    mShader->setUniform1f("iTime", fps > 0.0f ? static_cast<float>(t) / fps * mSpeed : 0.0f);
    // Only the scanline program steps in pixels.
    if (mType != 1) mShader->setUniform2f("texSize", static_cast<float>(size.x), static_cast<float>(size.y));
    EffectQuad::draw(mQuad, *mShader);
}

}  // namespace Core
}  // namespace Quorvane
