// Copies a box of a texture into the same box of the bound draw framebuffer
// with a framebuffer blit of equal boxes: a plain memory copy in the driver.
#pragma once

#include "gl/GLRenderDestination.h"

namespace Quorvane {
namespace Core {

namespace GLBoxCopy {

// Reads `texture` through `readFramebuffer` (made on first use, kept by the
// caller), then binds `restoreRead` as the read framebuffer again. The
// scissor test is off for the copy and put back after it.
void copy(unsigned int& readFramebuffer, unsigned int texture, const GLRenderDestination::Box& box,
          unsigned int restoreRead);
// Copies the `from` rectangle of `texture` onto the `to` rectangle of the
// bound draw framebuffer, texel for pixel (rectangles of one size, given by
// their edges; one whose y0 and y1 are the other way round turns the rows
// over), under the scissor box in force, then binds the read framebuffer
// bound before again. False, with nothing copied, while a colour channel is
// masked off, which a blit would not keep.
struct Edges {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
bool blit(unsigned int& readFramebuffer, unsigned int texture, const Edges& from, const Edges& to);
// Deletes the read framebuffer, if any, and sets the name to 0.
void release(unsigned int& readFramebuffer);

}  // namespace GLBoxCopy

}  // namespace Core
}  // namespace Quorvane
