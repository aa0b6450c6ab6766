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
// Deletes the read framebuffer, if any, and sets the name to 0.
void release(unsigned int& readFramebuffer);

}  // namespace GLBoxCopy

}  // namespace Core
}  // namespace Quorvane
