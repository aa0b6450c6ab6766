// An opaque picture scaled into a rectangle of a frame's YUV 4:2:0 planes as
// drawing gives it: the picture uploaded as RGBA (each chroma sample for the
// pixels it covers), read through the texture's linear filter at each
// covered pixel's centre (edges clamped), and the frame converted back
// (RgbaToYuv: luma per pixel, chroma the average of each 2x2 block). In YUV
// that is the luma sampled bilinearly at the pixel's centre and each chroma
// sample the average of its block's four bilinear samples of the chroma as
// the upload spreads it; weights in 1/256 as the texture filter takes them,
// rounded once.
#pragma once

#include <cstdint>

struct AVFrame;

namespace Quorvane {
namespace Core {

namespace PictureInset {

// Whether a rectangle of `width` x `height` at (x, y) (its top left corner)
// can be laid into a frame of frameWidth x frameHeight: not empty, and the
// part inside the frame whole chroma blocks (even edges).
bool fits(int x, int y, int width, int height, int frameWidth, int frameHeight);
// Scales `picture` (8-bit 4:2:0, the writer's colours) into that rectangle
// of the frame's planes (its part inside the frame). Nothing is written when
// the rectangle does not fit or the picture is not such a picture.
void scaleInto(const AVFrame* picture, int x, int y, int width, int height, uint8_t* const planes[3],
               const int lineSizes[3], int frameWidth, int frameHeight);

}  // namespace PictureInset

}  // namespace Core
}  // namespace Quorvane
