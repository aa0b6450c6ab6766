// Media files are told from other files by their first bytes: files the
// engine's readers take (made here by ffmpeg, the system's fonts) pass, and
// texts, JSON, Lua, text posing as each kind and files that only carry a
// media name do not.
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

// Most significant byte first. The braces build the string from a list of four characters, so zero
// bytes count: be32(64) is 00 00 00 40, four bytes long, where a C string would end at the first
// zero.
std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Text of `size` bytes with `marks` put at the given offsets.
std::string textWith(size_t size, const std::vector<std::pair<size_t, std::string>>& marks) {
    // Whole 45-byte lines are added until the size is reached, then the surplus is cut: for 600,
    // fourteen lines make 630 bytes.
    std::string text;
    while (text.size() < size) text += "plain words of a text file, line after line.\n";
    text.resize(size);
    // Each mark replaces as many bytes as it has, so the size and the later offsets hold. A mark
    // must fit inside the text: one running over the end would lengthen it, and an offset past the
    // end throws.
    for (const auto& m : marks) text.replace(m.first, m.second.size(), m.second);
    return text;
}

TEST(MediaSignature, FilesTheReadersTakePassAndOthersDoNot) {
    qvtest::TempFolder folder("signature");
    // The colour source has no end of its own, so the limit of one frame is what lets ffmpeg
    // finish.
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1"};
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=s=32x32:d=0.2", "-pix_fmt", "yuv420p"};
    const std::vector<std::string> audio = {"-f", "lavfi", "-i", "sine=d=0.2"};
    const struct {
        const char* name;
        std::vector<std::string> input;
        // When empty, ffmpeg picks the encoder by the file's suffix.
        std::vector<std::string> codec;
    } media[] = {
        {"a.png", picture, {}},
        {"a.jpg", picture, {}},
        {"a.gif", picture, {}},
        {"a.bmp", picture, {}},
        {"a.tiff", picture, {}},
        {"a.webp", picture, {"-c:v", "libwebp"}},
        {"a.mp4", video, {"-c:v", "mpeg4"}},
        {"faststart.mp4", video, {"-c:v", "mpeg4", "-movflags", "faststart"}},
        {"a.mov", video, {"-c:v", "mpeg4"}},
        {"a.mkv", video, {"-c:v", "mpeg4"}},
        {"a.webm", video, {"-c:v", "libvpx"}},
        {"a.avi", video, {"-c:v", "mpeg4"}},
        {"a.flv", video, {"-c:v", "flv1"}},
        {"a.mpg", video, {"-c:v", "mpeg1video"}},
        {"a.ts", video, {"-c:v", "mpeg2video"}},
        {"a.wmv", video, {"-c:v", "wmv2"}},
        {"a.wav", audio, {}},
        {"a.aiff", audio, {}},
        {"a.mp3", audio, {"-c:a", "libmp3lame"}},  // with its ID3 tag
        {"untagged.mp3", audio, {"-c:a", "libmp3lame", "-id3v2_version", "0", "-write_xing", "0"}},
        {"a.aac", audio, {"-c:a", "aac"}},
        {"a.m4a", audio, {"-c:a", "aac"}},
        {"a.ogg", audio, {"-c:a", "libvorbis"}},
        {"a.opus", audio, {"-c:a", "libopus"}},
        {"a.flac", audio, {}},
    };
    for (const auto& m : media) {
        std::vector<std::string> args = m.input;
        // Codec options go after the input and before the output name, since ffmpeg applies
        // options to the next file named.
        args.insert(args.end(), m.codec.begin(), m.codec.end());
        args.push_back(folder.file(m.name));
        // Stops the test here, so that an encoder this ffmpeg lacks is not reported as a signature
        // that was not recognised.
        ASSERT_TRUE(qvtest::runFfmpeg(args)) << m.name << qvtest::lastProgramErrors();
        EXPECT_TRUE(isMediaFile(folder.file(m.name))) << m.name;
    }
    // Kept for cff.otf below, which puts another signature before the real font's remaining bytes.
    const std::string ttf = qvtest::readBinaryFile(qvtest::dejaVuFolder() + "/DejaVuSans.ttf");
    EXPECT_TRUE(isMediaFile(qvtest::dejaVuFolder() + "/DejaVuSans.ttf"));
    EXPECT_TRUE(isMediaFile(qvtest::fixtureFont("QvTest.ttc")));

    // Kinds ffmpeg does not write, as the readers find them at the start.
    std::string amr = "#!AMR\n";
    // Each frame is 32 bytes with its header, so headers stand at 6, 38, 70 and so on, and the
    // file is 6 + 40 * 32 = 1286 bytes.
    for (int frame = 0; frame < 40; ++frame) {
        amr += '\x3c';  // mode 7, 31 bytes of speech
        // Numbers the speech bytes through all frames and spreads them over 0 to 250: the first of
        // frame 1 is 31 * 97 % 251 = 246. Unlike amrText below, the bytes between headers are
        // therefore not plain letters.
        for (int i = 0; i < 31; ++i) amr += char((frame * 31 + i) * 97 % 251);
    }
    // These 16 bytes are padded with 48 zeros in the table below, so the stated length of 64 is
    // the file's real size; change both together. The explicit count of 4 keeps a literal that
    // begins with a zero byte from being empty.
    const std::string woffBody = "wOFF" + be32(0x00010000) + be32(64) + std::string("\0\x01\0\0", 4);
    const struct {
        const char* name;
        std::string content;
    } made[] = {
        {"cff.otf", "OTTO" + ttf.substr(4)},
        {"a.woff", woffBody + std::string(64 - woffBody.size(), '\0')},
        {"a.psd", "8BPS" + std::string("\0\x01\0\0\0\0\0\0\0\x03", 10) + std::string(20, '\0')},
        {"a.amr", amr},
    };
    for (const auto& m : made) {
        qvtest::writeBinaryFile(folder.file(m.name), m.content);
        EXPECT_TRUE(isMediaFile(folder.file(m.name))) << m.name;
    }

    // Not media, whatever the name says: plain text, also text that opens
    // with a kind's signature.
    std::string amrText = "#!AMR\n";
    while (amrText.size() < 600) amrText += "<" + std::string(31, 'a');
    // Several of these imitate more than the first bytes. amrText repeats '<' (0x3c, the frame
    // header used above) every 32 bytes with letters between, up to 614 bytes; sync-thrice.ts has
    // its 'G' at 0, 188 and 376, while short.ts ends at 300, before a third could come.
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
        {"riff-text.wav", textWith(600, {{0, "RIFF"}, {8, "WAVEfmt "}})},
        {"form.aiff", textWith(600, {{0, "FORM"}, {8, "AIFF"}})},
        {"sync-twice.ts", textWith(600, {{0, "G"}, {188, "G"}})},
        {"sync-thrice.ts", textWith(1200, {{0, "G"}, {188, "G"}, {376, "G"}})},
        {"short.ts", textWith(300, {{0, "G"}, {188, "G"}})},
        {"true.ttf", "true type fonts are described here\n"},
        {"otto.otf", textWith(600, {{0, "OTTO"}})},
        {"ttcf.ttc", textWith(600, {{0, "ttcf"}})},
        {"woff.woff", textWith(600, {{0, "wOFF"}})},
        {"woff2.woff2", textWith(600, {{0, "wOF2"}})},
        {"id3.mp3", "ID3 tags name the title and the artist\n"},
        {"mdat.mp4", textWith(600, {{4, "mdat"}})},
        {"ftyp.mp4", textWith(600, {{4, "ftypisom"}})},
        {"moov.mov", textWith(600, {{4, "moov"}})},
        {"wide.mov", textWith(600, {{4, "wide"}})},
        {"gif.gif", "GIF89a pictures move\n"},
        {"gif-block.gif", textWith(600, {{0, "GIF89a"}, {13, "!x"}})},
        {"psd.psd", "8BPS is where a Photoshop file starts\n"},
        {"ogg.ogg", "OggS is the page mark\n"},
        {"flac.flac", "fLaC opens a stream\n"},
        {"amr.amr", amrText},
        {"latin1.mp3", "\xff\xfb\x90" + textWith(1200, {})},
        {"latin1.aac", "\xff\xf1\x50" + textWith(1200, {})},
    };
    for (const auto& o : others) {
        // The temporary stream closes at the end of this statement, so the content is on file
        // before it is checked. Empty content still creates the file.
        std::ofstream(folder.file(o.name), std::ios::binary) << o.content;
        EXPECT_FALSE(isMediaFile(folder.file(o.name))) << o.name;
    }
    // Neither a folder nor a FIFO (which is never opened), nor a missing file.
    ASSERT_EQ(mkfifo(folder.file("pipe.png").c_str(), 0600), 0);
    // Opening a FIFO to read normally waits for a writer, and there is none here, so a check that
    // opened it could hang the test rather than fail it.
    EXPECT_FALSE(isMediaFile(folder.file("pipe.png")));
    EXPECT_FALSE(isMediaFile(folder.path()));
    EXPECT_FALSE(isMediaFile(folder.file("missing.png")));
}

}  // namespace
