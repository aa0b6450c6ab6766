#include "media/TurnedPicture.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Quorvane {
namespace Core {

namespace {

// Pixels of N bytes from `from` into `into` turned clockwise by `turns` (0-3),
// then mirrored left to right with `mirrored`.
template <int N>
void turn(const unsigned char* from, int width, int height, size_t fromStride, int turns, unsigned char* into,
          size_t intoStride, bool bottomFirst, bool mirrored) {
    const int outWidth = turns % 2 ? height : width;
    const int outHeight = turns % 2 ? width : height;
    // Blocks of 32 x 32 keep both pictures' rows in the cache. Output pixel
    // (x, y) comes from source (y, height - 1 - x) turned once, (width - 1 -
    // x, height - 1 - y) twice, (width - 1 - y, x) three times: along an
    // output row the source pixels lie a fixed step apart.
    constexpr int kBlock = 32;
    const ptrdiff_t stride = static_cast<ptrdiff_t>(fromStride);
    for (int by = 0; by < outHeight; by += kBlock) {
        const int yEnd = by + kBlock < outHeight ? by + kBlock : outHeight;
        for (int bx = 0; bx < outWidth; bx += kBlock) {
            const int xEnd = bx + kBlock < outWidth ? bx + kBlock : outWidth;
            for (int y = by; y < yEnd; ++y) {
                // Mirrored, output column x is written at outWidth - 1 - x.
                unsigned char* row = into + intoStride * size_t(bottomFirst ? outHeight - 1 - y : y) +
                                     size_t(mirrored ? outWidth - 1 - bx : bx) * N;
                const ptrdiff_t along = mirrored ? -N : N;
                const unsigned char* source = from;
                ptrdiff_t step = N;
                switch (turns) {
                case 1: source += stride * (height - 1 - bx) + ptrdiff_t(y) * N, step = -stride; break;
                case 2: source += stride * (height - 1 - y) + ptrdiff_t(width - 1 - bx) * N, step = -N; break;
                case 3: source += stride * bx + ptrdiff_t(width - 1 - y) * N, step = stride; break;
                default: source += stride * y + ptrdiff_t(bx) * N; break;
                }
                for (int x = bx; x < xEnd; ++x, row += along, source += step) std::memcpy(row, source, N);
            }
        }
    }
}

int wholeTurns(int quarterTurns) { return ((quarterTurns % 4) + 4) % 4; }

// Buffers of `size` bytes that return for the next picture once released,
// one pool a thread: a new buffer for each frame has the kernel clear its
// pages every time.
struct TurnedBuffers {
    AVBufferPool* pool = nullptr;
    int size = 0;
    ~TurnedBuffers() { av_buffer_pool_uninit(&pool); }
    AVBufferRef* get(int bytes) {
        if (!pool || size != bytes) {
            // A pool goes once its last buffer is back.
            av_buffer_pool_uninit(&pool);
            pool = av_buffer_pool_init(static_cast<size_t>(bytes), av_buffer_alloc);
            size = pool ? bytes : 0;
        }
        return pool ? av_buffer_pool_get(pool) : nullptr;
    }
};

}  // namespace

void copyTurned(const unsigned char* from, int width, int height, size_t fromStride, int quarterTurns,
                unsigned char* into, bool bottomFirst, bool mirrored) {
    if (!from || !into || width <= 0 || height <= 0) return;
    const int turns = wholeTurns(quarterTurns);
    const int outWidth = turns % 2 ? height : width;
    turn<4>(from, width, height, fromStride, turns, into, size_t(outWidth) * 4, bottomFirst, mirrored);
}

AVFrame* turnedPicture(const AVFrame* picture, int quarterTurns, bool mirrored) {
    if (!picture || picture->format != AV_PIX_FMT_YUV420P || picture->width <= 0 || picture->height <= 0 ||
        picture->width % 2 != 0 || picture->height % 2 != 0)
        return nullptr;
    const int turns = wholeTurns(quarterTurns);
    AVFrame* out = av_frame_alloc();
    if (!out) return nullptr;
    out->format = picture->format;
    out->width = turns % 2 ? picture->height : picture->width;
    out->height = turns % 2 ? picture->width : picture->height;
    static thread_local TurnedBuffers buffers;
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, out->width, out->height, 32);
    if (size <= 0 || !(out->buf[0] = buffers.get(size)) ||
        av_image_fill_arrays(out->data, out->linesize, out->buf[0]->data, AV_PIX_FMT_YUV420P, out->width,
                             out->height, 32) < 0 ||
        av_frame_copy_props(out, picture) < 0) {
        av_frame_free(&out);
        return nullptr;
    }
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane == 0 ? 0 : 1;
        turn<1>(picture->data[plane], picture->width >> shift, picture->height >> shift,
                static_cast<size_t>(picture->linesize[plane]), turns, out->data[plane],
                static_cast<size_t>(out->linesize[plane]), false, mirrored);
    }
    return out;
}

}  // namespace Core
}  // namespace Quorvane
