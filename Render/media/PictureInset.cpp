#include "media/PictureInset.h"

#include <algorithm>
#include <cstddef>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "foundation/VectorClones.h"

namespace Quorvane {
namespace Core {

namespace {

constexpr int kOne = 256;  // the filter's weights, in 1/256

// The two samples and the second's weight that the linear filter reads for
// each of `count` pixels from `first` on of a span `span` pixels long over
// `size` samples: at the pixel's centre, edges clamped.
struct Taps {
    std::vector<int> at0, at1, weight;
    Taps(int first, int count, int span, int size) : at0(count), at1(count), weight(count) {
        for (int i = 0; i < count; ++i) {
            // (i + 0.5) size / span - 0.5, in 1/256, rounded down.
            const long long n = (2LL * (first + i) + 1) * size * (kOne / 2) - static_cast<long long>(kOne / 2) * span;
            const long long d = span;
            const long long pos = n >= 0 ? n / d : -((-n + d - 1) / d);
            long long whole = pos >= 0 ? pos / kOne : -((-pos + kOne - 1) / kOne);
            int w = static_cast<int>(pos - whole * kOne);
            long long next = whole + 1;
            if (whole < 0) {
                whole = next = 0;
                w = 0;
            } else if (whole >= size - 1) {
                whole = next = size - 1;
                w = 0;
            }
            at0[i] = static_cast<int>(whole);
            at1[i] = static_cast<int>(next);
            weight[i] = w;
        }
    }
};

// A row between rows a and b (b's weight w), in 1/256.
QV_VECTOR_CLONES void blendRows(const uint8_t* __restrict a, const uint8_t* __restrict b, int w,
                                uint32_t* __restrict out, int count) {
    const int v = kOne - w;
    for (int x = 0; x < count; ++x) out[x] = static_cast<uint32_t>(a[x] * v + b[x] * w);
}

// Luma of each pixel from a blended row, rounded once.
QV_VECTOR_CLONES void lumaRow(const uint32_t* __restrict row, const int* __restrict at0, const int* __restrict at1,
                              const int* __restrict weight, uint8_t* __restrict out, int count) {
    for (int x = 0; x < count; ++x) {
        const uint32_t w = static_cast<uint32_t>(weight[x]);
        out[x] = static_cast<uint8_t>((row[at0[x]] * (kOne - w) + row[at1[x]] * w + (1u << 15)) >> 16);
    }
}

// Each block's chroma from the sum of its two rows' blended rows: the
// average of its four samples, rounded once.
QV_VECTOR_CLONES void chromaRow(const uint32_t* __restrict rows, const int* __restrict at0,
                                const int* __restrict at1, const int* __restrict weight, uint8_t* __restrict out,
                                int blocks) {
    for (int b = 0; b < blocks; ++b) {
        const int x = 2 * b;
        const uint32_t w0 = static_cast<uint32_t>(weight[x]), w1 = static_cast<uint32_t>(weight[x + 1]);
        const uint32_t sum = rows[at0[x]] * (kOne - w0) + rows[at1[x]] * w0 + rows[at0[x + 1]] * (kOne - w1) +
                             rows[at1[x + 1]] * w1;
        out[b] = static_cast<uint8_t>((sum + (1u << 17)) >> 18);
    }
}

// Each pixel the rounded average of its 2x2 block of rows a and b: what the
// filter gives a picture of twice the rectangle's sides (both taps of every
// pixel weigh half, each chroma block its four samples).
QV_VECTOR_CLONES void halveRow(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict out,
                               int count) {
    for (int x = 0; x < count; ++x)
        out[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
}

QV_VECTOR_CLONES void addRows(const uint32_t* __restrict a, uint32_t* __restrict sum, int count) {
    for (int x = 0; x < count; ++x) sum[x] += a[x];
}

}  // namespace

namespace PictureInset {

bool fits(int x, int y, int width, int height, int frameWidth, int frameHeight) {
    if (width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0) return false;
    const long long x0 = std::max(0, x), y0 = std::max(0, y);
    const long long x1 = std::min<long long>(frameWidth, static_cast<long long>(x) + width);
    const long long y1 = std::min<long long>(frameHeight, static_cast<long long>(y) + height);
    return x1 > x0 && y1 > y0 && x0 % 2 == 0 && y0 % 2 == 0 && x1 % 2 == 0 && y1 % 2 == 0;
}

void scaleInto(const AVFrame* picture, int x, int y, int width, int height, uint8_t* const planes[3],
               const int lineSizes[3], int frameWidth, int frameHeight) {
    if (!picture || picture->format != AV_PIX_FMT_YUV420P || picture->width <= 0 || picture->height <= 0 ||
        !fits(x, y, width, height, frameWidth, frameHeight))
        return;
    const int w = picture->width, h = picture->height;
    if (w == 2 * width && h == 2 * height && x >= 0 && y >= 0 && x + width <= frameWidth &&
        y + height <= frameHeight) {
        for (int k = 0; k < 3; ++k) {
            const int s = k ? 1 : 0;
            const uint8_t* in = picture->data[k];
            const ptrdiff_t inLine = picture->linesize[k];
            uint8_t* out = planes[k] + static_cast<ptrdiff_t>(y >> s) * lineSizes[k] + (x >> s);
            for (int r = 0; r < height >> s; ++r)
                halveRow(in + 2 * r * inLine, in + (2 * r + 1) * inLine, out + static_cast<ptrdiff_t>(r) * lineSizes[k],
                         width >> s);
        }
        return;
    }
    // The part inside the frame, relative to the rectangle.
    const int c0 = std::max(0, -x), r0 = std::max(0, -y);
    const int columns = std::min(frameWidth - x, width) - c0, rows = std::min(frameHeight - y, height) - r0;
    const Taps across(c0, columns, width, w), down(r0, rows, height, h);
    // The chroma samples the upload spreads over each column's pixels.
    std::vector<int> chroma0(columns), chroma1(columns);
    for (int i = 0; i < columns; ++i) chroma0[i] = across.at0[i] >> 1, chroma1[i] = across.at1[i] >> 1;
    const int cw = (w + 1) / 2;
    std::vector<uint32_t> blended(static_cast<size_t>(w)), sum(static_cast<size_t>(cw)), other(sum.size());
    auto line = [picture](int k, int row) { return picture->data[k] + static_cast<ptrdiff_t>(row) * picture->linesize[k]; };
    const int outX = x + c0, outY = y + r0;
    for (int r = 0; r < rows; ++r) {
        blendRows(line(0, down.at0[r]), line(0, down.at1[r]), down.weight[r], blended.data(), w);
        lumaRow(blended.data(), across.at0.data(), across.at1.data(), across.weight.data(),
                planes[0] + static_cast<ptrdiff_t>(outY + r) * lineSizes[0] + outX, columns);
    }
    for (int k = 1; k < 3; ++k) {
        for (int r = 0; r < rows; r += 2) {
            blendRows(line(k, down.at0[r] >> 1), line(k, down.at1[r] >> 1), down.weight[r], sum.data(), cw);
            blendRows(line(k, down.at0[r + 1] >> 1), line(k, down.at1[r + 1] >> 1), down.weight[r + 1], other.data(),
                      cw);
            addRows(other.data(), sum.data(), cw);
            chromaRow(sum.data(), chroma0.data(), chroma1.data(), across.weight.data(),
                      planes[k] + static_cast<ptrdiff_t>((outY + r) / 2) * lineSizes[k] + outX / 2, columns / 2);
        }
    }
}

}  // namespace PictureInset

}  // namespace Core
}  // namespace Quorvane
