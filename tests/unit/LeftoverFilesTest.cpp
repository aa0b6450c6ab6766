#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TempFolder.h"
#include "foundation/LeftoverFiles.h"

using namespace Quorvane::Core;

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

void removeAllOnSignal(int) {
    LeftoverFiles::removeAll();
    _exit(7);
}

// A process that enabled the table removes, from its signal handler, the
// files and folders it was given (a folder with what it holds, a link inside
// it not followed), and only those; other threads keep adding meanwhile.
TEST(LeftoverFiles, SignalHandlerRemovesWhatTheProcessKept) {
    qvtest::TempFolder folder("leftovers");
    const std::string file = folder.file("picture.png"), kept = folder.file("kept.png");
    const std::string tree = folder.file("render"), outside = folder.file("outside.txt");
    std::ofstream(file) << "x";
    std::ofstream(kept) << "x";
    std::ofstream(outside) << "x";
    std::filesystem::create_directories(tree + "/a/b");
    std::ofstream(tree + "/a/b/c.txt") << "x";
    std::filesystem::create_symlink(outside, tree + "/a/link");

    const qvtest::ChildResult result = qvtest::runInChild([&] {
        if (LeftoverFiles::add(kept)) return 1;  // not enabled yet: nothing kept
        LeftoverFiles::enable();
        if (!LeftoverFiles::add(file) || !LeftoverFiles::add(tree, true)) return 2;
        std::atomic<bool> stop{false};
        std::thread adder([&] {
            for (int i = 0; !stop.load(); ++i) LeftoverFiles::add(folder.file("never-made-" + std::to_string(i % 64)));
        });
        signal(SIGTERM, removeAllOnSignal);
        raise(SIGTERM);
        stop.store(true);
        adder.join();
        return 3;
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(exists(kept));
    EXPECT_TRUE(exists(outside));
}

// What a process forked after enable() keeps (a drawing process's text
// picture) is removed by the process that enabled the table; the forked one
// may be gone by then.
TEST(LeftoverFiles, PathsKeptByForkedProcessesAreRemovedToo) {
    qvtest::TempFolder folder("leftovers");
    const std::string own = folder.file("own.png"), drawn = folder.file("drawn-by-a-worker.png");
    std::ofstream(own) << "x";
    const qvtest::ChildResult result = qvtest::runInChild([&] {
        LeftoverFiles::enable();
        if (!LeftoverFiles::add(own)) return 1;
        const pid_t worker = fork();
        if (worker == 0) {
            std::ofstream(drawn) << "x";
            _exit(LeftoverFiles::add(drawn) ? 0 : 1);
        }
        int status = 0;
        if (waitpid(worker, &status, 0) != worker || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 2;
        signal(SIGTERM, removeAllOnSignal);
        raise(SIGTERM);
        return 3;
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_FALSE(exists(own));
    EXPECT_FALSE(exists(drawn));
}

// The table is of fixed size: beyond it, and for a path too long, nothing is
// kept. enable() starts from an empty table.
TEST(LeftoverFiles, FullTableAndLongPathsKeepNothing) {
    const qvtest::ChildResult result = qvtest::runInChild([] {
        LeftoverFiles::enable();
        if (LeftoverFiles::add(std::string(PATH_MAX, 'a'))) return 1;
        if (LeftoverFiles::add("")) return 2;
        for (size_t i = 0; i < LeftoverFiles::kCapacity; ++i)
            if (!LeftoverFiles::add("/nonexistent/" + std::to_string(i))) return 3;
        if (LeftoverFiles::add("/nonexistent/more")) return 4;
        LeftoverFiles::enable();
        return LeftoverFiles::add("/nonexistent/again") ? 0 : 5;
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
