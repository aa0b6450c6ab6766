/*
 * Turns a drawn RGBA overlay into alpha-weighted luma and chroma once, then blends it over 8-bit
 * 4:2:0 pictures with one rounded division per sample. take() finds the box of visible pixels and
 * fills the tables; blendYuv420() reads them with the same box and block arithmetic, so the two
 * must change together. laidOn() gets a copy through copied() and sized() and blends into that, so
 * the source picture is not written. The copies come from a buffer pool that outlives clear() and
 * is replaced when the byte size changes.
 */
#include "media/PictureOverlay.h"

#include <algorithm>
#include <cstddef>

#include "foundation/VectorClones.h"
#include "media/PictureColour.h"
#include "media/RgbaToYuv.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace Quorvane {
namespace Core {

// Frames handed out may still hold buffers of this pool: av_buffer_pool_uninit lets the pool go
// when the last of them is released.
PictureOverlay::~PictureOverlay() { av_buffer_pool_uninit(&mPool); }

// Pictures of another layout, depth, matrix or range are brought to the
// writer's as they are copied (PictureColour).
AVFrame* PictureOverlay::laidOn(const AVFrame* picture) {
    if (!picture || picture->width != mWidth || picture->height != mHeight) return nullptr;
    AVFrame* copy = copied(picture);
    if (copy) blendYuv420(copy->data, copy->linesize);
    return copy;
}

AVFrame* PictureOverlay::copied(const AVFrame* picture) {
    if (!PictureColour::convertible(picture)) return nullptr;
    AVFrame* copy = sized(picture, picture->width, picture->height);
    if (copy) PictureColour::copy(picture, copy);
    return copy;
}

AVFrame* PictureOverlay::sized(const AVFrame* like, int width, int height) {
    if (!like || width <= 0 || height <= 0) return nullptr;
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 32);
    if (size <= 0) return nullptr;
    // A pool serves one buffer size. Lines are padded to 32 bytes both in that size and in
    // av_image_fill_arrays below; the two must match or the planes would run past the buffer.
    if (!mPool || mPoolSize != size) {
        av_buffer_pool_uninit(&mPool);
        mPool = av_buffer_pool_init(static_cast<size_t>(size), av_buffer_alloc);
        mPoolSize = mPool ? size : 0;
        if (!mPool) return nullptr;
    }
    AVFrame* picture = av_frame_alloc();
    if (!picture) return nullptr;
    picture->buf[0] = av_buffer_pool_get(mPool);
    if (!picture->buf[0] || av_frame_copy_props(picture, like) < 0 ||
        av_image_fill_arrays(picture->data, picture->linesize, picture->buf[0]->data, AV_PIX_FMT_YUV420P, width,
                             height, 32) < 0) {
        av_frame_free(&picture);
        return nullptr;
    }
    // av_frame_copy_props brings timestamps and colour tags but not the layout, so format and size
    // are set by hand.
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    return picture;
}

void PictureOverlay::clear() {
    mWidth = mHeight = 0;
    mX0 = mY0 = mX1 = mY1 = 0;
    mAlpha.clear();
    mLuma.clear();
    mBlockAlpha.clear();
    mBlue.clear();
    mRed.clear();
}

void PictureOverlay::take(const uint8_t* rows, int width, int height, bool bottomFirst) {
    clear();
    if (!rows || width <= 0 || height <= 0) return;
    mWidth = width;
    mHeight = height;
    const size_t stride = static_cast<size_t>(width) * 4;
    auto row = [&](int y) { return rows + static_cast<size_t>(bottomFirst ? height - 1 - y : y) * stride; };
    // An inside-out box: with no visible pixel x1 stays 0 and the return below leaves empty() true
    // while the size is known, so laidOn() gives plain copies.
    int x0 = width, y0 = height, x1 = 0, y1 = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* r = row(y);
        for (int x = 0; x < width; ++x)
            if (r[4 * x + 3] != 0) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x + 1);
                y0 = std::min(y0, y);
                y1 = y + 1;
            }
    }
    if (x1 <= x0 || y1 <= y0) return;
    // Whole chroma blocks (a frame of odd size ends with a half block).
    mX0 = x0 & ~1;
    mY0 = y0 & ~1;
    // Visible columns 5 to 8 give x0 = 5 and x1 = 9, so the box runs from 4 to 10, or to 9 in a
    // picture 9 wide.
    mX1 = std::min(width, (x1 + 1) & ~1);
    mY1 = std::min(height, (y1 + 1) & ~1);
    const int w = mX1 - mX0, h = mY1 - mY0;
    auto pixel = [&](int x, int y) { return row(mY0 + y) + static_cast<size_t>(mX0 + x) * 4; };
    mAlpha.resize(static_cast<size_t>(w) * h);
    mLuma.resize(mAlpha.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = pixel(x, y);
            const size_t i = static_cast<size_t>(y) * w + x;
            mAlpha[i] = p[3];
            // At most 255 * 255 = 65025, which fits 16 bits.
            mLuma[i] = static_cast<uint16_t>(p[3] * RgbaToYuv::luma(p[0], p[1], p[2]));
        }
    // Chroma blocks: an odd last column or row counts its pixels twice, as
    // the conversion of a drawn frame does.
    const int bw = (w + 1) / 2, bh = (h + 1) / 2;
    mBlockAlpha.assign(static_cast<size_t>(bw) * bh, 0);
    mBlue.assign(mBlockAlpha.size(), 0);
    mRed.assign(mBlockAlpha.size(), 0);
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            uint32_t a = 0, u = 0, v = 0;
            for (int k = 0; k < 4; ++k) {
                // Bit 0 of k is the column in the block, bit 1 the row. The colour goes in times
                // 4, as blue() and red() expect sums over four pixels; a sum reaches 4 * 255 * 255
                // = 260100, hence 32 bits.
                const uint8_t* p = pixel(std::min(2 * bx + (k & 1), w - 1), std::min(2 * by + (k >> 1), h - 1));
                a += p[3];
                u += p[3] * RgbaToYuv::blue(4 * p[0], 4 * p[1], 4 * p[2]);
                v += p[3] * RgbaToYuv::red(4 * p[0], 4 * p[1], 4 * p[2]);
            }
            const size_t i = static_cast<size_t>(by) * bw + bx;
            mBlockAlpha[i] = static_cast<uint16_t>(a);
            mBlue[i] = u;
            mRed[i] = v;
        }
}

namespace {

// a c + (1 - a) below, with a c kept premultiplied: luma per pixel (alpha in
// 0..255), chroma per 2x2 block (the block's alpha sum in 0..1020).
QV_VECTOR_CLONES void blendLumaRow(uint8_t* __restrict out, const uint16_t* __restrict luma,
                                   const uint8_t* __restrict alpha, int width) {
    // Adding 127 rounds to nearest. Luma 235 at alpha 128 over 16 gives (30080 + 127 * 16 + 127) /
    // 255 = 126.
    for (int x = 0; x < width; ++x)
        out[x] = static_cast<uint8_t>((luma[x] + (255u - alpha[x]) * out[x] + 127u) / 255u);
}

QV_VECTOR_CLONES void blendChromaRow(uint8_t* __restrict u, uint8_t* __restrict v, const uint16_t* __restrict alpha,
                                     const uint32_t* __restrict blue, const uint32_t* __restrict red, int width) {
    for (int x = 0; x < width; ++x) {
        // 1020 is four opaque pixels, 4 * 255. A block without alpha gives (1020 * u + 510) / 1020
        // = u, so it stays unchanged.
        const unsigned below = 1020u - alpha[x];
        u[x] = static_cast<uint8_t>((blue[x] + below * u[x] + 510u) / 1020u);
        v[x] = static_cast<uint8_t>((red[x] + below * v[x] + 510u) / 1020u);
    }
}

}  // namespace

void PictureOverlay::blendYuv420(uint8_t* const planes[3], const int lineSizes[3]) const {
    if (empty()) return;
    const int w = mX1 - mX0, h = mY1 - mY0;
    for (int y = 0; y < h; ++y)
        blendLumaRow(planes[0] + static_cast<ptrdiff_t>(mY0 + y) * lineSizes[0] + mX0,
                     &mLuma[static_cast<size_t>(y) * w], &mAlpha[static_cast<size_t>(y) * w], w);
    const int bw = (w + 1) / 2, bh = (h + 1) / 2;
    // The box starts on even edges, so mY0 / 2 and mX0 / 2 name exactly the block that take()
    // summed first.
    for (int by = 0; by < bh; ++by) {
        const size_t row = static_cast<size_t>(by) * bw;
        blendChromaRow(planes[1] + static_cast<ptrdiff_t>(mY0 / 2 + by) * lineSizes[1] + mX0 / 2,
                       planes[2] + static_cast<ptrdiff_t>(mY0 / 2 + by) * lineSizes[2] + mX0 / 2, &mBlockAlpha[row],
                       &mBlue[row], &mRed[row], bw);
    }
}

}  // namespace Core
}  // namespace Quorvane
