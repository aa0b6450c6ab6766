/*
 * Checks how AudioTrackPlanner turns the tracks of a request into mixer tracks with fixed times.
 * Each test builds requests with track() and passes them to plan() with the video's length and
 * probe(), which answers for file lengths from a small map, so no sound files are needed. One
 * table covers the placement rules, and the other tests cover the settings carried into copies and
 * the log lines. The log tests capture standard output around the call to plan().
 */
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tasks/AudioTrackPlanner.h"

using namespace Quorvane;
using Quorvane::Core::AudioTrackPlanner;

namespace {

// Files known to the probe and their lengths; anything else has no audio.
const std::map<std::string, float> kFiles = {{"a.m4a", 30.0f}, {"short.aac", 20.0f}};

// Stands in for reading a file's length. A false return means the file has no audio, and the
// planner must then skip the track; seconds is left untouched in that case.
bool probe(const std::string& path, float& seconds) {
    auto it = kFiles.find(path);
    if (it == kFiles.end()) return false;
    seconds = it->second;
    return true;
}

// The defaults of 0 for start and end ask for the file from its beginning with no end time set. A
// duration of 0 likewise sets no limit.
Public::AudioTrackInfo track(const std::string& file, float in, float duration, float start = 0.0f,
                             float end = 0.0f, bool repeat = false) {
    Public::AudioTrackInfo t;
    t.filePath = file;
    t.inPoint = in;
    t.duration = duration;
    t.startTime = start;
    t.endTime = end;
    t.repeatToFill = repeat;
    return t;
}

// One expected mixer track: in, out, and the timeline time of the file's 0.
struct Placed {
    float in, out, fileZero;
};

// One row of the table. An empty expected list means that the track has to be skipped.
struct Case {
    const char* name;
    float video;
    Public::AudioTrackInfo input;
    std::vector<Placed> expected;
};

}  // namespace

TEST(AudioTrackPlannerTest, PlacementTable) {
    // The file's zero is the in-point minus the start in the file: in-point 1 and start 3 give -2.
    // An end time replaces the duration, so 4 to 9 plays 5 s and ends at 1 + 5 = 6. Copies follow
    // one another, each from the file's start, and their number is the video's length over the
    // duration rounded up, without regard to the in-point: 10 / 3 gives 4. The last copy may
    // therefore reach past the video, here to 14.
    const std::vector<Case> cases = {
        {"negative in-point starts at 0", 10, track("a.m4a", -3, 0), {{0, 10, 0}}},
        {"duration 0 plays to the end", 10, track("a.m4a", 2, 0), {{2, 10, 2}}},
        {"duration cut by the end of the video", 10, track("a.m4a", 2, 20), {{2, 10, 2}}},
        {"four seconds from in-point 1 of 2 s", 4, track("a.m4a", 1, 2), {{1, 3, 1}}},
        {"start in the file shifts the file's zero", 10, track("a.m4a", 1, 2, 3), {{1, 3, -2}}},
        {"repeat to fill: ceil(10 / 4) copies", 10, track("a.m4a", 0, 4, 0, 0, true),
         {{0, 4, 0}, {4, 8, 4}, {8, 12, 8}}},
        {"repeat counts copies over the whole video", 10, track("a.m4a", 2, 3, 0, 0, true),
         {{2, 5, 2}, {5, 8, 5}, {8, 11, 8}, {11, 14, 11}}},
        {"end time past the file is cut to the file", 40, track("short.aac", 0, 5, 0, 30),
         {{0, 20, 0}}},
        {"end time sets the played length whatever the duration", 10, track("a.m4a", 1, 2, 4, 9),
         {{1, 6, -3}}},
        {"end before start is too short", 10, track("a.m4a", 0, 0, 5, 3), {}},
        {"window of 0.05 s at the end", 10, track("a.m4a", 9.95f, 0), {}},
        {"in-point at the end of the video", 10, track("a.m4a", 10, 0), {}},
        {"file without audio", 10, track("silent.mp4", 0, 0), {}},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, as the checks below are shared by the whole table.
        SCOPED_TRACE(c.name);
        auto planned = AudioTrackPlanner::plan({c.input}, c.video, probe);
        // Must hold before the loop, which uses the same index for both lists.
        ASSERT_EQ(planned.size(), c.expected.size());
        for (size_t i = 0; i < planned.size(); ++i) {
            // A small tolerance is allowed because the times come from float arithmetic.
            EXPECT_NEAR(planned[i].inPoint, c.expected[i].in, 1e-4);
            EXPECT_NEAR(planned[i].outPoint, c.expected[i].out, 1e-4);
            EXPECT_NEAR(planned[i].startTime, c.expected[i].fileZero, 1e-4);
            EXPECT_EQ(planned[i].path, c.input.filePath);
            // The request sets no speed or pitch here, so both must come out neutral.
            EXPECT_FLOAT_EQ(planned[i].speed, 1.0f);
            EXPECT_FLOAT_EQ(planned[i].pitch, 1.0f);
        }
    }
}

// A track of 5 s repeated over 10 s gives two copies, and the second track adds one more, so three
// entries come back. The copies share the id "music", so an id in the plan may occur more than
// once.
TEST(AudioTrackPlannerTest, CopiesCarryTheTrackSettingsAndListOrderIsKept) {
    Public::AudioTrackInfo a = track("a.m4a", 0, 5, 0, 0, true);
    a.id = "music";
    a.volume = 0.5f;
    a.fadeInDuration = 1.0f;
    a.fadeOutDuration = 2.0f;
    a.loop = true;
    Public::AudioTrackInfo b = track("short.aac", 3, 1);
    auto planned = AudioTrackPlanner::plan({a, b}, 10, probe);
    ASSERT_EQ(planned.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(planned[i].id, "music");
        EXPECT_FLOAT_EQ(planned[i].volume, 0.5f);
        EXPECT_FLOAT_EQ(planned[i].fadeIn, 1.0f);
        EXPECT_FLOAT_EQ(planned[i].fadeOut, 2.0f);
        EXPECT_TRUE(planned[i].loop);
    }
    // The second track comes after both copies of the first and has not taken over their settings.
    EXPECT_EQ(planned[2].path, "short.aac");
    EXPECT_FLOAT_EQ(planned[2].inPoint, 3.0f);
    EXPECT_FALSE(planned[2].loop);
}

TEST(AudioTrackPlannerTest, LogsEachSkipAndPlacement) {
    testing::internal::CaptureStdout();
    // Four tracks for four outcomes: an in-point past the video, a window of 10 - 9.95 = 0.05 s, a
    // played length of 3 - 5 = -2 s, and one that is placed twice.
    AudioTrackPlanner::plan({track("a.m4a", 12, 0), track("a.m4a", 9.95f, 0), track("a.m4a", 0, 0, 5, 3),
                             track("a.m4a", 0, 5, 0, 0, true)},
                            10, probe);
    // Flushed before the capture ends, so that text still held in the stream's buffer is part of
    // the log.
    std::cout.flush();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Audio track : a.m4a, inPoint : 12.000000 s out of video total duration : "
                       "10.000000 s, skip"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Audio track : a.m4a, duration too short : 0.050000 s, skip"), std::string::npos)
        << log;
    // The played length is -2 s; the line names the placement length, as written.
    EXPECT_NE(log.find("Audio track : a.m4a, track duration too short : 10.000000 s, skip"),
              std::string::npos)
        << log;
    // The start logged for a copy is its file zero, so it equals the in-point when the copy plays
    // the file from its beginning.
    EXPECT_NE(log.find("Add audio track :  a.m4a, inPoint: 0.000000, outPoint: 5.000000, start: "
                       "0.000000, volume: 1.000000"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Add audio track :  a.m4a, inPoint: 5.000000, outPoint: 10.000000, start: "
                       "5.000000, volume: 1.000000"),
              std::string::npos)
        << log;
}

// The caller's tracks lead the list: their skips are warnings, the others'
// (a script's, the videos' sound, the music) information.
TEST(AudioTrackPlannerTest, SkipsOfTheCallersTracksAreWarnings) {
    testing::internal::CaptureStdout();
    // The final argument says how many tracks at the head of the list are the caller's. With 2,
    // the first two skips are warnings and the third is information.
    AudioTrackPlanner::plan({track("a.m4a", 12, 0), track("short.aac", 9.95f, 0), track("a.m4a", 11, 0)}, 10, probe,
                            2);
    std::cout.flush();
    const std::string log = testing::internal::GetCapturedStdout();
    // Finds a message and looks for the level tag between the start of its line and the message
    // itself, so a tag on a neighbouring line does not count. The results "none" and "other" tell
    // a missing message from one without a known tag.
    auto levelOf = [&](const std::string& text) {
        const size_t at = log.find(text);
        if (at == std::string::npos) return std::string("none");
        const size_t begin = log.rfind('\n', at);
        // The first line of the log has no line break before it, so it begins at 0.
        const size_t start = begin == std::string::npos ? 0 : begin + 1;
        const std::string line = log.substr(start, at - start);
        return std::string(line.find("[WARNING]") != std::string::npos ? "warning"
                           : line.find("[INFO]") != std::string::npos  ? "info"
                                                                       : "other");
    };
    EXPECT_EQ(levelOf("Audio track : a.m4a, inPoint : 12.000000 s"), "warning") << log;
    EXPECT_EQ(levelOf("Audio track : short.aac, duration too short"), "warning") << log;
    // The first and third tracks use the same file; their in-points, 12 and 11, tell the two
    // messages apart.
    EXPECT_EQ(levelOf("Audio track : a.m4a, inPoint : 11.000000 s"), "info") << log;
}
