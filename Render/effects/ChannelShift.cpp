/*
 * Redraws a layer with its red, green and blue each read from a different place, then pushed
 * toward black or white. Values come in through one parameter table: loadFromJson fills the
 * fields, and prepareForFrame picks new ones for each frame when a data file supplied them.
 * drawSelf has composeTransform turn them into three affine transforms and hands these to the
 * fragment shader, which applies them to every pixel. The transforms lead from an output pixel to
 * the place it reads, which is why scales are inverted on the way.
 */
#include "effects/ChannelShift.h"

#include "effects/EffectJson.h"
#include "effects/EffectRows.h"
#include "effects/EffectQuad.h"
#include "effects/WarpMeshProgram.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/StraightSampling.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// The text compiles only after withStraightSampling, since sampleStraight, channelAt and texels
// are used but not declared here. at() works in pixels and wraps with mod: in a view 100 wide, x =
// 110 reads at 0.1 and x = -10 at 0.9. light() takes 0.4 to 0.7 for a push of 0.5, and to 0.2 for
// -0.5.
const char kFragmentShader[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform vec2 viewSize;
uniform vec3 channelOpacity;
uniform float rTransform[6];
uniform float gTransform[6];
uniform float bTransform[6];
uniform sampler2D videoTexture;
varying vec2 uv;
vec2 at(float t0, float t1, float t2, float t3, float t4, float t5) {
    vec2 p = uv * viewSize;
    vec2 q = vec2(t0 * p.x + t2 * p.y + t4, t1 * p.x + t3 * p.y + t5);
    return mod(q / viewSize, vec2(1.0, 1.0));
}
float light(float v, float o) {
    return mix(mix(v, 0.0, abs(o)), mix(v, 1.0, abs(o)), step(0.0, o));
}
void main() {
    float a = texture2D(videoTexture, uv).a;
    vec4 rs = sampleStraight(videoTexture, at(rTransform[0], rTransform[1], rTransform[2], rTransform[3],
                                              rTransform[4], rTransform[5]), texels);
    vec4 gs = sampleStraight(videoTexture, at(gTransform[0], gTransform[1], gTransform[2], gTransform[3],
                                              gTransform[4], gTransform[5]), texels);
    vec4 bs = sampleStraight(videoTexture, at(bTransform[0], bTransform[1], bTransform[2], bTransform[3],
                                              bTransform[4], bTransform[5]), texels);
    float r = channelAt(rs.r, rs.a, a);
    float g = channelAt(gs.g, gs.a, a);
    float b = channelAt(bs.b, bs.a, a);
    gl_FragColor = vec4(light(r, channelOpacity.x), light(g, channelOpacity.y), light(b, channelOpacity.z), a);
}
)";

GLShader* newProgram() {
    return EffectQuad::program("input_uv", "uv", withStraightSampling(kFragmentShader).c_str());
}

// A scale of 2 gives 0.5, so reads advance half as fast and the channel looks twice as large. Zero
// gives 0 instead of an infinity that would spoil the transform.
float inverse(float s) { return s == 0.0f ? 0.0f : static_cast<float>(1.0 / static_cast<double>(s)); }

}  // namespace

const EffectParams<ChannelShift>& ChannelShift::params() {
    // Built once, on first use, and shared by all instances: it holds member pointers, so each
    // call passes the object to work on.
    static const EffectParams<ChannelShift> params = [] {
        EffectParams<ChannelShift> p(TrackRule::kUnsignedStart, 1, false);
        p.constant("order", 0, &ChannelShift::mOrder, kInt32Param);
        p.track("angle", 1, &ChannelShift::mAngle, &ChannelShift::mAngleTrack, kNumberParam);
        p.track("distance", 2, &ChannelShift::mDistance, &ChannelShift::mDistanceTrack, kNumberParam);
        // A triple takes three places, so scale fills 3 to 5 and lightness 6 to 8 of the nine
        // values.
        p.track("scale", 3, &ChannelShift::mScale, &ChannelShift::mScaleTrack, kTripleParam, 100.0);
        p.track("lightness", 6, &ChannelShift::mLightness, &ChannelShift::mLightnessTrack, kTripleParam, 100.0);
        return p;
    }();
    return params;
}

ChannelShift::ChannelShift(RenderLayer* layer) : RenderEffect(layer), mShader(newProgram()) { params().init(*this); }

ChannelShift::~ChannelShift() = default;

void ChannelShift::loadFromJson(const rapidjson::Value& json, Config* config) {
    mHasAnimation = params().load(json, config, *this, *this) == EffectParams<ChannelShift>::Form::kFile;
}

void ChannelShift::prepareForFrame(long long t) {
    if (mHasAnimation) params().pick(t, *this, *this);
    RenderEffect::prepareForFrame(t);
}

void ChannelShift::composeTransform(const Vec2i& size) {
    static const int kFactors[6][3] = {{-1, 0, 1}, {-1, 1, 0}, {0, -1, 1}, {1, -1, 0}, {0, 1, -1}, {1, 0, -1}};
    // Each row holds the red, green and blue factors of one order: order 2 at distance 10 gives
    // -10, 10 and 0. An order outside 1 to 6 has no row, and all three channels then move by the
    // full distance together.
    const int* k = mOrder >= 1 && mOrder <= 6 ? kFactors[mOrder - 1] : nullptr;
    const float d = context().scaled(mDistance);
    const Vec2 c(static_cast<float>(size.x) * 0.5f, static_cast<float>(size.y) * 0.5f);
    const float inverses[3] = {inverse(mScale.x), inverse(mScale.y), inverse(mScale.z)};
    Affine* transforms[3] = {&mRedTransform, &mGreenTransform, &mBlueTransform};
    for (int i = 0; i < 3; ++i) {
        Vec2 o(static_cast<float>(k ? k[i] : 1) * d, 0.0f);
        o.rotate(mAngle);
        transforms[i]->set(c, Vec2(c.x + o.x, c.y - o.y), Vec2(inverses[i], inverses[i]), 0.0f);
    }
}

void ChannelShift::drawSelf(GLTexture texture, long long) {
    if (!parent()) return;
    const Vec2i size = context().targetSize();
    composeTransform(size);
    GLPassScope pass(GLPassState{mShader, GLBlend::premultipliedOver()});
    mShader->setUniform1f("flip", texture.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("videoTexture", GL_TEXTURE_2D, texture.id, 0);
    setTexelsUniform(*mShader, "texels", texture.id);
    mShader->setUniform3f("channelOpacity", mLightness);
    mShader->setUniform2f("viewSize", static_cast<float>(size.x), static_cast<float>(size.y));
    const char* names[3] = {"rTransform", "gTransform", "bTransform"};
    const Affine* transforms[3] = {&mRedTransform, &mGreenTransform, &mBlueTransform};
    for (int i = 0; i < 3; ++i) {
        const Affine& a = *transforms[i];
        // The shader takes the matrix by columns: t0 and t1 multiply x, t2 and t3 multiply y, t4
        // and t5 are the offset. This order must stay in step with at().
        const float m[6] = {a.m0, a.m3, a.m1, a.m4, a.m2, a.m5};
        mShader->setUniform1fv(names[i], m, 6);
    }
    EffectQuad::draw(mQuad, *mShader);
}

}  // namespace Core
}  // namespace Quorvane
