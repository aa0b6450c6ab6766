// Decoded YUV pictures brought to the writer's format (8-bit 4:2:0, BT.601
// limited range, as RgbaToYuv) in one pass over their planes: the colours
// decoding to RGBA gives them (the source's matrix, range and depth, each
// chroma sample for the pixels it covers), as converting that RGBA would
// (each output chroma sample the average of its 2x2 block).
#pragma once

#include <cstdint>

struct AVFrame;

namespace Quorvane {
namespace Core {

namespace PictureColour {

// A planar YUV picture without alpha of 8 to 12 bits, 4:2:0, 4:2:2, 4:4:4
// (or 4:4:0), limited or full range, any matrix the decoding to RGBA knows.
bool convertible(const AVFrame* picture);
// Not the writer's format: another layout, depth, matrix or range.
bool needsConversion(const AVFrame* picture);
// Writes `picture`'s width x height pixels, in the writer's format, into
// `planes` (8-bit 4:2:0). `picture` is convertible.
void convert(const AVFrame* picture, uint8_t* const planes[3], const int lineSizes[3]);
// Fills `copy`, whose 8-bit 4:2:0 planes are allocated at `picture`'s size
// and whose properties are `picture`'s, with `picture` in the writer's
// format (copied as it is when it is in it), tagged so. `picture` is
// convertible.
void copy(const AVFrame* picture, AVFrame* copy);
// A new picture of `picture` in the writer's format; null without memory
// or when it is not convertible.
AVFrame* converted(const AVFrame* picture);

}  // namespace PictureColour

}  // namespace Core
}  // namespace Quorvane
