#include "gl/GLTexture.h"

#include "gl/Driver.h"

namespace Quorvane {
namespace Core {

unsigned int createTexture2D(int width, int height, const void* pixels, GLenum format,
                             GLenum internalFormat) {
    OpenGLSuite* gl = Driver::GL();
    unsigned int texture = 0;
    gl->glGenTextures(1, &texture);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, internalFormat != 0 ? internalFormat : format, width, height,
                     0, format, GL_UNSIGNED_BYTE, pixels);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

void uploadTexture2D(unsigned int& texture, int width, int height, const void* pixels,
                     GLenum format, GLenum internalFormat) {
    if (texture == 0) {
        texture = createTexture2D(width, height, pixels, format, internalFormat);
        return;
    }
    OpenGLSuite* gl = Driver::GL();
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace Core
}  // namespace Quorvane
