/*
 * Keeps four interleaved vertices in a GL buffer and draws them through attributes 0 and 1;
 * upload() has to come before draw().
 */
#include "gl/GLQuad.h"

#include "gl/GLPassState.h"
#include "gl/GLShader.h"

namespace Quorvane {
namespace Core {

const float kFullTargetQuad[16] = {-1, 1, 0, 1, -1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1};

// With flip -1, t becomes -t + 1; with flip 1, step gives 0 and t stays.
const char kFlipQuadVertexShader[] =
    "attribute vec2 position;\n attribute vec2 inCoords;\n varying vec2 textureCoords;\nuniform "
    "lowp float flip;\nvoid main(){gl_Position = vec4(position, 0.0, 1.0); textureCoords = "
    "vec2(inCoords.x, inCoords.y * sign(flip) + step(flip, 0.0));}";

void GLQuad::upload(const float vertices[16]) {
    mBuffer.upload(vertices, 16 * sizeof(float));
    mBuffer.unbind();
}

void GLQuad::draw(GLShader& shader, GLenum mode) const {
    mBuffer.bind();
    // With the buffer bound these pointers are byte offsets: x and y at 0, s and t at 8.
    shader.setAttribute2fv(0, reinterpret_cast<const float*>(0), 16);
    shader.setAttribute2fv(1, reinterpret_cast<const float*>(8), 16);
    GLPassScope::drawArrays(mode, 0, 4);
    shader.disableVertexAttributeArray(0);
    shader.disableVertexAttributeArray(1);
    mBuffer.unbind();
}

void GLQuad::release() { mBuffer.release(); }

}  // namespace Core
}  // namespace Quorvane
