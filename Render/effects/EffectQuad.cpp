/*
 * Builds shader programs for a quad that covers the whole render target, and draws that quad. A
 * caller makes a program once from its own fragment stage, keeps it, and passes it to the draw
 * call each time. Both kinds of program share the same attribute slots, so either can draw the
 * same uploaded vertices.
 */
#include "effects/EffectQuad.h"

#include "gl/GLQuad.h"
#include "gl/GLShader.h"
#include "gl/ShaderFaults.h"

namespace Quorvane {
namespace Core {

// The corners run round the edge, top left, bottom left, bottom right, top right, so a fan splits
// them into triangles 0-1-2 and 0-2-3; in another order the two would no longer tile the target.
const float EffectQuad::kVertices[16] = {-1, 1, 0, 1, -1, -1, 0, 0, 1, -1, 1, 0, 1, 1, 1, 1};

// With flip 1 the sign is 1 and the step 0, so v stays; with flip -1 they are -1 and 1, so v
// becomes 1 - v. A flip of 0, the value of a uniform never set, gives v = 1 at every corner.
std::string EffectQuad::vertexShader(const std::string& uvAttribute, const std::string& varying) {
    return "attribute vec2 position;\n"
           "attribute vec2 " + uvAttribute + ";\n"
           "uniform lowp float flip;\n"
           "varying vec2 " + varying + ";\n"
           "void main() {\n"
           "    " + varying + " = vec2(" + uvAttribute + ".x, " + uvAttribute +
           ".y * sign(flip) + step(flip, 0.0));\n"
           "    gl_Position = vec4(position, 0.0, 1.0);\n"
           "}\n";
}

GLShader* EffectQuad::program(const std::string& uvAttribute, const std::string& varying, const char* fragment) {
    // Allocated with new and not kept here, so releasing it is up to the caller.
    GLShader* shader = new GLShader(vertexShader(uvAttribute, varying), fragment);
    ShaderFaults::setOrigin(shader, __FILE__);
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding(uvAttribute, 1);
    return shader;
}

std::string EffectQuad::plainVertexShader(const std::string& uvAttribute, const std::string& varying) {
    return "attribute vec2 position;\n"
           "attribute vec2 " + uvAttribute + ";\n"
           "varying vec2 " + varying + ";\n"
           "void main() {\n"
           "    " + varying + " = " + uvAttribute + ";\n"
           "    gl_Position = vec4(position, 0.0, 1.0);\n"
           "}\n";
}

GLShader* EffectQuad::plainProgram(const std::string& uvAttribute, const std::string& varying,
                                   const std::string& fragment) {
    GLShader* shader = new GLShader(plainVertexShader(uvAttribute, varying), fragment);
    ShaderFaults::setOrigin(shader, __FILE__);
    shader->addAttributeBinding("position", 0);
    shader->addAttributeBinding(uvAttribute, 1);
    return shader;
}

void EffectQuad::draw(GLQuad& quad, GLShader& shader) {
    // The vertices are uploaded only while the quad reports it is not ready, so later draws reuse
    // them.
    if (!quad.ready()) quad.upload(kVertices);
    quad.draw(shader, GL_TRIANGLE_FAN);
}

}  // namespace Core
}  // namespace Quorvane
