// Decoded YUV pictures of any matrix, range, depth and chroma layout brought
// to the writer's 8-bit 4:2:0 BT.601 limited range: held to a reference that
// decodes each pixel's samples to RGB in real numbers and converts that RGB
// to the writer's colours (each chroma sample the average of its 2x2 block,
// an odd last column or row counted twice), rounded once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MediaFixtures.h"
#include "media/PictureColour.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

namespace qvtest {
namespace {

using namespace Quorvane::Core;

struct Matrix {
    const char* name;
    AVColorSpace space;
    double red, blue;
};

const Matrix kMatrices[] = {
    {"BT.601", AVCOL_SPC_SMPTE170M, 0.299, 0.114},
    {"BT.709", AVCOL_SPC_BT709, 0.2126, 0.0722},
    {"BT.2020", AVCOL_SPC_BT2020_NCL, 0.2627, 0.0593},
};

struct Rgb {
    double r, g, b;
};

// Saturated bars, ramps of each channel and pixels that change colour at
// every column and row (so that a chroma block averages unlike samples).
Rgb colourAt(int x, int y, int w, int h) {
    static const Rgb bars[] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    const double u = w > 1 ? double(x) / (w - 1) : 0.5, v = h > 1 ? double(y) / (h - 1) : 0.5;
    switch (y % 4) {
    case 0: return bars[(x * 8) / std::max(w, 1) % 8];
    case 1: return {u, 1 - u, v};
    case 2: return bars[(x + y) % 8];
    default: return bars[(x * 3 + y / 4) % 8];
    }
}

struct Format {
    AVPixelFormat format;
    int depth, xs, ys;
    bool fullByFormat;
};

Format formatOf(AVPixelFormat format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const bool full = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                      format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P;
    return {format, d->comp[0].depth, d->log2_chroma_w, d->log2_chroma_h, full};
}

int sampleAt(const AVFrame* p, int k, int x, int y, int depth) {
    const uint8_t* row = p->data[k] + y * p->linesize[k];
    return depth > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
}

void setSample(AVFrame* p, int k, int x, int y, int depth, int v) {
    uint8_t* row = p->data[k] + y * p->linesize[k];
    if (depth > 8)
        reinterpret_cast<uint16_t*>(row)[x] = uint16_t(v);
    else
        row[x] = uint8_t(v);
}

// The source picture: each pixel's colour in the matrix, range and depth,
// each chroma sample from the first pixel it covers.
AVFrame* sourcePicture(const Format& f, const Matrix& m, bool full, int w, int h) {
    AVFrame* p = newPicture(f.format, w, h);
    if (!p) return nullptr;
    p->colorspace = m.space;
    p->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    const double s = double(1 << (f.depth - 8)), top = double((1 << f.depth) - 1), centre = double(1 << (f.depth - 1));
    const double green = 1 - m.red - m.blue;
    auto clampTo = [top](double v) { return int(std::min(top, std::max(0.0, std::floor(v + 0.5)))); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = colourAt(x, y, w, h);
            const double luma = m.red * c.r + green * c.g + m.blue * c.b;
            const double cb = (c.b - luma) / (2 * (1 - m.blue)), cr = (c.r - luma) / (2 * (1 - m.red));
            const bool isFull = full || f.fullByFormat;
            setSample(p, 0, x, y, f.depth, clampTo(isFull ? luma * top : (16 + 219 * luma) * s));
            if ((x & ((1 << f.xs) - 1)) || (y & ((1 << f.ys) - 1))) continue;
            setSample(p, 1, x >> f.xs, y >> f.ys, f.depth, clampTo(isFull ? centre + cb * top : (128 + 224 * cb) * s));
            setSample(p, 2, x >> f.xs, y >> f.ys, f.depth, clampTo(isFull ? centre + cr * top : (128 + 224 * cr) * s));
        }
    return p;
}

// The writer's luma, Cb and Cr of pixel (x, y) of the source, unrounded.
void writerOf(const AVFrame* p, const Format& f, const Matrix& m, bool full, int x, int y, double out[3]) {
    const double s = double(1 << (f.depth - 8)), top = double((1 << f.depth) - 1), centre = double(1 << (f.depth - 1));
    const bool isFull = full || f.fullByFormat;
    const int Y = sampleAt(p, 0, x, y, f.depth);
    const int U = sampleAt(p, 1, x >> f.xs, y >> f.ys, f.depth), V = sampleAt(p, 2, x >> f.xs, y >> f.ys, f.depth);
    const double luma = isFull ? Y / top : (Y - 16 * s) / (219 * s);
    const double cb = isFull ? (U - centre) / top : (U - 128 * s) / (224 * s);
    const double cr = isFull ? (V - centre) / top : (V - 128 * s) / (224 * s);
    const double R = luma + 2 * (1 - m.red) * cr, B = luma + 2 * (1 - m.blue) * cb;
    const double G = (luma - m.red * R - m.blue * B) / (1 - m.red - m.blue);
    const double wy = 0.299 * R + 0.587 * G + 0.114 * B;
    out[0] = 16 + 219 * wy;
    out[1] = 128 + 224 * (B - wy) / (2 * (1 - 0.114));
    out[2] = 128 + 224 * (R - wy) / (2 * (1 - 0.299));
}

// Halves up, as the writer's conversion rounds. Deep limited-range samples
// often lie exactly half way (a 10-bit luma of 4k + 2); the reference's
// floating point must not round those down.
int rounded(double v) { return int(std::min(255.0, std::max(0.0, std::floor(v + 0.5 + 1e-9)))); }

// Planes of the writer's format computed from their definition.
std::vector<std::vector<int>> referenceOf(const AVFrame* p, const Format& f, const Matrix& m, bool full) {
    const int w = p->width, h = p->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<std::vector<int>> planes = {std::vector<int>(size_t(w) * h), std::vector<int>(size_t(cw) * ch),
                                            std::vector<int>(size_t(cw) * ch)};
    double v[3];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            writerOf(p, f, m, full, x, y, v);
            planes[0][size_t(y) * w + x] = rounded(v[0]);
        }
    for (int by = 0; by < ch; ++by)
        for (int bx = 0; bx < cw; ++bx) {
            double sum[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    writerOf(p, f, m, full, std::min(2 * bx + dx, w - 1), std::min(2 * by + dy, h - 1), v);
                    sum[1] += v[1], sum[2] += v[2];
                }
            planes[1][size_t(by) * cw + bx] = rounded(sum[1] / 4);
            planes[2][size_t(by) * cw + bx] = rounded(sum[2] / 4);
        }
    return planes;
}

// Every matrix, range, depth (8 to 12 bits) and chroma layout, at even, odd
// and tiny sizes: within a level of the reference everywhere, and no bias
// (a truncation in place of rounding moves a plane's mean by half a level).
TEST(PictureColour, ConvertedWithinALevelOfItsDefinitionWithoutBias) {
    const AVPixelFormat formats[] = {
        AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUV444P,     AV_PIX_FMT_YUV440P,
        AV_PIX_FMT_YUVJ420P,    AV_PIX_FMT_YUVJ422P,    AV_PIX_FMT_YUVJ444P,    AV_PIX_FMT_YUV420P9LE,
        AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV420P12LE,
        AV_PIX_FMT_YUV422P12LE, AV_PIX_FMT_YUV444P12LE,
    };
    const struct {
        int w, h;
    } sizes[] = {{64, 48}, {63, 47}, {65, 45}, {7, 3}, {1, 1}};
    for (AVPixelFormat format : formats) {
        const Format f = formatOf(format);
        for (const Matrix& m : kMatrices)
            for (bool full : {false, true}) {
                // Sums over every size of this kind, per plane.
                double signedSum[3] = {0, 0, 0};
                long counted[3] = {0, 0, 0};
                for (const auto& size : sizes) {
                    SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " + m.name + (full ? " full" : " limited") +
                                 " " + std::to_string(size.w) + "x" + std::to_string(size.h));
                    AVFrame* p = sourcePicture(f, m, full, size.w, size.h);
                    ASSERT_TRUE(p);
                    ASSERT_TRUE(PictureColour::convertible(p));
                    AVFrame* out = PictureColour::converted(p);
                    ASSERT_TRUE(out);
                    EXPECT_EQ(out->format, AV_PIX_FMT_YUV420P);
                    EXPECT_EQ(out->colorspace, AVCOL_SPC_SMPTE170M);
                    EXPECT_EQ(out->color_range, AVCOL_RANGE_MPEG);
                    const auto want = referenceOf(p, f, m, full);
                    for (int k = 0; k < 3; ++k) {
                        const int pw = k ? (size.w + 1) / 2 : size.w, ph = k ? (size.h + 1) / 2 : size.h;
                        int worst = 0, wx = 0, wy = 0;
                        for (int y = 0; y < ph; ++y)
                            for (int x = 0; x < pw; ++x) {
                                const int got = out->data[k][y * out->linesize[k] + x];
                                const int d = got - want[k][size_t(y) * pw + x];
                                signedSum[k] += d;
                                ++counted[k];
                                if (std::abs(d) > std::abs(worst)) worst = d, wx = x, wy = y;
                            }
                        EXPECT_LE(std::abs(worst), 1) << "plane " << k << " at " << wx << "," << wy << ": got "
                                                      << int(out->data[k][wy * out->linesize[k] + wx]) << ", want "
                                                      << want[k][size_t(wy) * pw + wx];
                    }
                    av_frame_free(&out);
                    av_frame_free(&p);
                }
                for (int k = 0; k < 3; ++k)
                    // A level's difference only where the exact value lies
                    // within the fixed point's precision of a half level.
                    EXPECT_LE(std::fabs(signedSum[k] / double(counted[k])), 0.02)
                        << av_get_pix_fmt_name(format) << " " << m.name << (full ? " full" : " limited") << " plane "
                        << k;
            }
    }
}

// The writer's own colours are copied as they are (not converted), and only
// they: every other matrix, range tag, range format, layout or depth is not.
TEST(PictureColour, OnlyTheWritersOwnColoursAreLeftAsTheyAre) {
    const struct {
        const char* name;
        AVPixelFormat format;
        AVColorSpace space;
        AVColorRange range;
        bool needs;
    } cases[] = {
        {"untagged", AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, false},
        {"SMPTE 170M limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, false},
        {"BT.470BG", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, false},
        {"BT.709", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, true},
        {"BT.2020", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, true},
        {"full range tag", AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG, true},
        {"full range format", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_UNSPECIFIED, true},
        {"4:2:2", AV_PIX_FMT_YUV422P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, true},
        {"4:4:4", AV_PIX_FMT_YUV444P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, true},
        {"10-bit", AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame* p = newPicture(c.format, 33, 17);
        ASSERT_TRUE(p);
        p->colorspace = c.space;
        p->color_range = c.range;
        const Format f = formatOf(c.format);
        for (int k = 0; k < 3; ++k) {
            const int pw = k ? (33 + (1 << f.xs) - 1) >> f.xs : 33, ph = k ? (17 + (1 << f.ys) - 1) >> f.ys : 17;
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x) setSample(p, k, x, y, f.depth, (x * 37 + y * 11 + k * 50) % 200 + 20);
        }
        EXPECT_EQ(PictureColour::needsConversion(p), c.needs);
        if (!c.needs) {
            AVFrame* out = PictureColour::converted(p);
            ASSERT_TRUE(out);
            for (int k = 0; k < 3; ++k) {
                const int pw = k ? 17 : 33, ph = k ? 9 : 17;
                for (int y = 0; y < ph; ++y)
                    for (int x = 0; x < pw; ++x)
                        ASSERT_EQ(out->data[k][y * out->linesize[k] + x], p->data[k][y * p->linesize[k] + x])
                            << "plane " << k << " at " << x << "," << y;
            }
            av_frame_free(&out);
        }
        av_frame_free(&p);
    }
}

// Only planar YUV of 8 to 12 bits in native order, without alpha, with at
// most 2:1 subsampling each way is converted.
TEST(PictureColour, OnlyPlanarYuvOfEightToTwelveBitsIsConvertible) {
    const struct {
        AVPixelFormat format;
        bool convertible;
    } cases[] = {
        {AV_PIX_FMT_YUV420P, true},      {AV_PIX_FMT_YUV440P, true},     {AV_PIX_FMT_YUVJ444P, true},
        {AV_PIX_FMT_YUV420P9LE, true},   {AV_PIX_FMT_YUV444P12LE, true}, {AV_PIX_FMT_YUV420P10BE, false},
        {AV_PIX_FMT_YUV420P14LE, false}, {AV_PIX_FMT_YUV420P16LE, false}, {AV_PIX_FMT_YUVA420P, false},
        {AV_PIX_FMT_NV12, false},        {AV_PIX_FMT_YUV410P, false},    {AV_PIX_FMT_YUV411P, false},
        {AV_PIX_FMT_GRAY8, false},       {AV_PIX_FMT_RGBA, false},       {AV_PIX_FMT_GBRP, false},
    };
    for (const auto& c : cases) {
        AVFrame* p = newPicture(c.format, 16, 8);
        ASSERT_TRUE(p) << av_get_pix_fmt_name(c.format);
        EXPECT_EQ(PictureColour::convertible(p), c.convertible) << av_get_pix_fmt_name(c.format);
        if (!c.convertible) {
            EXPECT_EQ(PictureColour::converted(p), nullptr) << av_get_pix_fmt_name(c.format);
        }
        av_frame_free(&p);
    }
    EXPECT_FALSE(PictureColour::convertible(nullptr));
}

}  // namespace
}  // namespace qvtest
