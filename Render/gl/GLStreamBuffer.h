// A vertex buffer filled anew for every draw (GL_STREAM_DRAW), held by its
// owner as a bare buffer name, and the state such a draw leaves behind.
#pragma once

#include <vector>

namespace Quorvane {
namespace Core {

namespace GLStreamBuffer {

// Makes the buffer when `buffer` is 0, binds it and fills it with `floats`.
void upload(unsigned int& buffer, const std::vector<float>& floats);
// Deletes the buffer, if any, and sets the name to 0.
void release(unsigned int& buffer);
// Binds no vertex buffer and makes texture unit 0 the active one.
void endDraw();

}  // namespace GLStreamBuffer

}  // namespace Core
}  // namespace Quorvane
