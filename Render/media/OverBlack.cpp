#include "media/OverBlack.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Quorvane {
namespace Core {

namespace {

bool opaqueRow(const unsigned char* row, int width) {
    // Whole pixels ANDed together (this loop vectorises); the alpha byte of
    // the result is 255 only if every pixel's is.
    uint32_t all = 0xFFFFFFFFu;
    for (int x = 0; x < width; ++x) {
        uint32_t pixel;
        memcpy(&pixel, row + static_cast<size_t>(x) * 4, 4);
        all &= pixel;
    }
    unsigned char bytes[4];
    memcpy(bytes, &all, 4);
    return bytes[3] == 0xFF;
}

// c x a / 255, rounded to the nearest level.
inline unsigned char times(unsigned int c, unsigned int a) {
    const unsigned int v = c * a + 128;
    return static_cast<unsigned char>((v + (v >> 8)) >> 8);
}

}  // namespace

const unsigned char* OverBlack::apply(const unsigned char* rgba, int width, int height, int stride) {
    if (!rgba || width <= 0 || height <= 0 || stride < width * 4) return rgba;
    int y = 0;
    while (y < height && opaqueRow(rgba + static_cast<size_t>(y) * stride, width)) ++y;
    if (y == height) return rgba;
    mPixels.resize(static_cast<size_t>(stride) * height);
    // Rows above the first with transparency are copied as they are.
    memcpy(mPixels.data(), rgba, static_cast<size_t>(y) * stride);
    for (; y < height; ++y) {
        const unsigned char* in = rgba + static_cast<size_t>(y) * stride;
        unsigned char* out = mPixels.data() + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const unsigned int a = in[x * 4 + 3];
            out[x * 4] = times(in[x * 4], a);
            out[x * 4 + 1] = times(in[x * 4 + 1], a);
            out[x * 4 + 2] = times(in[x * 4 + 2], a);
            out[x * 4 + 3] = 0xFF;
        }
    }
    return mPixels.data();
}

}  // namespace Core
}  // namespace Quorvane
