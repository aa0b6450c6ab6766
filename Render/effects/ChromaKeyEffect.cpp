/*
 * Keys out a colour by comparing chroma only, so brightness hardly matters. setKeyColor reduces
 * the key to a (Cb, Cr) pair on the CPU, and drawSelf passes that pair with three widths to a
 * shader that measures each pixel's distance from it. The distance lowers alpha near the key and,
 * over a wider or narrower band of its own, pulls colour toward grey. Values arrive either through
 * the indexed template parameters or through the setters, which clamp the widths.
 */
#include "effects/ChromaKeyEffect.h"

#include <algorithm>

#include "foundation/CallerValues.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// (r, g, b, 1) to BT.709 studio-range (Y, Cb, Cr) in 0..1 units, by rows.
const float kYuv[3][4] = {{0.182586f, 0.614231f, 0.062007f, 0.062745f},
                          {-0.100644f, -0.338572f, 0.439216f, 0.501961f},
                          {0.439216f, -0.398942f, -0.040274f, 0.501961f}};

// The chroma distance is box-filtered from the centre and four bilinear
// fetches half a pixel off the grid.
const char kFragmentShader[] =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "varying vec2 textureCoords;\n"
    "uniform sampler2D texture;\n"
    "uniform vec2 chroma_key;\n"
    "uniform vec2 pixel_size;\n"
    "uniform float similarity;\n"
    "uniform float smoothness;\n"
    "uniform float spill;\n"
    "const mat4 yuv_mat = mat4(0.182586, -0.100644, 0.439216, 0.0,\n"
    "                          0.614231, -0.338572, -0.398942, 0.0,\n"
    "                          0.062007, 0.439216, -0.040274, 0.0,\n"
    "                          0.062745, 0.501961, 0.501961, 1.0);\n"
    "float chromaDistance(vec3 rgb) {\n"
    "    return distance((yuv_mat * vec4(rgb, 1.0)).yz, chroma_key);\n"
    "}\n"
    "void main() {\n"
    "    vec4 c = texture2D(texture, textureCoords);\n"
    "    vec2 h = pixel_size * 0.5;\n"
    "    vec2 o0 = vec2(pixel_size.x, h.y);\n"
    "    vec2 o1 = vec2(h.x, -pixel_size.y);\n"
    "    float around = chromaDistance(texture2D(texture, textureCoords - o0).rgb)\n"
    "                 + chromaDistance(texture2D(texture, textureCoords + o0).rgb)\n"
    "                 + chromaDistance(texture2D(texture, textureCoords - o1).rgb)\n"
    "                 + chromaDistance(texture2D(texture, textureCoords + o1).rgb);\n"
    "    float base = (2.0 * around + chromaDistance(c.rgb)) / 9.0 - similarity;\n"
    "    float mask = pow(clamp(base / smoothness, 0.0, 1.0), 1.5);\n"
    "    float spillAmount = pow(clamp(base / spill, 0.0, 1.0), 1.5);\n"
    "    float grey = clamp(dot(c.rgb, vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0);\n"
    "    gl_FragColor = vec4(mix(vec3(grey), c.rgb, spillAmount), c.a * mask);\n"
    "}\n";

// Locations 0 and 1 have to be bound before the program links, because OpenGL applies attribute
// bindings only at the next link.
GLShader* makeShader() {
    GLShader* shader = new GLShader(kFlipQuadVertexShader, kFragmentShader);
    ShaderFaults::setOrigin(shader, __FILE__);
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding("inCoords", 1);
    return shader;
}

}  // namespace

const IndexedParams<ChromaKeyEffect>& ChromaKeyEffect::indexedParams() {
    static const IndexedParams<ChromaKeyEffect> params = [] {
        IndexedParams<ChromaKeyEffect> p;
        // The colour goes through its setter because the shader is given mKeyChroma, which has to
        // be derived again whenever the key changes.
        p.take<Color>(1, &ChromaKeyEffect::setKeyColor);
        // Template values are taken as given, unlike the setters'.
        p.value(2, &ChromaKeyEffect::mSimilarity);
        p.value(3, &ChromaKeyEffect::mSmoothness);
        p.value(4, &ChromaKeyEffect::mSpill);
        return p;
    }();
    return params;
}

ChromaKeyEffect::ChromaKeyEffect(RenderLayer* layer) : GeneralEffectBase(layer), mShader(makeShader()) {
    // An effect the camera templates make is never loaded: it still answers
    // its registered name, so that layer copies can clone it.
    mEffectName = "VE_Chroma_Key";
    mDeclaredParams = &indexedParams();
    // Goes through the setter so that mKeyChroma matches the default green from the start.
    setKeyColor(Color(0.0f, 1.0f, 0.0f, 1.0f));
}

ChromaKeyEffect::~ChromaKeyEffect() {
    mQuad.release();
}

void ChromaKeyEffect::setKeyColor(const Color& color) {
    noteChanged();
    mKeyColor = color;
    const float rgb1[4] = {color.r(), color.g(), color.b(), 1.0f};
    float cb = 0.0f, cr = 0.0f;
    // kYuv must hold the same numbers as yuv_mat in the shader, which lists them by columns;
    // otherwise key and pixels would be measured in different spaces. The fourth input of 1 adds
    // the offset column. Pure green gives Cb = -0.338572 + 0.501961 = 0.163389 and Cr = -0.398942
    // + 0.501961 = 0.103019.
    for (int i = 0; i < 4; ++i) {
        cb += kYuv[1][i] * rgb1[i];
        cr += kYuv[2][i] * rgb1[i];
    }
    mKeyChroma = Vec2(cb, cr);
}

void ChromaKeyEffect::setSimilarity(float value) {
    // The clamp below would not stop a NaN, since its comparisons are all false and std::max and
    // std::min then return their first argument. A refused value leaves the field and the change
    // mark as they were.
    if (!finiteOrRefused(logPlace(), "similarity", {value})) return;
    noteChanged();
    mSimilarity = std::min(std::max(value, 1.0f), 1000.0f);
}

void ChromaKeyEffect::setSmoothness(float value) {
    if (!finiteOrRefused(logPlace(), "smoothness", {value})) return;
    noteChanged();
    mSmoothness = std::min(std::max(value, 1.0f), 1000.0f);
}

void ChromaKeyEffect::setSpillReduce(float value) {
    if (!finiteOrRefused(logPlace(), "spill reduce", {value})) return;
    noteChanged();
    mSpill = std::min(std::max(value, 1.0f), 1000.0f);
}

void ChromaKeyEffect::drawSelf(GLTexture input, long long) {
    if (input.id == 0) return;
    Vec2i size = context().targetSize();
    // Also keeps the divisions for pixel_size away from zero.
    if (size.x <= 0 || size.y <= 0) return;
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    GLPassScope pass(GLPassState{mShader});
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, input.id, 0);
    mShader->setUniform1f("flip", input.flipped ? -1.0f : 1.0f);
    mShader->setUniform2f("chroma_key", mKeyChroma);
    // One target pixel in texture coordinates. With linear filtering and an input of the target's
    // size, each of the four outer fetches averages two neighbours, so weights of 2 for each and 1
    // for the centre make an even 3 by 3 box, hence the 9.
    mShader->setUniform2f("pixel_size", 1.0f / size.x, 1.0f / size.y);
    // Template values are not clamped, but a width below 1 would divide by
    // zero or a negative number in the shader.
    mShader->setUniform1f("similarity", mSimilarity / 1000.0f);
    // With the defaults 150, 70 and 300, a flat area at distance 0.15 or less is transparent. At
    // 0.185 the mask is 0.5 to the power 1.5, about 0.35; it is full from 0.22, and colour is
    // untouched from 0.45. Similarity is only subtracted, so it needs no lower bound.
    mShader->setUniform1f("smoothness", std::max(mSmoothness, 1.0f) / 1000.0f);
    mShader->setUniform1f("spill", std::max(mSpill, 1.0f) / 1000.0f);
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
}

}  // namespace Core
}  // namespace Quorvane
