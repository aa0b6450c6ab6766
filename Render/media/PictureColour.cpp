#include "media/PictureColour.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "media/FFEncodeUtil.h"
#include "media/FFPictureScaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

namespace Quorvane {
namespace Core {

namespace {

constexpr double kWriterRed = 0.299, kWriterBlue = 0.114;
constexpr int kShift = 16;

bool fullRange(const AVFrame* picture) {
    return FFPictureScaler::fullRangeFormat(picture->format) || picture->color_range == AVCOL_RANGE_JPEG;
}

// The red and blue weights of the matrix decoding to RGBA takes for the
// picture's tag (BT.601 for untagged and other spaces).
void weightsOf(const AVFrame* picture, double& red, double& blue) {
    switch (picture->colorspace) {
    case AVCOL_SPC_BT709: red = 0.2126, blue = 0.0722; return;
    case AVCOL_SPC_BT2020_NCL: red = 0.2627, blue = 0.0593; return;
    default: red = kWriterRed, blue = kWriterBlue; return;
    }
}

int fixed(double v) { return static_cast<int>(std::lround(v * (1 << kShift))); }

inline uint8_t clamped(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

namespace PictureColour {

bool convertible(const AVFrame* picture) {
    return picture && (picture->format == AV_PIX_FMT_YUV420P || picture->format == AV_PIX_FMT_YUVJ420P) &&
           picture->width > 0 && picture->height > 0;
}

bool needsConversion(const AVFrame* picture) {
    if (!picture) return false;
    double red = 0, blue = 0;
    weightsOf(picture, red, blue);
    return fullRange(picture) || red != kWriterRed || blue != kWriterBlue;
}

void convert(const AVFrame* picture, uint8_t* const planes[3], const int lineSizes[3]) {
    double red = 0, blue = 0;
    weightsOf(picture, red, blue);
    const double green = 1.0 - red - blue;
    const double writerGreen = 1.0 - kWriterRed - kWriterBlue;
    // The picture's luma y and chroma (b, r) give R = y + 2(1 - red) r,
    // B = y + 2(1 - blue) b, G from y; the writer's luma and chroma of that
    // RGB differ from y, b, r by terms in b and r alone.
    auto writerOf = [&](double b, double r, double& dy, double& wb, double& wr) {
        const double R = 2 * (1 - red) * r, B = 2 * (1 - blue) * b, G = -(red * R + blue * B) / green;
        dy = kWriterRed * R + writerGreen * G + kWriterBlue * B;
        wb = (B - dy) / (2 * (1 - kWriterBlue));
        wr = (R - dy) / (2 * (1 - kWriterRed));
    };
    double yb, bb, rb, yr, br, rr;
    writerOf(1, 0, yb, bb, rb);
    writerOf(0, 1, yr, br, rr);
    const bool full = fullRange(picture);
    const double lumaSteps = full ? 255.0 : 219.0, chromaSteps = full ? 255.0 : 224.0;
    const int lumaOrigin = full ? 0 : 16;
    // Fixed point: Y' = 16 + 219 (y + dy), C' = 128 + 224 c'.
    const int ky = fixed(219.0 / lumaSteps);
    const int yOffset = (16 << kShift) - ky * lumaOrigin + (1 << (kShift - 1));
    const int yU = fixed(219.0 * yb / chromaSteps), yV = fixed(219.0 * yr / chromaSteps);
    const int uU = fixed(224.0 * bb / chromaSteps), uV = fixed(224.0 * br / chromaSteps);
    const int vU = fixed(224.0 * rb / chromaSteps), vV = fixed(224.0 * rr / chromaSteps);
    const int cOffset = (128 << kShift) + (1 << (kShift - 1));
    const int w = picture->width, h = picture->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // What each pixel of a pair of rows adds to its luma: its block's chroma terms.
    std::vector<int> lumaAdd(static_cast<size_t>(w));
    for (int by = 0; by < ch; ++by) {
        const uint8_t* u = picture->data[1] + static_cast<ptrdiff_t>(by) * picture->linesize[1];
        const uint8_t* v = picture->data[2] + static_cast<ptrdiff_t>(by) * picture->linesize[2];
        uint8_t* outU = planes[1] + static_cast<ptrdiff_t>(by) * lineSizes[1];
        uint8_t* outV = planes[2] + static_cast<ptrdiff_t>(by) * lineSizes[2];
        for (int bx = 0; bx < w / 2; ++bx) {
            const int du = u[bx] - 128, dv = v[bx] - 128;
            lumaAdd[2 * bx] = lumaAdd[2 * bx + 1] = yU * du + yV * dv + yOffset;
        }
        if (w & 1) lumaAdd[w - 1] = yU * (u[cw - 1] - 128) + yV * (v[cw - 1] - 128) + yOffset;
        for (int bx = 0; bx < cw; ++bx) {
            const int du = u[bx] - 128, dv = v[bx] - 128;
            outU[bx] = clamped((uU * du + uV * dv + cOffset) >> kShift);
            outV[bx] = clamped((vU * du + vV * dv + cOffset) >> kShift);
        }
        for (int y = 2 * by; y < std::min(h, 2 * by + 2); ++y) {
            const uint8_t* in = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
            uint8_t* out = planes[0] + static_cast<ptrdiff_t>(y) * lineSizes[0];
            for (int x = 0; x < w; ++x) out[x] = clamped((ky * in[x] + lumaAdd[x]) >> kShift);
        }
    }
}

void copy(const AVFrame* picture, AVFrame* copy) {
    copy->format = AV_PIX_FMT_YUV420P;
    copy->width = picture->width;
    copy->height = picture->height;
    if (needsConversion(picture)) {
        convert(picture, copy->data, copy->linesize);
        FFEncodeUtil::tagColour(copy);
    } else {
        av_image_copy(copy->data, copy->linesize, const_cast<const uint8_t**>(picture->data), picture->linesize,
                      AV_PIX_FMT_YUV420P, picture->width, picture->height);
    }
}

AVFrame* converted(const AVFrame* picture) {
    if (!convertible(picture)) return nullptr;
    AVFrame* out = av_frame_alloc();
    if (!out) return nullptr;
    out->format = AV_PIX_FMT_YUV420P;
    out->width = picture->width;
    out->height = picture->height;
    if (av_frame_get_buffer(out, 0) < 0 || av_frame_copy_props(out, picture) < 0) {
        av_frame_free(&out);
        return nullptr;
    }
    copy(picture, out);
    return out;
}

}  // namespace PictureColour

}  // namespace Core
}  // namespace Quorvane
