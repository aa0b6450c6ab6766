// Files named by templates and callers: only regular files open, never
// blocking; template names stay inside their folder after links are resolved.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "MediaFixtures.h"
#include "TempFolder.h"
#include "TextFixtures.h"
#include "foundation/SafeFile.h"

namespace SafeFile = Quorvane::Core::SafeFile;
using qvtest::TempFolder;

namespace {

// The temporary stream is closed at the end of the statement, so the text is in the file when the
// function returns.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string captured(const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    // Output is captured only while the body runs. GoogleTest allows one stdout capture at a time,
    // so these calls must not be nested.
    body();
    return ::testing::internal::GetCapturedStdout();
}

TEST(SafeFile, OnlyRegularFilesOpenAndNothingBlocks) {
    TempFolder dir("safefile");
    writeText(dir.file("plain.txt"), "abc");
    ASSERT_EQ(mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.file("plain.txt").c_str(), dir.file("link.txt").c_str()), 0);
    // The opens flag is also the result expected from isRegular(). What exists but is no regular
    // file is refused with a warning; a missing or empty name fails silently.
    struct Case {
        std::string path;
        bool opens;
        bool warns;
    };
    const Case cases[] = {
        {dir.file("plain.txt"), true, false},
        {dir.file("link.txt"), true, false},
        {dir.file("pipe.png"), false, true},  // a FIFO without writer would block a plain open
        {dir.path(), false, true},
        {"/dev/zero", false, true},
        {dir.file("missing.png"), false, false},  // the caller reports missing files
        {"", false, false},
    };
    for (const Case& c : cases) {
        int fd = -2;
        const std::string log = captured([&] { fd = SafeFile::openRegular(c.path, "Picture"); });
        EXPECT_EQ(fd >= 0, c.opens) << c.path;
        if (fd >= 0) {
            char bytes[4] = {0};
            // Asking for four bytes and getting three shows that the whole of "abc" is read from
            // its start, through the link as well.
            EXPECT_EQ(read(fd, bytes, sizeof(bytes)), 3) << c.path;
            close(fd);
        }
        EXPECT_EQ(log.find("Picture " + c.path + " refused") != std::string::npos, c.warns)
            << c.path << ": " << log;
        EXPECT_EQ(SafeFile::isRegular(c.path, nullptr), c.opens) << c.path;
    }
    // With true as the third argument a missing file is reported too.
    EXPECT_NE(captured([&] { SafeFile::openRegular(dir.file("missing.png"), "Picture", true); })
                  .find("Picture " + dir.file("missing.png") + " refused"),
              std::string::npos);
    FILE* file = SafeFile::fopenRegular(dir.file("plain.txt"), nullptr);
    ASSERT_NE(file, nullptr);
    char text[8] = {0};
    EXPECT_EQ(fread(text, 1, sizeof(text), file), 3u);
    EXPECT_STREQ(text, "abc");
    fclose(file);
    EXPECT_EQ(SafeFile::fopenRegular(dir.file("pipe.png"), nullptr), nullptr);
}

TEST(SafeFile, TemplateNamesResolveInsideTheFolderAfterLinks) {
    TempFolder outside("safefile_out");
    TempFolder root("safefile_tpl");
    writeText(outside.file("secret.png"), "secret");
    const std::string tpl = root.file("tpl");
    ASSERT_EQ(mkdir(tpl.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tpl + "/assets").c_str(), 0700), 0);
    writeText(tpl + "/assets/a.png", "a");
    writeText(tpl + "/shared.png", "s");
    // The target is relative to assets, so it leads to tpl/shared.png: outside assets but still in
    // the template folder, and therefore kept.
    ASSERT_EQ(symlink("../shared.png", (tpl + "/assets/inside.png").c_str()), 0);
    ASSERT_EQ(symlink(outside.file("secret.png").c_str(), (tpl + "/assets/out.png").c_str()), 0);
    // With a linked folder the name assets/outdir/secret.png looks harmless as text; only
    // following the link shows that it leaves the template.
    ASSERT_EQ(symlink(outside.path().c_str(), (tpl + "/assets/outdir").c_str()), 0);
    // The target does not exist but the link does, so this name is refused, unlike
    // assets/missing.png, where there is no link to follow.
    ASSERT_EQ(symlink((outside.path() + "/later.png").c_str(), (tpl + "/assets/dangling.png").c_str()), 0);
    // The template folder itself may be reached through a link.
    ASSERT_EQ(symlink(tpl.c_str(), root.file("alias").c_str()), 0);
    struct Case {
        std::string folder;
        std::string name;
        bool kept;
    };
    // A name with a ".." part is refused even if it leads back inside, as assets/../assets/a.png
    // does. An absolute or empty name is refused as well.
    const Case cases[] = {
        {tpl, "assets/a.png", true},
        {tpl + "/", "assets/a.png", true},
        {root.file("alias"), "assets/a.png", true},
        {tpl, "assets/inside.png", true},
        {tpl, "assets/missing.png", true},  // nothing to follow: joined, reported as missing later
        {tpl, "assets/out.png", false},
        {tpl, "assets/outdir/secret.png", false},
        {tpl, "assets/dangling.png", false},
        {tpl, "../safefile_out/secret.png", false},
        {tpl, outside.file("secret.png"), false},
        {tpl, "assets/../assets/a.png", false},
        {tpl, "", false},
    };
    for (const Case& c : cases) {
        std::string resolved;
        const std::string log =
            captured([&] { resolved = SafeFile::resolveInside(c.folder, c.name, "Asset file name"); });
        // A kept name comes back as folder and name with one slash between them, not as the link's
        // target: the alias case expects alias/assets/a.png.
        const std::string joined = c.folder + (c.folder.back() == '/' ? "" : "/") + c.name;
        EXPECT_EQ(resolved, c.kept ? joined : std::string()) << c.folder << " " << c.name;
        EXPECT_EQ(log.find("Asset file name " + c.name + " refused") != std::string::npos, !c.kept)
            << c.name << ": " << log;
    }
    // One matching folder of the list is enough: out.png leads to the outside folder and passes
    // only when that folder is listed.
    EXPECT_TRUE(SafeFile::isInside(tpl + "/assets/inside.png", {outside.path(), tpl}));
    EXPECT_FALSE(SafeFile::isInside(tpl + "/assets/out.png", {tpl}));
    EXPECT_TRUE(SafeFile::isInside(tpl + "/assets/out.png", {tpl, outside.path()}));
    // A path that does not exist is not inside, although resolveInside() accepts such a name.
    EXPECT_FALSE(SafeFile::isInside(tpl + "/assets/missing.png", {tpl}));
    EXPECT_FALSE(SafeFile::isInside(tpl, {tpl}));
    // Sharing the leading text "tpl" is not enough; tplx would be a sibling of the folder, not
    // part of it.
    EXPECT_FALSE(SafeFile::isInside(root.path() + "/tplx", {tpl}));
}

TEST(SafeFile, FFmpegNamesAreLocalFiles) {
    // A name that FFmpeg could take for a protocol or an option gets "./" in front and so becomes
    // a relative path. Absolute, plain and empty names stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b.mp4", "/a/b.mp4"},       {"b.mp4", "b.mp4"},
        {"http://h/x.mp4", "./http://h/x.mp4"}, {"concat:a|b", "./concat:a|b"},
        {"-i", "./-i"},                 {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeFile::localName(c.first), c.second) << c.first;
}

// A media file is read alone: a playlist or concat list that names another
// video (as another user's output beside it), or an image sequence pattern,
// opens nothing else and is refused with a warning naming it; the video
// itself, named directly, opens.
TEST(SafeFile, MediaOpensOnlyTheFileItWasGiven) {
    qvtest::TempFolder folder("nested");
    const std::string other = folder.file("other.ts");
    // The playlists below name this real video, so they cannot fail merely because their target is
    // missing.
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=2", "-c:v", "mpeg2video", other}));
    // Matches pic%03d.png with the number 1, so expanding the pattern would find a picture.
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1",
                                   folder.file("pic001.png")}));
    const struct {
        const char* name;
        std::string content;  // "" keeps the file made above
        bool opens;
        bool named;  // refused with the warning (else FFmpeg's own open fails)
    } cases[] = {
        {"other.ts", "", true, false},
        {"clip.mp4",
         "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + other + "\n#EXT-X-ENDLIST\n", false, true},
        {"relative.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nother.ts\n#EXT-X-ENDLIST\n", false,
         true},
        {"list.mp4", "ffconcat version 1.0\nfile 'other.ts'\n", false, false},
        {"pic%03d.png", "not read", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        // FFmpeg detects many formats by content, so the playlist text in clip.mp4 counts despite
        // the file's extension.
        if (!c.content.empty()) std::ofstream(path) << c.content;
        AVFormatContext* format = nullptr;
        int ret = 0;
        const std::string log = qvtest::captureLog([&] { ret = SafeFile::openMediaInput(&format, path, "Video file"); });
        EXPECT_EQ(ret >= 0, c.opens) << log;
        EXPECT_EQ(format != nullptr, c.opens);
        if (format) {
            // Stream data and a first packet show that the input can really be read, not just that
            // a context was created.
            EXPECT_EQ(avformat_find_stream_info(format, nullptr) >= 0, true);
            AVPacket* packet = av_packet_alloc();
            EXPECT_EQ(av_read_frame(format, packet), 0);
            av_packet_free(&packet);
            SafeFile::closeMediaInput(&format);
        }
        // The list.mp4 case fails to open without this warning, which is why the table keeps opens
        // and named apart.
        EXPECT_EQ(log.find("Video file " + path + " refused") != std::string::npos, c.named) << log;
    }
}

}  // namespace
