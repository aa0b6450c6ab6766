// Media files are told from other files by their first bytes: files the
// engine's readers take (made here by ffmpeg, the system's fonts) pass, and
// texts, JSON, Lua and files that only carry a media name do not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "FontFixtures.h"
#include "MediaFixtures.h"
#include "TempFolder.h"
#include "foundation/MediaSignature.h"

using Quorvane::Core::MediaSignature::isMediaFile;

namespace {

TEST(MediaSignature, FilesTheReadersTakePassAndOthersDoNot) {
    qvtest::TempFolder folder("signature");
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1"};
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=s=32x32:d=0.2", "-pix_fmt", "yuv420p"};
    const std::vector<std::string> audio = {"-f", "lavfi", "-i", "sine=d=0.2"};
    const struct {
        const char* name;
        std::vector<std::string> input;
        std::vector<std::string> codec;
    } media[] = {
        {"a.png", picture, {}},
        {"a.jpg", picture, {}},
        {"a.gif", picture, {}},
        {"a.bmp", picture, {}},
        {"a.tiff", picture, {}},
        {"a.webp", picture, {"-c:v", "libwebp"}},
        {"a.mp4", video, {"-c:v", "mpeg4"}},
        {"a.mov", video, {"-c:v", "mpeg4"}},
        {"a.mkv", video, {"-c:v", "mpeg4"}},
        {"a.webm", video, {"-c:v", "libvpx"}},
        {"a.avi", video, {"-c:v", "mpeg4"}},
        {"a.ts", video, {"-c:v", "mpeg2video"}},
        {"a.wav", audio, {}},
        {"a.mp3", audio, {"-c:a", "libmp3lame"}},
        {"a.aac", audio, {"-c:a", "aac"}},
        {"a.m4a", audio, {"-c:a", "aac"}},
        {"a.ogg", audio, {"-c:a", "libvorbis"}},
        {"a.flac", audio, {}},
    };
    for (const auto& m : media) {
        std::vector<std::string> args = m.input;
        args.insert(args.end(), m.codec.begin(), m.codec.end());
        args.push_back(folder.file(m.name));
        ASSERT_TRUE(qvtest::runFfmpeg(args)) << m.name << qvtest::lastProgramErrors();
        EXPECT_TRUE(isMediaFile(folder.file(m.name))) << m.name;
    }
    EXPECT_TRUE(isMediaFile(qvtest::dejaVuFolder() + "/DejaVuSans.ttf"));
    EXPECT_TRUE(isMediaFile(qvtest::fixtureFont("QvTest.ttc")));

    // Not media, whatever the name says.
    const struct {
        const char* name;
        std::string content;
    } others[] = {
        {"passwd.png", "root:x:0:0:root:/root:/bin/bash\n"},
        {"data.json", "{\"a\": \"b\"}"},
        {"main.lua", "function main() end\n"},
        {"empty.mp4", ""},
        {"bm.bmp", "BM is not enough for a bitmap"},
        {"riff.wav", std::string("RIFF\x10\0\0\0", 8) + "TEXT but not a wave"},
    };
    for (const auto& o : others) {
        std::ofstream(folder.file(o.name), std::ios::binary) << o.content;
        EXPECT_FALSE(isMediaFile(folder.file(o.name))) << o.name;
    }
    // Neither a folder nor a FIFO (which is never opened), nor a missing file.
    ASSERT_EQ(mkfifo(folder.file("pipe.png").c_str(), 0600), 0);
    EXPECT_FALSE(isMediaFile(folder.file("pipe.png")));
    EXPECT_FALSE(isMediaFile(folder.path()));
    EXPECT_FALSE(isMediaFile(folder.file("missing.png")));
}

}  // namespace
