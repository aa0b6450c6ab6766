/*
 * Draws a textured triangle mesh with perspective-correct sampling and a fade at its rim. The
 * constructor assembles the shader for one of two fade modes, begin() makes it current and sets
 * the uniforms, and draw() reads interleaved vertices from the array buffer the caller has bound.
 * begin() has to come before draw(), with the same program still current.
 */
#include "effects/WarpMeshProgram.h"

#include <string>

#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "gl/StraightSampling.h"
#include "renderer/RenderEffect.h"
#include "renderer/RenderLayer.h"

namespace Quorvane {
namespace Core {

namespace {

const char kVertexShader[] = R"(
attribute vec2 position;
attribute vec4 inCoords;
uniform highp vec2 viewPort;
uniform vec2 offset;
uniform mat4 projection;
uniform lowp float flip;
varying vec4 textureCoords;
void main() {
    highp vec2 vertex = vec2(position.x - viewPort.x * 0.5 + offset.x,
                             viewPort.y * 0.5 - position.y + offset.y);
    gl_Position = projection * vec4(vertex, 0.0, 1.0);
    textureCoords = vec4(inCoords.x, inCoords.y * sign(flip) + step(flip, 0.0) * inCoords.z,
                         inCoords.z, inCoords.w);
}
)";

const char kFragmentHead[] = R"(
#ifdef GL_ES
precision highp float;
#endif
uniform sampler2D texture;
uniform vec2 texels;
varying vec4 textureCoords;
)";

// The projective read, interpolated premultiplied where the picture's alpha changes.
const char kRead[] = R"(
vec4 read() {
    vec4 filtered = texture2DProj(texture, textureCoords.xyz);
    if (texels.x <= 0.0) return filtered;
    return readStraightOr(texture, textureCoords.xy / textureCoords.z, texels, filtered);
}
)";

// The fade in w is not divided by q. At w = 0.5 the colour (0.8, 0.4, 0.2, 1) becomes (0.4, 0.2,
// 0.1, 0.5) here and (0.8, 0.4, 0.2, 0.5) in the alpha-only variant.
const char kFadeColourMain[] = R"(
void main() {
    gl_FragColor = read() * textureCoords.w;
}
)";

const char kFadeAlphaMain[] = R"(
void main() {
    vec4 c = read();
    gl_FragColor = vec4(c.rgb, c.a * textureCoords.w);
}
)";

std::string fragmentShader(bool fadeColour) {
    // The order matters, since GLSL needs declarations before use: read() calls the sampling
    // helper and main() calls read().
    return std::string(kFragmentHead) + kStraightSamplingGlsl + kRead + (fadeColour ? kFadeColourMain : kFadeAlphaMain);
}

constexpr int kStride = 6 * sizeof(float);

}  // namespace

WarpMeshProgram::WarpMeshProgram(bool fadeColour)
    : mShader(new GLShader(kVertexShader, fragmentShader(fadeColour))) {
    ShaderFaults::setOrigin(mShader.get(), __FILE__);
    // draw() addresses the attributes by these same numbers.
    mShader->addAttributeBinding("position", 0);
    mShader->addAttributeBinding("inCoords", 1);
}

WarpMeshProgram::~WarpMeshProgram() = default;

void WarpMeshProgram::begin(GLTexture texture, const EffectContext& context) {
    mShader->useProgram();
    const Vec2 origin = context.scaled(context.layer->offset);
    // The shader's y axis points up while the layer offset counts down, hence the minus: with an
    // offset of (10, 20), vertex (0, 0) lands on target pixel (10, 20).
    mShader->setUniform2f("offset", origin.x, -origin.y);
    const Vec2i size = context.scaled(context.layer->size);
    if (size != mViewportSize) {
        const float w = static_cast<float>(size.x), h = static_cast<float>(size.y);
        mProjection.setOrtho(-w * 0.5f, w * 0.5f, h * 0.5f, -h * 0.5f, -1.0f, 100.0f);
        mViewportSize = size;
    }
    mShader->setUniform1f("flip", texture.flipped ? -1.0f : 1.0f);
    mShader->setUniformMatrix4f("projection", mProjection);
    mShader->setUniform2f("viewPort", static_cast<float>(size.x), static_cast<float>(size.y));
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, texture.id, 0);
    // read() tests this value: an x of 0 or less keeps the plain filtered sample.
    setTexelsUniform(*mShader, "texels", texture.id);
}

void WarpMeshProgram::draw(unsigned int mode, int count) {
    // With a buffer bound, the pointers are byte offsets into it: the position starts at 0, the
    // four coordinates right after its two floats.
    mShader->setAttribute2fv(0, reinterpret_cast<const float*>(0), kStride);
    mShader->setAttribute4fv(1, reinterpret_cast<const float*>(2 * sizeof(float)), kStride);
    GLPassScope::drawArrays(mode, 0, count);
    mShader->disableVertexAttributeArray(0);
    mShader->disableVertexAttributeArray(1);
}

}  // namespace Core
}  // namespace Quorvane
