/*
 * Renders short mixes through AudioTrackManager and compares the result with values worked out
 * from sample counts. The fixture writes one file of constant level, where a sample's value shows
 * the gain, and one ramp file, where it shows the place in the file. Mixing tests add tracks, set
 * a total length and usually hand the manager to render(), which pulls blocks of 1024 samples and
 * keeps them in a Mix. Other tests check split, copy, speed and refusal through the track list
 * alone, or the ids from Unique. The last test writes its mix to disk and has the ffmpeg program
 * measure it, so it needs ffmpeg on the machine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "AudioTestSupport.h"
#include "TextFixtures.h"
#include "audio/AudioSubsectionReader.h"
#include "audio/AudioTrackManager.h"
#include "audio/SonicAudioSource.h"
#include "audio/Unique.h"

using namespace Quorvane::Audio;
using QvAudioTest::TempDir;

namespace {

// Rate of the mix, used to turn seconds into samples. The level and ramp files have the same rate,
// so their samples can be compared exactly.
constexpr double kRate = 44100.0;
// 0.25 after the speed stage's 16-bit round trip.
const float kLevel = float(SonicAudioSource::floatToShort(0.25f)) / 32767.0f;

// A rendered mix, kept block by block so that a test can name the block in which something
// happens. Sample i of block b lies at b * 1024 + i on the timeline.
struct Mix {
    std::vector<std::vector<float>> left;  // one vector per block
    std::vector<std::vector<float>> right;

    // Looks at the left channel only and does not check b, so the block must have been rendered.
    bool sounds(size_t b) const {
        for (float v : left[b])
            if (v != 0.0f) return true;
        return false;
    }
};

// The render task's calling contract.
Mix render(AudioTrackManager& manager, size_t maxBlocks = 100000) {
    // The manager must already hold its tracks and total length. maxBlocks bounds the loop, so a
    // mix that never finishes ends as a wrong block count instead of a hang.
    Mix mix;
    manager.start();
    // Waiting for the read-ahead data makes the result repeatable; without it a block could be
    // taken before its samples have been read.
    manager.setWaitBufferReady(true);
    manager.prepareToPlay(1024, manager.mSampleRate);
    // The mix copies channels 0 and 1 below, so the manager must have at least two channels.
    AudioBuffer<float> block(manager.mNumChannels, 1024);
    // The flag is tested before a block is pulled, so the block during which the manager finishes
    // is still kept. Block counts in the tests therefore include that last, partly filled block.
    while (!manager.mFinished && mix.left.size() < maxBlocks) {
        manager.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 1024));
        // The same buffer is refilled on every pass, so its samples are copied out here.
        mix.left.emplace_back(block.getReadPointer(0), block.getReadPointer(0) + 1024);
        mix.right.emplace_back(block.getReadPointer(1), block.getReadPointer(1) + 1024);
    }
    manager.stop();
    return mix;
}

// Gives each test its own directory with two stereo files at 44100 Hz: 11 s of constant 8192,
// which is 8192 / 32768 = 0.25, and 10 s of ramp. ASSERT in SetUp keeps a test from running when a
// file could not be written.
class TrackManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        level = dir.file("level.wav");
        ASSERT_TRUE(QvAudioTest::writeWav(level, 44100, 2, 11 * 44100, [](int, int) { return int16_t(8192); }));
        ramp = dir.file("ramp.wav");
        ASSERT_TRUE(QvAudioTest::writeWav(ramp, 44100, 2, 10 * 44100, [](int k, int) { return QvAudioTest::ramp(k); }));
    }

    // Start time equal to the in-point means that file time 0 falls on the in-point, so the track
    // plays its file from the beginning. Tests that need an offset into the file change startTime
    // afterwards.
    static AudioTrackInfo track(const std::string& path, float in, float out) {
        AudioTrackInfo info;
        info.path = path;
        info.startTime = in;
        info.inPoint = in;
        info.outPoint = out;
        return info;
    }

    TempDir dir;
    std::string level, ramp;
};

// A track sounds from the first sample of its window, inside a block too,
// and plays its section from its start; it sounds in every block whose start
// lies below its out-point (past the section's end the reader gives silence).
TEST_F(TrackManagerTest, WindowsStartAtTheirOwnSample) {
    // The block count is the length in samples divided by 1024, rounded up: 5 s is 220500 samples
    // or 215.3 blocks, giving 216, and 3 s is 132300 samples or 129.2 blocks, giving 130.
    struct Case {
        float in, out, total;
        size_t blocks;
    } cases[] = {
        {2.0f, 4.0f, 5.0f, 216},  // 88200 lies inside block 86
        {0.0f, 1.0f, 2.0f, 87},
        {1.0f, 3.0f, 0.0f, 130},  // total 0: the largest out-point
        {4.5f, 6.0f, 3.0f, 130},  // outside the mix: never sounds
    };
    // A new manager for each case keeps tracks, position and the finished flag from carrying over.
    for (const Case& c : cases) {
        AudioTrackManager manager;
        ASSERT_FALSE(manager.addTrack(track(level, c.in, c.out)).empty());
        manager.setTotalLength(c.total);
        const Mix mix = render(manager);
        ASSERT_EQ(mix.left.size(), c.blocks) << c.in;
        // A total of 0 stands for the largest out-point, so it must not count as a mix that ends
        // before the track begins.
        const bool never = c.in >= c.total && c.total > 0;
        // Seconds become samples by cutting off the fraction. The window holds inS and leaves out
        // outS: for 2 s to 4 s it is 88200 up to 176399.
        const int64_t inS = int64_t(double(c.in) * kRate), outS = int64_t(double(c.out) * kRate);
        for (size_t b = 0; b < mix.left.size(); ++b)
            for (int i = 0; i < 1024; ++i) {
                // Position on the timeline. In block 86, which starts at 88064, sample 135 is
                // still silent and sample 136 is the first that sounds.
                const int64_t t = int64_t(b) * 1024 + i;
                const float expected = !never && t >= inS && t < outS ? kLevel : 0.0f;
                // Exact comparison works because kLevel went through the same 16-bit conversion as
                // the rendered samples and no resampling takes place at 44100 Hz.
                ASSERT_EQ(mix.left[b][size_t(i)], expected) << c.in << " block " << b << " sample " << i;
                ASSERT_EQ(mix.right[b][size_t(i)], expected);
            }
        EXPECT_TRUE(manager.isFinished());
    }
}

// Gain profile of a block of a constant-level track.
std::vector<float> gains(const Mix& mix, size_t b) {
    // Dividing by kLevel turns samples back into gain factors, which holds only for a mix with a
    // single track of level.wav. The left channel stands for both.
    std::vector<float> g;
    for (float v : mix.left[b]) g.push_back(v / kLevel);
    return g;
}

// Gain moves in a straight line within a block, from the target of the block before to the block's
// own target. For a fade-in the target is the gain due at the block's end, for a fade-out the gain
// due at its start. Sample i of a full block thus has previous + (target - previous) * i / 1024,
// and sample 1023 stays one step short of the target.
TEST_F(TrackManagerTest, FadeTargets) {
    const float volume = 0.8f;
    {
        AudioTrackInfo info = track(level, 1.0f, 10.0f);
        info.volume = volume;
        info.fadeIn = 1.0f;
        info.fadeOut = 1.0f;
        AudioTrackManager manager;
        ASSERT_FALSE(manager.addTrack(info).empty());
        manager.setTotalLength(10.0f);
        const Mix mix = render(manager);
        ASSERT_EQ(mix.left.size(), 431u);  // 431 * 1024 > 441001

        // Block 42 ends at 43 * 1024 = 44032, which is 68 samples before the track begins.
        EXPECT_FALSE(mix.sounds(42));
        // The track starts at 44100, sample 68 of block 43, ramping from
        // silence to 956 / 44100 of the volume by the block's end.
        const float g43 = volume * 956.0f / 44100.0f;
        std::vector<float> g = gains(mix, 43);
        // Sample 68 already belongs to the track but is the first step of the ramp, where the gain
        // is still 0, so the check includes it.
        for (int i = 0; i <= 68; ++i) EXPECT_EQ(g[size_t(i)], 0.0f) << i;
        // The ramp covers just the 956 samples after the track's start, so the last of them is
        // step 955 of 956.
        EXPECT_NEAR(g[1023], g43 * 955.0f / 956.0f, 1e-4f);
        // Block 44 ends at 45 * 1024 = 46080, which is 1980 samples into the fade.
        const float g44 = volume * 1980.0f / 44100.0f;
        g = gains(mix, 44);
        // The first sample has the previous block's target, so the gain has no jump at the block
        // border.
        EXPECT_NEAR(g[0], g43, 1e-4f);
        EXPECT_NEAR(g[1023], g43 + (g44 - g43) * 1023.0f / 1024.0f, 1e-4f);
        // Block 45 ends at 47104, 3004 samples into the fade.
        const float g45 = volume * 3004.0f / 44100.0f;
        g = gains(mix, 45);
        EXPECT_NEAR(g[0], g44, 1e-4f);
        EXPECT_NEAR(g[1023], g44 + (g45 - g44) * 1023.0f / 1024.0f, 1e-4f);
        // Block 86 first reaches the volume; from 87 on it stays there.
        EXPECT_LT(gains(mix, 85)[1023], volume - 1e-3f);
        EXPECT_NEAR(gains(mix, 86)[1023], volume - (volume - volume * 44012.0f / 44100.0f) / 1024.0f, 1e-4f);
        // The samples checked run from block 87 to block 387, the last one before the fade-out: it
        // starts at 396288, still 44712 samples from the end, more than the 44100 of the fade.
        for (size_t b = 87; b < 388; b += 50) EXPECT_NEAR(gains(mix, b)[512], volume, 1e-5f) << b;

        // The fade-out target is taken at the block's first position.
        const float outS = 441000.0f;
        g = gains(mix, 388);
        // Block 388 starts at 397312, with 43688 samples left, and is the first with a target
        // below the volume. Its ramp still begins at the full volume.
        EXPECT_NEAR(g[0], volume, 1e-5f);
        EXPECT_NEAR(g[1023], volume + (volume * (outS - 397312.0f) / 44100.0f - volume) * 1023.0f / 1024.0f, 1e-4f);
        g = gains(mix, 430);
        // Target of block 429, from which the ramp in block 430 begins.
        const float g429 = volume * (outS - 429.0f * 1024.0f) / 44100.0f;
        // Block 430 starts at 440320, so 441000 - 440320 = 680 samples remain and the target is
        // 680 / 44100 of the volume.
        const float g430 = volume * 680.0f / 44100.0f;
        EXPECT_NEAR(g[0], g429, 1e-4f);
        // The section ends at the out-point, 680 samples into the block.
        EXPECT_NEAR(g[679], g429 + (g430 - g429) * 679.0f / 1024.0f, 1e-4f);
        // The gain has not reached 0 at sample 679; the silence from 680 on comes from the end of
        // the section, not from the fade.
        for (size_t i = 680; i < 1024; ++i) EXPECT_EQ(g[i], 0.0f) << i;
    }
    {
        // A fade-in from position 0 starts from silence too.
        AudioTrackInfo info = track(level, 0.0f, 2.0f);
        // Block 0 has no block before it to take a gain from, so its ramp must start at 0. Its
        // target is 1024 / 44100.
        info.fadeIn = 1.0f;
        AudioTrackManager manager;
        ASSERT_FALSE(manager.addTrack(info).empty());
        manager.setTotalLength(1.0f);
        const Mix mix = render(manager);
        std::vector<float> g = gains(mix, 0);
        EXPECT_EQ(g[0], 0.0f);
        EXPECT_NEAR(g[1023], 1024.0f / 44100.0f * 1023.0f / 1024.0f, 1e-4f);
    }
    {
        // At speed 2 the fade-in lasts 22050 samples of the timeline.
        AudioTrackInfo info = track(level, 1.0f, 5.0f);
        // The fade is given in seconds of the file, so speed 2 halves it on the timeline: 44100 /
        // 2 = 22050 samples.
        info.fadeIn = 1.0f;
        info.speed = 2.0f;
        AudioTrackManager manager;
        ASSERT_FALSE(manager.addTrack(info).empty());
        manager.setTotalLength(2.0f);
        const Mix mix = render(manager);
        EXPECT_NEAR(gains(mix, 43)[1023], 956.0f / 22050.0f * 955.0f / 956.0f, 2e-3f);
        EXPECT_NEAR(gains(mix, 44)[1023], 956.0f / 22050.0f + (1980.0f - 956.0f) / 22050.0f * 1023.0f / 1024.0f,
                    2e-3f);
        EXPECT_NEAR(gains(mix, 45)[1023], 1980.0f / 22050.0f + (3004.0f - 1980.0f) / 22050.0f * 1023.0f / 1024.0f, 2e-3f);
        // Block 64 starts at 65536, and 65536 - 44100 = 21436 samples of the fade have passed.
        EXPECT_NEAR(gains(mix, 64)[0], 21436.0f / 22050.0f, 2e-3f);
        // Block 64 ends at 66560, 22460 samples into the track and past the 22050 of the fade, so
        // block 65 is at full gain throughout.
        EXPECT_NEAR(gains(mix, 65)[512], 1.0f, 2e-3f);
    }
}

// Checks the arithmetic on track times without rendering. The start time is the timeline time at
// which the file's own 0 would fall, so a track enters its file at in-point minus start time.
TEST_F(TrackManagerTest, SplitCopyAndSpeedArithmetic) {
    AudioTrackManager manager;
    AudioTrackInfo info = track(level, 2.0f, 6.0f);
    // With the in-point at 2 s and the start time at 1 s, the track begins 1 s into the file.
    info.startTime = 1.0f;
    const std::string id = manager.addTrack(info);
    ASSERT_FALSE(id.empty());

    // The split time counts from the in-point. It must lie strictly inside the track, so 0 and the
    // full length of 6 - 2 = 4 s are refused with an empty id, as is an unknown id.
    EXPECT_EQ(manager.splitTrack(id, 0.0f), "");
    EXPECT_EQ(manager.splitTrack(id, 4.0f), "");
    EXPECT_EQ(manager.splitTrack("no such id", 1.0f), "");

    // The cut falls at 2 + 1.5 = 3.5 s on the timeline. The first part keeps the old id and the
    // second gets a new one.
    const std::string second = manager.splitTrack(id, 1.5f);
    ASSERT_FALSE(second.empty());
    ASSERT_EQ(manager.allTracks().size(), 2u);
    const AudioTrack& a = manager.allTracks()[0];
    const AudioTrack& b = manager.allTracks()[1];
    EXPECT_EQ(a.id, id);
    EXPECT_FLOAT_EQ(a.inPoint, 2.0f);
    EXPECT_FLOAT_EQ(a.outPoint, 3.5f);
    EXPECT_EQ(b.id, second);
    EXPECT_FLOAT_EQ(b.inPoint, 3.5f);
    EXPECT_FLOAT_EQ(b.outPoint, 6.0f);
    EXPECT_FLOAT_EQ(b.startTime, 1.0f);
    // The copy continues the file where the first part stops.
    EXPECT_EQ(b.subsection->getSectionStart(), int64_t(2.5 * kRate));
    EXPECT_EQ(a.subsection->getSectionStart(), int64_t(1.0 * kRate));
    EXPECT_EQ(a.subsection->getSectionLength(), int64_t(2.5 * kRate));

    // The in-point stays fixed and the distances from it are scaled by from / to. In the first
    // case the factor is 1 / 2: the start moves to 1 - (1 - 0) / 2 = 0.5 and the end to 1 + (5 -
    // 1) / 2 = 3. Slowing down can push the start time below 0, as the second case shows.
    struct SpeedCase {
        float startTime, in, out, from, to, newStart, newOut;
    } speedCases[] = {
        {0.0f, 1.0f, 5.0f, 1.0f, 2.0f, 0.5f, 3.0f},
        {0.0f, 1.0f, 3.0f, 2.0f, 1.0f, -1.0f, 5.0f},
        {2.0f, 2.0f, 4.0f, 1.0f, 0.5f, 2.0f, 6.0f},
    };
    for (const SpeedCase& c : speedCases) {
        AudioTrackManager m;
        AudioTrackInfo t = track(level, c.in, c.out);
        t.startTime = c.startTime;
        t.speed = c.from;
        const std::string tid = m.addTrack(t);
        ASSERT_FALSE(tid.empty());
        // The section is counted in samples of the file, so a change of speed must leave its start
        // alone; otherwise the track would begin at another place in the sound.
        const int64_t sectionBefore = m.allTracks()[0].subsection->getSectionStart();
        m.setTrackSpeed(tid, c.to);
        const AudioTrackInfo* now = m.getTrackInfo(tid);
        ASSERT_NE(now, nullptr);
        EXPECT_FLOAT_EQ(now->startTime, c.newStart);
        EXPECT_FLOAT_EQ(now->outPoint, c.newOut);
        EXPECT_FLOAT_EQ(now->inPoint, c.in);
        EXPECT_EQ(m.getTrackSpeed(tid), c.to);
        EXPECT_EQ(m.allTracks()[0].subsection->getSectionStart(), sectionBefore);
        // A speed of 0 would make the scaled times infinite, so the call keeps the old speed.
        m.setTrackSpeed(tid, 0.0f);  // refused
        EXPECT_EQ(m.getTrackSpeed(tid), c.to);
    }

    // A copy takes over the times of its track but gets an id of its own. The list then holds
    // three tracks, and two after the removal.
    const std::string copy = manager.copyTrack(second);
    ASSERT_FALSE(copy.empty());
    EXPECT_NE(copy, second);
    EXPECT_FLOAT_EQ(manager.getTrackInfo(copy)->inPoint, 3.5f);
    manager.removeTrack(id);
    EXPECT_EQ(manager.allTracks().size(), 2u);
    // Calls with a removed id give neutral answers instead of failing: no info, an empty id, pitch
    // 1 and gain 0.
    EXPECT_EQ(manager.getTrackInfo(id), nullptr);
    EXPECT_EQ(manager.copyTrack(id), "");
    EXPECT_EQ(manager.getTrackPitch(id), 1.0f);
    EXPECT_EQ(manager.getTrackGain(id), 0.0f);
}

// A refused track is reported by an empty id and must not leave an entry behind, whether its file
// is missing or its speed is 0.
TEST_F(TrackManagerTest, RefusedTracksLeaveTheListUnchanged) {
    AudioTrackManager manager;
    EXPECT_EQ(manager.addTrack(track(dir.file("missing.wav"), 0.0f, 1.0f)), "");
    EXPECT_EQ(manager.addTrack(dir.file("missing.wav"), 0.0f), "");
    AudioTrackInfo zero = track(level, 0.0f, 1.0f);
    zero.speed = 0.0f;
    EXPECT_EQ(manager.addTrack(zero), "");
    EXPECT_TRUE(manager.allTracks().empty());

    // The short form takes the start time and derives the window from the file's length. From -1 s
    // the 11 s file ends at 10 s, while the in-point is held at 0 and the duration stays that of
    // the whole file.
    const std::string id = manager.addTrack(level, -1.0f);
    ASSERT_FALSE(id.empty());
    const AudioTrackInfo* info = manager.getTrackInfo(id);
    EXPECT_FLOAT_EQ(info->inPoint, 0.0f);
    EXPECT_FLOAT_EQ(info->outPoint, 10.0f);
    EXPECT_FLOAT_EQ(info->duration, 11.0f);
}

// A file claiming 2e9 Hz beside good sound: it is left out with a warning
// naming it and its rate, and the good sound is mixed to the end.
TEST_F(TrackManagerTest, ATrackOfAnUnusableRateIsLeftOutBesideGoodSound) {
    // Only the header's rate is out of range; the samples themselves are an ordinary ramp.
    const std::string huge = dir.file("huge.wav");
    ASSERT_TRUE(QvAudioTest::writeWav(huge, 2000000000, 1, 44100, [](int k, int) { return QvAudioTest::ramp(k); }));
    AudioTrackManager manager;
    std::string refused = "not added";
    const std::string log =
        qvtest::captureLog([&] { refused = manager.addTrack(track(huge, 0.0f, 1.0f)); });
    EXPECT_EQ(refused, "");
    EXPECT_NE(log.find("Audio track '" + huge + "' cannot be used (sample rate of 2000000000 Hz"), std::string::npos)
        << log;
    ASSERT_FALSE(manager.addTrack(track(level, 0.0f, 1.0f)).empty());
    manager.setTotalLength(1.0f);
    // The cap of 100 blocks is well above the 44 expected, so a mix that fails to finish shows up
    // as a wrong count.
    const Mix mix = render(manager, 100);
    ASSERT_EQ(mix.left.size(), 44u);  // 44 x 1024 > 44100 + 1
    EXPECT_NEAR(mix.left[20][0], kLevel, 1e-4f);
}

// Two tracks at 0.75 add up to 1.5, beyond full scale, and the mixer must pass this on unchanged.
TEST_F(TrackManagerTest, OverlappingTracksSumWithoutLimiting) {
    const std::string loud = dir.file("loud.wav");
    ASSERT_TRUE(QvAudioTest::writeWav(loud, 44100, 2, 44100, [](int, int) { return int16_t(24576); }));
    AudioTrackManager manager;
    ASSERT_FALSE(manager.addTrack(track(loud, 0.0f, 1.0f)).empty());
    ASSERT_FALSE(manager.addTrack(track(loud, 0.5f, 1.0f)).empty());
    manager.setTotalLength(1.0f);
    const Mix mix = render(manager);
    const float one = float(SonicAudioSource::floatToShort(0.75f)) / 32767.0f;
    // Block 5 starts at 5120, before the second track enters at 22050, so one track sounds. Block
    // 30 starts at 30720, where both do.
    EXPECT_EQ(mix.left[5][0], one);
    EXPECT_FLOAT_EQ(mix.left[30][0], 2.0f * one);
    EXPECT_GT(mix.left[30][0], 1.0f);
}

// Drives the manager by hand, since render() offers no way to change the position between blocks.
TEST_F(TrackManagerTest, SetPositionRepositionsAndFinishedStays) {
    AudioTrackManager manager;
    ASSERT_FALSE(manager.addTrack(track(ramp, 0.0f, 10.0f)).empty());
    manager.setTotalLength(5.0f);
    manager.start();
    manager.setWaitBufferReady(true);
    manager.prepareToPlay(1024, 44100.0);
    AudioBuffer<float> block(2, 1024);
    for (int b = 0; b < 10; ++b) manager.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 1024));
    // After ten blocks the buffer holds block 9, whose first sample is number 9216 of the ramp.
    EXPECT_EQ(block.getReadPointer(0)[0], float(9 * 1024) / 32767.0f);

    manager.setPosition(3.0f);
    EXPECT_DOUBLE_EQ(manager.getCurrentPosition(), 3.0);
    manager.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 1024));
    // 3 s is sample 132300. The ramp starts again every 32768 samples, so the expected value is
    // taken modulo that. Checking from index 0 shows that nothing read ahead for the old place is
    // played.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(block.getReadPointer(1)[i], float((132300 + i) % 32768) / 32767.0f) << i;

    // Past the total: finished, silent and the position stays.
    manager.setPosition(4.99f);
    EXPECT_FALSE(manager.isFinished());
    while (!manager.isFinished()) manager.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 1024));
    const double end = manager.getCurrentPosition();
    for (int b = 0; b < 3; ++b) {
        manager.getNextAudioBlock(AudioSourceChannelInfo(&block, 0, 1024));
        EXPECT_TRUE(block.hasBeenCleared());
    }
    EXPECT_EQ(manager.getCurrentPosition(), end);
    // A position beyond the total finishes the mix at once, without a block being pulled.
    manager.setPosition(6.0f);
    EXPECT_TRUE(manager.isFinished());
}

// The file lasts 1 s and the window 3 s, so the section has to be played three times.
TEST_F(TrackManagerTest, LoopingTrackRepeatsItsSection) {
    const std::string second = dir.file("second.wav");
    ASSERT_TRUE(QvAudioTest::writeWav(second, 44100, 2, 44100, [](int k, int) { return QvAudioTest::ramp(k); }));
    AudioTrackManager manager;
    AudioTrackInfo info = track(second, 0.0f, 3.0f);
    info.loop = true;
    const std::string id = manager.addTrack(info);
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(manager.getTrackLoop(id));
    manager.setTotalLength(3.0f);
    const Mix mix = render(manager);
    // Blocks 43 and 86 contain the restarts at samples 44100 and 88200. Block 120 lies within the
    // third pass, starting 34680 samples into the file.
    for (size_t b : {size_t(43), size_t(86), size_t(120)})
        for (int i = 0; i < 1024; ++i) {
            const int64_t k = (int64_t(b) * 1024 + i) % 44100;
            ASSERT_EQ(mix.left[b][size_t(i)], float(k % 32768) / 32767.0f) << b << ":" << i;
        }
}

// Without tracks the largest out-point is 0 and so is the length. The finished flag is set while a
// block is pulled, which is why one silent block still comes out.
TEST(AudioTrackManagerEmpty, FinishesAfterTheFirstBlock) {
    AudioTrackManager manager;
    EXPECT_EQ(manager.getMaxOutPoint(), 0.0f);
    const Mix mix = render(manager);
    EXPECT_EQ(mix.left.size(), 1u);
    EXPECT_FALSE(mix.sounds(0));
}

// An id is 15 characters, a dash, the time in seconds, a dash and a counter. Within a process the
// first part stays the same and the counter grows by one per id.
TEST(AudioUnique, IdsOfTheSameSecondShareLettersAndTime) {
    std::string a, b;
    // The second may change between the two calls. Trying again gives a pair from the same second,
    // which the comparison of the time parts needs.
    for (int attempt = 0; attempt < 5; ++attempt) {
        a = Unique::GenerateID();
        b = Unique::GenerateID();
        if (a.substr(16, 10) == b.substr(16, 10)) break;
    }
    ASSERT_GE(a.size(), 28u);
    EXPECT_EQ(a[15], '-');
    EXPECT_EQ(a.substr(0, 15), b.substr(0, 15));
    // The counter has no fixed width, so it is found from the last dash.
    const size_t dashA = a.rfind('-'), dashB = b.rfind('-');
    EXPECT_EQ(a.substr(16, dashA - 16), b.substr(16, dashB - 16));
    EXPECT_EQ(std::stoull(b.substr(dashB + 1)), std::stoull(a.substr(dashA + 1)) + 1);
    EXPECT_NEAR(std::stol(a.substr(16, dashA - 16)), long(time(nullptr)), 5);

    // The process's rand() sequence is left alone.
    srand(1234);
    const int first = rand();
    // The same seed must give the same first number although an id was generated in between; an id
    // taken from rand() would have used that number up.
    srand(1234);
    Unique::GenerateID();
    EXPECT_EQ(rand(), first);
}

TEST_F(TrackManagerTest, EndToEndWindowsMeasuredByFfmpeg) {
    // A 48 kHz tone, so the resampler works too.
    const std::string tone = dir.file("tone.wav");
    ASSERT_EQ(TempDir::run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "aevalsrc=exprs=0.125*sin(2*PI*1000*t)|0.125*sin(2*PI*1000*t):sample_rate=48000:duration=6",
                            tone}),
              0);
    AudioTrackManager manager;
    ASSERT_FALSE(manager.addTrack(track(tone, 2.0f, 4.0f)).empty());
    manager.setTotalLength(5.0f);
    const Mix mix = render(manager);
    ASSERT_EQ(mix.left.size(), 216u);

    const std::string raw = dir.file("mix.f32");
    // Written as interleaved left and right floats in the machine's byte order. ffmpeg is told
    // f32le below, so this holds on a little-endian machine.
    FILE* f = fopen(raw.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (size_t b = 0; b < mix.left.size(); ++b)
        for (size_t i = 0; i < 1024; ++i) {
            const float pair[2] = {mix.left[b][i], mix.right[b][i]};
            fwrite(pair, sizeof(float), 2, f);
        }
    fclose(f);

    // Runs ffmpeg's astats over one time range and returns the overall RMS level as text, since
    // silence is reported as -inf. The offset 14 is the length of the label searched for.
    auto rmsDb = [&](const std::string& start, const std::string& end) {
        const std::string log = dir.file("astats.log");
        TempDir::run({"ffmpeg", "-nostdin", "-f", "f32le", "-ar", "44100", "-ac", "2", "-i", raw, "-af",
                      "atrim=" + start + ":" + end + ",astats=measure_perchannel=none", "-f", "null", "-"},
                     log);
        const std::string text = QvAudioTest::readFile(log);
        const size_t overall = text.find("Overall");
        const size_t at = text.find("RMS level dB: ", overall == std::string::npos ? 0 : overall);
        if (at == std::string::npos) return std::string("missing");
        return text.substr(at + 14, text.find('\n', at) - at - 14);
    };
    // The ranges stay 0.05 s away from the window's edges at 2 s and 4 s, so the resampler's
    // behaviour at the edges does not enter the measurement.
    EXPECT_EQ(rmsDb("0", "1.95"), "-inf");
    EXPECT_EQ(rmsDb("4.05", "5"), "-inf");
    // Amplitude 1/8: RMS 20 log10(1 / (8 sqrt 2)) = -21.07 dB.
    const std::string tonePart = rmsDb("2.05", "3.95");
    // Checked before std::stod, which throws on text that is not a number.
    ASSERT_NE(tonePart, "missing");
    ASSERT_NE(tonePart, "-inf");
    EXPECT_NEAR(std::stod(tonePart), 20.0 * std::log10(1.0 / (8.0 * std::sqrt(2.0))), 0.3);
}

}  // namespace
