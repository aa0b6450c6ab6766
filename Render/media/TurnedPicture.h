// A picture of four-byte pixels copied turned by whole quarter turns (and
// mirrored), for a video whose display matrix turns (or mirrors) it: the copy
// is the picture as shown.
#pragma once

#include <cstddef>

struct AVFrame;

namespace Quorvane {
namespace Core {

// Copies `from` (width x height pixels of 4 bytes, rows `fromStride` bytes
// apart, the top row first) into `into` turned clockwise by `quarterTurns`
// (taken modulo 4), then mirrored left to right with `mirrored`: a picture of
// height x width pixels for odd turns, with packed rows, the top row first,
// or the bottom row first with `bottomFirst`.
void copyTurned(const unsigned char* from, int width, int height, size_t fromStride, int quarterTurns,
                unsigned char* into, bool bottomFirst, bool mirrored = false);

// A new picture of `picture` (YUV 4:2:0 of even sides, 8 bits) turned the
// same way, each plane turned on its own, with the picture's properties
// (times, colour tags); null for any other layout or without memory.
AVFrame* turnedPicture(const AVFrame* picture, int quarterTurns, bool mirrored = false);

}  // namespace Core
}  // namespace Quorvane
