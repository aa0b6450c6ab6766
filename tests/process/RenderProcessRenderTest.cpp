// Real forked renders through the native API: the child builds and runs the
// render task. This program never creates a GL context itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <fontconfig/fontconfig.h>

#include "ChildProcess.h"
#include "FontFixtures.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "RenderTaskSupport.h"
#include "SmallDisk.h"
#include "TemplateFixture.h"
#include "TextFixtures.h"
#include "foundation/Confinement.h"
#include "foundation/ProcessResources.h"
#include "gl/GLTexture.h"
#include "log/corelog.h"
#include "project/RenderSettings.h"
#include "tasks/RenderCutProcess.h"
#include "tasks/RenderProcess.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderProcessData.h"
#include "tasks/RenderProcessSeams.h"
#include "tasks/RenderTask.h"

namespace {

// A 64x48 template of 10 frames at 25 fps: one red solid over the frame.
const std::string kSmallTemplate = qvtest::solidTemplate(64, 48, 10, {{"red", "#FF0000", 64, 48}});

bool reaped(int pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

std::string stopCapture() {
    std::cout.flush();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

using qvtest::lineWith;

std::mutex gSignalLock;
std::vector<std::pair<pid_t, int>> gSignals;

void recordSignals() {
    RenderProcessSeams::instance().onSignal = [](pid_t pid, int signal) {
        std::lock_guard<std::mutex> lock(gSignalLock);
        gSignals.emplace_back(pid, signal);
    };
}

std::vector<std::pair<pid_t, int>> signalsSent() {
    std::lock_guard<std::mutex> lock(gSignalLock);
    return gSignals;
}

class ForkedRender : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(mTemplate.path().empty());
        ASSERT_TRUE(mTemplate.writeConfig(kSmallTemplate));
        mOutputDir = mTemplate.path() + "-out";
        ASSERT_EQ(mkdir(mOutputDir.c_str(), 0700), 0);
    }
    void TearDown() override {
        for (const std::string& f : mOutputs) unlink(f.c_str());
        rmdir(mOutputDir.c_str());
        // The next test in the same process starts from the defaults.
        RenderProcessSeams::instance() = RenderProcessSeams();
    }

    std::string output(const std::string& name) {
        mOutputs.push_back(mOutputDir + "/" + name);
        return mOutputs.back();
    }

    // The four timing keys, each a decimal number with six decimals, the
    // count of failed replacements and each of them ("slot '<key>': <path>")
    // under "failedReplacement1", "failedReplacement2", ..., and so the
    // script's errors under "scriptErrors", "scriptError1", ...
    void expectTimings(unsigned long* handle, const std::vector<std::string>& failed = {},
                       const std::vector<std::string>& scriptErrors = {}) {
        const std::map<std::string, std::string> info = ve_render_process_rendered_info(handle);
        const std::regex number("^[0-9]+\\.[0-9]{6}$");
        std::map<std::string, std::string> expected = {{"failedReplacements", std::to_string(failed.size())},
                                                       {"scriptErrors", std::to_string(scriptErrors.size())}};
        for (size_t i = 0; i < failed.size(); ++i) expected["failedReplacement" + std::to_string(i + 1)] = failed[i];
        for (size_t i = 0; i < scriptErrors.size(); ++i)
            expected["scriptError" + std::to_string(i + 1)] = scriptErrors[i];
        std::vector<std::string> keys;
        for (const auto& entry : info) {
            keys.push_back(entry.first);
            if (expected.count(entry.first))
                EXPECT_EQ(entry.second, expected[entry.first]);
            else
                EXPECT_TRUE(std::regex_match(entry.second, number)) << entry.first << "=" << entry.second;
        }
        std::vector<std::string> keysWanted = {"duration", "encodeTime", "renderTime", "totalTime"};
        for (const auto& entry : expected) keysWanted.push_back(entry.first);
        std::sort(keysWanted.begin(), keysWanted.end());
        EXPECT_EQ(keys, keysWanted);
    }

    // Creates a render of `templatePath` into `out` with the software
    // encoder, lets `configure` set it up, starts it; answers the log.
    static std::string startRender(unsigned long& handle, const std::string& templatePath, const std::string& out,
                                   const std::function<void(unsigned long*)>& configure = {}) {
        EXPECT_EQ(ve_create_render_process(&handle, templatePath.c_str(), out.c_str(), 0), 0);
        ve_render_process_set_use_hardware_encoder(&handle, false);
        if (configure) configure(&handle);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(ve_render_process_start(&handle, nullptr), 0);
        return stopCapture();
    }

    qvtest::TemplateFolder mTemplate{"render"};
    std::string mOutputDir;
    std::vector<std::string> mOutputs;
};

TEST_F(ForkedRender, SmallTemplateEndsWithTimingsAndLeavesNothingBehind) {
    recordSignals();
    unsigned long handle = 0;
    const std::string out = output("small.mp4");
    ASSERT_EQ(ve_create_render_process(&handle, mTemplate.path().c_str(), out.c_str(), 0), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
    EXPECT_STREQ(ve_render_process_status(&handle), "end");
    EXPECT_FLOAT_EQ(ve_render_process_progress(&handle), 1.0f);
    EXPECT_EQ(ve_render_process_error(&handle), 0);
    expectTimings(&handle);
    // 10 frames at 25 fps.
    EXPECT_EQ(ve_render_process_rendered_info(&handle).at("duration"), "0.400000");
    EXPECT_TRUE(fileExists(out));
    const RenderProcessData* d = reinterpret_cast<RenderProcessData*>(handle);
    EXPECT_EQ(qvtest::queueIds().count(d->mMsgId), 0u);
    EXPECT_TRUE(reaped(d->mPid));
    EXPECT_TRUE(signalsSent().empty());
    ve_render_process_release(&handle);
}

// A caller that reaps orphans (a container's first process, a service
// manager) is left no process by renders without an asset folder, whose
// engine files go to a render folder of their own.
TEST_F(ForkedRender, RendersLeaveNoProcessToACallerThatReapsOrphans) {
    const std::string out = output("reaper.mp4");
    const qvtest::ChildResult r = qvtest::runInChild([&] {
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 10;
        for (int i = 0; i < 3; ++i) {
            unsigned long handle = 0;
            ve_create_render_process(&handle, mTemplate.path().c_str(), out.c_str(), 0);
            ve_render_process_set_use_hardware_encoder(&handle, false);
            const int started = ve_render_process_start(&handle, nullptr);
            const bool ended = strcmp(ve_render_process_status(&handle), "end") == 0;
            ve_render_process_release(&handle);
            if (started != 0 || !ended) return 11;
        }
        // Any process left, running or ended, is a child of this one now.
        siginfo_t info{};
        const int left = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
        return left < 0 && errno == ECHILD ? 0 : 12;
    }, 120);
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.exitCode, 0) << "10: no reaper, 11: a render failed, 12: a process was left\n" << r.output;
}

// The GL libraries are the render child's: the caller's process loads none
// of them for a render.
TEST_F(ForkedRender, CallerLoadsNoGlLibraryForARender) {
    const std::string out = output("no-gl.mp4");
    const qvtest::ChildResult r = qvtest::runInChild([&] {
        unsigned long handle = 0;
        ve_create_render_process(&handle, mTemplate.path().c_str(), out.c_str(), 0);
        ve_render_process_set_use_hardware_encoder(&handle, false);
        const int started = ve_render_process_start(&handle, nullptr);
        ve_render_process_release(&handle);
        if (started != 0) return 10;
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) {
            for (const char* name : {"libEGL", "libGLESv2", "swrast_dri", "libLLVM"}) {
                if (line.find(name) == std::string::npos) continue;
                std::cout << line << "\n";
                return 11;
            }
        }
        return 0;
    }, 120);
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.exitCode, 0) << "11: a GL library is mapped\n" << r.output;
}

// Width and height from a PNG file's header; (0, 0) when it is not one.
std::pair<int, int> pngSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof(header))) return {0, 0};
    auto be32 = [&](int at) {
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    return {be32(16), be32(20)};
}

TEST_F(ForkedRender, SettingsOfTheRecordReachTheChildsTask) {
    unsigned long handle = 0;
    const std::string out = output("settings.mp4");
    const std::string prefix = mOutputDir + "/snap_";
    output("snap_3.png");
    ASSERT_EQ(ve_create_render_process(&handle, mTemplate.path().c_str(), out.c_str(), 0), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    ve_render_process_set_output_ratio(&handle, 50);
    ve_render_process_set_snapshot_dir(&handle, prefix);
    ve_render_process_set_snapshot_frames(&handle, {3});
    ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
    EXPECT_STREQ(ve_render_process_status(&handle), "end");
    // The snapshot of frame 3 at half the template's size.
    EXPECT_EQ(pngSize(prefix + "3.png"), std::make_pair(32, 24));
    ve_render_process_release(&handle);
}

// Snapshots asked into a folder that does not exist: the render ends as it
// would have, each lost file is a WARNING naming it and its cause, and the
// rendered information counts them.
TEST_F(ForkedRender, SnapshotsThatCannotBeWrittenAreCounted) {
    unsigned long handle = 0;
    const std::string out = output("lost.mp4");
    const std::string prefix = mOutputDir + "/nosuchdir/s-";
    const std::string log = startRender(handle, mTemplate.path(), out, [&](unsigned long* h) {
        ve_render_process_set_snapshot_dir(h, prefix);
        ve_render_process_set_snapshot_frames(h, {1, 4});
    });
    EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
    EXPECT_EQ(ve_render_process_error(&handle), 0);
    EXPECT_EQ(ve_render_process_rendered_info(&handle)["failedSnapshots"], "2") << log;
    for (const char* frame : {"1", "4"}) {
        const std::string line = lineWith(log, "Write snapshot fail, " + prefix + frame + ".png: ");
        EXPECT_NE(line.find("[WARNING]"), std::string::npos) << log;
        EXPECT_GT(line.size(), line.find(".png: ") + 6) << "the cause follows the name: " << line;
    }
    EXPECT_TRUE(fileExists(out));
    ve_render_process_release(&handle);
}

TEST_F(ForkedRender, InvalidTemplateFailsWithItsCode) {
    unsigned long handle = 0;
    const std::string out = output("invalid.mp4");
    const std::string missing = mTemplate.path() + "/no-such-template";
    const std::string log = startRender(handle, missing, out);
    EXPECT_STREQ(ve_render_process_status(&handle), "fail");
    EXPECT_EQ(ve_render_process_error(&handle), 20001);
    EXPECT_FLOAT_EQ(ve_render_process_progress(&handle), 1.0f);
    expectTimings(&handle);
    // The folder is named with the cause.
    const std::string line = lineWith(log, "Template invalid");
    EXPECT_NE(line.find("[ERROR]"), std::string::npos) << log;
    EXPECT_NE(line.find("Template invalid: " + missing + ": No such file or directory"), std::string::npos) << log;
    ve_render_process_release(&handle);
}

// A render that fails made no video: its duration is 0 and, failing before
// the first frame, so are its times, whichever step refused it.
TEST_F(ForkedRender, FailedRenderReportsNoDurationOrTimes) {
    const struct {
        const char* label;
        std::string output;
        std::string music;
        int error;
    } cases[] = {
        {"music missing", output("music.mp4"), mOutputDir + "/no-music.mp3", 20006},
        {"container refuses the streams", output("refused.psp"), "", 20003},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        unsigned long handle = 0;
        const std::string log = startRender(handle, mTemplate.path(), c.output, [&](unsigned long* h) {
            if (!c.music.empty()) ve_render_process_set_music_path(h, c.music, false);
        });
        EXPECT_STREQ(ve_render_process_status(&handle), "fail") << log;
        EXPECT_EQ(ve_render_process_error(&handle), c.error) << log;
        expectTimings(&handle);
        const std::map<std::string, std::string> info = ve_render_process_rendered_info(&handle);
        for (const char* key : {"duration", "renderTime", "encodeTime", "totalTime"})
            EXPECT_EQ(info.at(key), "0.000000") << key;
        ve_render_process_release(&handle);
    }
}

// An output that cannot be written fails the start before any frame, with
// its code and one line naming the path.
TEST_F(ForkedRender, UnusableOutputFailsBeforeTheFirstFrame) {
    const std::string file = output("plain-file");
    { std::ofstream(file) << "x"; }
    const struct {
        std::string path;
        const char* cause;
    } cases[] = {
        {mOutputDir + "/missing/out.mp4", "folder does not exist"},
        {file + "/out.mp4", "folder does not exist"},
        {"/proc/out.mp4", "folder is not writable"},
        {mOutputDir + "/out.txt", "suffix names no container"},
        {mOutputDir + "/out.gif", "suffix's container (gif) cannot hold h264 video"},
        // PSP's muxer needs an audio stream, and this render has none.
        {mOutputDir + "/out.psp", "its container (psp) refuses h264 video without audio: Invalid argument"},
        {mOutputDir + "/out", "suffix names no container"},
        {mOutputDir + "/", "no file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        unsigned long handle = 0;
        ASSERT_EQ(ve_create_render_process(&handle, mTemplate.path().c_str(), c.path.c_str(), 0), 0);
        ve_render_process_set_use_hardware_encoder(&handle, false);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
        const std::string log = stopCapture();
        EXPECT_STREQ(ve_render_process_status(&handle), "fail");
        EXPECT_EQ(ve_render_process_error(&handle), VE_ERROR_OUTPUT);
        const std::string line = lineWith(log, "Output '" + c.path + "' unusable: " + c.cause);
        EXPECT_NE(line.find("[ERROR]"), std::string::npos) << log;
        // Nothing was drawn.
        EXPECT_EQ(log.find("render loop begin"), std::string::npos) << log;
        EXPECT_FALSE(fileExists(c.path + ".mp4"));
        ve_render_process_release(&handle);
    }
}

// An output that is a link: one the kernel would follow for this process
// gets the video in the file it names, in whatever folder, and stays a link;
// one another user planted in a shared sticky folder is replaced itself and
// the file it names stays as it was. Links of another user need root (lchown).
TEST_F(ForkedRender, OutputLinkIsFollowedOnlyWhereTheKernelWould) {
    ASSERT_GT(Quorvane::Core::Confinement::abiVersion(), 0) << "this kernel offers Landlock";
    unsetenv(Quorvane::Core::Confinement::kSwitchVariable);
    qvtest::TempFolder root("links");
    for (const char* folder : {"out", "real", "shared"}) ASSERT_EQ(mkdir(root.file(folder).c_str(), 0700), 0);
    ASSERT_EQ(chmod(root.file("shared").c_str(), 01777), 0);
    const uid_t self = geteuid(), other = 65534;
    const struct {
        const char* link;
        const char* names;   // as written in the link
        const char* target;  // the file it names, from the root
        bool targetExists;
        uid_t owner;
        bool followed;
    } cases[] = {
        {"out/link.mp4", "../real/target.mp4", "real/target.mp4", true, self, true},
        {"out/dangling.mp4", "../real/new.mp4", "real/new.mp4", false, self, true},
        {"shared/mine.mp4", "mine-target.mp4", "shared/mine-target.mp4", true, self, true},
        {"shared/out.mp4", "notes.mp4", "shared/notes.mp4", true, other, false},
        {"shared/planted.mp4", "planted-target.mp4", "shared/planted-target.mp4", false, other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        if (c.owner != self && self != 0) continue;
        const std::string link = root.file(c.link), target = root.file(c.target);
        if (c.targetExists) std::ofstream(target) << "the old file";
        ASSERT_EQ(symlink(c.names, link.c_str()), 0);
        if (c.owner != self) {
            ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
        }
        unsigned long handle = 0;
        const std::string log = startRender(handle, mTemplate.path(), link);
        EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
        EXPECT_EQ(ve_render_process_error(&handle), 0) << log;
        ve_render_process_release(&handle);
        struct stat info {};
        ASSERT_EQ(lstat(link.c_str(), &info), 0);
        EXPECT_EQ(S_ISLNK(info.st_mode), c.followed);
        const std::string video = c.followed ? target : link;
        EXPECT_EQ(qvtest::probeStream(video, "v:0", "stream=nb_read_frames", true)["nb_read_frames"], "10") << log;
        if (!c.followed) {
            std::ifstream in(target);
            const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(kept, c.targetExists ? "the old file" : "");
            EXPECT_EQ(access(target.c_str(), F_OK) == 0, c.targetExists);
        }
    }
}

// Every suffix whose container holds the writer's video is written, in that
// container; with music also one whose container needs audio (PSP).
TEST_F(ForkedRender, OutputInEveryContainerThatHoldsTheWritersVideo) {
    const std::string music = output("music.m4a");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=1", "-c:a", "aac", music}));
    const char* isoMedia = "mov,mp4,m4a,3gp,3g2,mj2";
    const struct {
        const char* name;
        const char* format;
        const char* codec;
        bool music;
        bool hardware;
    } cases[] = {
        {"out.mp4", isoMedia, "h264", false, false},  {"out.mov", isoMedia, "prores", false, false},
        {"out.webm", "matroska,webm", "vp8", false, false}, {"out.m4v", isoMedia, "h264", false, false},
        {"out.mkv", "matroska,webm", "h264", false, false}, {"out.avi", "avi", "h264", false, false},
        {"out.flv", "flv", "h264", false, false},      {"out.nut", "nut", "h264", false, false},
        {"out.f4v", isoMedia, "h264", false, false},   {"out.3g2", isoMedia, "h264", false, false},
        {"out.psp", isoMedia, "h264", true, false},    {"hw.mp4", isoMedia, "h264", false, true},
        {"hw.mkv", "matroska,webm", "h264", true, true}, {"music.mov", isoMedia, "prores", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned long handle = 0;
        const std::string out = output(c.name);
        const std::string log = startRender(handle, mTemplate.path(), out, [&](unsigned long* h) {
            if (c.music) {
                EXPECT_EQ(ve_render_process_set_music_path(h, music, false), 0);
            }
            if (c.hardware) ve_render_process_set_use_hardware_encoder(h, true);
        });
        EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
        EXPECT_EQ(ve_render_process_error(&handle), 0);
        ve_render_process_release(&handle);
        EXPECT_EQ(qvtest::probeStream(out, "v:0", "format=format_name").at("format_name"), c.format);
        const auto video = qvtest::probeStream(out, "v:0", "stream=codec_name,nb_read_frames", true);
        EXPECT_EQ(video.at("codec_name"), c.codec);
        EXPECT_EQ(video.at("nb_read_frames"), "10");
        if (c.music) {
            EXPECT_EQ(qvtest::probeStream(out, "a:0", "stream=codec_name").at("codec_name"), "aac");
        }
        // The conversion the writer used, as every output states it.
        const auto colour =
            qvtest::probeStream(out, "v:0", "stream=color_space,color_primaries,color_transfer,color_range");
        EXPECT_EQ(colour.at("color_space"), "smpte170m");
        EXPECT_EQ(colour.at("color_primaries"), "smpte170m");
        EXPECT_EQ(colour.at("color_transfer"), "smpte170m");
        EXPECT_EQ(colour.at("color_range"), "tv");
        EXPECT_EQ(qvtest::filesBeside(out), std::vector<std::string>{});
    }
}

// At the quiet level a render prints nothing: no line of the engine's, of
// the EGL bring-up, of the encoders or of the ffmpeg program.
TEST_F(ForkedRender, QuietLevelPrintsNothing) {
    const std::string music = output("music.m4a");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=1", "-c:a", "aac", music}));
    const struct {
        const char* name;
        bool hardware;
        bool music;
    } cases[] = {{"hw.mp4", true, false}, {"sw.mp4", false, true}, {"alpha.mov", false, true}};
    const int level = getLoggerLevel();
    setLoggerLevel(6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned long handle = 0;
        const std::string out = output(c.name);
        ASSERT_EQ(ve_create_render_process(&handle, mTemplate.path().c_str(), out.c_str(), 0), 0);
        ve_render_process_set_use_hardware_encoder(&handle, c.hardware);
        if (c.music) {
            EXPECT_EQ(ve_render_process_set_music_path(&handle, music, false), 0);
        }
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const int started = ve_render_process_start(&handle, nullptr);
        const std::string printed = stopCapture();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(started, 0);
        EXPECT_STREQ(ve_render_process_status(&handle), "end");
        EXPECT_EQ(printed, "");
        EXPECT_EQ(errors, "");
        ve_render_process_release(&handle);
        EXPECT_TRUE(fileExists(out));
    }
    setLoggerLevel(level);
}

// Two renders to one output path, the second started a little later each
// time: each ends with a whole output or fails by name, and whenever one
// reports success the file holds every frame and the music.
TEST_F(ForkedRender, TwoRendersToOnePathEachEndWholeOrFailByName) {
    ASSERT_TRUE(mTemplate.writeConfig(qvtest::solidTemplate(64, 48, 50, {{"red", "#FF0000", 64, 48}})));
    const std::string music = output("music.m4a");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=3", "-c:a", "aac", music}));
    const std::string out = output("shared.mp4");
    for (const int offsetMs : {0, 150, 400}) {
        SCOPED_TRACE(offsetMs);
        unlink(out.c_str());
        unsigned long handles[2] = {0, 0};
        for (unsigned long& handle : handles) {
            ASSERT_EQ(ve_create_render_process(&handle, mTemplate.path().c_str(), out.c_str(), 0), 0);
            ve_render_process_set_use_hardware_encoder(&handle, false);
            ASSERT_EQ(ve_render_process_set_music_path(&handle, music, false), 0);
        }
        ::testing::internal::CaptureStdout();
        std::thread first([&] { ve_render_process_start(&handles[0], nullptr); });
        std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
        ve_render_process_start(&handles[1], nullptr);
        first.join();
        const std::string log = stopCapture();
        int ended = 0;
        for (unsigned long& handle : handles) {
            const std::string status = ve_render_process_status(&handle);
            const int error = ve_render_process_error(&handle);
            if (status == "end") {
                EXPECT_EQ(error, 0) << log;
                ++ended;
            } else {
                EXPECT_EQ(status, "fail") << log;
                EXPECT_GT(error, 0) << log;
            }
            ve_render_process_release(&handle);
        }
        // With a tag of its own each render finds its own files.
        EXPECT_EQ(ended, 2) << log;
        if (ended > 0) {
            EXPECT_EQ(qvtest::probeStream(out, "v:0", "stream=nb_read_frames", true).at("nb_read_frames"), "50");
            EXPECT_EQ(qvtest::probeStream(out, "a:0", "stream=codec_name").at("codec_name"), "aac");
            EXPECT_NEAR(std::stod(qvtest::probeStream(out, "a:0", "stream=duration").at("duration")), 2.0, 0.1);
        }
        EXPECT_EQ(qvtest::filesBeside(out), std::vector<std::string>{});
    }
}

// A caller's file that cannot be used is named with its slot and counted in
// the rendered information; the render still ends.
TEST_F(ForkedRender, UnusableReplacementFileIsCountedInTheRenderedInformation) {
    qvtest::TemplateFolder slot("render_slot");
    ASSERT_TRUE(slot.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [64, 48], "duration": 5, "fps": 25, "bg": "#000000",
        "layers": [{"uuid": "pic", "ui_key": "pic", "type": 1, "source": "pic", "range": [0, 0, 5],
                    "transform": {"a": [0, 0], "p": [0, 0]}}]}],
      "assets": [{"key": "pic", "type": 1, "name": "pic.png", "size": [64, 48], "ui": {"type": 1},
                  "ui_key": "pic"}]})"));
    const std::string missing = mOutputDir + "/no-such.png";
    unsigned long handle = 0;
    const std::string out = output("slot.mp4");
    ASSERT_EQ(ve_create_render_process(&handle, slot.path().c_str(), out.c_str(), 0), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    ASSERT_EQ(ve_render_process_set_replaceable_json(&handle, R"([{"main_file": ")" + missing + R"("}])", false), 0);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
    const std::string log = stopCapture();
    EXPECT_STREQ(ve_render_process_status(&handle), "end");
    EXPECT_EQ(ve_render_process_error(&handle), 0);
    expectTimings(&handle, {"slot 'pic': " + missing});
    EXPECT_NE(lineWith(log, "Replacement file of slot 'pic' cannot be used (missing): " + missing).find("[ERROR]"),
              std::string::npos)
        << log;
    ve_render_process_release(&handle);
}

// A template's video and a caller's replacement that are HLS playlists
// naming another user's video beside them: nothing of that video is shown,
// forked and in-process, and the layer's file and the replacement are named
// as unreadable. Named directly, the same video shows.
TEST_F(ForkedRender, PlaylistMediaShowNothingOfTheFilesTheyName) {
    const std::string other = mOutputDir + "/earlier-output.ts";
    mOutputs.push_back(other);
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=1", "-c:v", "mpeg2video",
                                   "-q:v", "2", other}));
    const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" + other + "\n#EXT-X-ENDLIST\n";
    qvtest::TemplateFolder folder("playlist");
    // The template's video on the left half, the caller's slot on the right.
    ASSERT_TRUE(folder.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [64, 48], "duration": 5, "fps": 25, "bg": "#000000",
        "layers": [{"uuid": "clip", "type": 1, "source": "clip", "range": [0, 0, 5],
                    "transform": {"a": [0, 0], "p": [0, 0], "s": [50, 100]}},
                   {"uuid": "pic", "ui_key": "pic", "type": 1, "source": "pic", "range": [0, 0, 5],
                    "transform": {"a": [0, 0], "p": [32, 0], "s": [50, 100]}}]}],
      "assets": [{"key": "clip", "type": 1, "name": "clip.mp4", "size": [64, 48]},
                 {"key": "pic", "type": 1, "name": "pic.png", "size": [64, 48], "ui": {"type": 1},
                  "ui_key": "pic"}]})"));
    ASSERT_TRUE(folder.writeFile("assets/.made", ""));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=blue:s=64x48", "-frames:v", "1",
                                   folder.file("assets/pic.png")}));
    const std::string user = output("user.mp4");
    const struct {
        const char* label;
        bool playlists;
        bool inProcess;
    } cases[] = {{"playlists, forked", true, false},
                 {"playlists, in-process", true, true},
                 {"the video named directly, forked", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.playlists) {
            std::ofstream(folder.file("assets/clip.mp4")) << playlist;
            std::ofstream(user) << playlist;
        } else {
            std::filesystem::copy_file(other, folder.file("assets/clip.mp4"),
                                       std::filesystem::copy_options::overwrite_existing);
            std::filesystem::copy_file(other, user, std::filesystem::copy_options::overwrite_existing);
        }
        const std::string json = R"([{"main_file": ")" + user + R"("}])";
        const std::string out = output(std::string(c.inProcess ? "in-process" : "forked") + ".mp4");
        std::string log;
        if (c.inProcess) {
            const qvtest::ChildResult result = qvtest::runInChild([&] {
                Quorvane::Core::RenderTask task(folder.path().c_str(), out.c_str(), nullptr);
                task.setUseHardwareEncoder(false);
                task.setReplaceableConfigJson(json, false);
                return task.start() ? 0 : 1;
            }, 120);
            EXPECT_EQ(result.exitCode, 0) << result.output;
            log = result.output;
        } else {
            unsigned long handle = 0;
            log = startRender(handle, folder.path(), out, [&](unsigned long* h) {
                ve_render_process_set_replaceable_json(h, json, false);
            });
            EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
            EXPECT_EQ(ve_render_process_rendered_info(&handle)["failedReplacements"], c.playlists ? "1" : "0");
            ve_render_process_release(&handle);
        }
        const std::vector<uint8_t> frame = qvtest::decodeVideoFrame(out, 0);
        ASSERT_EQ(frame.size(), 64u * 48u * 4u) << log;
        int red = 0;
        for (size_t i = 0; i < frame.size(); i += 4) red += frame[i] > 128 && frame[i + 1] < 80 ? 1 : 0;
        if (c.playlists) {
            EXPECT_EQ(red, 0) << log;
            EXPECT_NE(log.find("Video file " + folder.file("assets/clip.mp4") + " refused: it names other files"),
                      std::string::npos) << log;
            EXPECT_NE(log.find("Replacement file of slot 'pic' cannot be used (not decodable): " + user),
                      std::string::npos) << log;
        } else {
            EXPECT_EQ(red, 64 * 48) << log;
        }
    }
}

// A script that fails is counted and named in the rendered information;
// the render still ends.
TEST_F(ForkedRender, FailedScriptIsCountedInTheRenderedInformation) {
    ASSERT_TRUE(mTemplate.writeFile("scripts/main.lua", "function main(ctx, data)\n  local box\n  box.x = 1\nend\n"));
    unsigned long handle = 0;
    const std::string out = output("script.mp4");
    const std::string log = startRender(handle, mTemplate.path(), out, [&](unsigned long* h) {
        ve_render_process_set_lua_main_file(h, "main.lua");
        ve_render_process_set_lua_dir(h, mTemplate.file("scripts"));
    });
    EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
    EXPECT_EQ(ve_render_process_error(&handle), 0);
    expectTimings(&handle, {}, {"[string \"main.lua\"]:3: attempt to index a nil value (local 'box')"});
    EXPECT_TRUE(fileExists(out));
    ve_render_process_release(&handle);
}

// A FIFO as main file fails the start by name; nothing is written.
TEST_F(ForkedRender, FifoMainScriptFailsTheStart) {
    const std::string fifo = mOutputDir + "/main.lua";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    unsigned long handle = 0;
    const std::string out = output("fifo.mp4");
    const std::string log = startRender(handle, mTemplate.path(), out,
                                        [&](unsigned long* h) { ve_render_process_set_lua_main_file(h, fifo); });
    EXPECT_STREQ(ve_render_process_status(&handle), "fail") << log;
    EXPECT_EQ(ve_render_process_error(&handle), VE_ERROR_SCRIPT_MAIN);
    EXPECT_NE(lineWith(log, "Script main file '" + fifo + "' cannot be used (a FIFO, not a regular file)").find("[ERROR]"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fileExists(out));
    unlink(fifo.c_str());
    ve_render_process_release(&handle);
}

// A PCM WAV given as the music is heard in the output at its level.
TEST_F(ForkedRender, WavMusicIsHeard) {
    const std::string music = output("music.wav");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=1:sample_rate=44100",
                                   "-c:a", "pcm_s16le", music}));
    unsigned long handle = 0;
    const std::string out = output("wav-music.mp4");
    ASSERT_EQ(ve_create_render_process(&handle, mTemplate.path().c_str(), out.c_str(), 0), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    ASSERT_EQ(ve_render_process_set_music_path(&handle, music, false), 0);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
    const std::string log = stopCapture();
    EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
    EXPECT_EQ(ve_render_process_error(&handle), 0);
    ve_render_process_release(&handle);
    const double level = qvtest::toneAmplitude(qvtest::decodeAudio(music, 44100), 44100, 300, 0.1, 0.3);
    ASSERT_GT(level, 0.1);
    const std::vector<float> audio = qvtest::decodeAudio(out, 44100);
    EXPECT_NEAR(qvtest::toneAmplitude(audio, 44100, 300, 0.1, 0.3), level, 0.1 * level) << log;
}

// Music that cannot be used: the caller's fails the start before the first
// frame with its code and one ERROR naming the file; the template's own is
// left out, and a script's setMusicPath leaves the music as it was, each with
// one WARNING naming the file, and the render ends. Switched off, the music
// is not looked at.
TEST_F(ForkedRender, UnusableMusicFailsOnlyTheCallersStart) {
    const std::string text = output("text.wav");
    const std::string fakeMp3 = output("text.mp3");
    std::ofstream(text) << "no audio here";
    std::ofstream(fakeMp3) << "no audio here";
    qvtest::TemplateFolder own("render_music");
    ASSERT_TRUE(own.writeConfig(kSmallTemplate));
    ASSERT_TRUE(own.writeFile("music.aac", "no audio here"));
    // A template with music of its own whose script names another music.
    qvtest::TemplateFolder scripted("render_script_music");
    ASSERT_TRUE(scripted.writeConfig(kSmallTemplate));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=1:sample_rate=44100",
                                   "-c:a", "aac", scripted.file("music.aac")}));
    ASSERT_TRUE(scripted.writeFile("bad.wav", "no audio here"));
    ASSERT_TRUE(scripted.writeFile("main.lua", "function main(ctx, data)\n"
                                               "  ctx:config():setMusicPath(data)\n"
                                               "end\n"));
    const std::string missing = mOutputDir + "/missing.mp3";
    enum Outcome { kFails, kEndsWithWarning, kEnds };
    const struct {
        std::string templatePath;
        std::string music;   // the caller's; "" for none
        bool enabled;
        std::string script;  // the script's music; "" for no script
        Outcome outcome;
        std::string line;    // the ERROR or WARNING line
        bool audio;          // the output has an audio stream
    } cases[] = {
        {mTemplate.path(), missing, true, "", kFails, "Music '" + missing + "' cannot be used (missing)", false},
        {mTemplate.path(), text, true, "", kFails, "Music '" + text + "' cannot be used (no audio that can be decoded)",
         false},
        {mTemplate.path(), fakeMp3, true, "", kFails,
         "Music '" + fakeMp3 + "' cannot be used (no audio that can be decoded)", false},
        {own.path(), "", true, "", kEndsWithWarning,
         "Music '" + own.file("music.aac") +
             "' cannot be used (no audio that can be decoded): the template's music is left out",
         false},
        {scripted.path(), "", true, missing, kEndsWithWarning, "Script media path refused: " + missing, true},
        {scripted.path(), "", true, scripted.file("bad.wav"), kEndsWithWarning,
         "Script music '" + scripted.file("bad.wav") + "' not taken (no audio that can be decoded)", true},
        {mTemplate.path(), missing, false, "", kEnds, "", false},
        {own.path(), "", false, "", kEnds, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templatePath + " " + c.music + " " + c.script + (c.enabled ? "" : " (off)"));
        unsigned long handle = 0;
        const std::string out = output("music.mp4");
        ASSERT_EQ(ve_create_render_process(&handle, c.templatePath.c_str(), out.c_str(), 0), 0);
        ve_render_process_set_use_hardware_encoder(&handle, false);
        if (!c.music.empty()) ve_render_process_set_music_path(&handle, c.music, false);
        ve_render_process_set_music_enable(&handle, c.enabled);
        if (!c.script.empty()) {
            ve_render_process_set_lua_main_file(&handle, c.templatePath + "/main.lua");
            ve_render_process_set_lua_data(&handle, c.script);
        }
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
        const std::string log = stopCapture();
        if (c.outcome == kFails) {
            EXPECT_STREQ(ve_render_process_status(&handle), "fail") << log;
            EXPECT_EQ(ve_render_process_error(&handle), VE_ERROR_MUSIC);
            EXPECT_NE(lineWith(log, c.line).find("[ERROR]"), std::string::npos) << log;
            EXPECT_EQ(log.find("render loop begin"), std::string::npos) << log;
            EXPECT_FALSE(fileExists(out));
        } else {
            EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
            EXPECT_EQ(ve_render_process_error(&handle), 0);
            EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
            if (c.outcome == kEndsWithWarning) {
                EXPECT_NE(lineWith(log, c.line).find("[WARNING]"), std::string::npos) << log;
                // One line for it.
                EXPECT_EQ(log.find(c.line), log.rfind(c.line)) << log;
            } else {
                EXPECT_EQ(log.find("cannot be used"), std::string::npos) << log;
            }
            EXPECT_EQ(qvtest::probeStream(out, "a:0", "stream=codec_name").count("codec_name"),
                      c.audio ? 1u : 0u);
        }
        ve_render_process_release(&handle);
        unlink(out.c_str());
    }
}

// A caller's audio track that cannot be used fails the start before the
// first frame with the music's code and one ERROR naming the file; a usable
// one plays from its in-point, and one placed after the video's end is
// skipped with one WARNING.
TEST_F(ForkedRender, UnusableAudioTrackFailsTheStart) {
    qvtest::TemplateFolder twoSeconds("render_tracks");
    ASSERT_TRUE(twoSeconds.writeConfig(qvtest::solidTemplate(64, 48, 50, {{"red", "#FF0000", 64, 48}})));
    const std::string tone = output("tone.wav");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:duration=3:sample_rate=44100", "-c:a",
                                   "pcm_s16le", tone}));
    const std::string videoOnly = output("video-only.mp4");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=blue:s=32x32:d=1", "-c:v", "libx264", videoOnly}));
    // A WAV header over bytes that are no samples.
    const std::string corrupt = output("corrupt.wav");
    std::ofstream(corrupt) << qvtest::readWholeFile(tone).substr(0, 12) << std::string(200, '\x7f');
    const std::string folder = mOutputDir + "/folder.wav";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string missing = mOutputDir + "/missing.wav";
    const struct {
        std::string file;
        std::string cause;
    } unusable[] = {
        {missing, "missing"},
        {videoOnly, "no audio that can be decoded"},
        {corrupt, "no audio that can be decoded"},
        {folder, "not a regular file"},
    };
    auto track = [](const std::string& file, float inPoint) {
        Quorvane::Public::AudioTrackInfo t;
        t.filePath = file;
        t.inPoint = inPoint;
        return t;
    };
    for (const auto& c : unusable) {
        SCOPED_TRACE(c.file);
        unsigned long handle = 0;
        const std::string out = output("track.mp4");
        // Beside a usable track.
        const std::string log = startRender(handle, twoSeconds.path(), out, [&](unsigned long* h) {
            EXPECT_EQ(ve_render_process_set_audio_tracks(h, {track(tone, 1.0f), track(c.file, 0.0f)}), 0);
        });
        EXPECT_STREQ(ve_render_process_status(&handle), "fail") << log;
        EXPECT_EQ(ve_render_process_error(&handle), VE_ERROR_MUSIC);
        const std::string line = "Audio track '" + c.file + "' cannot be used (" + c.cause + ")";
        EXPECT_NE(lineWith(log, line).find("[ERROR]"), std::string::npos) << log;
        EXPECT_EQ(log.find(line), log.rfind(line)) << log;
        EXPECT_EQ(log.find("cannot be used", log.find(line) + line.size()), std::string::npos) << log;
        EXPECT_EQ(log.find("render loop begin"), std::string::npos) << log;
        EXPECT_FALSE(fileExists(out));
        ve_render_process_release(&handle);
    }
    rmdir(folder.c_str());

    unsigned long handle = 0;
    const std::string out = output("tracks.mp4");
    const std::string log = startRender(handle, twoSeconds.path(), out, [&](unsigned long* h) {
        EXPECT_EQ(ve_render_process_set_audio_tracks(h, {track(tone, 1.0f), track(tone, 5.0f)}), 0);
    });
    EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
    EXPECT_EQ(ve_render_process_error(&handle), 0);
    ve_render_process_release(&handle);
    const std::string skipped =
        "Audio track : " + tone + ", inPoint : 5.000000 s out of video total duration : 2.000000 s, skip";
    EXPECT_NE(lineWith(log, skipped).find("[WARNING]"), std::string::npos) << log;
    EXPECT_EQ(log.find(skipped), log.rfind(skipped)) << log;
    const std::vector<float> audio = qvtest::decodeAudio(out, 44100);
    const double level = qvtest::toneAmplitude(qvtest::decodeAudio(tone, 44100), 44100, 1000, 0.1, 0.5);
    ASSERT_GT(level, 0.1);
    EXPECT_LT(qvtest::toneAmplitude(audio, 44100, 1000, 0.2, 0.9), 0.01 * level);
    EXPECT_NEAR(qvtest::toneAmplitude(audio, 44100, 1000, 1.2, 1.8), level, 0.1 * level);
}

// Looped music joins its passes back to back where the file records its
// encoder delay and padding (an MP3's LAME header, an M4A's edit list), as
// the template's music and as the caller's: no quiet 5 ms window near a loop
// point; the same for a WAV.
TEST_F(ForkedRender, LoopedMusicJoinsWithoutAGap) {
    const std::string sixSeconds = qvtest::solidTemplate(64, 48, 150, {{"red", "#FF0000", 64, 48}});
    qvtest::TemplateFolder plain("render_loop");
    ASSERT_TRUE(plain.writeConfig(sixSeconds));
    qvtest::TemplateFolder own("render_loop_own");
    ASSERT_TRUE(own.writeConfig(sixSeconds));
    auto tone = [](const std::string& file, const char* seconds, const char* codec) {
        return qvtest::runFfmpeg({"-f", "lavfi", "-i",
                                  std::string("sine=frequency=660:sample_rate=44100:duration=") + seconds, "-ac", "2",
                                  "-c:a", codec, file});
    };
    ASSERT_TRUE(tone(own.file("music.mp3"), "2", "libmp3lame"));
    const std::string mp3 = output("loop.mp3");
    const std::string shortMp3 = output("short.mp3");
    const std::string m4a = output("loop.m4a");
    const std::string wav = output("loop.wav");
    ASSERT_TRUE(tone(mp3, "2", "libmp3lame"));
    ASSERT_TRUE(tone(shortMp3, "1.5", "libmp3lame"));
    ASSERT_TRUE(tone(m4a, "2", "aac"));
    ASSERT_TRUE(tone(wav, "2", "pcm_s16le"));
    const struct {
        std::string templatePath;
        std::string music;  // the caller's; "" for the template's
        std::vector<double> loopPoints;
    } cases[] = {
        {own.path(), "", {2.0, 4.0}},
        {plain.path(), mp3, {2.0, 4.0}},
        {plain.path(), shortMp3, {1.5, 3.0, 4.5}},
        {plain.path(), m4a, {2.0, 4.0}},
        {plain.path(), wav, {2.0, 4.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templatePath + " " + c.music);
        unsigned long handle = 0;
        const std::string out = output("loop.mp4");
        const std::string log = startRender(handle, c.templatePath, out, [&](unsigned long* h) {
            if (!c.music.empty()) {
                EXPECT_EQ(ve_render_process_set_music_path(h, c.music, true), 0);
            }
            ve_render_process_set_music_loop(h, true);
        });
        EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
        ve_render_process_release(&handle);
        const std::vector<float> audio = qvtest::decodeAudio(out, 44100);
        ASSERT_GT(audio.size(), size_t(44100 * 5.5));
        // -40 dB of full scale; the tone's own RMS is 1/8 / sqrt(2).
        for (double at : c.loopPoints)
            EXPECT_GT(qvtest::quietestWindow(audio, 44100, at - 0.1, at + 0.1), 0.01) << "loop point " << at;
        unlink(out.c_str());
    }
}

// A 64x48 black template with one white text layer "AB" named 'title'.
void writeTextTemplate(qvtest::TemplateFolder& text) {
    ASSERT_TRUE(text.writeFile("datas/title.json",
                               R"({"text_property": {"default": "AB", "size": 20, "fill": "#FFFFFFFF"}})"));
    ASSERT_TRUE(text.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [64, 48], "duration": 5, "fps": 25, "bg": "#000000",
        "layers": [{"uuid": "title", "type": 1, "source": "title", "range": [0, 0, 5],
                    "transform": {"a": [0, 0], "p": [0, 20]}}]}],
      "assets": [{"key": "title", "type": 6, "text_anim": "title.json"}]})"));
}

// Without any font face (no font folder, no font known to fontconfig) a text
// layer fails the start, naming the layer.
TEST_F(ForkedRender, TextWithoutAnyFontFaceFailsTheStart) {
    qvtest::TemplateFolder text("render_text");
    writeTextTemplate(text);
    // fontconfig with no font folder; the child inherits it.
    const std::string config = mOutputDir + "/fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" << mOutputDir
                          << "/fccache</cachedir></fontconfig>\n";
    output("fonts.conf");
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
    ASSERT_TRUE(FcInitReinitialize());
    unsigned long handle = 0;
    const std::string out = output("text.mp4");
    ASSERT_EQ(ve_create_render_process(&handle, text.path().c_str(), out.c_str(), 0), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    ::testing::internal::CaptureStdout();
    const int result = ve_render_process_start(&handle, nullptr);
    const std::string log = stopCapture();
    unsetenv("FONTCONFIG_FILE");
    FcInitReinitialize();
    std::system(("rm -rf '" + mOutputDir + "/fccache'").c_str());
    ASSERT_EQ(result, 0);
    EXPECT_STREQ(ve_render_process_status(&handle), "fail");
    EXPECT_EQ(ve_render_process_error(&handle), VE_ERROR_FONT);
    EXPECT_NE(lineWith(log, "Text layer 'title'").find("has no font face"), std::string::npos) << log;
    EXPECT_EQ(log.find("render loop begin"), std::string::npos) << log;
    ve_render_process_release(&handle);
}

// With no font folder and no font registered, the confined child finds the
// system's faces through fontconfig and draws the text.
TEST_F(ForkedRender, ConfinedTextWithoutFontFolderDrawsItsText) {
    ASSERT_GT(Quorvane::Core::Confinement::abiVersion(), 0) << "this kernel offers Landlock";
    unsetenv(Quorvane::Core::Confinement::kSwitchVariable);
    ASSERT_EQ(Quorvane::Core::RenderSettings::getFontLength(), 0);
    qvtest::TemplateFolder text("render_text");
    writeTextTemplate(text);
    unsigned long handle = 0;
    const std::string out = output("text.mp4");
    const std::string prefix = mOutputDir + "/snap_";
    output("snap_2.png");
    ASSERT_EQ(ve_create_render_process(&handle, text.path().c_str(), out.c_str(), 0), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    ve_render_process_set_snapshot_dir(&handle, prefix);
    ve_render_process_set_snapshot_frames(&handle, {2});
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
    const std::string log = stopCapture();
    EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
    EXPECT_NE(log.find("Child confined by Landlock"), std::string::npos) << log;
    EXPECT_EQ(log.find("Load system fonts failed!"), std::string::npos) << log;
    ve_render_process_release(&handle);
    // White letters on the black background.
    const std::vector<uint8_t> rgba = qvtest::decodeVideoFrame(prefix + "2.png", 0, "rgba");
    ASSERT_EQ(rgba.size(), 64u * 48u * 4u);
    int lit = 0;
    for (size_t i = 0; i < rgba.size(); i += 4) lit += rgba[i] > 128 && rgba[i + 1] > 128 && rgba[i + 2] > 128;
    EXPECT_GT(lit, 30) << log;
}

// Without an asset folder the confined child draws a caller's text into a
// folder the start made for it, and nothing of it stays behind.
TEST_F(ForkedRender, ConfinedReplacedTextWithoutAssetFolderIsDrawnAndLeavesNothing) {
    ASSERT_GT(Quorvane::Core::Confinement::abiVersion(), 0) << "this kernel offers Landlock";
    unsetenv(Quorvane::Core::Confinement::kSwitchVariable);
    qvtest::TemplateFolder slot("render_text_slot");
    ASSERT_TRUE(slot.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [160, 80], "duration": 5, "fps": 25, "bg": "#000000",
        "layers": [{"uuid": "timg", "ui_key": "timg", "type": 1, "source": "timg",
                    "range": [0, 0, 5], "transform": {"a": [0, 0], "p": [30, 20]}}]}],
      "assets": [{"key": "timg", "type": 1, "name": "textslot.png", "size": [100, 40], "ui_key": "timg",
                  "ui": {"type": 2, "editSize": [100, 40], "default": "XX", "size": 30, "fill": "#0000FF"}}]})"));
    unsigned long handle = 0;
    const std::string out = output("slot.mp4");
    const std::string prefix = mOutputDir + "/slot_";
    output("slot_2.png");
    ASSERT_EQ(ve_create_render_process(&handle, slot.path().c_str(), out.c_str(), 0), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    ve_render_process_set_snapshot_dir(&handle, prefix);
    ve_render_process_set_snapshot_frames(&handle, {2});
    ASSERT_EQ(ve_render_process_set_replaceable_json(
                  &handle, R"([{"type": 2, "attr": {"text": "HI", "fill": "#FF0000"}}])", false),
              0);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
    const std::string log = stopCapture();
    EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
    ve_render_process_release(&handle);
    EXPECT_NE(log.find("Child confined by Landlock"), std::string::npos) << log;
    EXPECT_EQ(log.find("could not make a temporary folder"), std::string::npos) << log;
    const std::string line = lineWith(log, "Files of this render in " + qvtest::workFolderPrefix());
    ASSERT_FALSE(line.empty()) << log;
    const size_t at = line.find(qvtest::workFolderPrefix());
    const std::string folder = line.substr(at, line.find_first_of(" \n", at) - at);
    EXPECT_NE(access(folder.c_str(), F_OK), 0) << folder;
    // Red letters in the slot's box.
    const std::vector<uint8_t> rgba = qvtest::decodeVideoFrame(prefix + "2.png", 0, "rgba");
    ASSERT_EQ(rgba.size(), 160u * 80u * 4u);
    int red = 0;
    for (int y = 20; y < 60; ++y)
        for (int x = 30; x < 130; ++x) {
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * 160 + x) * 4];
            red += p[0] > p[1] + 60 && p[0] > p[2] + 60;
        }
    EXPECT_GT(red, 20) << log;
}

// The caller's JSON that does not parse fails the start with its code and a
// line giving the byte offset and the parser's message.
TEST_F(ForkedRender, CallerJsonThatDoesNotParseFailsTheStart) {
    const struct {
        const char* name;
        std::function<int(unsigned long*)> set;
        const char* line;
    } cases[] = {
        {"replaceable", [](unsigned long* h) { return ve_render_process_set_replaceable_json(h, "[{\"main_file\": }]", false); },
         "Caller's replaceable JSON: Invalid value. at byte 15 (line 1, column 16)"},
        {"advance", [](unsigned long* h) { return ve_render_process_set_advance_replaceable_json(h, "[\n  {\"a\" 1}]"); },
         "Caller's advance replaceable JSON: Missing a colon after a name of object member. at byte 9 (line 2, column 8)"},
        {"lua data",
         [](unsigned long* h) {
             ve_render_process_set_lua_main_file(h, "/no/such/main.lua");
             return ve_render_process_set_lua_data(h, "{\"ve_sub_texts\": [");
         },
         "Caller's Lua data: "},
        {"sub texts", [](unsigned long* h) { return ve_render_process_set_dynamic_sub_texts(h, "[1,,2]"); },
         "Caller's dynamic sub-text JSON: Invalid value. at byte 3 (line 1, column 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned long handle = 0;
        const std::string out = output(std::string("json-") + c.name + ".mp4");
        ASSERT_EQ(ve_create_render_process(&handle, mTemplate.path().c_str(), out.c_str(), 0), 0);
        ve_render_process_set_use_hardware_encoder(&handle, false);
        EXPECT_EQ(c.set(&handle), VE_ERROR_JSON);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
        const std::string log = stopCapture();
        EXPECT_STREQ(ve_render_process_status(&handle), "fail");
        EXPECT_EQ(ve_render_process_error(&handle), VE_ERROR_JSON);
        EXPECT_NE(lineWith(log, c.line).find("[ERROR]"), std::string::npos) << log;
        EXPECT_EQ(log.find("render loop begin"), std::string::npos) << log;
        EXPECT_FALSE(fileExists(out));
        ve_render_process_release(&handle);
    }
}

// An output frame beyond the picture limits fails the child's start by name,
// before the frame is allocated: a template at a large output ratio and a
// blank clip of 100000 x 100000.
TEST_F(ForkedRender, OutputFrameBeyondThePictureLimitsFailsTheStart) {
    const struct {
        const char* name;
        std::function<void(unsigned long*, const std::string&)> create;
        const char* line;
    } cases[] = {
        {"ratio",
         [this](unsigned long* h, const std::string& out) {
             ve_create_render_process(h, mTemplate.path().c_str(), out.c_str(), 0);
             ve_render_process_set_output_ratio(h, 100000);
         },
         "Render refused: the output frame of 64000 x 48000 (64 x 48 at output ratio 100000)"},
        {"clip",
         [](unsigned long* h, const std::string& out) {
             ve_create_render_clip_process(h, out.c_str(), 11);
             ve_render_clip_process_set_params(h, 100000, 100000, 10.0f);
         },
         "Render refused: the output frame of 100000 x 100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned long handle = 0;
        const std::string out = output(std::string("huge-") + c.name + ".mp4");
        c.create(&handle, out);
        ve_render_process_set_use_hardware_encoder(&handle, false);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
        const std::string log = stopCapture();
        EXPECT_STREQ(ve_render_process_status(&handle), "fail");
        EXPECT_EQ(ve_render_process_error(&handle), -1);
        EXPECT_NE(lineWith(log, c.line).find("[ERROR]"), std::string::npos) << log;
        EXPECT_EQ(log.find("render loop begin"), std::string::npos) << log;
        EXPECT_FALSE(fileExists(out));
        ve_render_process_release(&handle);
    }
}

TEST_F(ForkedRender, RenderKilledAfterStartIsACrash) {
    RenderProcessSeams::instance().killAfterStart = true;
    recordSignals();
    unsigned long handle = 0;
    const std::string out = output("killed.mp4");
    ASSERT_EQ(ve_create_render_process(&handle, mTemplate.path().c_str(), out.c_str(), 0), 0);
    ::testing::internal::CaptureStdout();
    const int result = ve_render_process_start(&handle, nullptr);
    const std::string log = stopCapture();
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(ve_render_process_status(&handle), "crash");
    const int pid = reinterpret_cast<RenderProcessData*>(handle)->mPid;
    EXPECT_NE(log.find("Child process " + std::to_string(pid) + " killed by 9"), std::string::npos)
        << log;
    EXPECT_TRUE(reaped(pid));
    EXPECT_TRUE(signalsSent().empty());
    ve_render_process_release(&handle);
}

TEST_F(ForkedRender, RenderThatStartsLateIsTerminatedAndOneThatStartsInTimeIsNot) {
    recordSignals();
    const struct {
        unsigned long delay;
        int result;
        const char* status;
        bool signalled;
    } cases[] = {{3000000, -1, "fail", true}, {500000, 0, "end", false}};
    for (const auto& c : cases) {
        RenderProcessSeams::instance().startDelayMicros = c.delay;
        unsigned long handle = 0;
        const std::string out = output("late" + std::to_string(c.delay) + ".mp4");
        ASSERT_EQ(ve_create_render_process(&handle, mTemplate.path().c_str(), out.c_str(), 0), 0);
        ::testing::internal::CaptureStdout();
        const int result = ve_render_process_start(&handle, nullptr);
        const std::string log = stopCapture();
        const int pid = reinterpret_cast<RenderProcessData*>(handle)->mPid;
        EXPECT_EQ(result, c.result) << c.delay;
        EXPECT_STREQ(ve_render_process_status(&handle), c.status) << c.delay;
        const bool killed =
            log.find("Child process start failed, kill child pid : " + std::to_string(pid)) !=
            std::string::npos;
        EXPECT_EQ(killed, c.signalled) << c.delay;
        bool signalled = false;
        for (const auto& s : signalsSent()) signalled = signalled || s.first == pid;
        EXPECT_EQ(signalled, c.signalled) << c.delay;
        EXPECT_TRUE(reaped(pid));
        ve_render_process_release(&handle);
    }
}

TEST_F(ForkedRender, ConcurrentRendersEachEndWithTheirOwnResults) {
    recordSignals();
    // Two template renders with equal project ids, two blank clips with the
    // same caller key, and four more template renders: eight at once.
    const int kRenders = 8;
    std::vector<unsigned long> handles(kRenders, 0);
    std::vector<std::string> outputs;
    for (int i = 0; i < kRenders; ++i) {
        outputs.push_back(output("concurrent" + std::to_string(i) + ".mp4"));
        if (i == 2 || i == 3) {
            ASSERT_EQ(ve_create_render_clip_process(&handles[i], outputs[i].c_str(), 11), 0);
            ve_render_clip_process_set_params(&handles[i], 32 + 16 * i, 32, 10.0f);
        } else {
            ASSERT_EQ(ve_create_render_process(&handles[i], mTemplate.path().c_str(),
                                               outputs[i].c_str(), 0),
                      0);
            if (i < 2) reinterpret_cast<RenderProcessData*>(handles[i])->mProjectId = 200;
        }
        ve_render_process_set_use_hardware_encoder(&handles[i], false);
    }
    std::vector<int> results(kRenders, -100);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRenders; ++i) {
        threads.emplace_back([&, i] { results[i] = ve_render_process_start(&handles[i], nullptr); });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kRenders; ++i) {
        const RenderProcessData* d = reinterpret_cast<RenderProcessData*>(handles[i]);
        EXPECT_EQ(results[i], 0) << i;
        EXPECT_STREQ(ve_render_process_status(&handles[i]), "end") << i;
        EXPECT_FLOAT_EQ(ve_render_process_progress(&handles[i]), 1.0f) << i;
        EXPECT_EQ(ve_render_process_error(&handles[i]), 0) << i;
        expectTimings(&handles[i]);
        // A blank clip is one frame long at its own rate.
        const std::string duration = (i == 2 || i == 3) ? "0.100000" : "0.400000";
        EXPECT_EQ(ve_render_process_rendered_info(&handles[i])["duration"], duration) << i;
        EXPECT_TRUE(fileExists(outputs[i])) << i;
        EXPECT_EQ(qvtest::queueIds().count(d->mMsgId), 0u) << i;
        ve_render_process_release(&handles[i]);
    }
    EXPECT_TRUE(signalsSent().empty());
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace

// The render child draws on the pipelines asked for, the others in
// processes of their own, and every frame reaches the file. The timings are
// the wall time spent drawing and encoding, never more than the whole loop.
TEST_F(ForkedRender, ChildDrawsOnSeveralPipelinesAndEveryFrameArrives) {
    const std::string showcase = std::string(QV_SOURCE_DIR) + "/examples/showcase";
    unsigned long handle = 0;
    const std::string out = output("showcase.mp4");
    ASSERT_EQ(ve_create_render_process(&handle, showcase.c_str(), out.c_str(), 0), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    ve_render_process_set_output_ratio(&handle, 25);
    ASSERT_EQ(ve_render_process_set_drawing_pipelines(&handle, 3), 0);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ve_render_process_start(&handle, nullptr), 0);
    const std::string log = stopCapture();
    EXPECT_STREQ(ve_render_process_status(&handle), "end");
    EXPECT_EQ(ve_render_process_error(&handle), 0);
    // (A sanitizer's own thread keeps the child's pipelines on threads, and
    // a sanitizer's memory may leave no room for more than one.)
    if (lineWith(log, "fit the memory budget").empty()) {
        if (Quorvane::Core::ProcessResources::threadCount() == 1)
            EXPECT_NE(lineWith(log, "Drawing with 3 pipelines, 2 in processes of their own"), "") << log;
        else
            EXPECT_NE(lineWith(log, "Drawing with 3 pipelines"), "") << log;
    }
    EXPECT_EQ(qvtest::probeStream(out, "v:0", "stream=nb_read_frames", true).at("nb_read_frames"), "100");
    const std::map<std::string, std::string> info = ve_render_process_rendered_info(&handle);
    const double render = std::stod(info.at("renderTime"));
    const double encode = std::stod(info.at("encodeTime"));
    const double total = std::stod(info.at("totalTime"));
    EXPECT_GT(render, 0.0);
    EXPECT_GT(encode, 0.0);
    EXPECT_LE(render, total) << log;
    EXPECT_LE(encode, total) << log;
    // The sums over the pipelines go to the log.
    EXPECT_NE(lineWith(log, "summed over pipelines and threads"), "") << log;
    ve_render_process_release(&handle);
}

namespace {

// The quick child of a sanitizer build: it reports a whole render with
// system calls only and ends.
void reportEndAtFork(const RenderProcessData* own) {
    for (const char* text : {"start", "update:1.000000", "error:0", "end"}) {
        RenderProcessMessage message;
        strncpy(message.mText, text, sizeof(message.mText) - 1);
        msgsnd(own->mMsgId, &message, sizeof(message.mText), 0);
    }
    _exit(0);
}

// Under ThreadSanitizer a child that starts threads after the fork of a
// process with threads is ended by the sanitizer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kChildrenRender = false;
#else
constexpr bool kChildrenRender = true;
#endif

}  // namespace

// Renders started together from many threads, with setters, polls and
// releases on other threads meanwhile: each ends whole with its own result
// and nothing is left beside the outputs. Under the sanitizers the children
// only report (see reportEndAtFork); everything in the parent runs as it is.
TEST_F(ForkedRender, BurstsStartedTogetherEndWholeWhileOtherThreadsSetPollAndRelease) {
    if (!kChildrenRender) RenderProcessSeams::instance().childAtFork = reportEndAtFork;
    const int kBursts = 3;
    const int kRenders = 10;
    std::vector<unsigned long> slots(kRenders, 0);
    std::atomic<bool> stop{false};
    // Pollers read every slot, whatever it holds at the moment.
    std::vector<std::thread> pollers;
    for (int p = 0; p < 3; ++p) {
        pollers.emplace_back([&] {
            while (!stop.load()) {
                for (unsigned long& slot : slots) {
                    const char* status = ve_render_process_status(&slot);
                    if (status) {
                        EXPECT_LE(strlen(status), 6u);
                    }
                    ve_render_process_progress(&slot);
                    ve_render_process_error(&slot);
                    ve_render_process_rendered_info(&slot);
                }
            }
        });
    }
    for (int burst = 0; burst < kBursts; ++burst) {
        std::vector<std::string> outputs;
        for (int i = 0; i < kRenders; ++i)
            outputs.push_back(output("burst" + std::to_string(burst) + "-" + std::to_string(i) + ".mp4"));
        std::atomic<int> ready{0};
        std::vector<int> results(kRenders, -100);
        std::vector<std::string> statuses(kRenders);
        std::vector<int> errors(kRenders, -100);
        std::vector<std::thread> starters;
        for (int i = 0; i < kRenders; ++i) {
            starters.emplace_back([&, i] {
                unsigned long* slot = &slots[i];
                ve_create_render_process(slot, mTemplate.path().c_str(), outputs[i].c_str(), 0);
                ve_render_process_set_use_hardware_encoder(slot, false);
                ve_render_process_set_output_ratio(slot, 50 + 10 * (i % 3));
                ve_render_process_set_snapshot_dir(slot, mOutputDir + "/no-snapshot-" + std::to_string(i) + "-");
                ve_render_process_set_music_volume(slot, 0.5f);
                ++ready;
                while (ready.load() < kRenders) std::this_thread::yield();
                results[i] = ve_render_process_start(slot, nullptr);
                statuses[i] = ve_render_process_status(slot) ? ve_render_process_status(slot) : "";
                errors[i] = ve_render_process_error(slot);
                ve_render_process_release(slot);
            });
        }
        // Setters while the starts copy their records: they may or may not
        // reach the render, but never tear a text.
        std::thread setter([&] {
            while (ready.load() < kRenders) std::this_thread::yield();
            for (int round = 0; round < 200; ++round) {
                for (unsigned long& slot : slots) {
                    ve_render_process_set_lua_data(&slot, std::string(64 + round % 32, 'x'));
                    ve_render_process_set_snapshot_dir(&slot, mOutputDir + std::string(40 + round % 16, 'f'));
                    ve_render_process_set_bitrate_control(&slot, 0.2f + 0.01f * (round % 8));
                }
            }
        });
        for (auto& t : starters) t.join();
        setter.join();
        for (int i = 0; i < kRenders; ++i) {
            EXPECT_EQ(results[i], 0) << burst << "/" << i;
            EXPECT_EQ(statuses[i], "end") << burst << "/" << i;
            EXPECT_EQ(errors[i], 0) << burst << "/" << i;
            if (kChildrenRender) {
                EXPECT_TRUE(fileExists(outputs[i])) << burst << "/" << i;
            }
        }
    }
    stop.store(true);
    for (auto& t : pollers) t.join();
    RenderProcessSeams::instance().childAtFork = nullptr;
    // Nothing but the outputs in their folder.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mOutputDir))
        names.insert(entry.path().filename().string());
    for (const std::string& name : names) EXPECT_EQ(name.rfind("burst", 0), 0u) << name;
    if (kChildrenRender) {
        EXPECT_EQ(names.size(), size_t(kBursts * kRenders));
    }
    for (const std::string& name : names) EXPECT_EQ(name.substr(name.size() - 4), ".mp4") << name;
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

namespace {

// 160x80 with one text slot that the caller's text replaces; the engine draws
// the text into a picture in the asset folder (or the render's own folder).
std::string textSlotTemplate(int frames) {
    const std::string n = std::to_string(frames);
    return R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [160, 80], "duration": )" + n + R"(, "fps": 25, "bg": "#000000",
        "layers": [{"uuid": "timg", "ui_key": "timg", "type": 1, "source": "timg",
                    "range": [0, 0, )" + n + R"(], "transform": {"a": [0, 0], "p": [30, 20]}}]}],
      "assets": [{"key": "timg", "type": 1, "name": "textslot.png", "size": [100, 40], "ui_key": "timg",
                  "ui": {"type": 2, "editSize": [100, 40], "default": "XX", "size": 30, "fill": "#0000FF"}}]})";
}

const char kSlotText[] = R"([{"type": 2, "attr": {"text": "HI", "fill": "#FF0000"}}])";

using qvtest::namesIn;
using qvtest::readAll;
using qvtest::within;

// The render children of `pid`: its children but the watchers that remove a
// render's queue and folder should it die.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto& child : qvtest::childrenOf(pid))
        if (child.second != "qv-watcher") children.push_back(child.first);
    return children;
}


bool anyEndsWith(const std::set<std::string>& names, const std::string& ending) {
    for (const std::string& name : names)
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            return true;
    return false;
}

// How many of the names are a render's intermediate files.
size_t intermediates(const std::set<std::string>& names) {
    return std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("qv-", 0) == 0; });
}


// Queues that a process of `pids` sent to or received from last.
std::vector<int> queuesOf(const std::set<pid_t>& pids) {
    std::vector<int> ids;
    std::ifstream in("/proc/sysvipc/msg");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key = 0, perms = 0, bytes = 0, count = 0;
        int id = -1;
        pid_t sender = 0, receiver = 0;
        if (fields >> key >> id >> perms >> bytes >> count >> sender >> receiver &&
            (pids.count(sender) || pids.count(receiver)))
            ids.push_back(id);
    }
    return ids;
}

// The render folders that a log names.
std::vector<std::string> workFoldersIn(const std::string& log) {
    std::vector<std::string> folders;
    const std::string mark = "Files of this render in ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        const size_t begin = at + mark.size();
        folders.push_back(log.substr(begin, log.find_first_of(" \n", begin) - begin));
    }
    return folders;
}


// Reaps every child of this process that has ended; answers their wait
// statuses by pid and whether any is still running.
bool reapEnded(std::map<pid_t, int>& statuses) {
    while (true) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            statuses[pid] = status;
            continue;
        }
        return pid == 0;
    }
}

}  // namespace

// A parent with renders running ends (killed, or leaving through exit() on
// SIGTERM as a Java VM does): each render child ends on the parent-death
// signal and removes its queue, its render folder, its intermediate files and
// its text pictures; no child of it stays alive.
TEST_F(ForkedRender, ConcurrentRendersOfAKilledParentLeaveNothingBehind) {
    // Orphans come to this process, which reaps them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    qvtest::TemplateFolder slow("render_slow");
    ASSERT_TRUE(slow.writeConfig(textSlotTemplate(25 * 600)));
    const struct {
        const char* name;
        int signal;
        bool exitOnTerm;
    } cases[] = {
        {"SIGTERM, the parent leaves through exit()", SIGTERM, true},
        {"SIGTERM", SIGTERM, false},
        {"SIGKILL", SIGKILL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TempFolder assets("assets"), logs("logs");
        // Render 0 draws into the caller's asset folder, named without its
        // trailing slash; render 1 into a folder of its own.
        const std::vector<std::string> outputs = {output("killed0.mp4"), output("killed1.mp4")};
        const std::string logPath = logs.file("parent.log");
        std::cout.flush();
        fflush(stdout);
        const pid_t parent = fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(3);
            setvbuf(stdout, nullptr, _IONBF, 0);
            if (c.exitOnTerm) {
                sigset_t term;
                sigemptyset(&term);
                sigaddset(&term, SIGTERM);
                pthread_sigmask(SIG_BLOCK, &term, nullptr);
                std::thread([term] {
                    int signal = 0;
                    sigwait(&term, &signal);
                    exit(143);
                }).detach();
            }
            std::vector<std::thread> renders;
            for (size_t i = 0; i < outputs.size(); ++i) {
                renders.emplace_back([&, i] {
                    unsigned long handle = 0;
                    ve_create_render_process(&handle, slow.path().c_str(), outputs[i].c_str(), 0);
                    ve_render_process_set_use_hardware_encoder(&handle, false);
                    if (i == 0) ve_render_process_set_asset_path(&handle, assets.path());
                    ve_render_process_set_replaceable_json(&handle, kSlotText, false);
                    ve_render_process_start(&handle, nullptr);
                });
            }
            for (auto& t : renders) t.join();
            _exit(4);
        }
        // Both renders have drawn their text and begun writing.
        std::string log;
        std::vector<std::string> folders;
        const bool running = within(60, [&] {
            log = readAll(logPath);
            folders = workFoldersIn(log);
            const std::set<std::string> beside = namesIn(mOutputDir);
            return folders.size() == 1 && anyEndsWith(namesIn(assets.path()), "-temp.png") &&
                   anyEndsWith(namesIn(folders[0]), "-temp.png") && intermediates(beside) >= 2;
        });
        const std::vector<pid_t> renderChildren = childrenOf(parent);
        std::set<pid_t> pids(renderChildren.begin(), renderChildren.end());
        pids.insert(parent);
        kill(parent, c.signal);
        std::map<pid_t, int> statuses;
        const bool allEnded = within(30, [&] { return !reapEnded(statuses); });
        EXPECT_TRUE(running) << log;
        EXPECT_TRUE(allEnded) << "a child of the killed parent is still running";
        EXPECT_EQ(renderChildren.size(), 2u);
        ASSERT_TRUE(statuses.count(parent));
        if (c.exitOnTerm)
            EXPECT_TRUE(WIFEXITED(statuses[parent]) && WEXITSTATUS(statuses[parent]) == 143) << statuses[parent];
        else
            EXPECT_TRUE(WIFSIGNALED(statuses[parent]) && WTERMSIG(statuses[parent]) == c.signal);
        // Each render child ended through its own shutdown.
        for (pid_t child : renderChildren) {
            ASSERT_TRUE(statuses.count(child)) << child;
            EXPECT_TRUE(WIFEXITED(statuses[child]) && WEXITSTATUS(statuses[child]) == 255) << statuses[child];
        }
        EXPECT_EQ(queuesOf(pids), std::vector<int>{});
        for (const std::string& folder : folders) EXPECT_NE(access(folder.c_str(), F_OK), 0) << folder;
        EXPECT_EQ(namesIn(mOutputDir), std::set<std::string>{});
        EXPECT_EQ(namesIn(assets.path()), std::set<std::string>{});
        // Whatever failed, nothing of this case runs on.
        for (pid_t pid : pids) kill(pid, SIGKILL);
        within(5, [&] { return !reapEnded(statuses); });
    }
}

// A caller killed with eight renders (each with a render folder of its own in
// $TMPDIR) and two cuts writing: once its children have ended, none of their
// queues, render folders or files beside the outputs is left.
TEST_F(ForkedRender, CallerKilledWithRendersAndCutsInFlightLeavesNothingBehind) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    qvtest::TemplateFolder slow("render_slow");
    ASSERT_TRUE(slow.writeConfig(textSlotTemplate(25 * 600)));
    qvtest::TempFolder clips("clips"), tmp("tmpdir"), logs("logs");
    const std::string clip = clips.file("long.mp4");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:d=300:r=25", "-c:v", "libx264", "-preset",
                                   "ultrafast", "-pix_fmt", "yuv420p", clip}))
        << qvtest::lastProgramErrors();
    constexpr size_t kRenders = 8, kCuts = 2;
    std::vector<std::string> outputs;
    for (size_t i = 0; i < kRenders + kCuts; ++i) outputs.push_back(output("job" + std::to_string(i) + ".mp4"));
    const std::string logPath = logs.file("caller.log");
    std::cout.flush();
    fflush(stdout);
    const pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
        const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(3);
        setvbuf(stdout, nullptr, _IONBF, 0);
        setenv("TMPDIR", tmp.path().c_str(), 1);
        std::vector<std::thread> jobs;
        for (size_t i = 0; i < outputs.size(); ++i) {
            jobs.emplace_back([&, i] {
                unsigned long handle = 0;
                if (i >= kRenders) {
                    ve_create_render_cut_process(&handle, clip, outputs[i], Quorvane::Core::kRenderCutVideo);
                    ve_render_cut_process_start(&handle);
                    return;
                }
                ve_create_render_process(&handle, slow.path().c_str(), outputs[i].c_str(), 0);
                ve_render_process_set_use_hardware_encoder(&handle, false);
                ve_render_process_set_drawing_pipelines(&handle, 1);
                ve_render_process_set_replaceable_json(&handle, kSlotText, false);
                ve_render_process_start(&handle, nullptr);
            });
        }
        for (auto& t : jobs) t.join();
        _exit(4);
    }
    // Every job has its child, every render has drawn its text into its
    // folder, and every job writes beside its output (its files share a tag).
    std::string log;
    std::set<std::string> folders;
    std::vector<pid_t> children;
    const bool running = within(120, [&] {
        log = readAll(logPath);
        const std::vector<std::string> named = workFoldersIn(log);
        folders = std::set<std::string>(named.begin(), named.end());
        children = childrenOf(caller);
        if (folders.size() != kRenders || children.size() != kRenders + kCuts) return false;
        for (const std::string& folder : folders)
            if (!anyEndsWith(namesIn(folder), "-temp.png")) return false;
        std::set<std::string> tags;
        for (const std::string& name : namesIn(mOutputDir))
            if (name.rfind("qv-", 0) == 0) tags.insert(name.substr(0, name.find('.')));
        return tags.size() == kRenders + kCuts;
    });
    kill(caller, SIGKILL);
    std::map<pid_t, int> statuses;
    const bool allEnded = within(30, [&] { return !reapEnded(statuses); });
    EXPECT_TRUE(running) << log;
    EXPECT_TRUE(allEnded) << "a process of the killed caller is still running";
    std::set<int> queues;
    const std::regex created("msgID ([0-9]+)");
    for (std::sregex_iterator m(log.begin(), log.end(), created), end; m != end; ++m)
        queues.insert(std::stoi((*m)[1]));
    EXPECT_EQ(queues.size(), kRenders) << log;
    for (const int id : queues) {
        msqid_ds info{};
        EXPECT_NE(msgctl(id, IPC_STAT, &info), 0) << "queue " << id << " is left";
    }
    for (const std::string& folder : folders) EXPECT_NE(access(folder.c_str(), F_OK), 0) << folder;
    // Only the records of the killed starts stay, for the next start's sweep.
    std::set<std::string> left = namesIn(tmp.path());
    left.erase("qv-leftovers-" + std::to_string(geteuid()));
    EXPECT_EQ(left, std::set<std::string>{});
    EXPECT_EQ(namesIn(mOutputDir), std::set<std::string>{});
    // Whatever failed, nothing of this run goes on.
    for (pid_t pid : children) kill(pid, SIGKILL);
    within(5, [&] { return !reapEnded(statuses); });
}

// A render child ended by SIGTERM while its parent lives on: the parent reads
// a crash from its exit status, and the child has removed its text pictures
// and intermediate files, those its drawing processes wrote too.
TEST_F(ForkedRender, RenderTerminatedWhileRunningIsACrashAndLeavesNothing) {
    qvtest::TemplateFolder slow("render_slow");
    ASSERT_TRUE(slow.writeConfig(textSlotTemplate(25 * 600)));
    for (int pipelines : {1, 3}) {
        SCOPED_TRACE(pipelines);
        qvtest::TempFolder assets("assets");
        unsigned long handle = 0;
        const std::string out = output("terminated.mp4");
        ASSERT_EQ(ve_create_render_process(&handle, slow.path().c_str(), out.c_str(), 0), 0);
        ve_render_process_set_use_hardware_encoder(&handle, false);
        ve_render_process_set_asset_path(&handle, assets.path() + "/");
        ASSERT_EQ(ve_render_process_set_drawing_pipelines(&handle, pipelines), 0);
        ASSERT_EQ(ve_render_process_set_replaceable_json(&handle, kSlotText, false), 0);
        std::atomic<bool> terminated{false};
        std::thread terminator([&] {
            // Every pipeline has drawn its picture of the text.
            const bool running = within(120, [&] {
                const std::set<std::string> names = namesIn(assets.path());
                const auto pictures = std::count_if(names.begin(), names.end(), [](const std::string& n) {
                    return n.size() > 9 && n.compare(n.size() - 9, 9, "-temp.png") == 0;
                });
                return pictures >= pipelines && intermediates(namesIn(mOutputDir)) >= 1;
            });
            const std::vector<pid_t> children = childrenOf(getpid());
            if (running && children.size() == 1) terminated.store(kill(children[0], SIGTERM) == 0);
        });
        ::testing::internal::CaptureStdout();
        const int result = ve_render_process_start(&handle, nullptr);
        const std::string log = stopCapture();
        terminator.join();
        ASSERT_TRUE(terminated.load()) << log;
        EXPECT_EQ(result, -1);
        EXPECT_STREQ(ve_render_process_status(&handle), "crash");
        const int pid = reinterpret_cast<RenderProcessData*>(handle)->mPid;
        // The child's own shutdown ended it, with status 255.
        EXPECT_NE(lineWith(log, "child pid : " + std::to_string(pid) + ", exitcode").find("exitstatus : 255"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(reaped(pid));
        // The drawing processes end with the child; what they held open goes.
        within(30, [&] { return namesIn(assets.path()).empty(); });
        EXPECT_EQ(namesIn(mOutputDir), std::set<std::string>{});
        EXPECT_EQ(namesIn(assets.path()), std::set<std::string>{});
        ve_render_process_release(&handle);
    }
}

// Drawing processes build their own copies of the scene, each drawing the
// text into a picture of its own in the asset folder: those go too.
TEST_F(ForkedRender, DrawingProcessesLeaveNoTextPictureInTheAssetFolder) {
    qvtest::TemplateFolder slot("render_text_pipelines");
    ASSERT_TRUE(slot.writeConfig(textSlotTemplate(60)));
    qvtest::TempFolder assets("assets");
    unsigned long handle = 0;
    const std::string log = startRender(handle, slot.path(), output("pipelines.mp4"), [&](unsigned long* h) {
        ve_render_process_set_asset_path(h, assets.path());
        ASSERT_EQ(ve_render_process_set_drawing_pipelines(h, 3), 0);
        ASSERT_EQ(ve_render_process_set_replaceable_json(h, kSlotText, false), 0);
    });
    EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
    EXPECT_EQ(ve_render_process_error(&handle), 0);
    if (Quorvane::Core::ProcessResources::threadCount() == 1 && lineWith(log, "fit the memory budget").empty()) {
        EXPECT_NE(lineWith(log, "in processes of their own"), "") << log;
    }
    EXPECT_EQ(namesIn(assets.path()), std::set<std::string>{}) << log;
    ve_render_process_release(&handle);
}

// A text whose picture cannot be written (the asset folder's parent is a
// plain file; the asset folder on a full disk) is an ERROR naming the slot,
// the path and the cause, and is counted and listed; the render ends.
TEST_F(ForkedRender, TextWhosePictureCannotBeWrittenIsCounted) {
    qvtest::TemplateFolder slot("render_text_slot");
    ASSERT_TRUE(slot.writeConfig(textSlotTemplate(5)));
    const std::string plain = output("plain");
    std::ofstream(plain) << "a file, not a folder";
    qvtest::SmallDisk disk("256k");
    const bool full = disk.mounted() && disk.fill();
    const struct {
        const char* label;
        std::string assets;
        const char* cause;
    } cases[] = {
        {"folder under a plain file", plain + "/assets", "Not a directory"},
        {"full disk", disk.path(), "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (std::string(c.label) == "full disk" && !full) {
            std::cout << "[ SKIPPED  ] full disk: no tmpfs can be mounted here\n";
            continue;
        }
        unsigned long handle = 0;
        const std::string log = startRender(handle, slot.path(), output("unwritten.mp4"), [&](unsigned long* h) {
            ve_render_process_set_asset_path(h, c.assets);
            ASSERT_EQ(ve_render_process_set_replaceable_json(h, kSlotText, false), 0);
        });
        EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
        EXPECT_EQ(ve_render_process_error(&handle), 0);
        const std::string line = lineWith(log, "-temp.png");
        EXPECT_NE(line.find("[ERROR]"), std::string::npos) << log;
        EXPECT_NE(line.find(c.assets + "/"), std::string::npos) << log;
        EXPECT_NE(line.find("slot 'timg'"), std::string::npos) << log;
        EXPECT_NE(line.find(c.cause), std::string::npos) << log;
        const std::map<std::string, std::string> info = ve_render_process_rendered_info(&handle);
        EXPECT_EQ(info.at("failedReplacements"), "1");
        const std::string listed = info.at("failedReplacement1");
        EXPECT_EQ(listed.rfind("slot 'timg': its picture '" + c.assets + "/", 0), 0u) << listed;
        EXPECT_NE(listed.find("could not be written: " + std::string(c.cause)), std::string::npos) << listed;
        ve_render_process_release(&handle);
    }
}

// A child stopped while it draws frames: the stall deadline ends it, and
// "stalledIn" says it was drawing frames and which frame. The child sends
// nothing while it prepares (longer than a short deadline on a busy
// machine): the deadline is shortened only once the child is stopped. The
// template is long enough that the loop cannot end before the stop.
TEST_F(ForkedRender, AChildStoppedInTheFrameLoopIsNamedDrawingFrames) {
    qvtest::TemplateFolder long_("render_long");
    ASSERT_TRUE(long_.writeConfig(qvtest::solidTemplate(64, 48, 25000, {{"red", "#FF0000", 64, 48}})));
    RenderProcess::setStallTimeout(std::chrono::seconds(60));
    unsigned long handle = 0;
    ASSERT_EQ(ve_create_render_process(&handle, long_.path().c_str(), output("stopped.mp4").c_str(), 0), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    std::atomic<bool> done{false}, stopped{false};
    std::thread stopper([&] {
        const auto* data = reinterpret_cast<const RenderProcessData*>(handle);
        // Past the first frame: the child is in its frame loop.
        while (!done && !(ve_render_process_progress(&handle) > 0.0f))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (done || data->mPid <= 0 || kill(data->mPid, SIGSTOP) != 0) return;
        stopped = true;
        RenderProcess::setStallTimeout(std::chrono::milliseconds(500));
    });
    ::testing::internal::CaptureStdout();
    ve_render_process_start(&handle, nullptr);
    const std::string log = stopCapture();
    done = true;
    stopper.join();
    RenderProcess::setStallTimeout(RenderProcess::kDefaultStallTimeout);
    ASSERT_TRUE(stopped.load()) << log;
    EXPECT_EQ(ve_render_process_error(&handle), Quorvane::Core::kTaskStallDeadline) << log;
    const std::string where = ve_render_process_rendered_info(&handle).at("stalledIn");
    EXPECT_TRUE(std::regex_match(where, std::regex("drawing frames, frame [1-9][0-9]*"))) << where << "\n" << log;
    // The deadline shortened after the stop ended it, not the first one.
    std::smatch silent;
    ASSERT_TRUE(std::regex_search(log, silent, std::regex("stalled: no message for ([0-9]+) ms"))) << log;
    EXPECT_LT(std::stoll(silent[1]), 60000) << log;
    ve_render_process_release(&handle);
}

// A caller's picture whose reader reads on past its end (a PICT cut short,
// as uploaded) on the bundled placeholders example: the load is given up,
// the ERROR names the file and why, the slot counts as failed and the render
// ends.
TEST_F(ForkedRender, APictureReadPastItsEndIsRefusedByName) {
    const std::string upload = output("p.pic");
    const std::string corpus =
        qvtest::readBinaryFile(std::string(QV_SOURCE_DIR) + "/fuzz/corpus/picture/pict-endless-read.pic");
    ASSERT_GT(corpus.size(), 1u);
    qvtest::writeBinaryFile(upload, corpus.substr(1));
    const std::string json = R"([{"type": 1, "main_file": ")" + upload + R"("}])";
    unsigned long handle = 0;
    const std::string log = startRender(handle, std::string(QV_SOURCE_DIR) + "/examples/placeholders",
                                        output("placeholders.mp4"), [&](unsigned long* h) {
                                            ve_render_process_set_replaceable_json(h, json, false);
                                        });
    EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
    EXPECT_EQ(ve_render_process_rendered_info(&handle)["failedReplacements"], "1") << log;
    ve_render_process_release(&handle);
    const std::string line =
        lineWith(log, "image(" + upload + ") load failed! read on past the end of the picture; the load is given up");
    EXPECT_NE(line.find("[ERROR]"), std::string::npos) << log;
}

// Videos whose pictures pass the picture limits, from the header on or from
// a later picture on: the caller's counts as a failed replacement and its
// ERROR names the file and the size; the template's own is named with its
// asset. Either way the render ends. So do the caller's videos that grow
// mid-way in each codec whose decoder allocates its own pictures or changes
// size at a new sequence header (held to 64 x 48 by the budget): raw streams
// are refused when they are opened, the others at their first large picture
// (the eleventh, within the render's 15 frames).
TEST_F(ForkedRender, VideoPicturesPastTheLimitsAreNamedAndCounted) {
    const std::string small = output("small.mkv"), wide = output("wide.mkv"), grows = output("grows.mkv");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x18:r=25:d=0.12", "-c:v", "png", small}));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=20000x2:r=25:d=0.08", "-c:v", "png", wide}));
    const std::string parts = output("parts.txt");
    std::ofstream(parts) << "file '" << small << "'\nfile '" << wide << "'\n";
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "concat", "-safe", "0", "-i", parts, "-c", "copy", grows}));
    qvtest::TemplateFolder folder("huge_video");
    ASSERT_TRUE(folder.writeConfig(R"({"type": 1, "version": "2.0.0", "main": "main", "fps": 25,
      "comps": [{"name": "main", "size": [64, 48], "duration": 15, "fps": 25, "bg": "#000000",
        "layers": [{"uuid": "clip", "type": 1, "source": "clip", "range": [0, 0, 15]},
                   {"uuid": "pic", "ui_key": "pic", "type": 1, "source": "pic", "range": [0, 0, 15]}]}],
      "assets": [{"key": "clip", "type": 1, "name": "clip.mkv", "size": [64, 48]},
                 {"key": "pic", "type": 1, "name": "pic.png", "size": [64, 48], "ui": {"type": 1},
                  "ui_key": "pic"}]})"));
    ASSERT_TRUE(folder.writeFile("assets/.made", ""));
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=blue:s=64x48", "-frames:v", "1",
                                   folder.file("assets/pic.png")}));
    qvtest::TempFolder media;
    std::map<std::string, std::string> grown;
    for (const char* kind : {"av1", "vp9 alpha", "h264", "hevc"}) {
        grown[kind] = qvtest::makeGrowingVideo(media, kind, std::string("upload-") + kind);
        ASSERT_FALSE(grown[kind].empty()) << kind << qvtest::lastProgramErrors();
    }
    const auto refusedLater = [](const std::string& path) -> std::vector<std::string> {
        return {"Video file " + path + ": a picture of 128 x 96 refused",
                "Replacement file of slot 'pic' cannot be used (a picture past the picture limits): " + path};
    };
    const auto refusedOpened = [](const std::string& path) -> std::vector<std::string> {
        return {"Video file " + path + " refused: its pictures of 128 x 96",
                "Replacement file of slot 'pic' cannot be used (not decodable): " + path};
    };
    const long long smallOnly = 64LL * 48 * 4;
    const struct {
        const char* label;
        std::string templates;  // the template's own video
        std::string callers;    // the caller's replacement
        long long budget;       // 0: the default
        const char* failed;
        std::vector<std::string> lines;
    } cases[] = {
        {"the caller's, from its header", small, wide, 0, "1",
         {"Video file " + wide + " refused: its pictures of 20000 x 2",
          "Replacement file of slot 'pic' cannot be used (not decodable): " + wide}},
        {"the caller's, from a later picture", small, grows, 0, "1",
         {"Video file " + grows + ": a picture of 20000 x 2 refused",
          "Replacement file of slot 'pic' cannot be used (a picture past the picture limits): " + grows}},
        {"the template's own, from its header", wide, small, 0, "0",
         {"refused: its pictures of 20000 x 2", "Asset clip (shown by "}},
        {"the caller's AV1, grown", small, grown["av1"], smallOnly, "1", refusedLater(grown["av1"])},
        {"the caller's VP9 with alpha, grown", small, grown["vp9 alpha"], smallOnly, "1",
         refusedLater(grown["vp9 alpha"])},
        {"the caller's raw H.264, grown", small, grown["h264"], smallOnly, "1", refusedOpened(grown["h264"])},
        {"the caller's raw HEVC, grown", small, grown["hevc"], smallOnly, "1", refusedOpened(grown["hevc"])},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Quorvane::Core::setPictureMemoryBudget(c.budget);
        std::filesystem::copy_file(c.templates, folder.file("assets/clip.mkv"),
                                   std::filesystem::copy_options::overwrite_existing);
        const std::string json = R"([{"main_file": ")" + c.callers + R"("}])";
        unsigned long handle = 0;
        const std::string log = startRender(handle, folder.path(), output("huge.mp4"), [&](unsigned long* h) {
            ve_render_process_set_replaceable_json(h, json, false);
        });
        EXPECT_STREQ(ve_render_process_status(&handle), "end") << log;
        EXPECT_EQ(ve_render_process_rendered_info(&handle)["failedReplacements"], c.failed) << log;
        ve_render_process_release(&handle);
        for (const std::string& line : c.lines) EXPECT_NE(lineWith(log, line).find("[ERROR]"), std::string::npos) << line << "\n" << log;
    }
    Quorvane::Core::setPictureMemoryBudget(0);
}
