#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "media/FFRgbaConverter.h"

using namespace Quorvane::Core;

namespace {

// Noise with sharp edges, so that a band converted without its neighbours'
// rows (chroma is filtered across rows) would show.
std::vector<uint8_t> noise(int width, int height, int stride, unsigned seed) {
    std::vector<uint8_t> px(static_cast<size_t>(stride) * height, 0xEE);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x) px[size_t(y) * stride + x] = uint8_t(random());
    return px;
}

// Every plane of `frame`, packed.
std::vector<uint8_t> planes(const AVFrame* frame) {
    std::vector<uint8_t> out(av_image_get_buffer_size(AVPixelFormat(frame->format), frame->width,
                                                      frame->height, 1));
    av_image_copy_to_buffer(out.data(), int(out.size()), frame->data, frame->linesize,
                            AVPixelFormat(frame->format), frame->width, frame->height, 1);
    return out;
}

// Widths that are no multiple of the vector size: with rows packed tight, the
// vector code writes past a row's end into the next band's first row.
TEST(FFRgbaConverter, BandsOnThreadsGiveTheSamePlanesAsOneThread) {
    struct Case {
        int width, height, stride;
        AVPixelFormat format;
        int flags;
    } cases[] = {
        {1920, 1080, 1920 * 4, AV_PIX_FMT_YUV420P, SWS_BICUBIC},
        {322, 182, 323 * 4, AV_PIX_FMT_YUV420P, SWS_BICUBIC},  // longer source rows
        {1080, 1920, 1080 * 4, AV_PIX_FMT_YUV420P, SWS_BICUBIC},
        {320, 240, 320 * 4, AV_PIX_FMT_YUVA420P, SWS_FAST_BILINEAR},
        {200, 130, 200 * 4, AV_PIX_FMT_YUVA444P10LE, SWS_BICUBIC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.format) + std::string(" ") + std::to_string(c.width));
        const std::vector<uint8_t> rgba = noise(c.width, c.height, c.stride, 7);
        FFRgbaConverter one;
        FFRgbaConverter four;
        ASSERT_TRUE(one.init(c.width, c.height, c.format, c.flags, c.stride, 1));
        ASSERT_TRUE(four.init(c.width, c.height, c.format, c.flags, c.stride, 4));
        AVFrame* a = one.convert(rgba.data(), 3);
        AVFrame* b = four.convert(rgba.data(), 3);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->width, c.width);
        EXPECT_EQ(b->height, c.height);
        EXPECT_EQ(b->pts, 3);
        EXPECT_TRUE(planes(a) == planes(b));

        // The same as swscale converting the whole picture in one call.
        SwsContext* plain = sws_getContext(c.width, c.height, AV_PIX_FMT_RGBA, c.width, c.height,
                                           c.format, c.flags, nullptr, nullptr, nullptr);
        ASSERT_TRUE(plain);
        AVFrame* expected = av_frame_alloc();
        expected->format = c.format;
        expected->width = c.width;
        expected->height = c.height;
        ASSERT_GE(av_frame_get_buffer(expected, 0), 0);
        const uint8_t* source[4] = {rgba.data(), nullptr, nullptr, nullptr};
        const int sourceStride[4] = {c.stride, 0, 0, 0};
        sws_scale(plain, source, sourceStride, 0, c.height, expected->data, expected->linesize);
        EXPECT_TRUE(planes(expected) == planes(b));
        av_frame_free(&expected);
        sws_freeContext(plain);
    }
}

// RGBA into YUV 4:2:0 with SWS_AREA is the engine's own conversion: the luma
// of every pixel is swscale's, each chroma sample is BT.601 (limited range)
// of its 2x2 block's average colour; an odd last column or row is its own block.
TEST(FFRgbaConverter, AveragedChromaKeepsSwscaleLumaAndAveragesEachBlock) {
    struct Case {
        int width, height, stride;
    } cases[] = {
        {1920, 1080, 1920 * 4},
        {322, 182, 323 * 4},  // longer source rows
        {33, 17, 33 * 4},     // odd width and height
        {5, 3, 5 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::vector<uint8_t> rgba = noise(c.width, c.height, c.stride, 11);
        FFRgbaConverter converter;
        ASSERT_TRUE(converter.init(c.width, c.height, AV_PIX_FMT_YUV420P, SWS_AREA, c.stride, 4));
        AVFrame* frame = converter.convert(rgba.data(), 5);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->pts, 5);

        SwsContext* plain = sws_getContext(c.width, c.height, AV_PIX_FMT_RGBA, c.width, c.height,
                                           AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        ASSERT_TRUE(plain);
        AVFrame* expected = av_frame_alloc();
        expected->format = AV_PIX_FMT_YUV420P;
        expected->width = c.width;
        expected->height = c.height;
        ASSERT_GE(av_frame_get_buffer(expected, 0), 0);
        const uint8_t* source[4] = {rgba.data(), nullptr, nullptr, nullptr};
        const int sourceStride[4] = {c.stride, 0, 0, 0};
        sws_scale(plain, source, sourceStride, 0, c.height, expected->data, expected->linesize);
        int lumaDiffers = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                lumaDiffers += frame->data[0][y * frame->linesize[0] + x] !=
                               expected->data[0][y * expected->linesize[0] + x];
        EXPECT_EQ(lumaDiffers, 0);
        av_frame_free(&expected);
        sws_freeContext(plain);

        int worst = 0;
        for (int y = 0; y < (c.height + 1) / 2; ++y) {
            for (int x = 0; x < (c.width + 1) / 2; ++x) {
                double r = 0, g = 0, b = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        const int px = std::min(2 * x + dx, c.width - 1), py = std::min(2 * y + dy, c.height - 1);
                        const uint8_t* p = &rgba[size_t(py) * c.stride + size_t(px) * 4];
                        r += p[0] / 4.0;
                        g += p[1] / 4.0;
                        b += p[2] / 4.0;
                    }
                }
                const double u = 128.0 + 224.0 / 255.0 * (-0.168736 * r - 0.331264 * g + 0.5 * b);
                const double v = 128.0 + 224.0 / 255.0 * (0.5 * r - 0.418688 * g - 0.081312 * b);
                worst = std::max({worst, std::abs(frame->data[1][y * frame->linesize[1] + x] - int(std::lround(u))),
                                  std::abs(frame->data[2][y * frame->linesize[2] + x] - int(std::lround(v)))});
            }
        }
        // The matrix in whole units of 2^-15 may round a half the other way.
        EXPECT_LE(worst, 1);
    }
}

TEST(FFRgbaConverter, AFrameStillHeldKeepsItsPixels) {
    const int w = 64, h = 48;
    // swscale's conversion and the engine's own.
    for (const int flags : {SWS_BICUBIC, SWS_AREA}) {
        SCOPED_TRACE(flags);
        FFRgbaConverter converter;
        ASSERT_TRUE(converter.init(w, h, AV_PIX_FMT_YUV420P, flags, 0, 2));
        const std::vector<uint8_t> first = noise(w, h, w * 4, 1);
        const std::vector<uint8_t> second = noise(w, h, w * 4, 2);
        // An encoder that queues frames keeps a reference, as this one does.
        AVFrame* held = av_frame_clone(converter.convert(first.data(), 0));
        ASSERT_TRUE(held);
        const std::vector<uint8_t> before = planes(held);
        AVFrame* next = converter.convert(second.data(), 1);
        ASSERT_TRUE(next);
        EXPECT_NE(next->data[0], held->data[0]);
        EXPECT_TRUE(planes(held) == before);
        EXPECT_FALSE(planes(next) == before);
        av_frame_free(&held);

        // Once nobody holds it, a buffer is used again rather than a new one made.
        uint8_t* reused = converter.convert(first.data(), 2)->data[0];
        EXPECT_EQ(converter.convert(second.data(), 3)->data[0], reused);
    }
}

TEST(FFRgbaConverter, FailsCleanlyWithoutSetUpOrInput) {
    FFRgbaConverter converter;
    EXPECT_FALSE(converter.ready());
    const std::vector<uint8_t> px(16 * 16 * 4);
    EXPECT_EQ(converter.convert(px.data(), 0), nullptr);
    EXPECT_FALSE(converter.init(0, 16, AV_PIX_FMT_YUV420P, SWS_BICUBIC));
    EXPECT_FALSE(converter.ready());
    ASSERT_TRUE(converter.init(16, 16, AV_PIX_FMT_YUV420P, SWS_BICUBIC));
    EXPECT_EQ(converter.convert(nullptr, 0), nullptr);
}

}  // namespace
