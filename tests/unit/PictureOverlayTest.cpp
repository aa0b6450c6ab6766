// An overlay laid on a YUV 4:2:0 picture: nothing changes
// where it is transparent or outside its box, an opaque pixel takes the
// overlay's own converted value, and a translucent one lies between in
// proportion to its alpha.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/PictureOverlay.h"
#include "media/RgbaToYuv.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace qvtest {
namespace {

using Quorvane::Core::PictureOverlay;
using Quorvane::Core::RgbaToYuv;

constexpr int kW = 9, kH = 7;  // odd: the last chroma column and row are half blocks

struct Pixel {
    int x, y;
    uint8_t r, g, b, a;
};

std::vector<uint8_t> overlayRows(const std::vector<Pixel>& pixels) {
    std::vector<uint8_t> rows(size_t(kW) * kH * 4, 0);
    for (const Pixel& p : pixels) {
        uint8_t* at = &rows[(size_t(p.y) * kW + p.x) * 4];
        at[0] = p.r, at[1] = p.g, at[2] = p.b, at[3] = p.a;
    }
    return rows;
}

struct Planes {
    std::vector<uint8_t> y = std::vector<uint8_t>(size_t(kW) * kH);
    std::vector<uint8_t> u = std::vector<uint8_t>(size_t((kW + 1) / 2) * ((kH + 1) / 2));
    std::vector<uint8_t> v = std::vector<uint8_t>(size_t((kW + 1) / 2) * ((kH + 1) / 2));
    Planes() {
        for (size_t i = 0; i < y.size(); ++i) y[i] = uint8_t(30 + i * 3);
        for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(100 + i * 5), v[i] = uint8_t(160 - i * 4);
    }
    void blend(const PictureOverlay& o) {
        uint8_t* planes[3] = {y.data(), u.data(), v.data()};
        const int sizes[3] = {kW, (kW + 1) / 2, (kW + 1) / 2};
        o.blendYuv420(planes, sizes);
    }
};

TEST(PictureOverlay, TransparentAndOutsideStayOpaqueTakesItsOwnTranslucentLiesBetween) {
    const Pixel opaque{2, 2, 250, 40, 90, 255}, clear{3, 2, 9, 9, 9, 0}, half{2, 3, 0, 0, 0, 128};
    PictureOverlay o;
    // Rows as a read-back gives them: bottom row first.
    std::vector<uint8_t> rows = overlayRows({opaque, clear, half});
    std::vector<uint8_t> turned(rows.size());
    for (int y = 0; y < kH; ++y)
        std::copy(rows.begin() + y * kW * 4, rows.begin() + (y + 1) * kW * 4, turned.begin() + (kH - 1 - y) * kW * 4);
    o.take(turned.data(), kW, kH, true);
    ASSERT_FALSE(o.empty());
    const Planes before;
    Planes after;
    after.blend(o);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            SCOPED_TRACE(::testing::Message() << x << "," << y);
            const uint8_t was = before.y[y * kW + x], is = after.y[y * kW + x];
            if (x == opaque.x && y == opaque.y)
                EXPECT_EQ(is, RgbaToYuv::luma(opaque.r, opaque.g, opaque.b));
            else if (x == half.x && y == half.y)
                EXPECT_NEAR(is, (128 * RgbaToYuv::luma(0, 0, 0) + 127 * was) / 255.0, 0.5);
            else
                EXPECT_EQ(is, was);
        }
    // The block of (2..3, 2..3) holds the opaque and the half pixel: its
    // chroma is the mean of the four pixels' blends; every other block stays.
    const int bw = (kW + 1) / 2;
    for (size_t i = 0; i < after.u.size(); ++i) {
        if (int(i) == 1 * bw + 1) {
            const double u = (255 * RgbaToYuv::blue(4 * opaque.r, 4 * opaque.g, 4 * opaque.b) +
                              128 * RgbaToYuv::blue(0, 0, 0) + (1020 - 255 - 128) * before.u[i]) / 1020.0;
            EXPECT_NEAR(after.u[i], u, 0.5);
            EXPECT_NE(after.u[i], before.u[i]);
        } else {
            EXPECT_EQ(after.u[i], before.u[i]) << i;
            EXPECT_EQ(after.v[i], before.v[i]) << i;
        }
    }
}

TEST(PictureOverlay, HalfBlocksAtOddEdges) {
    // The last column and row of an odd-sized picture: a half block counts
    // its pixels twice, so an opaque corner pixel sets its chroma whole.
    const Pixel corner{kW - 1, kH - 1, 10, 200, 30, 255};
    PictureOverlay o;
    std::vector<uint8_t> rows = overlayRows({corner});
    o.take(rows.data(), kW, kH, false);
    Planes p;
    p.blend(o);
    EXPECT_EQ(p.y[(kH - 1) * kW + kW - 1], RgbaToYuv::luma(corner.r, corner.g, corner.b));
    EXPECT_EQ(p.u.back(), RgbaToYuv::blue(4 * corner.r, 4 * corner.g, 4 * corner.b));
    EXPECT_EQ(p.v.back(), RgbaToYuv::red(4 * corner.r, 4 * corner.g, 4 * corner.b));
}

TEST(PictureOverlay, AnOverlayWithoutVisiblePixelsLaysNothing) {
    PictureOverlay o;
    std::vector<uint8_t> rows = overlayRows({{4, 4, 255, 255, 255, 0}});
    o.take(rows.data(), kW, kH, false);
    EXPECT_TRUE(o.empty());
    const Planes before;
    Planes after;
    after.blend(o);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.u, before.u);
}

TEST(PictureOverlay, LaidOnACopyOfTheDecodedPicture) {
    PictureOverlay o;
    o.take(overlayRows({{0, 0, 255, 255, 255, 255}}).data(), kW, kH, false);
    AVFrame* decoded = av_frame_alloc();
    decoded->format = AV_PIX_FMT_YUV420P;
    decoded->width = kW;
    decoded->height = kH;
    ASSERT_GE(av_frame_get_buffer(decoded, 0), 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) decoded->data[0][y * decoded->linesize[0] + x] = 16;
    for (int k = 0; k < 2; ++k) {
        AVFrame* laid = o.laidOn(decoded);
        ASSERT_NE(laid, nullptr);
        EXPECT_EQ(laid->data[0][0], RgbaToYuv::luma(255, 255, 255));
        EXPECT_EQ(laid->data[0][1], 16);
        av_frame_free(&laid);
    }
    // The decoder's own picture is left as it was.
    EXPECT_EQ(decoded->data[0][0], 16);
    // Another size or layout is not laid on.
    decoded->width = kW - 1;
    EXPECT_EQ(o.laidOn(decoded), nullptr);
    av_frame_free(&decoded);
}

}  // namespace
}  // namespace qvtest
