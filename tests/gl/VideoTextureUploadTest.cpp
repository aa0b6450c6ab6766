// Video frames reach the GPU as RGBA, top row first, into a new or an existing texture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "GLTestFixture.h"
#include "MediaFixtures.h"
#include "media/VideoSourceProvider.h"

using namespace Quorvane::Core;
using qvtest::GLTestFixture;

namespace {

using VideoTextureUpload = GLTestFixture;

// The clip is coded near lossless (crf 1) with full-resolution chroma, so the colours below can be
// held to within 3 and the two halves do not bleed into each other. It has 10 frames (0.4 s at 25
// a second), so frame 3 exists.
TEST_F(VideoTextureUpload, CreatesThenReplacesATopRowFirstTexture) {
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
    // Row 0 of a GL texture is its bottom by convention, so a picture stored top row first is
    // marked flipped for whoever draws it.
    EXPECT_TRUE(texture.flipped);
    std::vector<uint8_t> px = readTexture(texture.id, 64, 48);
    // Texture row 0 is the first uploaded row: the top of the picture.
    EXPECT_TRUE(near({px[(0 * 64 + 10) * 4], px[(0 * 64 + 10) * 4 + 1], px[(0 * 64 + 10) * 4 + 2],
                      px[(0 * 64 + 10) * 4 + 3]},
                     {0, 200, 64, 255}, 3));
    // Row 47 is the last of the 48 and lies in the lower half, so G is 40 here; rows uploaded
    // bottom first would swap this with the check above.
    EXPECT_TRUE(near({px[(47 * 64 + 10) * 4], px[(47 * 64 + 10) * 4 + 1],
                      px[(47 * 64 + 10) * 4 + 2], px[(47 * 64 + 10) * 4 + 3]},
                     {0, 40, 64, 255}, 3));

    unsigned first = texture.id;
    // Cleared by hand, so that the check below shows the upload sets the flag on a reused texture
    // too, not just on a new one.
    texture.flipped = false;
    // Goes from frame 0 straight to frame 3, whose R is 5 * 3 = 15. That is further from frame 0's
    // R of 0 than the tolerance of 3, so a texture still holding the old frame fails below.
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

// The file is never written, so the provider has nothing to open; the update must answer false and
// leave both fields at their defaults.
TEST_F(VideoTextureUpload, InvalidProviderLeavesTheTextureAlone) {
    qvtest::TempFolder dir;
    VideoSourceProvider provider(dir.file("none.mp4"), nullptr);
    GLTexture texture;
    EXPECT_FALSE(provider.updateTextureWithCurrentFrameData(nullptr, &texture));
    EXPECT_EQ(texture.id, 0u);
    EXPECT_FALSE(texture.flipped);
}

}  // namespace
