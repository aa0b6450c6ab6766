/*
 * Redraws the layer as a rotated grid of dots in one fragment pass. indexedParams() ties parameter
 * numbers to members, the constructor hands that table and the shader to the base, and
 * setUniforms() turns the members into shader inputs when the base draws. Lengths are scaled to
 * target pixels there, because the shader measures in uv times viewPort.
 */
#include "effects/HalfTone.h"

#include <cmath>

#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

namespace {

// Each point looks at the dot of its own cell and of the four next to it; a
// dot's radius is 0.6 cell sizes times the weight of the picture at its centre.
const char kFragmentShader[] = R"(
uniform float size;
uniform float rotation;
uniform vec2 origin;
uniform float bgAlpha;
uniform int affectType;
uniform float affectRange;
uniform float invertAffect;
uniform vec4 foreground;
uniform vec4 background;
const vec3 W = vec3(0.2125, 0.7154, 0.0721);
float affectValue(vec4 c) {
    vec4 v = vec4(dot(c.rgb, W) * c.a, c.r * c.a, c.g * c.a, c.b * c.a);
    if (affectType == 1) return v.y;
    if (affectType == 2) return v.z;
    if (affectType == 3) return v.w;
    return v.x;
}
float weight(vec4 c) {
    float v = affectValue(c);
    float w = mix(1.0 - v, v, invertAffect);
    if (w < affectRange || w == 1.0) w = 0.0;
    return w * (1.0 - affectRange);
}
float coverage(vec2 p, vec2 o) {
    mat2 R = mat2(cos(rotation), -sin(rotation), sin(rotation), cos(rotation));
    vec2 rp = R * p;
    vec2 centre = rp - mod(rp, size) + size * 0.5;
    centre = (centre + o) * R;
    float d = weight(texture2D(videoTexture, (centre + origin) / viewPort)) * 0.6 * size;
    if (d < 0.5) return 1.0;
    return smoothstep(d - 0.5, d + 0.5, length(centre - p));
}
void main() {
    vec2 p = uv * viewPort - origin;
    float alpha = coverage(p, vec2(0.0));
    alpha = min(alpha, coverage(p, vec2(-size, 0.0)));
    alpha = min(alpha, coverage(p, vec2(size, 0.0)));
    alpha = min(alpha, coverage(p, vec2(0.0, -size)));
    alpha = min(alpha, coverage(p, vec2(0.0, size)));
    vec3 colour = mix(foreground.rgb, mix(foreground.rgb, background.rgb, alpha), bgAlpha);
    gl_FragColor = vec4(colour, mix(1.0 - alpha, 1.0, bgAlpha));
}
)";

// Counted from 1; a channel outside 1 to 4 reads luminance.
int channelIndex(float channel) {
    const float c = channel - 1.0f;
    // The range is tested before the cast, so NaN and huge numbers also give 0. Fractions are cut:
    // 4.5 becomes 3.5 and then 3, while 5 becomes 4 and falls back to 0.
    return (c >= 0.0f && c < 4.0f) ? static_cast<int>(c) : 0;
}

}  // namespace

const IndexedParams<HalfTone>& HalfTone::indexedParams() {
    // Built once, on the first call, and shared by all instances: it holds member pointers, not
    // addresses inside one effect.
    static const IndexedParams<HalfTone> params = [] {
        IndexedParams<HalfTone> p;
        p.value(1, &HalfTone::mDotSize);
        p.value(2, &HalfTone::mRotation);
        p.value(3, &HalfTone::mOrigin);
        p.value(4, &HalfTone::mForeground);
        p.value(5, &HalfTone::mBackground);
        p.value(6, &HalfTone::mHideBackground);
        p.number(7, &HalfTone::mAffectChannel, channelIndex);
        p.number(8, &HalfTone::mAffectRange, 100.0f);
        p.value(9, &HalfTone::mInvertAffect);
        return p;
    }();
    return params;
}

HalfTone::HalfTone(RenderLayer* layer) : IndexedQuadEffect(layer, kFragmentShader) {
    mDeclaredParams = &indexedParams();
}

void HalfTone::setUniforms(GLShader& shader, const Vec2i&) {
    shader.setUniform1f("size", scaled(mDotSize));
    shader.setUniform1f("rotation", mRotation * 0.017453292f);
    shader.setUniform2f("origin", scaled(mOrigin.x), scaled(mOrigin.y));
    shader.setUniform4f("foreground", mForeground);
    shader.setUniform4f("background", mBackground);
    // At 0 the shader writes the plain foreground with the dot's coverage as alpha; at 1 it writes
    // an opaque mix of both colours.
    shader.setUniform1f("bgAlpha", mHideBackground ? 0.0f : 1.0f);
    shader.setUniform1i("affectType", mAffectChannel);
    // The shader drops weights below this value and multiplies the others by one minus it. A range
    // of 0.3 sends 0.7: weight 0.8 becomes 0.24 and weight 0.6 becomes 0. A range of 0 leaves no
    // dots.
    shader.setUniform1f("affectRange", 1.0f - mAffectRange);
    shader.setUniform1f("invertAffect", mInvertAffect ? 1.0f : 0.0f);
}

}  // namespace Core
}  // namespace Quorvane
