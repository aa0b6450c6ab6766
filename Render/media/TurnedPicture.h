// A picture of four-byte pixels copied turned by whole quarter turns, for a
// video whose display matrix turns it: the copy is the picture as shown.
#pragma once

#include <cstddef>

namespace Quorvane {
namespace Core {

// Copies `from` (width x height pixels of 4 bytes, rows `fromStride` bytes
// apart, the top row first) into `into` turned clockwise by `quarterTurns`
// (taken modulo 4): a picture of height x width pixels for odd turns, with
// packed rows, the top row first, or the bottom row first with `bottomFirst`.
void copyTurned(const unsigned char* from, int width, int height, size_t fromStride, int quarterTurns,
                unsigned char* into, bool bottomFirst);

}  // namespace Core
}  // namespace Quorvane
