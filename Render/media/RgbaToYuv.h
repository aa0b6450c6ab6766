// RGBA rows into YUV 4:2:0 planes, BT.601 limited range: the luma of each
// pixel as swscale computes it, the chroma of each 2x2 block from the block's
// average colour (rounded once). A fraction of swscale's cost for a
// same-size conversion, whose chroma filter spans four pixels each way.
#pragma once

#include <cstdint>

namespace Quorvane {
namespace Core {

class RgbaToYuv {
public:
    // `width` x `height` pixels from rows `stride` bytes apart into the three
    // planes. An odd last column or row counts its pixels twice in the block.
    static void convert(const uint8_t* rgba, int stride, int width, int height, uint8_t* const planes[3],
                        const int lineSizes[3]);
    // The values of one pixel, and of one block from its colour sums over 4 pixels.
    static uint8_t luma(int r, int g, int b);
    static uint8_t blue(int r4, int g4, int b4);
    static uint8_t red(int r4, int g4, int b4);
};

}  // namespace Core
}  // namespace Quorvane
