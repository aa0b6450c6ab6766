// Frames for files without alpha: opaque frames pass as they are, others are
// laid over black.
#include <gtest/gtest.h>

#include <vector>

#include "media/OverBlack.h"

using Quorvane::Core::OverBlack;

TEST(OverBlack, OpaqueFramesPassUntouchedOthersAreLaidOverBlack) {
    OverBlack overBlack;
    // Two rows of two pixels, 12 bytes a row (one pixel of padding).
    std::vector<unsigned char> opaque = {255, 0, 0, 255, 10, 20, 30, 255, 9, 9, 9, 9,
                                         0, 255, 0, 255, 40, 50, 60, 255, 9, 9, 9, 9};
    EXPECT_EQ(overBlack.apply(opaque.data(), 2, 2, 12), opaque.data());

    const struct {
        unsigned char rgba[4];
        unsigned char want[3];
    } cases[] = {
        {{255, 255, 255, 128}, {128, 128, 128}},
        {{0, 0, 255, 128}, {0, 0, 128}},
        {{200, 100, 50, 0}, {0, 0, 0}},
        {{255, 255, 255, 1}, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> frame = opaque;
        for (int i = 0; i < 4; ++i) frame[16 + i] = c.rgba[i];  // second row, second pixel
        const unsigned char* out = overBlack.apply(frame.data(), 2, 2, 12);
        ASSERT_NE(out, frame.data());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out[16 + i], c.want[i]) << int(c.rgba[3]);
        // The rest of the frame is as it was; the input is left alone.
        for (int i : {0, 1, 2, 4, 5, 6, 12, 13, 14}) EXPECT_EQ(out[i], opaque[i]);
        EXPECT_EQ(frame[16], c.rgba[0]);
    }
}
