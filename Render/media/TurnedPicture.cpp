#include "media/TurnedPicture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <cstring>

namespace Quorvane {
namespace Core {

namespace {

// Pixels of N bytes from `from` into `into` turned clockwise by `turns` (0-3).
template <int N>
void turn(const unsigned char* from, int width, int height, size_t fromStride, int turns, unsigned char* into,
          size_t intoStride, bool bottomFirst) {
    const int outWidth = turns % 2 ? height : width;
    const int outHeight = turns % 2 ? width : height;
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
                unsigned char* row = into + intoStride * size_t(bottomFirst ? outHeight - 1 - y : y);
                for (int x = bx; x < xEnd; ++x) {
                    int sx = 0, sy = 0;
                    sourceOf(x, y, sx, sy);
                    std::memcpy(row + size_t(x) * N, from + fromStride * size_t(sy) + size_t(sx) * N, N);
                }
            }
        }
    }
}

int wholeTurns(int quarterTurns) { return ((quarterTurns % 4) + 4) % 4; }

}  // namespace

void copyTurned(const unsigned char* from, int width, int height, size_t fromStride, int quarterTurns,
                unsigned char* into, bool bottomFirst) {
    if (!from || !into || width <= 0 || height <= 0) return;
    const int turns = wholeTurns(quarterTurns);
    const int outWidth = turns % 2 ? height : width;
    turn<4>(from, width, height, fromStride, turns, into, size_t(outWidth) * 4, bottomFirst);
}

AVFrame* turnedPicture(const AVFrame* picture, int quarterTurns) {
    if (!picture || picture->format != AV_PIX_FMT_YUV420P || picture->width <= 0 || picture->height <= 0 ||
        picture->width % 2 != 0 || picture->height % 2 != 0)
        return nullptr;
    const int turns = wholeTurns(quarterTurns);
    AVFrame* out = av_frame_alloc();
    if (!out) return nullptr;
    out->format = picture->format;
    out->width = turns % 2 ? picture->height : picture->width;
    out->height = turns % 2 ? picture->width : picture->height;
    if (av_frame_get_buffer(out, 0) < 0 || av_frame_copy_props(out, picture) < 0) {
        av_frame_free(&out);
        return nullptr;
    }
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane == 0 ? 0 : 1;
        turn<1>(picture->data[plane], picture->width >> shift, picture->height >> shift,
                static_cast<size_t>(picture->linesize[plane]), turns, out->data[plane],
                static_cast<size_t>(out->linesize[plane]), false);
    }
    return out;
}

}  // namespace Core
}  // namespace Quorvane
