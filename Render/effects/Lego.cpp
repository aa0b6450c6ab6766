#include "effects/Lego.h"

#include <cmath>

#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

namespace {

// Each brick takes the colour at its corner; the grey layers drawn over mid
// grey become a gain of twice their level on that colour.
const char kFragmentShader[] = R"(
uniform vec2 gridRes;
const float studRad = 0.3;
const float studHeight = 0.2;
const float studBorder = 0.03;
void main() {
    vec2 scaled = uv * gridRes;
    vec2 cell = floor(scaled);
    vec4 base = sampleStraight(videoTexture, cell / gridRes, texels);
    vec2 g = scaled - cell - vec2(0.5);
    float r = length(g);
    float k = viewPort.x / gridRes.x;
    vec4 c = vec4(0.5, 0.5, 0.5, 1.0);

    float rimAlpha = 0.0;
    if (abs(r - 0.285) <= 0.015) rimAlpha = 0.5 * clamp(k * (0.015 - abs(r - 0.285)), 0.0, 1.0);
    c = mix(c, vec4(vec3(smoothstep(-studRad, studRad, g.y)), 1.0), rimAlpha);

    if (abs(g.x) <= studRad - 1.0 / k && g.y <= 0.0) {
        float yInt = -sin(acos(g.x / studRad)) * studRad;
        float level = 0.5 * smoothstep(0.0, studHeight, (yInt - g.y) * 1.5 * exp(-g.x * g.x));
        float a = g.y <= yInt ? 1.0 : clamp(1.0 - k * abs(r - studRad), 0.0, 1.0);
        c = mix(c, vec4(vec3(level), 1.0), 0.5 * a);
    }

    if (0.5 - g.x <= studBorder) c = mix(c, vec4(vec3(0.3), 1.0), 0.3);
    if (0.5 + g.y <= studBorder) c = mix(c, vec4(vec3(0.3), 1.0), 0.3);

    gl_FragColor = vec4(base.rgb * 2.0 * c.rgb, base.a);
}
)";

}  // namespace

const IndexedParams<Lego>& Lego::indexedParams() {
    static const IndexedParams<Lego> params = [] {
        IndexedParams<Lego> p;
        // A size that is not a usable number keeps the last one.
        p.take<float>(1, [](Lego& e, const float& size) {
            if (std::isfinite(size) && std::fabs(size) < 1.0e9f) e.mBrickSize = static_cast<int>(size);
        });
        return p;
    }();
    return params;
}

Lego::Lego(RenderLayer* layer) : IndexedQuadEffect(layer, kFragmentShader) { mDeclaredParams = &indexedParams(); }

Vec2i Lego::gridResolution(const Vec2i& viewPort) const {
    // A brick that scales below one pixel counts as one: the division is on integers.
    int brick = scaled(mBrickSize);
    if (brick < 1) brick = 1;
    return Vec2i(viewPort.x / brick, viewPort.y / brick);
}

void Lego::setUniforms(GLShader& shader, const Vec2i& viewPort) {
    mGridRes = gridResolution(viewPort);
    shader.setUniform2f("gridRes", static_cast<float>(mGridRes.x), static_cast<float>(mGridRes.y));
}

}  // namespace Core
}  // namespace Quorvane
