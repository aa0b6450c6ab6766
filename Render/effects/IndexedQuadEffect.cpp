/*
 * Draws the input texture over the whole target with a fragment stage supplied by the subclass.
 * The constructor joins that stage to the common head and builds the program; drawSelf() then sets
 * the shared uniforms, asks the subclass for its own through setUniforms() and draws the quad.
 */
#include "effects/IndexedQuadEffect.h"

#include <cstring>
#include <string>

#include "effects/EffectQuad.h"
#include "gl/GLPassState.h"
#include "gl/GLShader.h"
#include "gl/StraightSampling.h"
#include "renderer/RenderLayer.h"
#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

namespace {

// What every fragment stage of these effects starts with.
const char kFragmentHead[] = R"(
#ifdef GL_ES
precision highp float;
#endif
varying vec2 uv;
uniform sampler2D videoTexture;
uniform vec2 viewPort;
)";

// A stage that reads between texels with sampleStraight() gets its functions.
bool readsStraight(const char* fragment) { return std::strstr(fragment, "sampleStraight(") != nullptr; }

GLShader* makeProgram(const char* fragment) {
    const std::string text = std::string(kFragmentHead) + fragment;
    // The name "uv" has to agree with the varying in kFragmentHead. The joined text is a temporary
    // that lives until the end of this statement, so its c_str() holds for the call.
    return EffectQuad::program("inCoords", "uv",
                               (readsStraight(fragment) ? withStraightSampling(text.c_str()) : text).c_str());
}

}  // namespace

IndexedQuadEffect::IndexedQuadEffect(RenderLayer* layer, const char* fragment)
    : GeneralEffectBase(layer), mShader(makeProgram(fragment)), mReadsStraight(readsStraight(fragment)) {}

IndexedQuadEffect::~IndexedQuadEffect() {
    mQuad.release();
}

float IndexedQuadEffect::scaled(float v) const {
    return context().scaled(v);
}

int IndexedQuadEffect::scaled(int v) const {
    return context().scaled(v);
}

void IndexedQuadEffect::drawSelf(GLTexture input, long long) {
    if (input.id == 0) return;
    Vec2i size = context().targetSize();
    // Opened before any uniform is set and kept until the quad is drawn, since uniforms and draw
    // both need this pass's program.
    GLPassScope pass(GLPassState{mShader});
    mShader->setUniformTexture("videoTexture", GL_TEXTURE_2D, input.id, 0);
    mShader->setUniform1f("flip", input.flipped ? -1.0f : 1.0f);
    mShader->setUniform2f("viewPort", static_cast<float>(size.x), static_cast<float>(size.y));
    if (mReadsStraight) setTexelsUniform(*mShader, "texels", input.id);
    setUniforms(*mShader, size);
    EffectQuad::draw(mQuad, *mShader);
}

}  // namespace Core
}  // namespace Quorvane
