// Depth testing, depth and colour writes and the colour attachments that the
// draws which follow use: the state 3-D layers draw with.
#pragma once

#include <GLES2/gl2.h>

namespace Quorvane {
namespace Core {

namespace GLDepthState {

// Test on or off, depth writes on or off, and the comparison a fragment's
// depth must pass against the stored one.
void set(bool test, bool write, GLenum func);
// Depth testing only.
void setTest(bool test);
// Depth writes only.
void setWrite(bool write);
// Colour writes of every channel.
void setColourWrite(bool write);
// Colour writes of red, green and blue, and of alpha.
void setColourWrite(bool colour, bool alpha);
// The draws that follow write the bound framebuffer's first `count` colour
// attachments (1 or 2).
void drawToColourAttachments(int count);

}  // namespace GLDepthState

}  // namespace Core
}  // namespace Quorvane
