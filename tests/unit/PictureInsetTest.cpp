// A picture scaled into a rectangle of a frame's YUV 4:2:0 planes is the
// frame drawing gives: the picture converted to RGBA as it is uploaded,
// sampled with the linear filter at each covered pixel's centre (edges
// clamped), and the frame converted back to YUV.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MediaFixtures.h"
#include "media/FFPictureScaler.h"
#include "media/PictureInset.h"
#include "media/RgbaToYuv.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace qvtest {
namespace {

using namespace Quorvane::Core;

// Smooth ramps with sharp steps and noise, its colours inside what RGBA
// holds. Its sides are multiples of 8, where swscale converts to RGBA with
// each chroma sample for the pixels it covers, as drawing uploads an inset.
AVFrame* testPicture(int w, int h, unsigned seed) {
    AVFrame* p = newPicture(AV_PIX_FMT_YUV420P, w, h);
    if (!p) return nullptr;
    srand(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p->data[0][y * p->linesize[0] + x] =
                uint8_t(70 + (x * 90) / w + ((x / 5 + y / 3) % 2) * 30 + rand() % 12);
    for (int k = 1; k < 3; ++k)
        for (int y = 0; y < (h + 1) / 2; ++y)
            for (int x = 0; x < (w + 1) / 2; ++x)
                p->data[k][y * p->linesize[k] + x] = uint8_t(112 + ((x * (k == 1 ? 1 : 3) + y) % 7) * 4 + rand() % 5);
    return p;
}

std::vector<uint8_t> rgbaOf(const AVFrame* picture) {
    std::vector<uint8_t> rgba(size_t(picture->width) * picture->height * 4);
    FFPictureScaler scaler;
    scaler.setUp(picture->width, picture->height, AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, "inset");
    uint8_t* data[4] = {rgba.data(), nullptr, nullptr, nullptr};
    const int lines[4] = {picture->width * 4, 0, 0, 0};
    EXPECT_TRUE(scaler.convert(picture, data, lines));
    return rgba;
}

// The frame drawing gives: the background's RGBA with the rectangle's
// pixels sampled from the picture's RGBA, converted to YUV.
AVFrame* drawnFrame(const AVFrame* background, const AVFrame* picture, int rx, int ry, int rw, int rh) {
    const int fw = background->width, fh = background->height, w = picture->width, h = picture->height;
    std::vector<uint8_t> frame = rgbaOf(background);
    const std::vector<uint8_t> in = rgbaOf(picture);
    auto texel = [&](int x, int y, int c) {
        x = std::min(std::max(x, 0), w - 1);
        y = std::min(std::max(y, 0), h - 1);
        return double(in[(size_t(y) * w + x) * 4 + c]);
    };
    for (int y = std::max(0, ry); y < std::min(fh, ry + rh); ++y)
        for (int x = std::max(0, rx); x < std::min(fw, rx + rw); ++x) {
            const double s = (x - rx + 0.5) * w / rw - 0.5, t = (y - ry + 0.5) * h / rh - 0.5;
            const int i = int(std::floor(s)), j = int(std::floor(t));
            const double a = s - i, b = t - j;
            for (int c = 0; c < 4; ++c) {
                const double top = texel(i, j, c) * (1 - a) + texel(i + 1, j, c) * a;
                const double bottom = texel(i, j + 1, c) * (1 - a) + texel(i + 1, j + 1, c) * a;
                frame[(size_t(y) * fw + x) * 4 + c] = uint8_t(std::lround(top * (1 - b) + bottom * b));
            }
        }
    AVFrame* out = newPicture(AV_PIX_FMT_YUV420P, fw, fh);
    RgbaToYuv::convert(frame.data(), fw * 4, fw, fh, out->data, out->linesize);
    return out;
}

AVFrame* copyOf(const AVFrame* picture) {
    AVFrame* copy = newPicture(picture->format, picture->width, picture->height);
    av_frame_copy(copy, picture);
    return copy;
}

// Largest difference of plane k inside (or outside) the rectangle.
int apart(const AVFrame* a, const AVFrame* b, int k, int rx, int ry, int rw, int rh, bool inside) {
    const int s = k ? 1 : 0, w = (a->width + s) >> s, h = (a->height + s) >> s;
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool in = (x << s) >= rx && (x << s) < rx + rw && (y << s) >= ry && (y << s) < ry + rh;
            if (in == inside)
                worst = std::max(worst, std::abs(a->data[k][y * a->linesize[k] + x] - b->data[k][y * b->linesize[k] + x]));
        }
    return worst;
}

// Pictures laid into a 64 x 48 frame: downscaled by two (the
// picture-in-picture's inset), by other ratios, the same size, enlarged (the
// edges clamped), partly outside the frame, of odd and tiny sizes.
struct Laid {
    const char* name;
    int pw, ph, x, y, w, h;
    // Sides of multiples of 8, where swscale converts to RGBA as drawing
    // uploads an inset.
    bool drawable() const { return pw % 8 == 0 && ph % 8 == 0; }
};
const Laid kLaid[] = {
    {"half size in a corner", 64, 48, 30, 20, 32, 24},
    {"half size at the origin", 64, 48, 0, 0, 32, 24},
    {"half size flush with the right and bottom edges", 64, 48, 32, 24, 32, 24},
    {"half size, the whole frame", 128, 96, 0, 0, 64, 48},
    {"half size, cut by the top edge", 64, 48, 10, -4, 32, 24},
    {"same size", 32, 24, 10, 8, 32, 24},
    {"by other ratios", 48, 40, 4, 6, 30, 26},
    {"narrowed, stretched down", 64, 48, 2, 2, 20, 40},
    {"enlarged", 16, 8, 6, 4, 50, 38},
    {"partly outside on the left and top", 64, 48, -16, -10, 40, 30},
    {"partly outside on the right and bottom", 40, 32, 50, 40, 40, 30},
    {"odd picture sides", 63, 47, 4, 2, 40, 30},
    {"a 65 x 45 picture reduced", 65, 45, 10, 6, 22, 14},
    {"a one-pixel picture", 1, 1, 8, 8, 16, 10},
    {"a 7 x 3 picture enlarged", 7, 3, 2, 2, 60, 44},
    {"stretched across, narrowed down", 16, 48, 0, 0, 64, 12},
    {"cut on the left and top at odd offsets", 64, 48, -17, -9, 41, 31},
    {"cut on the right and bottom, odd sides", 40, 32, 50, 40, 41, 33},
    {"larger than the frame on every side", 30, 20, -20, -12, 104, 72},
};

TEST(PictureInset, ScaledIntoTheFrameAsDrawingGivesIt) {
    const int fw = 64, fh = 48;
    for (const Laid& c : kLaid) {
        if (!c.drawable()) continue;
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PictureInset::fits(c.x, c.y, c.w, c.h, fw, fh));
        AVFrame* background = testPicture(fw, fh, 1);
        AVFrame* picture = testPicture(c.pw, c.ph, 2);
        ASSERT_TRUE(background && picture);
        AVFrame* laid = copyOf(background);
        PictureInset::scaleInto(picture, c.x, c.y, c.w, c.h, laid->data, laid->linesize, fw, fh);
        AVFrame* drawn = drawnFrame(background, picture, c.x, c.y, c.w, c.h);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            // Rounding of the conversions to RGBA and back, and of the
            // filter (a level more somewhere among the whole frame's pixels).
            EXPECT_LE(apart(laid, drawn, k, c.x, c.y, c.w, c.h, true), c.w * c.h >= fw * fh ? 3 : 2);
            EXPECT_EQ(apart(laid, background, k, c.x, c.y, c.w, c.h, false), 0);
        }
        if (c.pw == c.w && c.ph == c.h && c.x >= 0 && c.y >= 0 && c.x + c.w <= fw && c.y + c.h <= fh) {
            // One to one, the picture's own samples.
            AVFrame* placed = newPicture(AV_PIX_FMT_YUV420P, fw, fh);
            av_frame_copy(placed, background);
            for (int k = 0; k < 3; ++k) {
                const int s = k ? 1 : 0;
                for (int y = 0; y < (c.h >> s); ++y)
                    std::copy_n(picture->data[k] + y * picture->linesize[k], c.w >> s,
                                placed->data[k] + ((c.y >> s) + y) * placed->linesize[k] + (c.x >> s));
                EXPECT_EQ(apart(laid, placed, k, 0, 0, fw, fh, true), 0);
            }
            av_frame_free(&placed);
        }
        av_frame_free(&drawn);
        av_frame_free(&laid);
        av_frame_free(&picture);
        av_frame_free(&background);
    }
}

// A picture of samples over the whole 0..255 range, each plane its own.
AVFrame* noisePicture(int w, int h, unsigned seed) {
    AVFrame* p = newPicture(AV_PIX_FMT_YUV420P, w, h);
    if (!p) return nullptr;
    unsigned state = seed * 2654435761u + 1;
    for (int k = 0; k < 3; ++k) {
        const int pw = k ? (w + 1) / 2 : w, ph = k ? (h + 1) / 2 : h;
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                state = state * 1664525u + 1013904223u;
                // Runs of extremes beside noise, so that both filter weights matter.
                p->data[k][y * p->linesize[k] + x] = (x / 3 + y) % 4 == 0 ? 255 * ((x + y) % 2) : uint8_t(state >> 24);
            }
    }
    return p;
}

// The filter's taps of pixel i of a span of `span` pixels over `size`
// samples: (i + 0.5) size / span - 0.5 in 1/256, rounded down, its whole
// part and fraction, clamped to the edge samples.
void tapsOf(int i, int span, int size, int& at0, int& at1, int& weight) {
    const long long n = (2LL * i + 1) * size * 128 - 128LL * span;
    long long pos = n / span;
    if (pos * span > n) --pos;
    long long whole = pos / 256;
    if (whole * 256 > pos) --whole;
    weight = int(pos - whole * 256);
    at0 = int(whole), at1 = int(whole + 1);
    if (whole < 0) at0 = at1 = 0, weight = 0;
    if (whole >= size - 1) at0 = at1 = size - 1, weight = 0;
}

// The inset scaler's definition, pixel by pixel: the luma's bilinear sample
// at each covered pixel's centre in 1/65536 rounded once; each chroma block
// the sum of its four pixels' bilinear samples of the chroma as the upload
// spreads it (texel t shows chroma sample t / 2), rounded once.
AVFrame* definedFrame(const AVFrame* background, const AVFrame* picture, int rx, int ry, int rw, int rh) {
    AVFrame* out = copyOf(background);
    const int fw = background->width, fh = background->height, w = picture->width, h = picture->height;
    auto sampled = [&](int k, int px, int py) {
        int x0, x1, wx, y0, y1, wy;
        tapsOf(px - rx, rw, w, x0, x1, wx);
        tapsOf(py - ry, rh, h, y0, y1, wy);
        const int s = k ? 1 : 0;
        auto at = [&](int tx, int ty) { return long(picture->data[k][(ty >> s) * picture->linesize[k] + (tx >> s)]); };
        return (at(x0, y0) * (256 - wx) + at(x1, y0) * wx) * (256 - wy) + (at(x0, y1) * (256 - wx) + at(x1, y1) * wx) * wy;
    };
    const int x0 = std::max(0, rx), y0 = std::max(0, ry), x1 = std::min(fw, rx + rw), y1 = std::min(fh, ry + rh);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) out->data[0][y * out->linesize[0] + x] = uint8_t((sampled(0, x, y) + 32768) >> 16);
    for (int k = 1; k < 3; ++k)
        for (int y = y0; y < y1; y += 2)
            for (int x = x0; x < x1; x += 2) {
                const long sum = sampled(k, x, y) + sampled(k, x + 1, y) + sampled(k, x, y + 1) + sampled(k, x + 1, y + 1);
                out->data[k][(y / 2) * out->linesize[k] + x / 2] = uint8_t((sum + (1 << 17)) >> 18);
            }
    return out;
}

// Exactly its own fixed-point definition, whatever the ratio, at odd and
// tiny picture sizes, enlarged or reduced, cut by any frame edge.
TEST(PictureInset, ScaledExactlyAsItsFixedPointDefinition) {
    const int fw = 64, fh = 48;
    for (const Laid& c : kLaid) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(PictureInset::fits(c.x, c.y, c.w, c.h, fw, fh));
        AVFrame* background = noisePicture(fw, fh, 3);
        AVFrame* picture = noisePicture(c.pw, c.ph, 4);
        ASSERT_TRUE(background && picture);
        AVFrame* laid = copyOf(background);
        PictureInset::scaleInto(picture, c.x, c.y, c.w, c.h, laid->data, laid->linesize, fw, fh);
        AVFrame* want = definedFrame(background, picture, c.x, c.y, c.w, c.h);
        for (int k = 0; k < 3; ++k) {
            const int s = k ? 1 : 0;
            for (int y = 0; y < fh >> s; ++y)
                for (int x = 0; x < fw >> s; ++x)
                    ASSERT_EQ(int(laid->data[k][y * laid->linesize[k] + x]), int(want->data[k][y * want->linesize[k] + x]))
                        << "plane " << k << " at " << x << "," << y;
        }
        av_frame_free(&want);
        av_frame_free(&laid);
        av_frame_free(&picture);
        av_frame_free(&background);
    }
}

// A rectangle that does not fit, or a picture not 8-bit 4:2:0, leaves the
// frame as it was.
TEST(PictureInset, NothingIsLaidThatDoesNotFit) {
    const int fw = 64, fh = 48;
    AVFrame* background = noisePicture(fw, fh, 5);
    AVFrame* picture = noisePicture(32, 24, 6);
    AVFrame* other = newPicture(AV_PIX_FMT_YUV422P, 32, 24);
    ASSERT_TRUE(background && picture && other);
    av_frame_copy(other, picture);
    const struct {
        const char* name;
        const AVFrame* picture;
        int x, y, w, h;
    } cases[] = {
        {"odd left edge", picture, 3, 2, 32, 24},
        {"odd right edge", picture, 2, 2, 31, 24},
        {"odd bottom edge", picture, 2, 2, 32, 25},
        {"outside the frame", picture, 64, 0, 32, 24},
        {"4:2:2", other, 2, 2, 32, 24},
    };
    for (const auto& c : cases) {
        AVFrame* laid = copyOf(background);
        PictureInset::scaleInto(c.picture, c.x, c.y, c.w, c.h, laid->data, laid->linesize, fw, fh);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(apart(laid, background, k, 0, 0, fw, fh, true), 0) << c.name << " plane " << k;
        av_frame_free(&laid);
    }
    av_frame_free(&other);
    av_frame_free(&picture);
    av_frame_free(&background);
}

// Only rectangles whose part in the frame is whole chroma blocks are laid.
TEST(PictureInset, OnlyWholeChromaBlocksFit) {
    const struct {
        int x, y, w, h, fw, fh;
        bool fits;
    } cases[] = {
        {0, 0, 64, 48, 64, 48, true},     {30, 20, 32, 24, 64, 48, true},   {31, 20, 32, 24, 64, 48, false},
        {30, 21, 32, 24, 64, 48, false},  {30, 20, 33, 24, 64, 48, false},  {30, 20, 32, 25, 64, 48, false},
        {-3, -4, 32, 24, 64, 48, false},  {-4, -6, 32, 24, 64, 48, true},   {50, 40, 31, 31, 64, 48, true},
        {50, 40, 32, 24, 65, 49, false},  {64, 0, 8, 8, 64, 48, false},     {0, 0, 0, 8, 64, 48, false},
        {-40, 0, 32, 24, 64, 48, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PictureInset::fits(c.x, c.y, c.w, c.h, c.fw, c.fh), c.fits)
            << c.x << "," << c.y << " " << c.w << "x" << c.h << " in " << c.fw << "x" << c.fh;
}

}  // namespace
}  // namespace qvtest
