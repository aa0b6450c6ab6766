#include "effects/VignetteEffect.h"

#include "gl/GLShader.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

namespace {

// The smooth ramp is written out: GLSL leaves smoothstep undefined for
// reversed edges, which turn the vignette inward here.
const char kFragmentShader[] =
    "uniform vec2 vignetteCenter;\n"
    "uniform vec3 vignetteColor;\n"
    "uniform float vignetteStart;\n"
    "uniform float vignetteEnd;\n"
    "float ramp(float e0, float e1, float x) {\n"
    "    if (e0 == e1) return step(e0, x);\n"
    "    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);\n"
    "    return t * t * (3.0 - 2.0 * t);\n"
    "}\n"
    "void main() {\n"
    "    vec4 c = texture2D(texture, textureCoords);\n"
    "    float p = ramp(vignetteStart, vignetteEnd, distance(textureCoords, vignetteCenter));\n"
    // Mixed premultiplied: a transparent pixel's colour is not seen.
    "    float a = mix(c.a, 1.0, p);\n"
    "    gl_FragColor = vec4(a > 0.0 ? mix(c.rgb * c.a, vignetteColor, p) / a : vec3(0.0), a);\n"
    "}\n";

// Row positions.
enum : size_t { kPixelX, kPixelY, kRed, kGreen, kBlue, kAlpha, kStart, kEnd, kRelativeX, kRelativeY };

}  // namespace

VignetteEffect::VignetteEffect(RenderLayer* layer)
    : ColorEffectBase(layer, kFragmentShader, RowKind::kArray, {0, 0, 1, 1, 1, 1, 0, 0, 0, 0}, 2) {}

VignetteEffect::~VignetteEffect() = default;

void VignetteEffect::prepareForFrame(long long frame) {
    ColorEffectBase::prepareForFrame(frame);
    const std::vector<float>& v = values();
    if (v[kRelativeX] != 0.0f || v[kRelativeY] != 0.0f || !parent()) return;
    const Vec2i own = context().layer->baseSize;
    if (own.x <= 0 || own.y <= 0) return;
    setValue(kRelativeX, v[kPixelX] / own.x);
    setValue(kRelativeY, v[kPixelY] / own.y);
}

void VignetteEffect::setEffectUniforms(GLShader& shader, GLTexture input) {
    const std::vector<float>& v = values();
    shader.setUniform1f("vignetteStart", v[kStart] / 100.0f);
    shader.setUniform1f("vignetteEnd", v[kEnd] / 100.0f);
    // The centre in texture units of the grown target, y down.
    Vec2 c(v[kRelativeX], v[kRelativeY]);
    if (parent()) {
        const LayerSizeExtendData& d = *context().layer;
        if (d.size.x > 0 && d.size.y > 0)
            c = Vec2((c.x * d.baseSize.x + d.offset.x) / d.size.x, (c.y * d.baseSize.y + d.offset.y) / d.size.y);
    }
    shader.setUniform2f("vignetteCenter", c.x, input.flipped ? c.y : 1.0f - c.y);
    shader.setUniform3f("vignetteColor", v[kRed], v[kGreen], v[kBlue]);
}

}  // namespace Core
}  // namespace Quorvane
