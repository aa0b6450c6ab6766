// Single pieces of GL state that the layers set around their passes, and
// the texture checks and copies they make: each a GL call or a few, so that
// no code outside gl/ calls GL itself.
#pragma once

#include "gl/GLRenderDestination.h"

namespace Quorvane {
namespace Core {

namespace GLDrawState {

// Clears the bound target to transparent (within the scissor box, if any).
void clearTransparent();
// Scissor test on, limited to `box` (rows bottom first).
void scissorTo(const GLRenderDestination::Box& box);
// Scissor test on or off, the box kept.
void scissorTest(bool on);
// Scissor box `box`, the test left on or off as it is.
void scissorBox(const GLRenderDestination::Box& box);
// Culling of back faces on or off.
void faceCulling(bool on);
// Makes texture unit 0 the active one.
void activateTextureUnit0();

// Whether level 0 of `texture` is width x height, told by the offsets that
// empty sub-image updates accept (nothing is written); true when the driver
// cannot tell. Clears pending GL errors; leaves GL_TEXTURE_2D unbound.
bool textureHasSize(unsigned int texture, int width, int height);
// Copies width x height pixels from the bound target's origin into level 0
// of `texture` through unit 0; leaves GL_TEXTURE_2D unbound.
void copyBoundTargetInto(unsigned int texture, int width, int height);

}  // namespace GLDrawState

}  // namespace Core
}  // namespace Quorvane
