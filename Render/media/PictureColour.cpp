#include "media/PictureColour.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "foundation/VectorClones.h"
#include "media/FFEncodeUtil.h"
#include "media/FFPictureScaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

namespace Quorvane {
namespace Core {

namespace {

constexpr double kWriterRed = 0.299, kWriterBlue = 0.114;
constexpr int kShift = 16;

// Bits per sample and the chroma planes' subsampling (log2, each way).
struct Layout {
    int depth = 0, xShift = 0, yShift = 0;
};

bool layoutOf(const AVFrame* picture, Layout& layout) {
    if (!picture || picture->width <= 0 || picture->height <= 0) return false;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
    if (!d || d->nb_components != 3 || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL |
                     AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_FLOAT)) ||
        d->log2_chroma_w > 1 || d->log2_chroma_h > 1)
        return false;
    const int depth = d->comp[0].depth;
    if (depth < 8 || depth > 12) return false;
    for (int k = 0; k < 3; ++k) {
        const AVComponentDescriptor& c = d->comp[k];
        if (c.plane != k || c.depth != depth || c.shift != 0 || c.offset != 0 || c.step != (depth > 8 ? 2 : 1))
            return false;
    }
    layout = {depth, d->log2_chroma_w, d->log2_chroma_h};
    return true;
}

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

inline uint8_t clamped(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Fixed point, per step of the source's samples: a writer's luma is
// (ky Y + yU du + yV dv + yOffset) >> lumaShift of the pixel's luma Y and
// chroma (du, dv from the centre); a writer's chroma sample is
// (uU su + uV sv + chromaOffset) >> (lumaShift + 2) of the sums su, sv over
// its 2x2 block of pixels of their chroma from the centre.
// Up to 12 bits every sum stays within 31 bits; samples are read through
// `mask`, so that bits above the depth (which no decoder should set) cannot
// carry them further.
struct Coefficients {
    int ky = 0, yU = 0, yV = 0, yOffset = 0, centre = 0, lumaShift = 0, mask = 0;
    int uU = 0, uV = 0, vU = 0, vV = 0, chromaOffset = 0;
};

Coefficients coefficientsOf(const AVFrame* picture, int depth) {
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
    // Steps of the source's samples per 8-bit step (limited range).
    const int scale = 1 << (depth - 8);
    const double top = double((1 << depth) - 1);
    const double lumaSteps = full ? top : 219.0 * scale, chromaSteps = full ? top : 224.0 * scale;
    const int lumaOrigin = full ? 0 : 16 * scale;
    Coefficients c;
    c.lumaShift = kShift + depth - 8;
    const double one = double(1 << c.lumaShift);
    auto fixed = [one](double v) { return static_cast<int>(std::lround(v * one)); };
    // Y' = 16 + 219 (y + dy), C' = 128 + 224 c'.
    c.ky = fixed(219.0 / lumaSteps);
    c.yOffset = (16 << c.lumaShift) - c.ky * lumaOrigin + (1 << (c.lumaShift - 1));
    c.yU = fixed(219.0 * yb / chromaSteps);
    c.yV = fixed(219.0 * yr / chromaSteps);
    c.uU = fixed(224.0 * bb / chromaSteps);
    c.uV = fixed(224.0 * br / chromaSteps);
    c.vU = fixed(224.0 * rb / chromaSteps);
    c.vV = fixed(224.0 * rr / chromaSteps);
    c.chromaOffset = (128 << (c.lumaShift + 2)) + (1 << (c.lumaShift + 1));
    c.centre = 1 << (depth - 1);
    c.mask = (1 << depth) - 1;
    return c;
}

// `T` the sample type, XS and YS the chroma subsampling.
template <typename T, int XS, int YS>
QV_VECTOR_CLONES void convertPlanes(const AVFrame* picture, const Coefficients& c, uint8_t* const planes[3], const int lineSizes[3]) {
    const int w = picture->width, h = picture->height;
    auto row = [picture](int k, int y) {
        return reinterpret_cast<const T*>(picture->data[k] + static_cast<ptrdiff_t>(y) * picture->linesize[k]);
    };
    const int lumaShift = c.lumaShift, ky = c.ky;
    // What each pixel of a row adds to its luma: its chroma's terms, per
    // chroma sample, then per pixel.
    const int cw = (w + (1 << XS) - 1) >> XS;
    std::vector<int> chromaAdd(static_cast<size_t>(cw) + 1), lumaAdd(static_cast<size_t>(w) + 1);
    const int yU = c.yU, yV = c.yV, yOffset = c.yOffset, centre = c.centre, mask = c.mask;
    // 8-bit luma in the writer's matrix and range is the writer's luma.
    const bool sameLuma = sizeof(T) == 1 && ky == 1 << lumaShift && yU == 0 && yV == 0;
    int addedFor = -1;
    for (int y = 0; y < h; ++y) {
        if (!sameLuma && (y >> YS) != addedFor) {
            addedFor = y >> YS;
            const T* u = row(1, addedFor);
            const T* v = row(2, addedFor);
            int* perSample = XS ? chromaAdd.data() : lumaAdd.data();
            for (int x = 0; x < cw; ++x)
                perSample[x] = yU * ((u[x] & mask) - centre) + yV * ((v[x] & mask) - centre) + yOffset;
            if (XS)
                for (int x = 0; x < cw; ++x) lumaAdd[2 * x] = lumaAdd[2 * x + 1] = chromaAdd[x];
        }
        const T* __restrict in = row(0, y);
        uint8_t* __restrict out = planes[0] + static_cast<ptrdiff_t>(y) * lineSizes[0];
        if (sameLuma) {
            std::memcpy(out, in, static_cast<size_t>(w));
            continue;
        }
        const int* __restrict add = lumaAdd.data();
        for (int x = 0; x < w; ++x) out[x] = clamped((ky * (in[x] & mask) + add[x]) >> lumaShift);
    }
    // Each block's chroma from its four pixels' (an odd last column or row
    // counted twice): the sums of the samples (x0, x1) of rows r0 and r1.
    const int bw = (w + 1) / 2, bh = (h + 1) / 2, chromaShift = c.lumaShift + 2, centres = 4 * c.centre;
    const int uU = c.uU, uV = c.uV, vU = c.vU, vV = c.vV, offset = c.chromaOffset;
    for (int by = 0; by < bh; ++by) {
        const int r0 = (2 * by) >> YS, r1 = YS ? r0 : std::min(2 * by + 1, h - 1);
        const T* __restrict u0 = row(1, r0);
        const T* __restrict u1 = row(1, r1);
        const T* __restrict v0 = row(2, r0);
        const T* __restrict v1 = row(2, r1);
        uint8_t* __restrict outU = planes[1] + static_cast<ptrdiff_t>(by) * lineSizes[1];
        uint8_t* __restrict outV = planes[2] + static_cast<ptrdiff_t>(by) * lineSizes[2];
        // Subsampled across, a block's two columns share a sample.
        const int whole = XS ? bw : w / 2;
        for (int bx = 0; bx < whole; ++bx) {
            const int x0 = XS ? bx : 2 * bx, x1 = XS ? bx : 2 * bx + 1;
            const int su = (u0[x0] & mask) + (u0[x1] & mask) + (u1[x0] & mask) + (u1[x1] & mask) - centres;
            const int sv = (v0[x0] & mask) + (v0[x1] & mask) + (v1[x0] & mask) + (v1[x1] & mask) - centres;
            outU[bx] = clamped((uU * su + uV * sv + offset) >> chromaShift);
            outV[bx] = clamped((vU * su + vV * sv + offset) >> chromaShift);
        }
        if (whole < bw) {
            const int su = 2 * ((u0[w - 1] & mask) + (u1[w - 1] & mask)) - centres;
            const int sv = 2 * ((v0[w - 1] & mask) + (v1[w - 1] & mask)) - centres;
            outU[bw - 1] = clamped((uU * su + uV * sv + offset) >> chromaShift);
            outV[bw - 1] = clamped((vU * su + vV * sv + offset) >> chromaShift);
        }
    }
}

template <typename T>
void convertSamples(const AVFrame* picture, const Layout& layout, const Coefficients& c, uint8_t* const planes[3],
                    const int lineSizes[3]) {
    switch (layout.xShift * 2 + layout.yShift) {
    case 0: convertPlanes<T, 0, 0>(picture, c, planes, lineSizes); return;
    case 1: convertPlanes<T, 0, 1>(picture, c, planes, lineSizes); return;
    case 2: convertPlanes<T, 1, 0>(picture, c, planes, lineSizes); return;
    default: convertPlanes<T, 1, 1>(picture, c, planes, lineSizes); return;
    }
}

}  // namespace

namespace PictureColour {

bool convertible(const AVFrame* picture) {
    Layout layout;
    return layoutOf(picture, layout);
}

bool needsConversion(const AVFrame* picture) {
    if (!picture) return false;
    double red = 0, blue = 0;
    weightsOf(picture, red, blue);
    return picture->format != AV_PIX_FMT_YUV420P || fullRange(picture) || red != kWriterRed || blue != kWriterBlue;
}

void convert(const AVFrame* picture, uint8_t* const planes[3], const int lineSizes[3]) {
    Layout layout;
    if (!layoutOf(picture, layout)) return;
    const Coefficients c = coefficientsOf(picture, layout.depth);
    if (layout.depth > 8)
        convertSamples<uint16_t>(picture, layout, c, planes, lineSizes);
    else
        convertSamples<uint8_t>(picture, layout, c, planes, lineSizes);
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
