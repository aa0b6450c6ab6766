// A four-vertex quad in a static GL buffer: each vertex is (x, y, s, t), fed to
// attribute 0 ("position") and attribute 1 ("inCoords") with a 16-byte stride.
// Every pass that draws a textured quad keeps one of these.
#pragma once

#include <GLES2/gl2.h>

#include "gl/GLBuffer.h"

namespace Quorvane {
namespace Core {

class GLShader;

// (x, y, s, t) of a triangle fan over the whole target, s and t from 0 to 1.
extern const float kFullTargetQuad[16];
// Vertex stage of a textured quad: attributes "position" and "inCoords", the
// varying "textureCoords" and the uniform "flip" (-1 reads t mirrored, 1 keeps it).
extern const char kFlipQuadVertexShader[];

class GLQuad {
public:
    GLQuad() = default;
    // A copy has no buffer of its own yet: it uploads on first use.
    GLQuad(const GLQuad&) : GLQuad() {}
    GLQuad& operator=(const GLQuad&) = delete;

    bool ready() const { return mBuffer.ready(); }
    // Creates the buffer on first use and fills it with 16 floats.
    void upload(const float vertices[16]);
    // Binds the buffer, points attributes 0 and 1 at it, draws the four vertices
    // with `mode`, then disables both attributes and unbinds the buffer.
    void draw(GLShader& shader, GLenum mode) const;
    // Deletes the buffer (on the GL thread); the next upload makes a new one.
    void release();

private:
    GLBuffer mBuffer;
};

}  // namespace Core
}  // namespace Quorvane
