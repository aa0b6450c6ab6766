/*
 * Fills pictures with repeatable noise, converts them to RGBA through FFPictureScaler and compares
 * the bytes. One test looks for writes behind the last row and checks that plane pointers and a
 * destination frame give the same result. The other compares a conversion at sides off a multiple
 * of 8 with that of the same picture widened beforehand. In both, setUp comes before convert, and
 * one setUp serves several conversions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "media/FFPictureScaler.h"

using namespace Quorvane::Core;

namespace {

// A decoded-like picture of `format` filled with noise.
AVFrame* noisyPicture(int width, int height, AVPixelFormat format) {
    // The caller owns the returned frame and releases it with av_frame_free; null comes back when
    // no buffer could be allocated.
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    // Seeded by the size alone, so a given size yields the same bytes on every run and a failure
    // can be repeated.
    std::mt19937 random(width * 31 + height);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
        // Planes 0 and 3 have the full height, chroma planes the height rounded up: 121 rows of
        // 4:2:0 give 61 chroma rows.
        const int rows = p == 0 || p == 3 ? height : AV_CEIL_RSHIFT(height, desc->log2_chroma_h);
        // Runs to linesize, not to the width, so the padding behind each row is noise too and a
        // result that took it in could show.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < frame->linesize[p]; ++x) frame->data[p][size_t(y) * frame->linesize[p] + x] = uint8_t(random());
    }
    return frame;
}

// Pictures of widths 8 more than a multiple of 16 (phone portrait 360, 200)
// and odd sizes, converted to RGBA into rows sized exactly: nothing is
// written past them, and they hold what a conversion into FFmpeg's own padded
// picture holds.
TEST(FFPictureScaler, RowsSizedExactlyAreNotWrittenPast) {
    const struct {
        int width, height;
    } sizes[] = {{360, 64}, {200, 120}, {8, 8}, {24, 16}, {201, 121}, {64, 48}, {204, 120}, {202, 118}};
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P,
                                     AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV422P10LE};
    constexpr size_t kGuard = 256;
    for (const auto& size : sizes) {
        for (AVPixelFormat format : formats) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            AVFrame* picture = noisyPicture(size.width, size.height, format);
            ASSERT_NE(picture, nullptr);
            const size_t bytes = size_t(size.width) * size_t(size.height) * 4;
            // On the heap, so that the address sanitizer sees the end too.
            std::vector<uint8_t> rows(bytes + kGuard, 0xAB);
            std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes]);
            uint8_t* const planes[4] = {rows.data(), nullptr, nullptr, nullptr};
            uint8_t* const exactPlanes[4] = {exact.get(), nullptr, nullptr, nullptr};
            const int strides[4] = {size.width * 4, 0, 0, 0};
            FFPictureScaler scaler;
            scaler.setUp(size.width, size.height, format, AV_PIX_FMT_RGBA, "test");
            ASSERT_TRUE(scaler.convert(picture, planes, strides));
            // The first call has guard bytes behind the picture that record an overrun; here the
            // allocation ends with the last row.
            ASSERT_TRUE(scaler.convert(picture, exactPlanes, strides));
            for (size_t k = bytes; k < rows.size(); ++k) ASSERT_EQ(rows[k], 0xAB) << "written " << k - bytes << " past";

            // A picture that wraps the caller's rows is written the same way.
            AVFrame* wrapped = av_frame_alloc();
            wrapped->width = size.width;
            wrapped->height = size.height;
            wrapped->format = AV_PIX_FMT_RGBA;
            // The frame only points at the memory: with no buffer reference set, av_frame_free
            // releases the frame and `exact` still owns the pixels.
            wrapped->data[0] = exact.get();
            wrapped->linesize[0] = size.width * 4;
            // Clears what the earlier call wrote, so the last comparison passes only if converting
            // into `wrapped` filled the rows again.
            std::memset(exact.get(), 0, bytes);
            ASSERT_TRUE(scaler.convert(picture, wrapped));

            AVFrame* own = av_frame_alloc();
            own->width = size.width;
            own->height = size.height;
            own->format = AV_PIX_FMT_RGBA;
            // Alignment 1 asks for rows without padding, which the check of linesize confirms: a
            // single memcmp over the picture needs rows that follow each other directly.
            ASSERT_GE(av_frame_get_buffer(own, 1), 0);
            ASSERT_TRUE(scaler.convert(picture, own));
            ASSERT_EQ(own->linesize[0], size.width * 4);
            EXPECT_EQ(std::memcmp(own->data[0], rows.data(), bytes), 0);
            EXPECT_EQ(std::memcmp(own->data[0], exact.get(), bytes), 0);
            av_frame_free(&own);
            av_frame_free(&wrapped);
            av_frame_free(&picture);
        }
    }
}

// A picture of even sides that are not multiples of 8 is converted as the
// same picture widened to the next multiple of 8 (its right and bottom
// edges repeated) is: each chroma sample for the pixels it covers, as at
// multiples of 8, not interpolated between samples.
TEST(FFPictureScaler, EvenSidesAreConvertedAsMultiplesOf8) {
    // Each side is even, so halving it for chroma loses nothing; 201 would shift to 100 columns
    // where the plane has 101.
    const struct {
        int width, height;
    } sizes[] = {{202, 118}, {204, 120}, {206, 118}, {208, 124}, {36, 20}};
    for (const auto& size : sizes) {
        for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            // Rounds up to a multiple of 8 and keeps multiples as they are: 202 becomes 208, 118
            // becomes 120, 120 stays.
            const int wideWidth = (size.width + 7) & ~7, wideHeight = (size.height + 7) & ~7;
            AVFrame* picture = noisyPicture(size.width, size.height, format);
            AVFrame* wide = noisyPicture(wideWidth, wideHeight, format);
            ASSERT_TRUE(picture && wide);
            for (int p = 0; p < 3; ++p) {
                const int shift = p ? 1 : 0;
                // Coordinates past the picture are held at its last row and column. For 202x118
                // the chroma planes are 104x60 against 101x59, so columns 101 to 103 repeat column
                // 100 and row 59 repeats row 58.
                for (int y = 0; y < wideHeight >> shift; ++y)
                    for (int x = 0; x < wideWidth >> shift; ++x)
                        wide->data[p][y * wide->linesize[p] + x] =
                            picture->data[p][std::min(y, (size.height >> shift) - 1) * picture->linesize[p] +
                                             std::min(x, (size.width >> shift) - 1)];
            }
            std::vector<uint8_t> rows(size_t(size.width) * size.height * 4), wideRows(size_t(wideWidth) * wideHeight * 4);
            uint8_t* const planes[4] = {rows.data(), nullptr, nullptr, nullptr};
            uint8_t* const widePlanes[4] = {wideRows.data(), nullptr, nullptr, nullptr};
            const int strides[4] = {size.width * 4, 0, 0, 0}, wideStrides[4] = {wideWidth * 4, 0, 0, 0};
            FFPictureScaler scaler, wideScaler;
            scaler.setUp(size.width, size.height, format, AV_PIX_FMT_RGBA, "test");
            wideScaler.setUp(wideWidth, wideHeight, format, AV_PIX_FMT_RGBA, "test");
            ASSERT_TRUE(scaler.convert(picture, planes, strides));
            ASSERT_TRUE(wideScaler.convert(wide, widePlanes, wideStrides));
            int apart = 0;
            // Only the area both pictures share is compared, each buffer indexed by its own row
            // length: 808 and 832 bytes at width 202.
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width * 4; ++x)
                    apart = std::max(apart, std::abs(rows[size_t(y) * size.width * 4 + x] -
                                                     wideRows[size_t(y) * wideWidth * 4 + x]));
            EXPECT_EQ(apart, 0);
            av_frame_free(&picture);
            av_frame_free(&wide);
        }
    }
}

}  // namespace
