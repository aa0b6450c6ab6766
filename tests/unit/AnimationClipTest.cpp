/*
 * Checks how an animation clip turns ticks into local track times. RecordingTrack appends the time
 * of each update to a shared log, so the log's size counts updates and its values show how time
 * wraps, pauses or runs backwards. A tick updates the tracks at the current elapsed time and
 * advances afterwards, which is why the first logged time is the starting position. Other cases
 * cover the track list, its time span and who deletes the tracks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/AnimationClip.h"

using namespace Quorvane::Core;

namespace {

// Records every local time it is given; counts its own destruction.
class RecordingTrack : public AnimationTrack {
public:
    // The counter behind deleted must outlive the track, since the destructor writes to it; null
    // turns counting off.
    RecordingTrack(float start, float duration, std::vector<float>* log, int* deleted = nullptr)
        : AnimationTrack("rec", nullptr), mLog(log), mDeleted(deleted) {
        mStartTime = start;
        mDuration = duration;
    }
    ~RecordingTrack() override {
        if (mDeleted) ++*mDeleted;
    }
    void update(float localTime) override { mLog->push_back(localTime); }

    std::vector<float>* mLog;
    int* mDeleted;
};

// Holds a clip and the log its tracks write to. Tests set the delay or repeat count before
// clipOf(), which adds the track and calls play().
class ClipTest : public ::testing::Test {
protected:
    // One track of the given length starting at 0, clip rewound.
    AnimationClip& clipOf(float duration) {
        EXPECT_TRUE(clip.addTrack(new RecordingTrack(0.0f, duration, &log)));
        clip.play();
        return clip;
    }
    // Ticks until the clip finishes; the number of ticks, or -1 after max.
    int ticksUntilFinished(float dt, int max) {
        // The count includes the finishing tick, which does not update the track, so a full run
        // logs one entry fewer than the ticks returned.
        for (int i = 1; i <= max; ++i) {
            clip.tick(dt);
            if (clip.getState() == AnimationClip::kFinished) return i;
        }
        return -1;
    }

    // Members are destroyed in reverse order, so log is gone before clip deletes its tracks; a
    // track's destructor must not touch mLog.
    AnimationClip clip{"clip"};
    std::vector<float> log;
};

TEST_F(ClipTest, NewClipAndTrackTimes) {
    EXPECT_EQ(clip.getState(), 0);
    EXPECT_EQ(clip.getRepeatCount(), 1.0f);
    EXPECT_EQ(clip.getName(), "clip");
    clip.tick(1.0f);  // no tracks: nothing
    EXPECT_EQ(clip.getState(), 0);

    // The tracks cover 2 to 5, 1 to 3 and 4 to 10, so the clip spans 1 to 10 and lasts 9.
    ASSERT_TRUE(clip.addTrack(new RecordingTrack(2.0f, 3.0f, &log)));
    ASSERT_TRUE(clip.addTrack(new RecordingTrack(1.0f, 2.0f, &log)));
    ASSERT_TRUE(clip.addTrack(new RecordingTrack(4.0f, 6.0f, &log)));
    EXPECT_EQ(clip.getStartTime(), 1.0f);
    EXPECT_EQ(clip.getEndTime(), 10.0f);
    EXPECT_EQ(clip.getDuration(), 9.0f);
    EXPECT_EQ(clip.getTracks()->size(), 3u);
}

TEST_F(ClipTest, DelayCountsTicksNotTime) {
    clip.setDelayTime(3);
    clipOf(10.0f);
    for (int i = 0; i < 3; ++i) clip.tick(100.0f);  // large steps still count as one tick
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(clip.getElapsedTime(), 0.0f);
    // The fourth tick is the first to reach the track, still at time 0, because the delayed ticks
    // did not advance the clip.
    clip.tick(1.0f);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], 0.0f);
    EXPECT_EQ(clip.getState(), AnimationClip::kRunning);
    // play() re-arms the delay.
    clip.play();
    // This tick is spent on the renewed delay, so the log does not grow.
    clip.tick(1.0f);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(ClipTest, RepeatTwiceFinishesOnFirstTickPastTwenty) {
    clip.setRepeatCount(2);
    clipOf(10.0f);
    // Ticks at elapsed 0, 4, ..., 20 run; the one at 24 finishes.
    EXPECT_EQ(ticksUntilFinished(4.0f, 100), 7);
    ASSERT_EQ(log.size(), 6u);
    // Elapsed 12 and 16 fall in the second pass and wrap to 2 and 6.
    const float expected[] = {0.0f, 4.0f, 8.0f, 2.0f, 6.0f};
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(log[i], expected[i]) << i;
    // Elapsed exactly at the total: the end time rather than 0.
    EXPECT_EQ(log[5], 10.0f);
    // Finished stays finished.
    clip.tick(4.0f);
    EXPECT_EQ(log.size(), 6u);
}

TEST_F(ClipTest, RepeatZeroNeverFinishes) {
    clip.setRepeatCount(0);
    clipOf(10.0f);
    EXPECT_EQ(ticksUntilFinished(3.0f, 1000), -1);
    EXPECT_EQ(clip.getState(), AnimationClip::kRunning);
    // The first tick runs at 0, so the thousandth runs at 999 * 3 = 2997, which wraps to 7.
    EXPECT_FLOAT_EQ(log.back(), std::fmod(999.0f * 3.0f, 10.0f));
}

TEST_F(ClipTest, NegativeTimeScalePlaysBackwards) {
    clipOf(10.0f);
    clip.setTimeScale(-1.0f);
    clip.gotoTime(5);
    // Elapsed 5, 3, 1 run; -1 finishes.
    EXPECT_EQ(ticksUntilFinished(2.0f, 100), 4);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_FLOAT_EQ(log[0], 5.0f);
    EXPECT_FLOAT_EQ(log[1], 3.0f);
    EXPECT_FLOAT_EQ(log[2], 1.0f);
    // The elapsed time is left where the last step took it, not clamped to 0.
    EXPECT_FLOAT_EQ(clip.getElapsedTime(), -1.0f);
}

TEST_F(ClipTest, GotoOnPausedClipUpdatesOnce) {
    clipOf(10.0f);
    clip.tick(1.0f);
    clip.pause();
    clip.tick(1.0f);
    EXPECT_EQ(log.size(), 1u);
    // Seeking while paused grants a single update: the next tick shows time 7 without advancing,
    // and the one after it does nothing.
    clip.gotoTime(7);
    clip.tick(1.0f);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], 7.0f);
    EXPECT_EQ(clip.getElapsedTime(), 7.0f);  // not advanced
    clip.tick(1.0f);
    EXPECT_EQ(log.size(), 2u);
    clip.resume();
    // Runs at 7 and then advances to 8.
    clip.tick(1.0f);
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(clip.getElapsedTime(), 8.0f);
}

TEST_F(ClipTest, AddTrackRefusals) {
    auto* track = new RecordingTrack(0.0f, 10.0f, &log);
    ASSERT_TRUE(clip.addTrack(track));
    EXPECT_FALSE(clip.addTrack(track));
    EXPECT_FALSE(clip.addTrack(nullptr));
    EXPECT_EQ(clip.getTracks()->size(), 1u);
    EXPECT_EQ(clip.getDuration(), 10.0f);

    clip.play();
    clip.tick(1.0f);
    ASSERT_EQ(clip.getState(), AnimationClip::kRunning);
    // This track lives on the stack, and a clip deletes the tracks it accepts, so the refusal also
    // keeps it from deleting a local object.
    RecordingTrack other(0.0f, 30.0f, &log);
    EXPECT_FALSE(clip.addTrack(&other));
    // The track list is locked in both directions while the clip runs.
    EXPECT_FALSE(clip.removeTrack(track, false));
    EXPECT_EQ(clip.getDuration(), 10.0f);
    EXPECT_EQ(clip.getTracks()->size(), 1u);
}

TEST_F(ClipTest, RemoveTrackKeepsDurationAndDeletesOnRequest) {
    int deleted = 0;
    // The tracks cover 0 to 4 and 2 to 12, giving a duration of 12; the repeat count does not
    // multiply it.
    auto* shortTrack = new RecordingTrack(0.0f, 4.0f, &log, &deleted);
    auto* longTrack = new RecordingTrack(2.0f, 10.0f, &log, &deleted);
    ASSERT_TRUE(clip.addTrack(shortTrack));
    ASSERT_TRUE(clip.addTrack(longTrack));
    clip.setRepeatCount(2);
    EXPECT_EQ(clip.getDuration(), 12.0f);

    // With false the clip lets go of the track without deleting it, so the test has to delete it
    // below.
    ASSERT_TRUE(clip.removeTrack(longTrack, false));
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(clip.getEndTime(), 4.0f);
    EXPECT_EQ(clip.getDuration(), 12.0f);  // not recomputed on removal
    EXPECT_FALSE(clip.removeTrack(longTrack, false));
    delete longTrack;
    EXPECT_EQ(deleted, 1);

    ASSERT_TRUE(clip.removeTrack(shortTrack, true));
    EXPECT_EQ(deleted, 2);
    EXPECT_TRUE(clip.getTracks()->empty());
}

TEST_F(ClipTest, FixedDurationAndOwnership) {
    int deleted = 0;
    {
        AnimationClip* owned = AnimationClip::create("owned");
        // A duration set by hand stays at 5 when tracks are added, while the end time still
        // follows the longest track to 20.
        owned->setDuration(5.0f);
        ASSERT_TRUE(owned->addTrack(new RecordingTrack(0.0f, 20.0f, &log, &deleted)));
        ASSERT_TRUE(owned->addTrack(new RecordingTrack(1.0f, 2.0f, &log, &deleted)));
        EXPECT_EQ(owned->getDuration(), 5.0f);
        EXPECT_EQ(owned->getEndTime(), 20.0f);
        // Deleting the clip deletes both of its tracks.
        delete owned;
    }
    EXPECT_EQ(deleted, 2);
}

TEST_F(ClipTest, ZeroDurationDoesNotDivideByZero) {
    clipOf(0.0f);
    for (int i = 0; i < 3; ++i) clip.tick(1.0f);
    ASSERT_EQ(log.size(), 3u);
    // A remainder by a duration of 0 would give NaN, which fails this comparison.
    for (float t : log) EXPECT_EQ(t, 0.0f);
    // A total of 0 plays endlessly.
    EXPECT_EQ(clip.getState(), AnimationClip::kRunning);
}

TEST_F(ClipTest, StopKeepsPositionAndZeroScaleKeepsState) {
    clipOf(10.0f);
    clip.tick(2.0f);
    clip.stop();
    EXPECT_EQ(clip.getState(), AnimationClip::kStopped);
    EXPECT_EQ(clip.getElapsedTime(), 2.0f);
    // Scale 0 neither starts nor finishes: the state decides.
    clip.setTimeScale(0.0f);
    clip.tick(2.0f);
    EXPECT_EQ(log.size(), 1u);
    clip.setTimeScale(1.0f);
    // A tick at a non-zero scale starts the stopped clip again from the kept position: it updates
    // at 2 and advances to 4.
    clip.tick(2.0f);
    clip.setTimeScale(0.0f);
    // Now running, the clip still updates its track at scale 0, but the elapsed time stays at 4.
    clip.tick(2.0f);
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(clip.getElapsedTime(), 4.0f);
}

}  // namespace
