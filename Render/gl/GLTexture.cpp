/*
 * Creates, fills, reads back and deletes 2-D textures, and remembers the size each was made with.
 * createTexture2D checks a request against the side limit, the memory budget and the driver's own
 * limit, then notes the size under the current context and the new name; deleteTextures2D drops
 * that entry again. The size table is shared by all threads behind one mutex, while the budget is
 * an atomic read without it. The GL calls act on whichever context is current on the calling
 * thread.
 */
#include "gl/GLTexture.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "gl/DrawingPlace.h"
#include "gl/Driver.h"
#include "gl/TextureSizes.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {
std::atomic<long long> gPictureMemoryBudget{kDefaultPictureMemoryBudget};

// Sizes of the textures made by these helpers, by context and name.
std::mutex gSizesMutex;
// GL hands out names per context, so the same number can mean different textures in two contexts;
// the context in the key keeps them apart. A size noted under one context is not found under
// another.
std::map<std::pair<const void*, unsigned int>, std::pair<int, int>> gSizes;

// Null without an EGL suite or a current context; sizes noted then are filed together under the
// null key.
const void* currentContext() {
    EGLSuite* egl = Driver::EGL();
    return egl && egl->eglGetCurrentContext ? egl->eglGetCurrentContext() : nullptr;
}
}  // namespace

// A second note for the same name replaces the earlier size.
void noteTextureSize(unsigned int texture, int width, int height) {
    if (texture == 0) return;
    std::lock_guard<std::mutex> lock(gSizesMutex);
    gSizes[std::make_pair(currentContext(), texture)] = std::make_pair(width, height);
}

// A zero side counts as unknown: an empty texture is in the table after createTexture2D, yet this
// returns false for it. The outputs are written only on success.
bool knownTextureSize(unsigned int texture, int* width, int* height) {
    if (texture == 0) return false;
    std::lock_guard<std::mutex> lock(gSizesMutex);
    auto it = gSizes.find(std::make_pair(currentContext(), texture));
    if (it == gSizes.end() || it->second.first <= 0 || it->second.second <= 0) return false;
    *width = it->second.first;
    *height = it->second.second;
    return true;
}

// The table entries go together with the textures because GL may give a deleted name to a new
// texture, which would then be found with the old size. Names never noted, and zeros, are simply
// not in the table.
void deleteTextures2D(int count, const unsigned int* textures) {
    if (count <= 0 || !textures) return;
    Driver::GL()->glDeleteTextures(count, textures);
    std::lock_guard<std::mutex> lock(gSizesMutex);
    const void* context = currentContext();
    for (int i = 0; i < count; ++i) gSizes.erase(std::make_pair(context, textures[i]));
}

// The context need not be current, since it is only compared as a key. A later context could get
// the same address and would otherwise inherit these sizes. erase returns the next iterator, which
// keeps the loop valid.
void forgetTextureSizes(const void* context) {
    std::lock_guard<std::mutex> lock(gSizesMutex);
    for (auto it = gSizes.begin(); it != gSizes.end();) it = it->first.first == context ? gSizes.erase(it) : std::next(it);
}

void setPictureMemoryBudget(long long bytes) {
    gPictureMemoryBudget = bytes > 0 ? bytes : kDefaultPictureMemoryBudget;
}

long long pictureMemoryBudget() { return gPictureMemoryBudget; }

// With the default budget of 268435456 bytes, 16384 x 4096 fits exactly (67108864 pixels x 4),
// while 16384 x 4097 is refused although both sides are within the limit.
bool pictureSizeAllowed(long long width, long long height) {
    // Sides are checked first, so the product cannot overflow.
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           width * height * 4 <= pictureMemoryBudget();
}

std::string pictureLimitsText() {
    return "larger than " + std::to_string(kMaxPictureSide) + " x " + std::to_string(kMaxPictureSide) +
           " or the picture memory budget of " + std::to_string(pictureMemoryBudget()) + " bytes";
}

unsigned int createTexture2D(int width, int height, const void* pixels, GLenum format,
                             GLenum internalFormat) {
    OpenGLSuite* gl = Driver::GL();
    GLint maxSide = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    // The smaller of the two limits holds: a driver limit of 4096 gives 4096, one of 32768 still
    // gives 16384. If the query leaves 0, the engine's limit stands alone.
    const int side = maxSide > 0 && maxSide < kMaxPictureSide ? maxSide : kMaxPictureSide;
    // An empty texture is allowed: GL makes one without storage.
    const bool empty = width == 0 || height == 0;
    // A negative side is refused even when the other is 0, which would otherwise pass as empty.
    if (width < 0 || height < 0 || (!empty && (width > side || height > side || !pictureSizeAllowed(width, height)))) {
        VELogError("Texture of %d x %d refused: larger than %d x %d or the picture memory budget of %lld bytes%s",
                   width, height, side, side, pictureMemoryBudget(), DrawingPlace::suffix().c_str());
        return 0;
    }
    unsigned int texture = 0;
    gl->glGenTextures(1, &texture);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    // GL's default minifying filter reads mipmaps; only level 0 is filled here, so without this
    // line the texture would be incomplete and could not be sampled properly.
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, internalFormat != 0 ? internalFormat : format, width, height,
                     0, format, GL_UNSIGNED_BYTE, pixels);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    noteTextureSize(texture, width, height);
    return texture;
}

// GL starts with an unpack alignment of 4, under which a row of 5 one-byte pixels is read as 8
// bytes and the picture shears. The settings belong to the context and stay after the upload.
void preparePackedUploadOnUnit0() {
    OpenGLSuite* gl = Driver::GL();
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl->glActiveTexture(GL_TEXTURE0);
}

// When creation is refused, `texture` stays 0 and the next call tries again. For an existing
// texture `internalFormat` plays no part, as glTexSubImage2D keeps the storage and only replaces
// texels.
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

// With `active` false or texture 0, mTexture is 0 and both constructor and destructor do nothing.
// The filters belong to the texture, not the unit, so they are read from it before being changed.
ScopedNearestSampling::ScopedNearestSampling(unsigned int unit, unsigned int texture, bool active)
    : mUnit(unit), mTexture(active ? texture : 0) {
    if (mTexture == 0) return;
    OpenGLSuite* gl = Driver::GL();
    gl->glActiveTexture(GL_TEXTURE0 + mUnit);
    gl->glBindTexture(GL_TEXTURE_2D, mTexture);
    gl->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &mMin);
    gl->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mMag);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

ScopedNearestSampling::~ScopedNearestSampling() {
    if (mTexture == 0) return;
    OpenGLSuite* gl = Driver::GL();
    // The draws in between may have changed the active unit or its binding, so both are set again
    // before the filters are put back.
    gl->glActiveTexture(GL_TEXTURE0 + mUnit);
    gl->glBindTexture(GL_TEXTURE_2D, mTexture);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mMin);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mMag);
}

bool readTexture2D(unsigned int texture, int width, int height, void* rgba, std::string* why) {
    OpenGLSuite* gl = Driver::GL();
    if (!gl || !gl->glGenFramebuffers || !gl->glReadPixels) {
        if (why) *why = "no GL context";
        return false;
    }
    // Errors left by earlier calls are drained first; otherwise the check after glReadPixels would
    // blame them on this read.
    while (gl->glGetError() != GL_NO_ERROR) {
    }
    GLint previousFramebuffer = 0;
    GLint previousAlignment = 4;
    gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    gl->glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    GLuint fbo = 0;
    gl->glGenFramebuffers(1, &fbo);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    bool ok = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        // Alignment 1 keeps rows packed: at 8, a row of 3 RGBA pixels would take 16 bytes instead
        // of 12 and overrun a buffer of width x height x 4 bytes.
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
        ok = gl->glGetError() == GL_NO_ERROR;
        if (!ok && why) *why = "reading the texture failed";
    } else if (why) {
        *why = "texture " + std::to_string(texture) + " cannot be read";
    }
    // Runs after a failure too. The old framebuffer is bound before the deletion, because deleting
    // a bound framebuffer resets the binding to 0.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    gl->glDeleteFramebuffers(1, &fbo);
    return ok;
}

}  // namespace Core
}  // namespace Quorvane
