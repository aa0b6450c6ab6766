/*
 * Draws a layer's texture through a quad whose fragment shader makes part of each stripe
 * transparent. Parameters arrive through loadFromJson(), either as constants or as tables; with
 * tables, prepareForFrame() picks the values for the frame before drawSelf() uploads them. The
 * shader measures in target pixels from a start corner, and CalculateCorner() chooses that corner
 * to suit the direction, so both must receive the same angle.
 */
#include "effects/VenetianBlindsEffect.h"

#include <cmath>

#include "effects/EffectJson.h"
#include "effects/EffectRows.h"
#include "effects/EffectQuad.h"
#include "effects/WarpMeshProgram.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// Stripes counted from the middle line at maxDist from the start line; a
// width of 0 or less leaves the picture unchanged. "feather" takes no part.
const char kFragmentShader[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D texture;
uniform float completion;
uniform float angle;
uniform float width;
uniform float feather;
uniform vec2 startPoint;
uniform vec4 corner;
varying vec2 textureCoords;
float pointToLineLength(vec2 p, vec2 p0, vec2 p1) {
    vec2 v = p1 - p0;
    vec2 w = p - p0;
    float b = dot(w, v) / dot(v, v);
    return distance(p, p0 + b * v);
}
void main() {
    vec4 c = texture2D(texture, textureCoords);
    if (width <= 0.0) {
        gl_FragColor = c;
        return;
    }
    float a = angle * 0.017453292519943;
    vec2 on = mat2(cos(a), -sin(a), sin(a), cos(a)) * vec2(0.0, 1.0);
    float maxDist = (pointToLineLength(corner.xy, vec2(0.0), on) + pointToLineLength(corner.zw, vec2(0.0), on)) * 0.5;
    float d = pointToLineLength(gl_FragCoord.xy, startPoint, startPoint + on);
    float side = step(maxDist, d);
    d = abs(d - maxDist);
    float local = mod(d, width);
    float limit = mix(1.0 - completion, completion, side) * width;
    float s = step(limit, local);
    float alpha = mix(1.0 - s, s, side);
    gl_FragColor = vec4(c.rgb, c.a * alpha);
}
)";

// The second name must stay equal to the varying declared in kFragmentShader, or the two stages do
// not link.
GLShader* newProgram() { return EffectQuad::program("inCoords", "textureCoords", kFragmentShader); }

}  // namespace

// The corner pair is always the start corner and the one diagonally opposite. The shader halves
// the sum of their distances from a line through the origin, which gives half the target's extent
// across the stripes. For 0 degrees on a 200x100 target the line is vertical, the pair (200, 0)
// and (0, 100) lies 200 and 0 away, and the middle line falls at 100 from x = 0.
void CalculateCorner(GLShader* shader, float angle, const Vec2i& size, const std::string& startName,
                     const std::string& cornerName) {
    float a = std::fmod(angle, 360.0f);
    // fmod keeps the sign of the angle, so a negative remainder is moved up by one turn: -450
    // gives -90, then 270, and takes the last branch.
    if (a < 0.0f) a += 360.0f;
    const float W = static_cast<float>(size.x), H = static_cast<float>(size.y);
    if (a >= 0.0f && a < 90.0f) {
        shader->setUniform2f(startName, 0.0f, H);
        shader->setUniform4f(cornerName, W, 0.0f, 0.0f, H);
    } else if (a >= 90.0f && a < 180.0f) {
        shader->setUniform2f(startName, W, H);
        shader->setUniform4f(cornerName, 0.0f, 0.0f, W, H);
    } else if (a >= 180.0f && a < 270.0f) {
        shader->setUniform2f(startName, W, 0.0f);
        shader->setUniform4f(cornerName, W, 0.0f, 0.0f, H);
    } else if (a >= 270.0f && a < 360.0f) {
        shader->setUniform2f(startName, 0.0f, 0.0f);
        shader->setUniform4f(cornerName, 0.0f, 0.0f, W, H);
    }
}

const EffectParams<VenetianBlindsEffect>& VenetianBlindsEffect::params() {
    // Built once, on first use, and shared by all instances: it holds pointers to members, not
    // values.
    static const EffectParams<VenetianBlindsEffect> params = [] {
        using V = VenetianBlindsEffect;
        EffectParams<V> p(TrackRule::kFloat, 2, true);
        // The indices follow the order of the "data" array. Completion is a percentage in the data
        // and a fraction in the shader, so this track alone carries a 100.
        p.track("completion", 0, &V::mCompletion, &V::mCompletionTable, kNumberParam, 100.0);
        p.track("direction", 1, &V::mDirection, &V::mDirectionTable, kNumberParam);
        p.track("width", 2, &V::mWidth, &V::mWidthTable, kNumberParam);
        p.track("feather", 3, &V::mFeather, &V::mFeatherTable, kNumberParam);
        return p;
    }();
    return params;
}

VenetianBlindsEffect::VenetianBlindsEffect(RenderLayer* layer) : RenderEffect(layer), mShader(newProgram()) {
    params().init(*this);
}

VenetianBlindsEffect::~VenetianBlindsEffect() = default;

void VenetianBlindsEffect::loadFromJson(const rapidjson::Value& json, Config* config) {
    // Only the data file form varies over time; with the array form the flag stays false and
    // prepareForFrame() leaves the loaded values alone.
    mHasAnimation = params().load(json, config, *this, *this) == EffectParams<VenetianBlindsEffect>::Form::kFile;
}

void VenetianBlindsEffect::prepareForFrame(long long t) {
    if (mHasAnimation) params().pick(t, *this, *this);
    RenderEffect::prepareForFrame(t);
}

void VenetianBlindsEffect::drawSelf(GLTexture texture, long long) {
    if (texture.id == 0 || !parent()) return;
    const Vec2i size = context().targetSize();
    GLPassScope pass(GLPassState{mShader});
    mShader->setUniform1f("flip", texture.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, texture.id, 0);
    CalculateCorner(mShader.get(), mDirection, size, "startPoint", "corner");
    // With completion 0.25 and a width of 40, pixels past the middle line are transparent for the
    // first 10 of each stripe, and those before it from 30 on, counted away from the line. Both
    // halves therefore open in the same direction.
    mShader->setUniform1f("completion", mCompletion);
    mShader->setUniform1f("angle", mDirection);
    // The width is in layer pixels but the shader compares it with gl_FragCoord distances, so it
    // has to follow the render scale.
    mShader->setUniform1f("width", context().scaled(mWidth));
    mShader->setUniform1f("feather", context().scaled(mFeather));
    EffectQuad::draw(mQuad, *mShader);
}

}  // namespace Core
}  // namespace Quorvane
