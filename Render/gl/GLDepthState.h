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
// Clears the bound target's depth to `depth`.
void clearDepth(float depth);
// Clears the bound target's colour to transparent black and its depth to
// `depth` (clamped to 1).
void clearColourAndDepth(float depth);
// A 24-bit depth renderbuffer of width x height; the bound renderbuffer stays bound.
unsigned int makeDepthRenderbuffer(int width, int height);
// Deletes a renderbuffer made above, if any, and sets the name to -1.
void releaseDepthRenderbuffer(int& renderbuffer);
// A 32-bit float depth texture of width x height, read texel by texel; unit 0 is active afterwards.
unsigned int makeDepthTexture(int width, int height);

}  // namespace GLDepthState

}  // namespace Core
}  // namespace Quorvane
