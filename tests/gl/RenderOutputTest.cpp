// What a render leaves at and beside its output when the environment fails:
// a write of the intermediate video that fails, a mux that fails, no ffmpeg;
// and an output path as the user made it: a link, its rights, a file mounted
// on its own, long names.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "MediaCheck.h"
#include "RenderTaskSupport.h"
#include "media/MediaUtils.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;
using qvtest::TempFolder;

namespace {

using Outcome = qvtest::RenderOutcome;

// A blank clip of `frames` frames at the size into `output`, the render's
// files tagged "t"; with `sound`, that file as an audio track.
Outcome renderClip(const std::string& output, int width, int height, int frames, bool hardware,
                   const std::string& sound = "") {
    return qvtest::renderLogged([&](RenderDelegate* delegate) {
        auto* task = new RenderTask(output.c_str(), width, height, 25, frames, delegate);
        task->setFileTag("t");
        task->setUseHardwareEncoder(hardware);
        if (!sound.empty()) task->addAudioTrack(sound, 0, 1, 0, 0, false, 1.0f, false);
        return task;
    });
}

// A second of a tone in `folder` (made before any stand-in ffmpeg is put on
// the search path).
std::string makeTone(const TempFolder& folder) {
    const std::string tone = folder.file("tone.m4a");
    EXPECT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", tone}));
    return tone;
}

std::string framesOf(const std::string& path);

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The intermediate video is a device that refuses every byte: the first
// failed write is named once, the drawing stops, nothing is left beside the
// output and the render fails with 20007.
TEST(RenderOutput, AFailedWriteOfTheVideoEndsTheRenderByName) {
    const struct {
        const char* output;
        const char* intermediate;
        bool hardware;
        bool early;  // frames big enough that the failure comes before the last frame
    } cases[] = {
        {"o.mov", ".mov", false, true},
        {"o.mp4", ".mp4", false, false},
        {"o.mp4", ".h264", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intermediate);
        TempFolder dir;
        const std::string out = dir.file(c.output);
        const std::string video = MediaUtils::renderFile(out, "t", c.intermediate);
        ASSERT_EQ(symlink("/dev/full", video.c_str()), 0);
        const Outcome r = renderClip(out, 320, 240, 50, c.hardware);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, kTaskWriteFailed);
        EXPECT_EQ(count(r.log, "[ERROR]"), 1) << r.log;
        EXPECT_NE(r.log.find("Writing '" + video + "' failed: No space left on device"), std::string::npos)
            << r.log;
        EXPECT_EQ(r.log.find("ffmpeg command"), std::string::npos) << r.log;
        if (c.early) {
            EXPECT_LT(r.frameUpdates, 50) << r.log;
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
}

// With sound the intermediate video and audio both fail on the full disk:
// the render still logs one ERROR.
TEST(RenderOutput, AFailedWriteOfVideoAndAudioIsOneError) {
    TempFolder dir;
    TempFolder sounds("sounds");
    const std::string tone = sounds.file("tone.m4a");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:a", "aac", tone}));
    const std::string out = dir.file("o.mp4");
    for (const char* ending : {".mp4", ".aac"})
        ASSERT_EQ(symlink("/dev/full", MediaUtils::renderFile(out, "t", ending).c_str()), 0);
    const Outcome r = qvtest::renderLogged([&](RenderDelegate* delegate) {
        auto* task = new RenderTask(out.c_str(), 64, 48, 25, 100, delegate);
        task->setFileTag("t");
        task->setUseHardwareEncoder(false);
        task->addAudioTrack(tone, 0, 4, 0, 0, false, 1.0f, false);
        return task;
    });
    EXPECT_EQ(r.error, kTaskWriteFailed) << r.log;
    EXPECT_EQ(count(r.log, "[ERROR]"), 1) << r.log;
    EXPECT_EQ(count(r.log, "No space left on device"), 1) << r.log;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// A mux that fails (its new file cannot be written: a folder stands where
// it goes) keeps the file at the output path and leaves nothing of its own
// beside it, for every container the sound is joined into.
TEST(RenderOutput, AFailedMuxKeepsTheOldOutput) {
    TempFolder sounds("sounds");
    const std::string tone = makeTone(sounds);
    for (const char* name : {"o.mp4", "o.webm"}) {
        SCOPED_TRACE(name);
        TempFolder dir;
        const std::string out = dir.file(name);
        {
            FILE* f = fopen(out.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fputs("the old output", f);
            fclose(f);
        }
        const std::string part = MediaUtils::partFile(out, "t");
        ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
        const Outcome r = renderClip(out, 64, 48, 10, false, tone);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, kTaskMuxFailed);
        EXPECT_EQ(qvtest::readWholeFile(out), "the old output");
        std::vector<std::string> want{name, part.substr(part.rfind('/') + 1)};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(dir.entries(), want);
        EXPECT_EQ(count(r.log, "[ERROR]"), 1) << r.log;
        EXPECT_NE(r.log.find("The video and its sound could not be written into " + out), std::string::npos) << r.log;
    }
}

// A render needs no ffmpeg program: with or without sound, into MP4, MOV or
// WebM, it renders with none on the search path, or with one that cannot run.
TEST(RenderOutput, NoFfmpegProgramIsNeeded) {
    TempFolder sounds("sounds");
    const std::string tone = makeTone(sounds);
    const char* path = getenv("PATH");
    const std::string searchPath = path ? path : "";
    TempFolder empty("nobin");
    TempFolder broken("nobin");
    ASSERT_TRUE(qvtest::standInFfmpeg(broken, "exit 0\n"));
    ASSERT_EQ(chmod(broken.file("bin/ffmpeg").c_str(), 0644), 0);
    const struct {
        const char* output;
        bool sound;
        std::string searchPath;
    } cases[] = {
        {"silent.mp4", false, empty.path()},     {"o.mp4", true, empty.path()},
        {"o.mov", true, empty.path()},           {"o.webm", true, empty.path()},
        {"o.webm", true, broken.file("bin")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " with PATH " + c.searchPath);
        TempFolder dir;
        ASSERT_EQ(setenv("PATH", c.searchPath.c_str(), 1), 0);
        const Outcome r = renderClip(dir.file(c.output), 64, 48, 10, false, c.sound ? tone : "");
        // ffprobe is on the usual search path.
        setenv("PATH", searchPath.c_str(), 1);
        EXPECT_TRUE(r.ok) << r.log;
        EXPECT_EQ(framesOf(dir.file(c.output)), "10");
        EXPECT_EQ(qvtest::probeStream(dir.file(c.output), "a:0", "stream=codec_type")["codec_type"],
                  c.sound ? "audio" : "");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{c.output});
    }
}

// The frames of the output's video, "" when it holds none.
std::string framesOf(const std::string& path) {
    const auto video = qvtest::probeStream(path, "v:0", "stream=nb_read_frames", true);
    const auto found = video.find("nb_read_frames");
    return found == video.end() ? "" : found->second;
}

// Every frame size from 2 x 2 to 16 x 16 renders to MP4 with either writer:
// a key frame of a tiny picture, with its parameter sets and SEI, is larger
// than width x height x 4 bytes.
TEST(RenderOutput, TinyFrameSizesRenderToMp4) {
    for (bool hardware : {true, false})
        for (int side = 2; side <= 16; ++side) {
            SCOPED_TRACE((hardware ? "hardware " : "software ") + std::to_string(side));
            TempFolder dir;
            const Outcome r = renderClip(dir.file("tiny.mp4"), side, side, 5, hardware);
            EXPECT_TRUE(r.ok) << r.log;
            EXPECT_EQ(r.error, 0);
            EXPECT_EQ(framesOf(dir.file("tiny.mp4")), "5");
            const auto v = qvtest::probeStream(dir.file("tiny.mp4"), "v:0", "stream=width,height");
            EXPECT_EQ(v.count("width") ? v.at("width") : "", std::to_string(side & ~1));
            EXPECT_EQ(v.count("height") ? v.at("height") : "", std::to_string(side & ~1));
        }
}

bool writeText(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && written;
}

// An output that is a link keeps the link and gets the video in the file it
// names; an existing output keeps its permission bits.
TEST(RenderOutput, TheOutputPathStaysAsTheUserMadeIt) {
    TempFolder dir;
    TempFolder elsewhere("elsewhere");
    const std::string real = elsewhere.file("real.mp4");
    const std::string link = dir.file("o.mp4");
    ASSERT_TRUE(writeText(real, "the old video"));
    // Relative, as from the link's own folder.
    const std::string relative = "../" + elsewhere.path().substr(elsewhere.path().rfind('/') + 1) + "/real.mp4";
    ASSERT_EQ(symlink(relative.c_str(), link.c_str()), 0);
    Outcome r = renderClip(link, 64, 48, 10, false);
    ASSERT_TRUE(r.ok) << r.log;
    struct stat info;
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(framesOf(real), "10");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"o.mp4"});
    EXPECT_EQ(elsewhere.entries(), std::vector<std::string>{"real.mp4"});

    for (mode_t mode : {0640, 0604}) {
        SCOPED_TRACE(mode);
        const std::string out = dir.file("kept.mp4");
        ASSERT_TRUE(writeText(out, "the old video"));
        ASSERT_EQ(chmod(out.c_str(), mode), 0);
        r = renderClip(out, 64, 48, 10, false);
        ASSERT_TRUE(r.ok) << r.log;
        ASSERT_EQ(stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(framesOf(out), "10");
    }
}

// A file mounted on its own over the output (as a container mounts one
// file) cannot be renamed over: the finished video is copied into it in
// place, whether the old file was longer or shorter, and nothing is left
// beside it. Needs the right to bind-mount (root); skipped otherwise.
TEST(RenderOutput, AnOutputMountedOnItsOwnGetsTheVideoInPlace) {
    for (size_t oldSize : {size_t(4) << 20, size_t(0)}) {
        SCOPED_TRACE(oldSize);
        TempFolder dir;
        TempFolder host("host");
        const std::string source = host.file("mounted.mp4");
        const std::string out = dir.file("o.mp4");
        ASSERT_TRUE(writeText(source, std::string(oldSize, 'o')));
        ASSERT_TRUE(writeText(out, ""));
        if (mount(source.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "no file can be bind-mounted here";
        const Outcome r = renderClip(out, 64, 48, 10, false);
        umount2(out.c_str(), MNT_DETACH);
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_EQ(framesOf(source), "10");
        EXPECT_LT(qvtest::readWholeFile(source).size(), size_t(1) << 20);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"o.mp4"});
        EXPECT_EQ(host.entries(), std::vector<std::string>{"mounted.mp4"});
    }
}

// The render's own files have short names: an output name as long as the
// file system allows renders and leaves nothing beside it; a longer one is
// refused before the first frame.
TEST(RenderOutput, LongOutputNamesRenderOrAreRefusedAtTheStart) {
    const long limit = pathconf("/tmp", _PC_NAME_MAX);
    ASSERT_GE(limit, 250);
    for (size_t length : {size_t(250), size_t(limit), size_t(limit) + 1}) {
        SCOPED_TRACE(length);
        TempFolder dir;
        const std::string name = std::string(length - 4, 'n') + ".mp4";
        const std::string out = dir.file(name);
        const Outcome r = renderClip(out, 64, 48, 10, false);
        if (length <= size_t(limit)) {
            EXPECT_TRUE(r.ok) << r.log;
            EXPECT_EQ(framesOf(out), "10");
            EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
        } else {
            EXPECT_EQ(r.error, kTaskOutputInvalid) << r.log;
            EXPECT_EQ(r.frameUpdates, 0);
            EXPECT_NE(r.log.find("file name of " + std::to_string(length) +
                                 " bytes is longer than the file system allows"),
                      std::string::npos)
                << r.log;
            EXPECT_EQ(dir.entries(), std::vector<std::string>{});
        }
    }
}

// A render never runs the ffmpeg program found on the search path, with
// sound or without: its sound is joined in its own process.
TEST(RenderOutput, ARenderNeverRunsFfmpeg) {
    TempFolder sounds("sounds");
    const std::string tone = makeTone(sounds);
    const struct {
        bool sound;
        const char* output;
        int runs;
    } cases[] = {{true, "o.mp4", 0}, {false, "o.mp4", 0}, {true, "o.mov", 0}, {true, "o.webm", 0}};
    for (const auto& c : cases) {
        const bool sound = c.sound;
        SCOPED_TRACE(std::string(c.output) + (sound ? " with sound" : " without sound"));
        TempFolder dir;
        TempFolder tools;
        const char* path = getenv("PATH");
        const std::string searchPath = path ? path : "";
        const std::string runs = tools.file("runs");
        // The stand-in notes its arguments and runs the ffmpeg found after it.
        ASSERT_TRUE(qvtest::standInFfmpeg(tools, "echo \"$*\" >> '" + runs + "'\nPATH=\"${PATH#*:}\" exec ffmpeg \"$@\"\n"));
        const Outcome r = renderClip(dir.file(c.output), 64, 48, 10, false, sound ? tone : "");
        setenv("PATH", searchPath.c_str(), 1);
        ASSERT_TRUE(r.ok) << r.log;
        const std::string lines = qvtest::fileExists(runs) ? qvtest::readWholeFile(runs) : "";
        EXPECT_EQ(count(lines, "\n"), c.runs) << lines;
        EXPECT_EQ(lines.find("-version"), std::string::npos) << lines;
        EXPECT_EQ(framesOf(dir.file(c.output)), "10");
    }
}

}  // namespace
