// The stencil test as a filled path uses it: covering draws invert the
// stored value of each pixel they land on (even-odd coverage), then the draws
// that follow pass only where the value is or is not zero.
#pragma once

#include <GLES2/gl2.h>

namespace Quorvane {
namespace Core {

namespace GLStencil {

// Turns the test on, clears the bound target's stencil to `value` (all eight
// bits writable) and lets every draw pass and invert the value it lands on.
void beginInverting(int value);
// Turns the test on over the values stored already.
void begin();
// Draws that follow leave the stored value as it is.
void keepValues();
// Draws that follow pass only where the stored value compares with 0 by
// `func` (GL_EQUAL, GL_NOTEQUAL).
void passWhereZero(GLenum func);
// Turns the test off.
void end();

}  // namespace GLStencil

}  // namespace Core
}  // namespace Quorvane
