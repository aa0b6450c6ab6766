#include "effects/ColorEffectBase.h"

#include "gl/Driver.h"
#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

namespace {

GLShader* makeShader(const char* fragmentShader) {
    GLShader* shader = new GLShader(kFlipQuadVertexShader, fragmentShader);
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding("inCoords", 1);
    return shader;
}

}  // namespace

ColorEffectBase::ColorEffectBase(RenderLayer* layer, const char* fragmentShader)
    : RenderEffect(layer), mFragmentShader(fragmentShader), mShader(makeShader(fragmentShader)) {}

ColorEffectBase::ColorEffectBase(const ColorEffectBase& other)
    : RenderEffect(other),
      mFragmentShader(other.mFragmentShader),
      mShader(makeShader(other.mFragmentShader)) {}

ColorEffectBase::~ColorEffectBase() {
    delete mShader;
    mShader = nullptr;
    mQuad.release();
}

void ColorEffectBase::drawSelf(GLTexture input, long long) {
    if (input.id == 0) return;
    if (!mQuad.ready()) mQuad.upload(kFullTargetQuad);
    Driver::GL()->glDisable(GL_BLEND);
    mShader->useProgram();
    mShader->setUniform1f("flip", input.flipped ? -1.0f : 1.0f);
    mShader->setUniformTexture("texture", GL_TEXTURE_2D, input.id, 0);
    setEffectUniforms(*mShader);
    mQuad.draw(*mShader, GL_TRIANGLE_FAN);
}

}  // namespace Core
}  // namespace Quorvane
