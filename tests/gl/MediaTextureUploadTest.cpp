// Video and GIF frames reach the GPU as RGBA, top row first, into a new or an existing texture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "GLTestFixture.h"
#include "GifFixtures.h"
#include "MediaFixtures.h"
#include "gl/GLTexture.h"
#include "gl/TextureSizes.h"
#include "gl/YuvPlanesPass.h"
#include "media/FFPictureScaler.h"
#include "media/GifSourceProvider.h"
#include "media/VideoSourceProvider.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

using namespace Quorvane::Core;
using qvtest::GLTestFixture;

namespace {

using MediaTextureUpload = GLTestFixture;

constexpr int kPlanesTolerance = YuvPlanesPass::kLevelsFromScaler;

int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int largest = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

// A w x h picture of `format` whose rows are padded to 64 bytes, every
// level of each plane met somewhere.
AVFrame* testPicture(int format, int w, int h, AVColorSpace space, AVColorRange range) {
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = w;
    frame->height = h;
    frame->colorspace = space;
    frame->color_range = range;
    if (av_frame_get_buffer(frame, 64) < 0) av_frame_free(&frame);
    if (!frame) return nullptr;
    unsigned seed = 7;
    for (int p = 0; p < 3; ++p) {
        const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
        for (int y = 0; y < ph; ++y) {
            for (int x = 0; x < pw; ++x) {
                seed = seed * 1103515245u + 12345u;
                // Steps across the whole range, with noise between neighbours.
                const int level = (x * 255 / (pw - 1) + p * 85 + ((seed >> 16) % 40)) % 256;
                frame->data[p][y * frame->linesize[p] + x] = uint8_t(level);
            }
        }
    }
    return frame;
}

// Each matrix and range a picture's tags ask for: drawn from its planes,
// within kPlanesTolerance of swscale's conversion of the same picture, rows
// top first; row padding is skipped.
TEST_F(MediaTextureUpload, PlanesDrawnMatchTheScalersConversionWithinRounding) {
    struct Case {
        const char* name;
        int format;
        AVColorSpace space;
        AVColorRange range;
    };
    const Case cases[] = {
        {"BT.601 limited (untagged)", AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
        {"BT.709 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
        {"BT.2020 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG},
        {"yuvj (full by format)", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
        {"BT.709 full (tagged)", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
    };
    constexpr int kW = 72, kH = 48;
    YuvPlanesPass pass;
    int largest = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame* frame = testPicture(c.format, kW, kH, c.space, c.range);
        ASSERT_NE(frame, nullptr);
        ASSERT_GT(frame->linesize[0], kW);
        std::vector<uint8_t> want(size_t(kW) * kH * 4);
        FFPictureScaler scaler;
        scaler.setUp(kW, kH, c.format, AV_PIX_FMT_RGBA, c.name);
        uint8_t* const rows[4] = {want.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {kW * 4, 0, 0, 0};
        ASSERT_TRUE(scaler.convert(frame, rows, strides));
        YuvPlanes planes;
        YuvToRgb colour;
        ASSERT_TRUE(FFPictureScaler::drawablePlanes(frame, &planes, &colour));
        GLTexture texture;
        ASSERT_TRUE(pass.draw(planes, colour, &texture));
        EXPECT_TRUE(texture.flipped);
        const std::vector<uint8_t> got = readTexture(texture.id, kW, kH);
        const int worst = largestDifference(got, want);
        EXPECT_LE(worst, kPlanesTolerance);
        largest = std::max(largest, worst);
        deleteTextures2D(1, &texture.id);
        av_frame_free(&frame);
    }
    RecordProperty("largest_difference", largest);
}

// Only pictures swscale converts with each 2x2 block's chroma as it is are
// drawn from their planes; the others keep the scaler.
TEST_F(MediaTextureUpload, PlanesAreDrawnOnlyForEightBitFourTwoZeroOfSizesInEights) {
    struct Case {
        int format;
        int w, h;
        bool drawable;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, 64, 48, true},     {AV_PIX_FMT_YUVJ420P, 64, 48, true},
        {AV_PIX_FMT_YUV420P, 60, 48, false},    {AV_PIX_FMT_YUV420P, 64, 50, false},
        {AV_PIX_FMT_YUV422P, 64, 48, false},    {AV_PIX_FMT_YUV444P, 64, 48, false},
        {AV_PIX_FMT_YUV420P10LE, 64, 48, false}, {AV_PIX_FMT_YUVA420P, 64, 48, false},
        {AV_PIX_FMT_NV12, 64, 48, false},
    };
    for (const Case& c : cases) {
        AVFrame* frame = av_frame_alloc();
        frame->format = c.format;
        frame->width = c.w;
        frame->height = c.h;
        ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
        EXPECT_EQ(FFPictureScaler::drawablePlanes(frame, nullptr, nullptr), c.drawable)
            << "format " << c.format << " " << c.w << "x" << c.h;
        av_frame_free(&frame);
    }
    EXPECT_FALSE(FFPictureScaler::drawablePlanes(nullptr, nullptr, nullptr));
}

// A provider drawing planes leaves its 4:2:0 pictures decoded: they are
// drawn, and a picture still converted when asked for is the same within
// rounding; its rows copied for a writer are the scaler's as before.
TEST_F(MediaTextureUpload, AProviderDrawingPlanesLeavesPicturesDecodedAndConvertsThemWhenAsked) {
    qvtest::TempFolder dir;
    const std::string path = dir.file("clip.mp4");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1", "-c:v", "libx264", "-crf",
                                   "0", "-pix_fmt", "yuv420p", path}))
        << qvtest::lastProgramErrors();
    constexpr int kW = 320, kH = 240;
    std::vector<uint8_t> want(size_t(kW) * kH * 4);
    {
        VideoSourceProvider converting(path, nullptr);
        ASSERT_TRUE(converting.readNextFrame(nullptr, 3));
        EXPECT_FALSE(converting.currentPlanes(nullptr, nullptr));  // converted at its read
        ASSERT_TRUE(converting.copyCurrentFrame(want.data()));
    }
    VideoSourceProvider provider(path, nullptr);
    provider.setPlanesOnUse(true);
    ASSERT_TRUE(provider.readNextFrame(nullptr, 2));
    ASSERT_TRUE(provider.readNextFrame(nullptr, 3));  // the worker's picture
    YuvPlanes planes;
    YuvToRgb colour;
    ASSERT_TRUE(provider.currentPlanes(&planes, &colour));
    EXPECT_EQ(planes.width, kW);
    EXPECT_EQ(planes.height, kH);
    YuvPlanesPass pass;
    GLTexture drawn;
    ASSERT_TRUE(pass.draw(planes, colour, &drawn));
    const std::vector<uint8_t> got = readTexture(drawn.id, kW, kH);
    EXPECT_LE(largestDifference(got, want), kPlanesTolerance);
    std::vector<uint8_t> copied(want.size());
    ASSERT_TRUE(provider.copyCurrentFrame(copied.data()));
    EXPECT_EQ(copied, want);
    GLTexture uploaded;
    ASSERT_TRUE(provider.updateTextureWithCurrentFrameData(nullptr, &uploaded));
    EXPECT_EQ(readTexture(uploaded.id, kW, kH), want);
    EXPECT_FALSE(provider.currentPlanes(nullptr, nullptr));  // now converted
    deleteTextures2D(1, &drawn.id);
    deleteTextures2D(1, &uploaded.id);
}

TEST_F(MediaTextureUpload, CreatesThenReplacesATopRowFirstTexture) {
    qvtest::TempFolder dir;
    std::string path = dir.file("halves.mp4");
    // Frame N: R = 5 N; G = 200 in the top half, 40 in the bottom half.
    ASSERT_TRUE(qvtest::runFfmpeg(
        {"-f", "lavfi", "-i",
         "nullsrc=s=64x48:r=25:d=0.4,format=rgb24,geq=r='5*N':g='if(lt(Y,24),200,40)':b=64",
         "-c:v", "libx264", "-crf", "1", "-pix_fmt", "yuv444p", path}))
        << qvtest::lastProgramErrors();
    VideoSourceProvider provider(path, nullptr);
    ASSERT_TRUE(provider.isValid());

    GLTexture texture;
    // Nothing decoded yet.
    EXPECT_FALSE(provider.updateTextureWithCurrentFrameData(nullptr, &texture));
    EXPECT_EQ(texture.id, 0u);
    EXPECT_FALSE(provider.updateTextureWithCurrentFrameData(nullptr, nullptr));

    ASSERT_TRUE(provider.readNextFrame(nullptr, 0));
    ASSERT_TRUE(provider.updateTextureWithCurrentFrameData(nullptr, &texture));
    ASSERT_NE(texture.id, 0u);
    EXPECT_TRUE(texture.flipped);
    std::vector<uint8_t> px = readTexture(texture.id, 64, 48);
    // Texture row 0 is the first uploaded row: the top of the picture.
    EXPECT_TRUE(near({px[(0 * 64 + 10) * 4], px[(0 * 64 + 10) * 4 + 1], px[(0 * 64 + 10) * 4 + 2],
                      px[(0 * 64 + 10) * 4 + 3]},
                     {0, 200, 64, 255}, 3));
    EXPECT_TRUE(near({px[(47 * 64 + 10) * 4], px[(47 * 64 + 10) * 4 + 1],
                      px[(47 * 64 + 10) * 4 + 2], px[(47 * 64 + 10) * 4 + 3]},
                     {0, 40, 64, 255}, 3));

    unsigned first = texture.id;
    texture.flipped = false;
    ASSERT_TRUE(provider.readNextFrame(nullptr, 3));
    ASSERT_TRUE(provider.updateTextureWithCurrentFrameData(nullptr, &texture));
    EXPECT_EQ(texture.id, first);  // replaced in place
    EXPECT_TRUE(texture.flipped);
    px = readTexture(texture.id, 64, 48);
    EXPECT_TRUE(near({px[(5 * 64 + 30) * 4], px[(5 * 64 + 30) * 4 + 1], px[(5 * 64 + 30) * 4 + 2],
                      px[(5 * 64 + 30) * 4 + 3]},
                     {15, 200, 64, 255}, 3));
    gl()->glDeleteTextures(1, &texture.id);
}

// Converted only when used: copied straight into the caller's rows, or
// uploaded, each the same bytes as a picture converted at its read. The
// picture kept before a failed read is the one uploaded after it.
TEST_F(MediaTextureUpload, PicturesConvertedWhenUsedAreTheSameAndOneIsKeptPastAFailedRead) {
    qvtest::TempFolder dir;
    const std::string path = dir.file("clip.mp4");
    // Lossless and without key pictures after the first: every picture needs
    // more of the file than the reader holds.
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=2", "-c:v", "libx264", "-crf",
                                   "0", "-g", "250", "-pix_fmt", "yuv420p", path}))
        << qvtest::lastProgramErrors();
    constexpr int kW = 320, kH = 240;
    constexpr long kFrames = 40;
    std::vector<std::vector<uint8_t>> want(kFrames, std::vector<uint8_t>(size_t(kW) * kH * 4));
    {
        VideoSourceProvider atRead(path, nullptr);
        ASSERT_TRUE(atRead.isValid());
        for (long f = 0; f < kFrames; ++f) {
            ASSERT_TRUE(atRead.readNextFrame(nullptr, f));
            ASSERT_TRUE(atRead.copyCurrentFrame(want[f].data()));
        }
    }
    VideoSourceProvider onUse(path, nullptr);
    ASSERT_TRUE(onUse.isValid());
    onUse.setConvertOnUse(true);
    std::vector<uint8_t> got(want[0].size());
    for (long frame : {0L, 1L, 2L, 5L}) {
        ASSERT_TRUE(onUse.readNextFrame(nullptr, frame));
        EXPECT_TRUE(onUse.holdsPicture());
        ASSERT_TRUE(onUse.copyCurrentFrame(got.data())) << frame;
        EXPECT_EQ(got, want[frame]) << "frame " << frame;
    }
    GLTexture uploaded;
    ASSERT_TRUE(onUse.updateTextureWithCurrentFrameData(nullptr, &uploaded));
    EXPECT_EQ(readTexture(uploaded.id, kW, kH), want[5]);

    // The file emptied under the reader: reading on fails within a few frames.
    ASSERT_TRUE(onUse.readNextFrame(nullptr, 6));
    onUse.keepCurrentPicture();
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    long last = 6, frame = 7;
    for (; frame < kFrames && onUse.readNextFrame(nullptr, frame); ++frame) {
        onUse.keepCurrentPicture();
        last = frame;
    }
    ASSERT_LT(frame, kFrames) << "no read failed";
    EXPECT_FALSE(onUse.holdsPicture());
    GLTexture current, kept;
    EXPECT_FALSE(onUse.updateTextureWithCurrentFrameData(nullptr, &current));
    ASSERT_TRUE(onUse.uploadKeptPicture(&kept));
    EXPECT_TRUE(kept.flipped);
    EXPECT_EQ(readTexture(kept.id, kW, kH), want[last]) << "kept frame " << last;
    deleteTextures2D(1, &uploaded.id);
    deleteTextures2D(1, &kept.id);
}

TEST_F(MediaTextureUpload, InvalidProviderLeavesTheTextureAlone) {
    qvtest::TempFolder dir;
    VideoSourceProvider provider(dir.file("none.mp4"), nullptr);
    GLTexture texture;
    EXPECT_FALSE(provider.updateTextureWithCurrentFrameData(nullptr, &texture));
    EXPECT_EQ(texture.id, 0u);
    EXPECT_FALSE(texture.flipped);
}

TEST_F(MediaTextureUpload, GifCanvasUploadsTopRowFirst) {
    qvtest::TempFolder dir;
    std::string path = dir.file("two.gif");
    // 4x2: image 0 red top row over a blue bottom row; image 1 a green pixel at (0, 0).
    qvtest::GifImageSpec first = qvtest::gifRect(0, 0, 4, 2, qvtest::kGifRed, 1);
    first.pixels = {qvtest::kGifRed, qvtest::kGifRed, qvtest::kGifRed, qvtest::kGifRed,
                    qvtest::kGifBlue, qvtest::kGifBlue, qvtest::kGifBlue, qvtest::kGifBlue};
    ASSERT_TRUE(qvtest::writeGif(path, 4, 2, 0, -1,
                                 {first, qvtest::gifRect(0, 0, 1, 1, qvtest::kGifGreen, 1)}));
    GifSourceProvider provider(path, true);
    ASSERT_TRUE(provider.isValid());
    EXPECT_FALSE(provider.ownTexture());

    GLTexture texture;
    EXPECT_FALSE(provider.updateTextureWithCurrentFrameData(nullptr, &texture));  // no canvas yet
    ASSERT_TRUE(provider.readNextFrame(nullptr, 0));
    ASSERT_TRUE(provider.updateTextureWithCurrentFrameData(nullptr, &texture));
    ASSERT_NE(texture.id, 0u);
    EXPECT_TRUE(texture.flipped);
    std::vector<uint8_t> px = readTexture(texture.id, 4, 2);
    EXPECT_TRUE(near({px[0], px[1], px[2], px[3]}, {255, 0, 0, 255}, 0));     // row 0: top
    EXPECT_TRUE(near({px[16], px[17], px[18], px[19]}, {0, 0, 255, 255}, 0));  // row 1: bottom

    unsigned first_id = texture.id;
    ASSERT_TRUE(provider.readNextFrame(nullptr, 1));
    ASSERT_TRUE(provider.updateTextureWithCurrentFrameData(nullptr, &texture));
    EXPECT_EQ(texture.id, first_id);
    px = readTexture(texture.id, 4, 2);
    EXPECT_TRUE(near({px[0], px[1], px[2], px[3]}, {0, 255, 0, 255}, 0));
    EXPECT_TRUE(near({px[4], px[5], px[6], px[7]}, {255, 0, 0, 255}, 0));
    gl()->glDeleteTextures(1, &texture.id);
}

}  // namespace
