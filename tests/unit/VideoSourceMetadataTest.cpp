/*
 * Checks the defaults of VideoSourceMetadata and how getFrameCount derives a missing count from
 * duration and rate.
 */
#include <gtest/gtest.h>

#include "media/VideoSourceMetadata.h"

using namespace Quorvane::Core;

namespace {

TEST(VideoSourceMetadata, DefaultsAndDerivedFrameCount) {
    VideoSourceMetadata meta;
    EXPECT_EQ(meta.mColorFormat, kColorFormatNone);
    EXPECT_FALSE(meta.mHasVideo);
    EXPECT_EQ(meta.mWidth, 0);
    EXPECT_EQ(meta.mHeight, 0);
    EXPECT_EQ(meta.mBitRate, 0);
    EXPECT_EQ(meta.mFrameCount, 0);
    EXPECT_EQ(meta.mFps, 0.0);
    EXPECT_EQ(meta.mRotation, 0.0);
    EXPECT_EQ(meta.mDuration, 0);
    EXPECT_FLOAT_EQ(meta.mPixelAspectRatio, 1.0f);
    EXPECT_EQ(meta.mTimeBase.frameCount(), TimeUnit().frameCount());
    EXPECT_EQ(meta.mTimeBase.fps(), TimeUnit().fps());

    struct Case {
        int64_t frames;
        int64_t durationMs;
        double fps;
        int64_t expected;
    } cases[] = {
        {0, 10000, 25.0, 250},
        {0, 1001, 29.97, 30},   // 29.99997 rounds to 30
        {0, 1020, 25.0, 26},    // 25.5 rounds away from zero
        {0, 0, 25.0, 0},
        {120, 10000, 25.0, 120},  // a known count is kept
    };
    for (const Case& c : cases) {
        VideoSourceMetadata m;
        // A count of 0 means unknown and is replaced by duration in ms * fps / 1000, rounded:
        // 10000 * 25 / 1000 = 250.
        m.mFrameCount = c.frames;
        m.mDuration = c.durationMs;
        m.mFps = c.fps;
        // This call must come before the field check because the getter itself fills mFrameCount;
        // a nonzero count is then returned as it is.
        EXPECT_EQ(m.getFrameCount(), c.expected);
        EXPECT_EQ(m.mFrameCount, c.expected);  // stored
    }
}

}  // namespace
