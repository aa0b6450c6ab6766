// RenderCommonTask hands its settings to the task before the render starts.
#include <gtest/gtest.h>

#include <string>

#include "MediaFixtures.h"
#include "TemplateFixture.h"
#include "project/Config.h"
#include "tasks/RenderCommonTask.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace {

// A template whose config.json names no type: the project is invalid, but its
// music is still found, so start() fails after the settings were handed over.
class CommonTaskMusic : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(CommonTaskMusic, MusicSwitchIsAppliedBeforeTheRender) {
    const bool music = GetParam();
    qvtest::TemplateFolder folder("common_music");
    ASSERT_TRUE(folder.writeConfig(R"({"version": "2.0.0"})"));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac",
                                   folder.file("music.aac")}));
    qvtest::TempFolder dir;
    RenderCommonTask common(folder.path().c_str(), dir.file("o.mp4").c_str());
    ASSERT_FALSE(common.task()->renderConfig()->musicFile().empty());
    common.setEnableMusic(music);
    Quorvane::Public::AudioTrackInfo missing;
    missing.filePath = dir.file("missing.aac");
    Quorvane::Public::AudioTrackInfo present;
    present.filePath = folder.file("music.aac");
    common.setAudioTracks({missing, present});
    common.addWatermark({"w.png"}, 10, 20, 1, 2, 0.5f, 0.5f);

    EXPECT_FALSE(common.start());
    EXPECT_EQ(common.error(), 20001);
    EXPECT_EQ(common.status(), "start");
    EXPECT_EQ(common.task()->renderConfig()->musicFile().empty(), !music);
    // The missing file was refused by the task.
    ASSERT_EQ(common.task()->renderConfig()->audioTracks()->size(), 1u);
    ASSERT_EQ(common.task()->watermarks().size(), 1u);
    const Watermark& w = common.task()->watermarks()[0].first;
    EXPECT_EQ(w.mFiles, std::vector<std::string>{"w.png"});
    EXPECT_FLOAT_EQ(w.mPosition.x, 10);
    EXPECT_FLOAT_EQ(w.mTime.y, 2);
    EXPECT_FLOAT_EQ(w.mScale.x, 0.5f);
}

INSTANTIATE_TEST_SUITE_P(Music, CommonTaskMusic, ::testing::Values(true, false));

// A stored audio track whose file is missing fails the start before the
// first frame, as a caller's track does on every road.
TEST(CommonTaskTracks, MissingTrackFailsTheStart) {
    qvtest::TemplateFolder folder("common_tracks");
    ASSERT_TRUE(folder.writeConfig(qvtest::solidTemplate(16, 16, 5, {{"red", "#FF0000", 16, 16}})));
    qvtest::TempFolder dir;
    RenderCommonTask common(folder.path().c_str(), dir.file("o.mp4").c_str());
    Quorvane::Public::AudioTrackInfo missing;
    missing.filePath = dir.file("missing.wav");
    common.setAudioTracks({missing});
    EXPECT_FALSE(common.start());
    EXPECT_EQ(common.error(), 20006);
    EXPECT_TRUE(common.task()->renderConfig()->audioTracks()->empty());
}
