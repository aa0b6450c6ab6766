// The removal of a render's own folder walks from the descriptor of the
// folder it made: whatever is renamed or swapped for a link during the walk,
// the files a link leads to are kept.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempFolder.h"
#include "foundation/FolderRemoval.h"
#include "tasks/RenderFiles.h"

using namespace Quorvane::Core;

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

int filesIn(const std::string& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// What the seam does when the walk is about to enter "sub".
std::string gVictim, gWorkFolder;
bool gSwapTop = false;
int gSwaps = 0;

void swapForLink(int parent, const char* name) {
    if (std::string(name) != "sub" || gSwaps++ > 0) return;
    if (gSwapTop) {
        // The render folder itself renamed away, a link to the victim in its place.
        ASSERT_EQ(rename(gWorkFolder.c_str(), (gWorkFolder + "-moved").c_str()), 0);
        ASSERT_EQ(symlink(gVictim.c_str(), gWorkFolder.c_str()), 0);
    }
    ASSERT_EQ(renameat(parent, name, parent, "sub-moved"), 0);
    ASSERT_EQ(symlinkat(gVictim.c_str(), parent, name), 0);
}

}  // namespace

// A render folder with files, nested folders and a link to a file outside:
// all of it goes, the file outside stays.
TEST(FolderRemoval, RemovesTheTreeAndNoFileALinkNames) {
    qvtest::TempFolder base("removal");
    setenv("TMPDIR", base.path().c_str(), 1);
    int fd = -1;
    const std::string folder = RenderFiles::makeWorkFolder(&fd);
    unsetenv("TMPDIR");
    ASSERT_FALSE(folder.empty());
    ASSERT_GE(fd, 0);
    const std::string outside = base.file("outside.txt");
    std::ofstream(outside) << "kept";
    std::filesystem::create_directories(folder + "/a/b/c");
    for (const char* file : {"/x.png", "/a/y.json", "/a/b/c/z.txt"}) std::ofstream(folder + file) << "x";
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/a/b/link").c_str()), 0);
    ASSERT_EQ(symlink(base.path().c_str(), (folder + "/a/folder-link").c_str()), 0);
    RenderFiles::removeFolder(folder, fd);
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(exists(outside));
    EXPECT_EQ(base.entries(), std::vector<std::string>{"outside.txt"});
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
}

// Someone who may write where the folder lies swaps a subfolder (or the
// folder itself) for a link to a folder of the service while the removal
// runs: the link is removed or left, never followed.
TEST(FolderRemoval, ALinkSwappedInDuringTheWalkIsNotFollowed) {
    for (const bool top : {false, true}) {
        SCOPED_TRACE(top ? "the folder itself swapped" : "a subfolder swapped");
        qvtest::TempFolder base("swap");
        gVictim = base.file("service");
        ASSERT_EQ(mkdir(gVictim.c_str(), 0700), 0);
        for (int i = 0; i < 50; ++i) std::ofstream(gVictim + "/f" + std::to_string(i)) << i;
        std::string pattern = base.file("qv-render-XXXXXX");
        const int fd = FolderRemoval::make(pattern);
        ASSERT_GE(fd, 0);
        gWorkFolder = pattern;
        ASSERT_EQ(mkdir((gWorkFolder + "/sub").c_str(), 0700), 0);
        for (int i = 0; i < 20; ++i) std::ofstream(gWorkFolder + "/sub/t" + std::to_string(i)) << i;
        gSwapTop = top;
        gSwaps = 0;
        FolderRemoval::gBeforeEntering = swapForLink;
        FolderRemoval::remove(gWorkFolder, fd);
        FolderRemoval::gBeforeEntering = nullptr;
        EXPECT_EQ(gSwaps, 1);
        EXPECT_EQ(filesIn(gVictim), 50);
        if (top) {
            // The link in the folder's place is not the folder made: it stays,
            // and the folder made is emptied where it was moved.
            struct stat st {};
            ASSERT_EQ(lstat(gWorkFolder.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_TRUE(std::filesystem::is_empty(gWorkFolder + "-moved"));
            unlink(gWorkFolder.c_str());
        } else {
            EXPECT_FALSE(exists(gWorkFolder));
        }
    }
}
