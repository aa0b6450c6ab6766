// Video files spread over the single-slot segments of a dynamic template.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaFixtures.h"
#include "TemplateFixture.h"
#include "project/Config.h"
#include "project/ConfigUtils.h"

using namespace Quorvane::Core;
using qvtest::withJsonValue;
using qvtest::withoutJsonValue;

namespace {

const char kSpread[] = "templates/spread/config.json";

struct Placed {
    std::string name;
    double start;
    int fileIndex;
    double videoStart;
    double videoLength;
};

void expectPlacements(const ConfigUtils& u, const std::vector<Placed>& expected) {
    const std::vector<ConfigUtils::OrderedComp>& got = u.placements();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].comp->name, expected[i].name);
        EXPECT_DOUBLE_EQ(got[i].start, expected[i].start);
        EXPECT_EQ(got[i].fileIndex, expected[i].fileIndex);
        EXPECT_NEAR(got[i].videoStart, expected[i].videoStart, 1e-3);
        EXPECT_NEAR(got[i].videoLength, expected[i].videoLength, 1e-3);
    }
}

std::vector<VeReplaceableAssetInfo> files(const std::vector<std::string>& paths) {
    std::vector<VeReplaceableAssetInfo> out;
    for (const std::string& p : paths) {
        VeReplaceableAssetInfo info;
        info.path = p;
        out.push_back(info);
    }
    return out;
}

class DynamicSpread : public ::testing::Test {
protected:
    void SetUp() override {
        // 7 s at 25 fps; the upper-case suffix still counts as video.
        mVideo = mFolder.file("clip.MP4");
        ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=7", "-c:v", "mpeg4",
                                       "-pix_fmt", "yuv420p", "-f", "mp4", mVideo}))
            << qvtest::lastProgramErrors();
    }

    qvtest::TempFolder mFolder;
    std::string mVideo;
};

TEST_F(DynamicSpread, OneVideoOverAlternatingSegments) {
    ConfigUtils u(qvtest::readFixture(kSpread), files({mVideo}), true);
    ASSERT_TRUE(u.isLoaded());
    // T1 shows 3 s, T2 2 s: 3 + 5 > 7 - 0.2 ends the video on the third placement.
    expectPlacements(u, {{"T1", 0, 0, 0, 0}, {"T2", 75, 0, 75, 0}, {"T1", 125, 0, 125, 50}});
    EXPECT_EQ(u.duration(), 200u);

    // One list for the one file, holding all three placements.
    std::vector<std::vector<TimeData>> r = u.getRepalceableFileTimeRange(true);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].size(), 3u);
    const double expected[][4] = {{0, 3, 0, 0}, {3, 5, 3, 0}, {5, 8, 5, 2}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(r[0][i].start, expected[i][0], 1e-6);
        EXPECT_NEAR(r[0][i].end, expected[i][1], 1e-6);
        EXPECT_NEAR(r[0][i].sourceStart, expected[i][2], 1e-6);
        EXPECT_NEAR(r[0][i].length, expected[i][3], 1e-6);
    }
    std::vector<TimeData> merged = u.mergeTimeRanges(r);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_NEAR(merged[0].start, 0.0, 1e-6);
    EXPECT_NEAR(merged[0].end, 8.0, 1e-6);
}

TEST_F(DynamicSpread, WithoutTheFlagEachFileTakesOneSegment) {
    ConfigUtils u(qvtest::readFixture(kSpread), files({mVideo}), false);
    expectPlacements(u, {{"T1", 0, -1, 0, 0}});
    EXPECT_EQ(u.duration(), 75u);
}

TEST_F(DynamicSpread, AnImageEndsTheRunAndTheSegmentsContinue) {
    ConfigUtils u(qvtest::readFixture(kSpread), files({mVideo, "/user/photo.png", mVideo}), true);
    expectPlacements(u, {{"T1", 0, 0, 0, 0},
                         {"T2", 75, 0, 75, 0},
                         {"T1", 125, 0, 125, 50},
                         {"T2", 200, -1, 0, 0},
                         {"T1", 250, 2, 0, 0},
                         {"T2", 325, 2, 75, 0},
                         {"T1", 375, 2, 125, 50}});
    EXPECT_EQ(u.duration(), 450u);
    EXPECT_EQ(u.getRepalceableFileTimeRange(true).size(), 3u);
}

TEST_F(DynamicSpread, ProjectDurationFollowsTheFlag) {
    qvtest::TemplateFolder folder("spread");
    ASSERT_TRUE(folder.writeConfigFromFixture(kSpread));
    Config config(folder.path());
    ASSERT_TRUE(config.mValid);
    config.setReplaceableFilePaths({mVideo}, true);
    EXPECT_EQ(config.duration(), 200u);
    config.setReplaceableFilePaths({mVideo}, false);
    EXPECT_EQ(config.duration(), 75u);
    ASSERT_TRUE(config.setReplaceableConfig("[]", true));
    EXPECT_EQ(config.duration(), 200u);
    ASSERT_EQ(config.getRepalceableFileTimeRange().size(), 1u);
    EXPECT_EQ(config.getRepalceableFileTimeRange()[0].size(), 3u);
}

// A block placed before frame 0 is seen from frame 0 on: its first second is
// cut from the timeline, and what shows at frame 0 lies a second into the file.
TEST_F(DynamicSpread, BlockBeforeFrameZeroIsCut) {
    const std::string text = withJsonValue(qvtest::readFixture(kSpread), "/offsets", "{\"T1\": -25}");
    struct Range {
        double start, end, sourceStart, length;
    };
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool spread;
        std::vector<Placed> placed;
        uint64_t duration;
        std::vector<std::vector<Range>> ranges;
    } cases[] = {
        {"one still", {"/tmp/still.png"}, false, {{"T1", -25, -1, 0, 0}}, 50, {{{0, 2, 1, 2}}}},
        {"two stills: the second block starts where the first really ends",
         {"/tmp/a.png", "/tmp/b.png"},
         false,
         {{"T1", -25, -1, 0, 0}, {"T2", 50, -1, 0, 0}},
         100,
         {{{0, 2, 1, 2}}, {{2, 4, 0, 2}}}},
        // T1 shows 3 s from -1 s: the video is used up to 2 s, T2 takes 2 s to 4 s,
        // and T1 again (at 3 s, its offset applied) ends it.
        {"spread video",
         {mVideo},
         true,
         {{"T1", -25, 0, 0, 0}, {"T2", 50, 0, 50, 0}, {"T1", 75, 0, 100, 75}},
         150,
         {{{0, 2, 1, 0}, {2, 4, 2, 0}, {3, 6, 4, 3}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigUtils u(text, files(c.files), c.spread);
        expectPlacements(u, c.placed);
        EXPECT_EQ(u.duration(), c.duration);
        const std::vector<std::vector<TimeData>> r = u.getRepalceableFileTimeRange(true);
        ASSERT_EQ(r.size(), c.ranges.size());
        for (size_t f = 0; f < r.size(); ++f) {
            ASSERT_EQ(r[f].size(), c.ranges[f].size()) << "file " << f;
            for (size_t i = 0; i < r[f].size(); ++i) {
                SCOPED_TRACE(testing::Message() << "file " << f << " range " << i);
                EXPECT_NEAR(r[f][i].start, c.ranges[f][i].start, 1e-6);
                EXPECT_NEAR(r[f][i].end, c.ranges[f][i].end, 1e-6);
                EXPECT_NEAR(r[f][i].sourceStart, c.ranges[f][i].sourceStart, 1e-6);
                EXPECT_NEAR(r[f][i].length, c.ranges[f][i].length, 1e-6);
            }
        }
    }

    // The display range of the first block's slot is cut the same way.
    ConfigUtils u(text, files({"/tmp/a.png", "/tmp/b.png"}), false);
    const std::vector<TimeData> shown = u.getSourceDisplayRange("slotT1", true);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NEAR(shown[0].start, 0.0, 1e-6);
    EXPECT_NEAR(shown[0].end, 2.0, 1e-6);
    EXPECT_NEAR(shown[0].sourceStart, 1.0, 1e-6);
    EXPECT_EQ(u.placementStarts().at("T1").second, (std::vector<int64_t>{-25}));
}

TEST_F(DynamicSpread, HostileLayoutsTerminate) {
    const std::string base = qvtest::readFixture(kSpread);
    std::string fpsLast = withoutJsonValue(base, "/fps");
    fpsLast = withJsonValue(fpsLast, "/fps", "25");
    struct Case {
        const char* name;
        std::string text;
        std::string file;
        std::vector<Placed> placed;
        uint64_t duration;
    } cases[] = {
        // Sources ending at frame 0 never use the video up: one round, then stop.
        {"sources end at frame 0",
         withJsonValue(withJsonValue(base, "/sources/0/layers/0/range", "[0, 0, 0]"), "/sources/1/layers/1/range",
                       "[0, 0, 0]"),
         mVideo, {{"T1", 0, 0, 0, 0}, {"T2", 75, 0, 0, 175}}, 125},
        // Compositions read before "fps" have rate 0.
        {"fps after segments", fpsLast, mVideo, {{"T1", 0, 0, 0, 175}}, 75},
        {"source rate 0", withJsonValue(base, "/sources/1/fps", "0"), mVideo,
         {{"T1", 0, 0, 0, 0}, {"T2", 75, 0, 75, 100}}, 125},
        {"segment rate 0", withJsonValue(base, "/segments/0/fps", "0.2"), mVideo, {{"T1", 0, 0, 0, 175}}, 75},
        // A segment that moves back as far as its source goes forward.
        {"no progress with offsets",
         withJsonValue(withJsonValue(base, "/offsets", "{\"T1\": -75, \"T2\": -50}"), "/segments/1/duration", "50"),
         mVideo, {{"T1", -75, 0, 0, 0}, {"T2", -50, 0, 0, 175}}, 0},
        // An unreadable file has length 0: the first suitable segment ends it.
        {"missing video", base, "/nowhere/gone.mov", {{"T1", 0, 0, 0, 0}}, 75},
        // No segment can show the video: the normal rules place one.
        {"no source layer",
         withJsonValue(withJsonValue(base, "/sources/0/layers/0/type", "4"), "/sources/1/layers/1/type", "4"),
         mVideo, {{"T1", 0, -1, 0, 0}}, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigUtils u(c.text, files({c.file}), true);
        ASSERT_TRUE(u.isLoaded());
        expectPlacements(u, c.placed);
        EXPECT_EQ(u.duration(), c.duration);
    }
}

}  // namespace
