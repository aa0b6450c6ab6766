// The cut task's audio composer: the filter graph text, track editing and
// the export of mixed frames to a delegate.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cmath>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "MediaFixtures.h"
#include "media/FFAudioComposer.h"

using namespace Quorvane::Core;

namespace {

// One call to the delegate, reduced to plain values so that nothing refers to the frame after the
// call returns.
struct Delivered {
    long value;
    bool last;
    bool hasFrame;
    float peak;  // largest absolute sample of the frame
};

// Stands in for an encoder and records what the composer sends, in order.
struct RecordingDelegate : FFAudioComposerDelegate {
    int prepared = 0;
    std::vector<Delivered> calls;
    void prepareAudioEncoder() override { ++prepared; }
    // The closing call comes without a frame and is stored with a peak of 0. The peak reads
    // nb_samples floats from the first plane, so it relies on the composer delivering float
    // samples.
    void addAudioNewFrame(AVFrame* frame, long value, bool isLast) override {
        float peak = 0;
        if (frame)
            for (int i = 0; i < frame->nb_samples; ++i)
                peak = std::max(peak, std::fabs(reinterpret_cast<const float*>(frame->extended_data[0])[i]));
        calls.push_back({value, isLast, frame != nullptr, peak});
    }
};

class FFAudioComposerTest : public ::testing::Test {
protected:
    // Encodes a 10 s tone for each test. A failed assertion here keeps the test body from running
    // on a missing file.
    void SetUp() override {
        mTone = mFolder.file("tone.m4a");
        ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=10",
                                       "-c:a", "aac", "-b:a", "128k", mTone}));
    }
    qvtest::TempFolder mFolder;
    std::string mTone;
};

TEST_F(FFAudioComposerTest, GraphTextOfTheTracks) {
    // Describing the graph and editing tracks need no delegate; the export tests pass one.
    FFAudioComposer composer(nullptr);
    ASSERT_NE(composer.addAudioTrack(mTone), nullptr);
    EXPECT_EQ(composer.composeFilterDescription(),
              "[in0]volume=1[in0h];[in0h]amix=inputs=1:duration=longest:dropout_transition=1[pout];"
              "[pout]asetnsamples=n=1024:p=0[out]");

    FFAudioComposer::AudioTrack* second = composer.addAudioTrack(mTone);
    ASSERT_NE(second, nullptr);
    second->setVolume(0.5f);
    second->setFadeoutDuration(2);
    second->setInPoint(0);
    second->setDuration(10);
    // The fade-out starts at in point + duration - fade length: 0 + 10 - 2 = 8. The first track
    // has no fades, so its chain holds just the volume.
    EXPECT_EQ(composer.composeFilterDescription(),
              "[in0]volume=1[in0h];[in1]volume=0.5,afade=t=out:st=8.000000:d=2.000000[in1h];"
              "[in0h][in1h]amix=inputs=2:duration=longest:dropout_transition=1[pout];"
              "[pout]asetnsamples=n=1024:p=0[out]");

    // Moving the track by 1 s moves its fades along: the fade-out starts at 1 + 10 - 2 = 9, and
    // the fade-in set below starts at the in point, 1.
    second->setInPoint(1);
    EXPECT_NE(composer.composeFilterDescription().find("afade=t=out:st=9.000000:d=2.000000"), std::string::npos);
    second->setFadeinDuration(0.5f);
    EXPECT_NE(composer.composeFilterDescription().find("volume=0.5,afade=type=in:st=1:d=0.5,afade=t=out"),
              std::string::npos);
}

// A header claiming a rate no audio has (2e9 Hz) is left out before the
// graph would resample it.
TEST_F(FFAudioComposerTest, ARateNoAudioHasIsLeftOut) {
    const std::string huge = mFolder.file("huge.wav");
    ASSERT_TRUE(QvAudioTest::writeWav(huge, 2000000000, 1, 4000, [](int k, int) { return QvAudioTest::ramp(k); }));
    FFAudioComposer composer(nullptr);
    EXPECT_EQ(composer.addAudioTrack(huge), nullptr);
    // A refused file must not leave an empty track behind, since it would become an input of the
    // graph.
    EXPECT_EQ(composer.getTrackCount(), 0u);
}

TEST_F(FFAudioComposerTest, TracksAreRenumberedAndClamped) {
    FFAudioComposer composer(nullptr);
    EXPECT_EQ(composer.addAudioTrack(mFolder.file("none.m4a")), nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_NE(composer.addAudioTrack(mTone), nullptr);
    // Held across the removal to show that the track object stays the same while its index drops
    // from 2 to 1.
    FFAudioComposer::AudioTrack* last = composer.getAudioTrack(2);
    EXPECT_TRUE(composer.removeAudioTrack(0ul));
    EXPECT_EQ(composer.getTrackCount(), 2u);
    EXPECT_EQ(composer.getAudioTrack(0)->getIndex(), 0u);
    EXPECT_EQ(last->getIndex(), 1u);
    EXPECT_FALSE(composer.removeAudioTrack(5ul));
    // An index without a track gives volume 0.
    EXPECT_EQ(composer.getVolumeForTrack(7), 0.0f);

    last->setDuration(50);
    EXPECT_NEAR(last->getDuration(), 10.0f, 0.1f) << "clamped to the source";
    EXPECT_FALSE(last->isTrimmed());
    // Starting 2 s into the source leaves 10 - 2 = 8 s, so the duration shrinks without being set.
    last->setStartTime(2, false);
    EXPECT_NEAR(last->getDuration(), 8.0f, 0.1f);
    EXPECT_TRUE(last->isTrimmed());
    // Negative volumes and in points are raised to 0.
    last->setVolume(-1);
    EXPECT_EQ(last->getVolume(), 0.0f);
    last->setInPoint(-3);
    EXPECT_EQ(last->getInPoint(), 0.0f);
}

TEST_F(FFAudioComposerTest, ExportDeliversFramesUpToTheMaximumDuration) {
    // 10 s: the track's window ends the input after frames 0..430. 5 s: the
    // check reads the previous frame's time, so frame 216 (5.015 s) still goes.
    struct Case {
        float maxDuration;
        size_t frames;
    };
    // A frame lasts 1024 / 44100 s, about 0.02322. Frame 430 starts at 9.985 s and 431 would start
    // at 10.008, hence 431 frames. For 5 s, frame 215 starts at 4.992, still below the limit, so
    // one more follows and the count is 217.
    for (const Case& c : {Case{10.0f, 431}, Case{5.0f, 217}}) {
        RecordingDelegate delegate;
        FFAudioComposer composer(&delegate);
        ASSERT_NE(composer.addAudioTrack(mTone), nullptr);
        composer.setMaxDuration(c.maxDuration);
        ASSERT_TRUE(composer.exportAudio());
        EXPECT_EQ(delegate.prepared, 1);
        // Guards back() and the subtraction below against an empty list.
        ASSERT_GE(delegate.calls.size(), 2u);
        const Delivered& final = delegate.calls.back();
        EXPECT_TRUE(final.last);
        EXPECT_FALSE(final.hasFrame);
        // The closing call carries no frame and is not counted.
        const size_t frames = delegate.calls.size() - 1;
        EXPECT_EQ(frames, c.frames) << c.maxDuration;
        for (size_t n = 0; n < frames; ++n) {
            // The value is the frame's time in seconds times 1024, cut to a whole number: frame
            // 100 gives 2.322 * 1024 = 2377. The float arithmetic matters, as another precision
            // could cut to a neighbouring number.
            const float seconds = static_cast<float>(n) * (1024.0f / 44100.0f);
            ASSERT_EQ(delegate.calls[n].value, static_cast<long>(seconds * 1024)) << n;
            ASSERT_FALSE(delegate.calls[n].last);
        }
        EXPECT_GT(delegate.calls[100].peak, 0.1f) << "the tone";
    }
}

TEST_F(FFAudioComposerTest, InPointPadsWithSilence) {
    RecordingDelegate delegate;
    FFAudioComposer composer(&delegate);
    FFAudioComposer::AudioTrack* track = composer.addAudioTrack(mTone);
    ASSERT_NE(track, nullptr);
    track->setInPoint(2);
    track->setDuration(3);
    composer.setMaxDuration(5);
    ASSERT_TRUE(composer.exportAudio());
    const float frameSeconds = 1024.0f / 44100.0f;
    int silent = 0;
    // Stops before the last call, whose peak is also 0 because it has no frame. About 86 silent
    // frames make up the 2 s.
    for (size_t n = 0; n + 1 < delegate.calls.size() && delegate.calls[n].peak == 0.0f; ++n) ++silent;
    EXPECT_NEAR(silent * frameSeconds, 2.0f, 0.1f);
    // Frame 107, at about 2.48 s, lies well inside the track's window from 2 to 5 s.
    EXPECT_GT(delegate.calls[static_cast<size_t>(2.5f / frameSeconds)].peak, 0.1f);
}

}  // namespace
