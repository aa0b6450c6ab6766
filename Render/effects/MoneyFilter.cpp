/*
 * Redraws a layer as engraved wavy lines in a single fragment pass. For each pixel the shader
 * rounds saturation and value down to sixths, takes the luma of the result, and lays up to six
 * rotated line layers over the paper, more of them the darker the pixel. The constructor hands the
 * shader text and the shared parameter table to the base class, and setUniforms passes the members
 * on. The text uses uv, viewPort and videoTexture without declaring them, so the base class has to
 * supply them.
 */
#include "effects/MoneyFilter.h"

#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

namespace {

// Line layer l is drawn where the posterised luma is at most
// 1 - mix(1.01, level, threshold): threshold 0 draws none.
const char kFragmentShader[] = R"(
uniform vec4 bgColor;
uniform float waveWidth;
uniform float waveHeight;
uniform float threshold;
uniform float layerAlpha;
uniform float bgAlpha;
uniform vec2 origin;
const float lineSpace = 6.0;
const float degToRad = 0.017453292519943;
vec3 rgbToHsv(vec3 c) {
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
    vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    float e = 1.0e-10;
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}
vec3 hsvToRgb(vec3 c) {
    vec4 K = vec4(1.0, 2.0 / 3.0, 1.0 / 3.0, 3.0);
    vec3 p = abs(fract(c.xxx + K.xyz) * 6.0 - K.www);
    return c.z * mix(K.xxx, clamp(p - K.xxx, 0.0, 1.0), c.y);
}
float luma(vec3 c) {
    vec3 hsv = rgbToHsv(c);
    hsv.yz = floor(hsv.yz * 6.0) / 6.0;
    return dot(hsvToRgb(hsv), vec3(0.2125, 0.7154, 0.0721));
}
float wave(vec2 p, float lw) {
    float halfWidth = lw * 0.5;
    float dist = mod(p.y - sin(p.x / waveWidth) * waveHeight, lineSpace) - lw;
    return smoothstep(halfWidth - 0.5, halfWidth + 0.5, abs(dist));
}
vec2 rotate(vec2 p, float degrees) {
    float a = degrees * degToRad;
    return vec2(p.x * cos(a) - p.y * sin(a), p.x * sin(a) + p.y * cos(a));
}
void main() {
    vec2 p = uv * viewPort - origin;
    vec4 c = texture2D(videoTexture, uv);
    vec4 sc = mix(bgColor, vec4(c.rgb, 1.0), layerAlpha);
    vec4 bg = mix(vec4(sc.rgb, 0.0), vec4(1.0), bgAlpha);
    vec4 o = bg;
    float l = luma(c.rgb);
    float angles[6];
    float lumaLevels[6];
    float alphaLevels[6];
    float widths[6];
    angles[0] = -45.0; lumaLevels[0] = 0.0; alphaLevels[0] = 0.9; widths[0] = 0.5;
    angles[1] = 0.0;   lumaLevels[1] = 0.3; alphaLevels[1] = 0.3; widths[1] = 1.0;
    angles[2] = 0.0;   lumaLevels[2] = 0.5; alphaLevels[2] = 0.3; widths[2] = 1.8;
    angles[3] = 90.0;  lumaLevels[3] = 0.6; alphaLevels[3] = 0.2; widths[3] = 3.0;
    angles[4] = 90.0;  lumaLevels[4] = 0.7; alphaLevels[4] = 0.0; widths[4] = 4.0;
    angles[5] = 0.0;   lumaLevels[5] = 0.8; alphaLevels[5] = 0.0; widths[5] = 5.0;
    for (int i = 0; i < 6; ++i) {
        if (l <= 1.0 - mix(1.01, lumaLevels[i], threshold)) {
            float w = wave(rotate(p, angles[i]), widths[i]);
            o = mix(mix(sc, bg, alphaLevels[i]), o, w);
        }
    }
    gl_FragColor = vec4(o.rgb, o.a * c.a);
}
)";

}  // namespace

// Built on first use and shared by every MoneyFilter. It holds member pointers rather than
// addresses, so one table serves each instance, copies included.
const IndexedParams<MoneyFilter>& MoneyFilter::indexedParams() {
    static const IndexedParams<MoneyFilter> params = [] {
        IndexedParams<MoneyFilter> p;
        p.value(1, &MoneyFilter::mWaveWidth);
        p.value(2, &MoneyFilter::mWaveHeight);
        // Given in percent and stored as a fraction: 50 becomes 0.5, the range the shader's mix
        // expects.
        p.number(3, &MoneyFilter::mThreshold, 100.0f);
        p.value(4, &MoneyFilter::mInkColor);
        p.value(5, &MoneyFilter::mInkFromImage);
        p.value(6, &MoneyFilter::mOrigin);
        p.value(7, &MoneyFilter::mHideBackground);
        return p;
    }();
    return params;
}

MoneyFilter::MoneyFilter(RenderLayer* layer) : IndexedQuadEffect(layer, kFragmentShader) {
    mDeclaredParams = &indexedParams();
}

void MoneyFilter::setUniforms(GLShader& shader, const Vec2i&) {
    // The wave's width and height follow the output scale, while the line spacing of 6 and the
    // line widths are constants in the shader and stay in output pixels.
    shader.setUniform1f("waveWidth", scaled(mWaveWidth));
    shader.setUniform1f("waveHeight", scaled(mWaveHeight));
    // At 0.5 the first layer is drawn up to a luma of 1 - 0.505 = 0.495, the last only up to 1 -
    // 0.905 = 0.095.
    shader.setUniform1f("threshold", mThreshold);
    shader.setUniform4f("bgColor", mInkColor);
    shader.setUniform1f("layerAlpha", mInkFromImage ? 1.0f : 0.0f);
    // The origin is used as given, at every output scale.
    shader.setUniform2f("origin", mOrigin);
    // At 1 the paper is opaque white. At 0 it keeps the ink's colour with alpha 0, so line edges
    // fade out without a white fringe.
    shader.setUniform1f("bgAlpha", mHideBackground ? 0.0f : 1.0f);
}

}  // namespace Core
}  // namespace Quorvane
