// The full-target quad of the one-pass effects: (x, y, u, v) vertices
// (-1, 1, 0, 1), (-1, -1, 0, 0), (1, -1, 1, 0), (1, 1, 1, 1) drawn as a fan,
// and the vertex stage that passes the texture coordinate on, mirrored in v
// when the uniform "flip" is negative.
#pragma once

#include <string>

namespace Quorvane {
namespace Core {

class GLQuad;
class GLShader;

class EffectQuad {
public:
    static const float kVertices[16];

    // Vertex stage with attributes "position" and `uvAttribute` and the varying `varying`.
    static std::string vertexShader(const std::string& uvAttribute, const std::string& varying);
    // A program of that vertex stage and `fragment`, "position" bound to 0 and `uvAttribute` to 1.
    static GLShader* program(const std::string& uvAttribute, const std::string& varying, const char* fragment);
    // Vertex stage that hands `uvAttribute` on unchanged, for fragment stages
    // that apply "flip" themselves, and a program of it with the same bindings.
    static std::string plainVertexShader(const std::string& uvAttribute, const std::string& varying);
    static GLShader* plainProgram(const std::string& uvAttribute, const std::string& varying,
                                  const std::string& fragment);
    // Uploads the quad on first use and draws it as a fan with `shader`.
    static void draw(GLQuad& quad, GLShader& shader);
};

}  // namespace Core
}  // namespace Quorvane
