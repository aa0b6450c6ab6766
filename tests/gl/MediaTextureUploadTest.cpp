// Video and GIF frames reach the GPU as RGBA, top row first, into a new or an existing texture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "GLTestFixture.h"
#include "GifFixtures.h"
#include "MediaFixtures.h"
#include "gl/GLTexture.h"
#include "gl/TextureSizes.h"
#include "media/GifSourceProvider.h"
#include "media/VideoSourceProvider.h"

using namespace Quorvane::Core;
using qvtest::GLTestFixture;

namespace {

using MediaTextureUpload = GLTestFixture;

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
