/*
 * Checks the static functions of FileManager, first those that work on path text alone, then those
 * that touch the disk. The disk tests build a small tree in a temporary folder, call a function
 * and compare its answer with what the tree holds. The later ones cover replacing an output:
 * writeWhole for bytes in memory, createPart to open a part file and putInPlace to move a finished
 * one over the old file. Bind mounts and links of another user need special rights, and the tests
 * skip those cases without them.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MediaCheck.h"
#include "TempFolder.h"
#include "foundation/FileManager.h"

using Quorvane::Core::FileManager;

namespace {

struct NameCase {
    std::string path;
    bool withSuffix;
    std::string name;
};

TEST(FileManagerNames, GetFileName) {
    // Trailing slashes go first, so "a/b//" gives "b". Without the suffix the name is cut at its
    // last dot: "archive.tar.gz" keeps "archive.tar" and ".hidden" shrinks to nothing. A dot in a
    // folder's name has no effect.
    const NameCase cases[] = {
        {"a/b/c.json", false, "c"},
        {"a/b/c.json", true, "c.json"},
        {"a/b/", true, "b"},
        {"a/b//", false, "b"},
        {"archive.tar.gz", false, "archive.tar"},
        {"/usr/lib/libfoo.so.1", false, "libfoo.so"},
        {"/", true, ""},
        {"//", true, ""},
        {"x", true, ""},
        {"", true, ""},
        {"name", true, "name"},
        {".hidden", false, ""},
        {".hidden", true, ".hidden"},
        {"dir.d/file", false, "file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileManager::getFileName(c.path, c.withSuffix), c.name)
            << c.path << " withSuffix=" << c.withSuffix;
    }
}

TEST(FileManagerNames, Suffix) {
    // The suffix is whatever follows the last dot of the whole string, folders included, so
    // "a.b/c" gives "b/c". Text without a dot comes back whole.
    const std::pair<std::string, std::string> cases[] = {
        {"video", "video"}, {"a.b/c", "b/c"}, {"clip.MP4", "MP4"},
        {"x.tar.gz", "gz"}, {"end.", ""},     {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FileManager::suffix(c.first), c.second) << c.first;
}

TEST(FileManagerNames, Join) {
    // A slash is added only when the folder is neither empty nor already ends in one. An empty
    // folder must give "x.png", since "/x.png" would point to the root.
    const struct {
        std::string folder, name, joined;
    } cases[] = {
        {"/a/assets/", "x.png", "/a/assets/x.png"},
        {"/a/assets", "x.png", "/a/assets/x.png"},
        {"", "x.png", "x.png"},
        {"/", "x.png", "/x.png"},
        {"assets", "x.png", "assets/x.png"},
        // The folder's own slashes stay: it names the same folder.
        {"/a//assets//", "x.png", "/a//assets//x.png"},
        {"/a/assets", "sub/x.png", "/a/assets/sub/x.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileManager::join(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST(FileManagerNames, Separator) {
    EXPECT_EQ(FileManager::getOsSeparator(), '/');
    EXPECT_EQ(FileManager::getOsSeprator(), '/');
}

class FileManagerTest : public testing::Test {
protected:
    void SetUp() override {
        root = mFolder.path();
        ASSERT_FALSE(root.empty());
    }

    std::string path(const std::string& rel) const { return root + "/" + rel; }
    void write(const std::string& rel, const std::string& content) const {
        std::ofstream(path(rel), std::ios::binary) << content;
    }
    void mkdir(const std::string& rel) const { std::filesystem::create_directory(path(rel)); }
    // bind creates an entry in the file system that stays after close, which gives the tests a
    // path that is neither file nor folder.
    void makeSocket(const std::string& rel) const {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string p = path(rel);
        // Strictly smaller, because strcpy also writes the terminating zero into sun_path.
        ASSERT_LT(p.size(), sizeof(addr.sun_path));
        strcpy(addr.sun_path, p.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        close(fd);
    }

    qvtest::TempFolder mFolder{"files"};
    std::string root;
};

TEST_F(FileManagerTest, KindsOfPaths) {
    write("file.txt", "x");
    mkdir("dir");
    std::filesystem::create_directory_symlink(path("dir"), path("dirlink"));
    std::filesystem::create_symlink(path("file.txt"), path("filelink"));
    makeSocket("sock");

    // Links are followed: dirlink counts as a folder and filelink as a file. The socket exists but
    // is neither, so "not a folder" does not mean "a file".
    struct KindCase {
        std::string rel;
        bool exists, file, dir;
    };
    const KindCase cases[] = {
        {"file.txt", true, true, false}, {"dir", true, false, true},
        {"missing", false, false, false}, {"dirlink", true, false, true},
        {"filelink", true, true, false}, {"sock", true, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileManager::exist(path(c.rel)), c.exists) << c.rel;
        EXPECT_EQ(FileManager::isFile(path(c.rel)), c.file) << c.rel;
        EXPECT_EQ(FileManager::isDirectory(path(c.rel)), c.dir) << c.rel;
    }
}

TEST_F(FileManagerTest, ReadFile) {
    write("empty", "");
    const std::string content("ab\0cd\xff", 6);
    write("data.bin", content);
    mkdir("dir");
    makeSocket("sock");

    char* data = nullptr;
    // The 99 shows that readFile sets the size to 0 for an empty file and does not just leave it
    // alone.
    unsigned long size = 99;
    ASSERT_TRUE(FileManager::readFile(path("empty"), &data, &size));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data[0], '\0');
    // The buffer belongs to the caller, who releases it with free. It holds a zero byte past size,
    // so even an empty file gives a non-null buffer.
    free(data);

    data = nullptr;
    ASSERT_TRUE(FileManager::readFile(path("data.bin"), &data, &size));
    ASSERT_EQ(size, content.size());
    EXPECT_EQ(std::string(data, size), content);
    EXPECT_EQ(data[size], '\0');
    free(data);

    // A failed read leaves data null, so the caller has nothing to release.
    for (const char* rel : {"dir", "missing", "sock"}) {
        data = nullptr;
        EXPECT_FALSE(FileManager::readFile(path(rel), &data, &size)) << rel;
        EXPECT_EQ(data, nullptr) << rel;
    }
}

TEST_F(FileManagerTest, GetDirectory) {
    write("file.txt", "x");
    mkdir("dir");
    // A folder gives itself, a file the folder it is in, and a missing path an empty string.
    EXPECT_EQ(FileManager::getDirectory(path("dir")), path("dir"));
    EXPECT_EQ(FileManager::getDirectory(path("file.txt")), root);
    EXPECT_EQ(FileManager::getDirectory(path("missing")), "");
}

// Entries of folder `dir` in `out` must form one block right after `dir`.
void expectBlockAfter(const std::vector<std::string>& out, const std::string& dir,
                      size_t count) {
    auto it = std::find(out.begin(), out.end(), dir);
    ASSERT_NE(it, out.end()) << dir;
    // Checks that the next count entries lie under dir, in whatever order. It does not check that
    // the block ends there; the callers also compare the whole list or its length.
    for (size_t i = 1; i <= count; ++i) {
        ASSERT_NE(it + i, out.end()) << dir;
        // A backward search from position 0 can match only there, which makes this a test for a
        // prefix. The added slash keeps "sub2" from passing as an entry of "sub".
        EXPECT_EQ((it + i)->rfind(dir + "/", 0), 0u) << *(it + i) << " after " << dir;
    }
}

// Works on a copy, so the caller's list keeps the order that expectBlockAfter looks at.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(FileManagerTest, ListDirDepthAndOrder) {
    write("a.ttf", "");
    mkdir("sub");
    write("sub/b.ttf", "");
    write(".hidden", "");
    write("sub/.hidden.ttf", "");
    mkdir(".git");
    write(".git/c.ttf", "");

    struct DepthCase {
        unsigned depth;
        std::vector<std::string> expected;
    };
    // Depth 0 acts like depth 1 and lists the root's own entries; depth 2 adds those of sub.
    // Hidden names are left out at both levels, and the file in .git does not appear even at depth
    // 5.
    const DepthCase cases[] = {
        {0, {"a.ttf", "sub"}},
        {1, {"a.ttf", "sub"}},
        {2, {"a.ttf", "sub", "sub/b.ttf"}},
        {5, {"a.ttf", "sub", "sub/b.ttf"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out;
        EXPECT_TRUE(FileManager::listDir(root, c.depth, out)) << c.depth;
        std::vector<std::string> expected;
        for (const auto& rel : c.expected) expected.push_back(path(rel));
        EXPECT_EQ(sorted(out), sorted(expected)) << "depth " << c.depth;
        if (c.depth >= 2) expectBlockAfter(out, path("sub"), 1);
    }
}

TEST_F(FileManagerTest, ListDirStopsAtDepthAndKeepsNestedBlocks) {
    mkdir("s");
    mkdir("s/t");
    write("s/t/deep.ttf", "");
    write("s/x.ttf", "");
    write("s/y.ttf", "");
    write("z.ttf", "");

    std::vector<std::string> out;
    EXPECT_TRUE(FileManager::listDir(root, 2, out));
    EXPECT_EQ(sorted(out), sorted({path("s"), path("s/t"), path("s/x.ttf"), path("s/y.ttf"),
                                   path("z.ttf")}));
    // The three are t, x.ttf and y.ttf; deep.ttf lies one level too far down.
    expectBlockAfter(out, path("s"), 3);

    out.clear();
    EXPECT_TRUE(FileManager::listDir(root, 3, out));
    EXPECT_EQ(out.size(), 6u);
    // With deep.ttf the block of s grows to 4, and inside it deep.ttf must come directly after
    // s/t.
    expectBlockAfter(out, path("s"), 4);
    expectBlockAfter(out, path("s/t"), 1);
}

TEST_F(FileManagerTest, ListDirOfFileMissingPathAndLinks) {
    write("a.ttf", "");
    mkdir("real");
    write("real/r.ttf", "");
    std::filesystem::create_directory_symlink(path("real"), path("link"));

    // A file's path lists the file's folder; entries are appended.
    std::vector<std::string> out{"kept"};
    EXPECT_TRUE(FileManager::listDir(path("a.ttf"), 1, out));
    EXPECT_EQ(sorted(out), sorted({"kept", path("a.ttf"), path("real"), path("link")}));

    // A symbolic link to a folder is listed but not followed.
    out.clear();
    EXPECT_TRUE(FileManager::listDir(root, 3, out));
    EXPECT_EQ(sorted(out), sorted({path("a.ttf"), path("real"), path("real/r.ttf"), path("link")}));

    out.clear();
    // A missing path is no error here: the call returns true and adds nothing, so the result
    // cannot be used to detect one.
    EXPECT_TRUE(FileManager::listDir(path("missing"), 3, out));
    EXPECT_TRUE(out.empty());
}

}  // namespace

// The file is replaced whole or not at all, and nothing else is left beside it.
TEST_F(FileManagerTest, WriteWholeReplacesTheFileOrLeavesItAsItWas) {
    write("image.png", "old");
    const std::string bytes(100000, 'n');
    std::string cause;
    ASSERT_TRUE(FileManager::writeWhole(path("image.png"), bytes.data(), bytes.size(), &cause)) << cause;
    EXPECT_EQ(qvtest::readWholeFile(path("image.png")), bytes);

    // A folder where the file should go: the rename is refused.
    mkdir("taken.png");
    EXPECT_FALSE(FileManager::writeWhole(path("taken.png"), bytes.data(), bytes.size(), &cause));
    // The cause is the system's own error text, here for renaming a file over a folder and below
    // for a folder that does not exist.
    EXPECT_EQ(cause, "Is a directory");
    EXPECT_TRUE(FileManager::isDirectory(path("taken.png")));
    EXPECT_FALSE(FileManager::writeWhole(path("missing/x.png"), bytes.data(), bytes.size(), &cause));
    EXPECT_EQ(cause, "No such file or directory");
    // The temporary file of a refused write must be gone as well.
    EXPECT_EQ(mFolder.entries(), (std::vector<std::string>{"image.png", "taken.png"}));
}

// The finished file takes the old one's permission bits but never its set-id
// or sticky bits, whether renamed over it or, where the old file is mounted
// on its own (needs the right to bind-mount), copied into it in place.
TEST_F(FileManagerTest, PutInPlaceKeepsPermissionsButNoSetIdBits) {
    for (const bool mounted : {false, true}) {
        // 06755 carries both set-id bits and must end as 0755; 01640 carries the sticky bit and
        // must end as 0640. The trace shows them in decimal, as 3565 and 928.
        for (const mode_t mode : {mode_t(06755), mode_t(01640)}) {
            SCOPED_TRACE(std::to_string(mounted) + " " + std::to_string(mode));
            write("out.mp4", "old");
            // Set after the write, because writing as an ordinary user can clear set-id bits.
            ASSERT_EQ(chmod(path("out.mp4").c_str(), mode), 0);
            qvtest::TempFolder host("host");
            const std::string source = host.path() + "/mounted.mp4";
            if (mounted) {
                std::ofstream(source, std::ios::binary) << "old";
                ASSERT_EQ(chmod(source.c_str(), mode), 0);
                // The kernel refuses to rename over a mount point, so here the new content has to
                // be copied into the old file. Through the mount that file is the source, which is
                // why the mode is set there too.
                if (mount(source.c_str(), path("out.mp4").c_str(), nullptr, MS_BIND, nullptr) != 0)
                    GTEST_SKIP() << "no file can be bind-mounted here";
            }
            write("out.part.mp4", "the new video");
            std::string cause;
            const bool placed = FileManager::putInPlace(path("out.part.mp4"), path("out.mp4"), &cause);
            struct stat info;
            // Mode and content are read before unmounting; afterwards the path shows the old file
            // that lay beneath the mount.
            const int statted = stat(path("out.mp4").c_str(), &info);
            const std::string content = qvtest::readWholeFile(path("out.mp4"));
            // Comes before the ASSERT lines, since a failed one returns from the test and would
            // leave the mount in place.
            if (mounted) umount2(path("out.mp4").c_str(), MNT_DETACH);
            ASSERT_TRUE(placed) << cause;
            ASSERT_EQ(statted, 0);
            EXPECT_EQ(info.st_mode & 07777, mode & 0777);
            EXPECT_EQ(content, "the new video");
            EXPECT_EQ(mFolder.entries(), std::vector<std::string>{"out.mp4"});
            if (mounted) {
                EXPECT_EQ(qvtest::readWholeFile(source), "the new video");
            }
        }
    }
}

// The file that will replace an output is made no wider than the output:
// with its permission bits (never set-id or sticky ones), narrowed by the
// umask, or the usual rights when there is no output yet.
TEST_F(FileManagerTest, PartFileIsNoWiderThanTheFileItReplaces) {
    // The umask applies to the whole process. Fixing it at 022 makes the expected modes
    // independent of the account that runs the test.
    const mode_t oldMask = umask(022);
    // 0666 loses the write bits of group and others and gives 0644; 06755 loses its set-id bits
    // and gives 0755. 0600 stays 0600, so a private output is not open to others while its
    // replacement is being written.
    const struct {
        bool exists;
        mode_t mode;
        mode_t want;
    } cases[] = {
        {true, 0600, 0600}, {true, 0640, 0640}, {true, 0666, 0644}, {true, 06755, 0755}, {false, 0, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode));
        if (c.exists) {
            write("out.mp4", "old");
            ASSERT_EQ(chmod(path("out.mp4").c_str(), c.mode), 0);
        }
        const int fd = FileManager::createPart(path("out.part.mp4"), path("out.mp4"));
        ASSERT_GE(fd, 0) << strerror(errno);
        struct stat info;
        ASSERT_EQ(fstat(fd, &info), 0);
        close(fd);
        EXPECT_EQ(info.st_mode & 07777, c.want);
        // It is new: an existing part file is refused.
        EXPECT_LT(FileManager::createPart(path("out.part.mp4"), path("out.mp4")), 0);
        // Both names are cleared, so the next createPart meets no old part file and the last case
        // has no output to copy a mode from.
        unlink(path("out.part.mp4").c_str());
        unlink(path("out.mp4").c_str());
    }
    umask(oldMask);
}
namespace {

// A link is followed as the kernel follows it for this process: in a sticky
// world-writable folder only a link of this user or of the folder's owner;
// one that may not be followed anywhere along a chain leaves the path itself.
// Links of another user need root (lchown).
TEST(FileManagerLinks, PathToOpenFollowsOnlyWhatTheKernelWould) {
    if (geteuid() != 0) GTEST_SKIP() << "links of another user need root";
    qvtest::TempFolder dir("links");
    const std::string plain = dir.file("plain"), shared = dir.file("shared"), owned = dir.file("owned");
    for (const std::string& folder : {plain, shared, owned}) ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // chmod gives the exact bits, which mkdir would have narrowed by the umask.
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(owned.c_str(), 01777), 0);
    const uid_t other = 65534;
    ASSERT_EQ(chown(owned.c_str(), other, other), 0);
    // The expected path is the link's folder joined to the target text as it stands, so "/../" is
    // kept. The targets notes.mp4 and target.mp4 are not created: a link is resolved even when it
    // leads to nothing.
    const struct {
        std::string link;
        std::string names;
        uid_t owner;
        std::string expected;
    } cases[] = {
        {plain + "/other.mp4", "../target.mp4", other, plain + "/../target.mp4"},
        {shared + "/mine.mp4", "notes.mp4", 0, shared + "/notes.mp4"},
        {shared + "/planted.mp4", "notes.mp4", other, shared + "/planted.mp4"},
        {owned + "/owners.mp4", "notes.mp4", other, owned + "/notes.mp4"},
        // A chain through a planted link stops at the start.
        {shared + "/chain.mp4", "planted.mp4", 0, shared + "/chain.mp4"},
    };
    // Links are made and checked in order, so planted.mp4 is there when chain.mp4, which names it,
    // is resolved. The first step of that chain may be followed but the second may not, and the
    // answer is then the starting path, not the point reached.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        ASSERT_EQ(symlink(c.names.c_str(), c.link.c_str()), 0);
        // lchown changes the link itself; chown would follow it to a target that does not exist.
        ASSERT_EQ(lchown(c.link.c_str(), c.owner, c.owner), 0);
        EXPECT_EQ(FileManager::pathToOpen(c.link), c.expected);
    }
}

}  // namespace
