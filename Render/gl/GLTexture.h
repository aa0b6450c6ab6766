// A GL texture name and its row order, passed by value between passes.
#pragma once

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

}  // namespace Core
}  // namespace Quorvane
