#include "gl/GLTexture.h"

#include "gl/Driver.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

bool pictureSizeAllowed(long long width, long long height) {
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           width * height <= kMaxPicturePixels;
}

unsigned int createTexture2D(int width, int height, const void* pixels, GLenum format,
                             GLenum internalFormat) {
    OpenGLSuite* gl = Driver::GL();
    GLint maxSide = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    const int side = maxSide > 0 && maxSide < kMaxPictureSide ? maxSide : kMaxPictureSide;
    // An empty texture is allowed: GL makes one without storage.
    const bool empty = width == 0 || height == 0;
    if (width < 0 || height < 0 || (!empty && (width > side || height > side ||
                                               static_cast<long long>(width) * height > kMaxPicturePixels))) {
        VELogError("Texture of %d x %d refused: larger than %d x %d or %lld pixels", width, height, side, side,
                   kMaxPicturePixels);
        return 0;
    }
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
