/*
 * Checks quarter turns and mirroring of planar 4:2:0 frames. Each plane is filled with values that
 * name their place, turned, and compared with a separate formula for where each shown pixel comes
 * from. The luma plane is then sent through copyTurned as four-byte pixels, so both routines must
 * agree on direction and mirroring. Unsupported input must give a null frame.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "MediaFixtures.h"
#include "media/TurnedPicture.h"

using namespace Quorvane::Core;

namespace {

// The value of plane `p` at (x, y) of the stored picture: unique per place.
uint8_t stored(int p, int x, int y) { return uint8_t(p * 80 + y * 9 + x); }

// Where the picture as shown, turned clockwise by `turns`, takes (x, y) from.
void sourceOf(int turns, int w, int h, int x, int y, int& sx, int& sy) {
    // w and h are the stored sides. With one turn of an 8x6 picture, shown (0, 0) comes from (0,
    // 5), the bottom left corner.
    switch (turns) {
    case 1: sx = y; sy = h - 1 - x; break;
    case 2: sx = w - 1 - x; sy = h - 1 - y; break;
    case 3: sx = w - 1 - y; sy = x; break;
    default: sx = x; sy = y; break;
    }
}

// Each plane of a 4:2:0 picture turns (and mirrors after the turn) on its
// own, as the 4-byte pixels of copyTurned do; the properties go with it.
TEST(TurnedPicture, PlanesTurnLikeThePictureAsShown) {
    const int w = 8, h = 6;
    for (int turns : {0, 1, 2, 3, -1, 5}) {
        for (bool mirrored : {false, true}) {
            SCOPED_TRACE(std::to_string(turns) + (mirrored ? " mirrored" : ""));
            AVFrame* picture = qvtest::newPicture(AV_PIX_FMT_YUV420P, w, h);
            ASSERT_TRUE(picture);
            picture->pts = 42;
            picture->colorspace = AVCOL_SPC_SMPTE170M;
            for (int p = 0; p < 3; ++p) {
                const int s = p ? 1 : 0;
                // Rows are at most 8 wide, so y * 9 + x does not repeat within a plane, and the
                // largest value, 181 in the last plane, fits a byte.
                for (int y = 0; y < h >> s; ++y)
                    for (int x = 0; x < w >> s; ++x) picture->data[p][y * picture->linesize[p] + x] = stored(p, x, y);
            }
            AVFrame* turned = turnedPicture(picture, turns, mirrored);
            ASSERT_TRUE(turned);
            // % keeps the sign of its left side in C++, so 4 is added before the second %: -1
            // becomes 3, and 5 becomes 1.
            const int t = ((turns % 4) + 4) % 4;
            EXPECT_EQ(turned->width, t % 2 ? h : w);
            EXPECT_EQ(turned->height, t % 2 ? w : h);
            EXPECT_EQ(turned->format, AV_PIX_FMT_YUV420P);
            EXPECT_EQ(turned->pts, 42);
            EXPECT_EQ(turned->colorspace, AVCOL_SPC_SMPTE170M);
            int wrong = 0;
            for (int p = 0; p < 3; ++p) {
                const int s = p ? 1 : 0;
                const int pw = w >> s, ph = h >> s;
                for (int y = 0; y < (turned->height >> s); ++y) {
                    for (int x = 0; x < (turned->width >> s); ++x) {
                        int sx = 0, sy = 0;
                        // The mirror comes after the turn, so it is undone first, in the turned
                        // width: for one mirrored turn of luma, x = 0 becomes 5, which reads
                        // stored row 0.
                        sourceOf(t, pw, ph, mirrored ? (turned->width >> s) - 1 - x : x, y, sx, sy);
                        wrong += turned->data[p][y * turned->linesize[p] + x] != stored(p, sx, sy);
                    }
                }
            }
            EXPECT_EQ(wrong, 0);

            // The same turn as the shown picture's four-byte pixels take.
            std::vector<unsigned char> luma(size_t(w) * h * 4), shown(size_t(w) * h * 4);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) luma[(size_t(y) * w + x) * 4] = stored(0, x, y);
            // Takes the raw turn count, so -1 and 5 must wrap here as well. The output rows are
            // read back packed, without padding.
            copyTurned(luma.data(), w, h, size_t(w) * 4, turns, shown.data(), false, mirrored);
            for (int y = 0; y < turned->height; ++y)
                for (int x = 0; x < turned->width; ++x)
                    wrong += shown[(size_t(y) * turned->width + x) * 4] != turned->data[0][y * turned->linesize[0] + x];
            EXPECT_EQ(wrong, 0);
            av_frame_free(&turned);
            av_frame_free(&picture);
        }
    }
}

TEST(TurnedPicture, OtherLayoutsAndOddSidesAreLeftToTheCaller) {
    // With an odd side, the last chroma sample covers only one luma column or row.
    const struct {
        const char* name;
        int format, w, h;
    } cases[] = {
        {"4:2:2", AV_PIX_FMT_YUV422P, 8, 6},
        {"RGBA", AV_PIX_FMT_RGBA, 8, 6},
        {"10-bit", AV_PIX_FMT_YUV420P10LE, 8, 6},
        {"odd width", AV_PIX_FMT_YUV420P, 7, 6},
        {"odd height", AV_PIX_FMT_YUV420P, 8, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AVFrame* picture = qvtest::newPicture(c.format, c.w, c.h);
        ASSERT_TRUE(picture);
        // The refused picture still belongs to the caller, who frees it.
        EXPECT_EQ(turnedPicture(picture, 1), nullptr);
        av_frame_free(&picture);
    }
    EXPECT_EQ(turnedPicture(nullptr, 1), nullptr);
}

}  // namespace
