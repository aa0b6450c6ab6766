/*
 * Shrinks a layer's alpha in one shader pass. Pixels outside the clip window get zero alpha;
 * inside it, the shader takes the minimum over 64 samples on a circle. The setters store plain
 * values, and setEffectUniforms turns them into uniforms for the draw.
 */
#include "effects/EdgeChokerEffect.h"

#include "foundation/CallerValues.h"
#include "foundation/Vec2i.h"
#include "gl/GLShader.h"
#include "project/RenderSettings.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// 64 samples on the circle, the last one at a full turn.
const char kFragmentShader[] =
    "uniform vec2 iResolution;\n"
    "uniform float WIDTH;\n"
    "uniform vec4 rect;\n"
    "void main() {\n"
    "    vec4 c = texture2D(texture, textureCoords);\n"
    "    float m = c.a;\n"
    "    vec2 st = textureCoords;\n"
    "    bool inside = st.x >= rect.z && st.x <= 1.0 - rect.w && st.y >= rect.x && st.y <= 1.0 - rect.y;\n"
    "    if (!inside) {\n"
    "        m = 0.0;\n"
    "    } else if (WIDTH > 0.0) {\n"
    "        for (int k = 1; k <= 64; ++k) {\n"
    "            float angle = float(k) * 3.14159265359 / 32.0;\n"
    "            vec2 p = clamp((st * iResolution + WIDTH * vec2(cos(angle), sin(angle))) / iResolution,\n"
    "                           0.0, 1.0);\n"
    "            m = min(m, texture2D(texture, p).a);\n"
    "        }\n"
    "    }\n"
    "    gl_FragColor = vec4(c.rgb, c.a * m);\n"
    "}\n";

}  // namespace

EdgeChokerEffect::EdgeChokerEffect(RenderLayer* layer)
    : ColorEffectBase(layer, kFragmentShader, RowKind::kArray, {}) {}

EdgeChokerEffect::~EdgeChokerEffect() = default;

// The four margins are checked together, so one refused value leaves the old window whole and
// notes no change.
void EdgeChokerEffect::setClip(float c0, float c1, float c2, float c3) {
    if (!finiteOrRefused(logPlace(), "clip", {c0, c1, c2, c3})) return;
    noteChanged();
    mClip[0] = c0;
    mClip[1] = c1;
    mClip[2] = c2;
    mClip[3] = c3;
}

// The shader adds WIDTH to a position already multiplied by iResolution, so both must be in target
// pixels. With a target 200 pixels wide and a scaled width of 10, the farthest sample to the side
// lies 10 / 200 = 0.05 away in texture coordinates.
void EdgeChokerEffect::setEffectUniforms(GLShader& shader, GLTexture) {
    auto convert = [this](float v) { return context().scaled(v); };
    Vec2i size = context().targetSize();
    shader.setUniform2f("iResolution", static_cast<float>(size.x), static_cast<float>(size.y));
    shader.setUniform1f("WIDTH", convert(mEdgeWidth));
    shader.setUniform4f("rect", convert(mClip[0]), convert(mClip[1]), convert(mClip[2]), convert(mClip[3]));
}

}  // namespace Core
}  // namespace Quorvane
