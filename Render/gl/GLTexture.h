// A GL texture name and its row order, passed by value between passes, and the
// one helper that creates, fills and reads back 2-D textures.
#pragma once

#include <GLES3/gl3.h>

#include <string>

#include "common/QVCommon.h"

namespace Quorvane {
namespace Core {

struct GLTexture {
    // Not explicit: a texture name converts to an unflipped GLTexture.
    GLTexture(unsigned int id = 0, bool flipped = false) : id(id), flipped(flipped) {}

    unsigned int id;  // 0: no texture
    // Rows uploaded top row first (decoded frames): t = 0 is the top of the
    // picture. Clear for rendered textures, whose t = 0 is the bottom.
    bool flipped;
};

// Largest picture the engine decodes or allocates: no side above
// kMaxPictureSide, and as RGBA (width x height x 4 bytes) no more than the
// picture memory budget.
constexpr int kMaxPictureSide = 16384;
constexpr long long kDefaultPictureMemoryBudget = 8192LL * 8192LL * 4LL;
// Process-wide, read at every check; forked renders inherit the value set
// before their start. Zero or less restores the default.
VE_EXPORT void setPictureMemoryBudget(long long bytes);
VE_EXPORT long long pictureMemoryBudget();
// Both sides positive and the picture within the limits above.
bool pictureSizeAllowed(long long width, long long height);
// What a refused size broke, for the log: "larger than 16384 x 16384 or the
// picture memory budget of N bytes".
std::string pictureLimitsText();

// Makes a linear-filtered, edge-clamped width x height texture on the active
// unit and fills it from `pixels` (null: contents undefined). The pixels are
// `format` bytes; the texture stores `internalFormat` (0: the same as format).
// Leaves GL_TEXTURE_2D unbound; returns the new name, or 0 (logged) when the
// size is not allowed or exceeds GL_MAX_TEXTURE_SIZE.
unsigned int createTexture2D(int width, int height, const void* pixels, GLenum format = GL_RGBA,
                             GLenum internalFormat = 0);

// Uploads that follow read rows packed one after the other (alignment 1, no
// row length) and go to the texture of unit 0, which is made active.
void preparePackedUploadOnUnit0();

// Fills `texture` with width x height pixels of `format` bytes: replaces the
// contents of an existing texture of that size, or creates it when it is 0.
// Leaves GL_TEXTURE_2D unbound.
void uploadTexture2D(unsigned int& texture, int width, int height, const void* pixels,
                     GLenum format = GL_RGBA, GLenum internalFormat = 0);

// Reads width x height RGBA pixels of `texture` (from its row 0 up, rows
// packed) into `rgba` through a temporary framebuffer of the current context;
// the framebuffer binding and pack alignment are left as they were. False,
// with the reason in `why`, when the texture cannot be read.
bool readTexture2D(unsigned int texture, int width, int height, void* rgba, std::string* why);

// While it lives, `texture` (bound on texture unit `unit`) is sampled without
// filtering. For draws that read a texture of the target's size one texel per
// pixel, at texel centres, where filtering gives the same values and costs
// more. The filters it had come back at the end; the unit is left active and
// the texture bound.
class ScopedNearestSampling {
public:
    ScopedNearestSampling(unsigned int unit, unsigned int texture, bool active = true);
    ~ScopedNearestSampling();
    ScopedNearestSampling(const ScopedNearestSampling&) = delete;
    ScopedNearestSampling& operator=(const ScopedNearestSampling&) = delete;

private:
    unsigned int mUnit;
    unsigned int mTexture;
    int mMin = GL_LINEAR;
    int mMag = GL_LINEAR;
};

}  // namespace Core
}  // namespace Quorvane
