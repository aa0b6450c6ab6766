#include "media/RgbaToYuv.h"

#include <cstddef>

#include "foundation/VectorClones.h"

namespace Quorvane {
namespace Core {

namespace {

// swscale's BT.601 limited-range coefficients, in units of 2^-15.
constexpr int kRY = 8414, kGY = 16519, kBY = 3208;
constexpr int kRU = -4865, kGU = -9528, kBU = 14392;
constexpr int kRV = 14392, kGV = -12061, kBV = -2332;

// Luma through swscale's 15-bit intermediate, rounded at each of its two steps.
inline uint8_t lumaOf(int r, int g, int b) {
    return static_cast<uint8_t>((((kRY * r + kGY * g + kBY * b + (16 << 15) + (1 << 8)) >> 8) + 64) >> 7);
}

inline uint8_t clip8(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A chroma value from sums over 4 pixels: the matrix on their average, rounded once.
inline uint8_t chromaOf(int cr, int cg, int cb, int r4, int g4, int b4) {
    return clip8((cr * r4 + cg * g4 + cb * b4 + (128 << 17) + (1 << 16)) >> 17);
}

QV_VECTOR_CLONES void lumaRow(const uint8_t* __restrict in, uint8_t* __restrict out, int width) {
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = in + 4 * x;
        out[x] = lumaOf(p[0], p[1], p[2]);
    }
}

QV_VECTOR_CLONES void chromaRow(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict u,
                                uint8_t* __restrict v, int pairs) {
    for (int x = 0; x < pairs; ++x) {
        const uint8_t* p = a + 8 * x;
        const uint8_t* q = b + 8 * x;
        const int r = p[0] + p[4] + q[0] + q[4];
        const int g = p[1] + p[5] + q[1] + q[5];
        const int bl = p[2] + p[6] + q[2] + q[6];
        u[x] = chromaOf(kRU, kGU, kBU, r, g, bl);
        v[x] = chromaOf(kRV, kGV, kBV, r, g, bl);
    }
}

}  // namespace

uint8_t RgbaToYuv::luma(int r, int g, int b) { return lumaOf(r, g, b); }
uint8_t RgbaToYuv::blue(int r4, int g4, int b4) { return chromaOf(kRU, kGU, kBU, r4, g4, b4); }
uint8_t RgbaToYuv::red(int r4, int g4, int b4) { return chromaOf(kRV, kGV, kBV, r4, g4, b4); }

void RgbaToYuv::convert(const uint8_t* rgba, int stride, int width, int height, uint8_t* const planes[3],
                        const int lineSizes[3]) {
    if (!rgba || width <= 0 || height <= 0) return;
    const int pairs = width / 2;
    for (int y = 0; y < height; y += 2) {
        const uint8_t* a = rgba + static_cast<size_t>(y) * stride;
        // An odd last row stands for both rows of its block.
        const uint8_t* b = y + 1 < height ? a + stride : a;
        lumaRow(a, planes[0] + static_cast<size_t>(y) * lineSizes[0], width);
        if (y + 1 < height) lumaRow(b, planes[0] + static_cast<size_t>(y + 1) * lineSizes[0], width);
        uint8_t* u = planes[1] + static_cast<size_t>(y / 2) * lineSizes[1];
        uint8_t* v = planes[2] + static_cast<size_t>(y / 2) * lineSizes[2];
        chromaRow(a, b, u, v, pairs);
        if (width % 2 != 0) {
            // An odd last column stands for both columns of its block.
            const uint8_t* p = a + 4 * (width - 1);
            const uint8_t* q = b + 4 * (width - 1);
            const int r = 2 * (p[0] + q[0]), g = 2 * (p[1] + q[1]), bl = 2 * (p[2] + q[2]);
            u[pairs] = chromaOf(kRU, kGU, kBU, r, g, bl);
            v[pairs] = chromaOf(kRV, kGV, kBV, r, g, bl);
        }
    }
}

}  // namespace Core
}  // namespace Quorvane
