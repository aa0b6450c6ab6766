#include "gl/GLQuad.h"

#include "gl/Driver.h"
#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

const float kFullTargetQuad[16] = {-1, 1, 0, 1, -1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1};

const char kFlipQuadVertexShader[] =
    "attribute vec2 position;\n attribute vec2 inCoords;\n varying vec2 textureCoords;\nuniform "
    "lowp float flip;\nvoid main(){gl_Position = vec4(position, 0.0, 1.0); textureCoords = "
    "vec2(inCoords.x, inCoords.y * sign(flip) + step(flip, 0.0));}";

GLQuad::~GLQuad() { release(); }

void GLQuad::upload(const float vertices[16]) {
    OpenGLSuite* gl = Driver::GL();
    if (mBuffer == 0) gl->glGenBuffers(1, &mBuffer);
    gl->glBindBuffer(GL_ARRAY_BUFFER, mBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, 16 * sizeof(float), vertices, GL_STATIC_DRAW);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GLQuad::draw(GLShader& shader, GLenum mode) const {
    OpenGLSuite* gl = Driver::GL();
    gl->glBindBuffer(GL_ARRAY_BUFFER, mBuffer);
    shader.setAttribute2fv(0, reinterpret_cast<const float*>(0), 16);
    shader.setAttribute2fv(1, reinterpret_cast<const float*>(8), 16);
    gl->glDrawArrays(mode, 0, 4);
    shader.disableVertexAttributeArray(0);
    shader.disableVertexAttributeArray(1);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GLQuad::release() {
    if (mBuffer != 0) Driver::GL()->glDeleteBuffers(1, &mBuffer);
    mBuffer = 0;
}

}  // namespace Core
}  // namespace Quorvane
