#include "media/TurnedPicture.h"

#include <cstdint>
#include <cstring>

namespace Quorvane {
namespace Core {

void copyTurned(const unsigned char* from, int width, int height, size_t fromStride, int quarterTurns,
                unsigned char* into, bool bottomFirst) {
    if (!from || !into || width <= 0 || height <= 0) return;
    const int turns = ((quarterTurns % 4) + 4) % 4;
    const int outWidth = turns % 2 ? height : width;
    const int outHeight = turns % 2 ? width : height;
    const size_t outRow = size_t(outWidth) * 4;
    // Output pixel (x, y) of the picture as shown comes from source (sx, sy).
    auto sourceOf = [&](int x, int y, int& sx, int& sy) {
        switch (turns) {
        case 1: sx = y; sy = height - 1 - x; break;
        case 2: sx = width - 1 - x; sy = height - 1 - y; break;
        case 3: sx = width - 1 - y; sy = x; break;
        default: sx = x; sy = y; break;
        }
    };
    // Blocks of 32 x 32 keep both pictures' rows in the cache.
    constexpr int kBlock = 32;
    for (int by = 0; by < outHeight; by += kBlock) {
        const int yEnd = by + kBlock < outHeight ? by + kBlock : outHeight;
        for (int bx = 0; bx < outWidth; bx += kBlock) {
            const int xEnd = bx + kBlock < outWidth ? bx + kBlock : outWidth;
            for (int y = by; y < yEnd; ++y) {
                unsigned char* row = into + outRow * size_t(bottomFirst ? outHeight - 1 - y : y);
                for (int x = bx; x < xEnd; ++x) {
                    int sx = 0, sy = 0;
                    sourceOf(x, y, sx, sy);
                    std::memcpy(row + size_t(x) * 4, from + fromStride * size_t(sy) + size_t(sx) * 4, 4);
                }
            }
        }
    }
}

}  // namespace Core
}  // namespace Quorvane
