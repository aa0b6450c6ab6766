// Ending a frame's drawing and reading it back, for the tasks that hand
// frames on: what they would otherwise call GL for themselves.
#pragma once

namespace Quorvane {
namespace Core {

// Waits until the GL commands given so far have been carried out.
void GLFinishDrawing();
// Reads width x height RGBA pixels of the bound read framebuffer into `rows`,
// bottom row first, rows packed.
void GLReadRgba(int width, int height, unsigned char* rows);

}  // namespace Core
}  // namespace Quorvane
