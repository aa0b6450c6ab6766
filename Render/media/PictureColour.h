// 8-bit 4:2:0 pictures read with another YUV matrix or range than the
// writer's (BT.601 limited range, as RgbaToYuv) brought to the writer's in
// one pass over their planes: the colours decoding to RGBA gives them (the
// source's matrix and range, each chroma sample for its 2x2 block), in the
// writer's matrix and range, as converting that RGBA would.
#pragma once

#include <cstdint>

struct AVFrame;

namespace Quorvane {
namespace Core {

namespace PictureColour {

// An 8-bit 4:2:0 picture (limited or full range, any matrix the decoding to
// RGBA knows).
bool convertible(const AVFrame* picture);
// Read with another matrix or range than the writer's.
bool needsConversion(const AVFrame* picture);
// Writes `picture`'s width x height pixels, in the writer's matrix and range,
// into `planes` (4:2:0). `picture` is convertible.
void convert(const AVFrame* picture, uint8_t* const planes[3], const int lineSizes[3]);
// Fills `copy`, whose planes are allocated at `picture`'s size and whose
// properties are `picture`'s, with `picture` in the writer's colours (copied
// as it is when they are its own) as an 8-bit 4:2:0 picture so tagged.
// `picture` is convertible.
void copy(const AVFrame* picture, AVFrame* copy);
// A new picture of `picture` in the writer's colours; null without memory
// or when it is not convertible.
AVFrame* converted(const AVFrame* picture);

}  // namespace PictureColour

}  // namespace Core
}  // namespace Quorvane
