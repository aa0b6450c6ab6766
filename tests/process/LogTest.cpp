// Log lines are checked in forked children: the logger's one-time set-up and
// the threshold are process-wide.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <chrono>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "common/QVCommon.h"
#include "log/corelog.h"

using namespace Quorvane::Core;
using qvtest::runInChild;

namespace {

// Splits at line feeds, which are dropped. A final line feed adds no empty entry: "a\nb\n" and
// "a\nb" both give two lines, and empty text gives none. So a count of lines cannot show whether
// the output ended in a line feed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Builds the pattern of one whole log line without its line feed; the blank before `$` is the one
// the logger puts after each message. `msg` goes in as a regular expression, so a caller must
// escape a literal dot or bracket in it. `pid` is that of the process that wrote the line.
std::regex lineRegex(const std::string& level, pid_t pid, const std::string& msg) {
    return std::regex(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[)" + level +
                      R"(\] \[QuorvaneCore\] \[)" + std::to_string(pid) + R"(\] : )" + msg +
                      " $");
}

TEST(Log, ThresholdDelaysSetUpAndLinesHaveTheEngineFormat) {
    qvtest::ChildResult r = runInChild([] {
        setLoggerLevel(4);
        VELogInfo("not written");
        // A line below the threshold must not set the logger up. The exit codes tell the failures
        // apart: 3 for set-up too early, 4 for none after two lines were due.
        if (isLoggerInitialised()) return 3;
        VELogWarn("w %d", 7);
        VELogError("e");
        return isLoggerInitialised() ? 0 : 4;
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The output must end in a line feed, every line in one blank plus line feed.
    ASSERT_FALSE(r.output.empty());
    EXPECT_EQ(r.output.back(), '\n');
    std::vector<std::string> l = lines(r.output);
    // Three lines, as the set-up line is written at INFO although threshold 4 has just held back
    // VELogInfo.
    ASSERT_EQ(l.size(), 3u) << r.output;
    EXPECT_TRUE(std::regex_match(l[0], lineRegex("INFO", r.pid, "Logger init"))) << l[0];
    EXPECT_TRUE(std::regex_match(l[1], lineRegex("WARNING", r.pid, "w 7"))) << l[1];
    EXPECT_TRUE(std::regex_match(l[2], lineRegex("ERROR", r.pid, "e"))) << l[2];
}

TEST(Log, ThresholdIsClampedAndFilters) {
    struct Case {
        int set;
        int want;
    } cases[] = {{0, 1}, {-5, 1}, {7, 6}, {3, 3}, {6, 6}};
    // Levels are held within 1 to 6: 0 and -5 read back as 1, 7 as 6, while 3 and 6 stay as set.
    for (const Case& c : cases) {
        setLoggerLevel(c.set);
        EXPECT_EQ(getLoggerLevel(), c.want) << c.set;
    }
    // The loop ran in the test process itself and left the threshold at 6; forked children inherit
    // it, so it is put back to 1.
    setLoggerLevel(1);
    qvtest::ChildResult r = runInChild([] {
        setLoggerLevel(6);
        VELogTrace("t");
        VELogDebug("d");
        VELogInfo("i");
        VELogWarn("w");
        VELogError("e");
        VELogFatal("f");  // must not abort the process
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    // The quiet level keeps even the set-up line out.
    std::vector<std::string> l = lines(r.output);
    ASSERT_EQ(l.size(), 1u) << r.output;
    EXPECT_TRUE(std::regex_match(l[0], lineRegex("FATAL", r.pid, "f"))) << l[0];
}

TEST(Log, AllLevelNamesAtThresholdOne) {
    qvtest::ChildResult r = runInChild([] {
        setLoggerLevel(1);
        VELogTrace("t");
        VELogDebug("d");
        VELogInfo("i");
        VELogWarn("w");
        VELogError("e");
        QVPrint("p %s", "x");
        return 0;
    });
    ASSERT_TRUE(r.exited);
    std::vector<std::string> l = lines(r.output);
    // The set-up line, five levelled lines and the one of QVPrint, which comes out as INFO.
    ASSERT_EQ(l.size(), 7u) << r.output;
    const char* levels[] = {"INFO", "TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "INFO"};
    const char* msgs[] = {"Logger init", "t", "d", "i", "w", "e", "p x"};
    for (size_t i = 0; i < l.size(); ++i)
        EXPECT_TRUE(std::regex_match(l[i], lineRegex(levels[i], r.pid, msgs[i]))) << l[i];
}

TEST(Log, LongMessageIsCutAtTheBuffer) {
    qvtest::ChildResult r = runInChild([] {
        setLoggerLevel(1);
        std::string big(10000, 'x');
        VELogError("%s", big.c_str());
        return 0;
    });
    ASSERT_TRUE(r.exited);
    std::vector<std::string> l = lines(r.output);
    ASSERT_EQ(l.size(), 2u);
    // Of 10000 characters 4095 are kept, and the closing blank still follows the cut text.
    EXPECT_TRUE(std::regex_match(l[1], lineRegex("ERROR", r.pid, std::string(4095, 'x'))));
}

TEST(Log, QVPrintWritesWhateverTheThreshold) {
    qvtest::ChildResult r = runInChild([] {
        setLoggerLevel(6);
        QVPrint("hello %d", 3);
        return 0;
    });
    std::vector<std::string> l = lines(r.output);
    ASSERT_EQ(l.size(), 1u) << r.output;
    EXPECT_TRUE(std::regex_match(l[0], lineRegex("INFO", r.pid, "hello 3")));
}

// Takes every block the heap still gives, down to the smallest, under an
// address-space limit a little above what the process maps; `release` gives
// them back and lifts the limit.
class SpentHeap {
public:
    // The first field of statm is the mapped size in pages. It is read and the file closed before
    // the limit drops, as stdio may need memory itself.
    SpentHeap() {
        long long pages = 0;
        if (FILE* statm = fopen("/proc/self/statm", "r")) {
            if (fscanf(statm, "%lld", &pages) != 1) pages = 0;
            fclose(statm);
        }
        getrlimit(RLIMIT_AS, &mBefore);
        struct rlimit limit = mBefore;
        // Mapped size plus 16 MiB: 50000 pages of 4096 bytes give 204800000 + 16777216 =
        // 221577216. Only the soft limit is lowered, so that release() can raise it again without
        // privileges.
        limit.rlim_cur = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE)) + (16 << 20);
        mLimited = pages > 0 && setrlimit(RLIMIT_AS, &limit) == 0;
        // Runs only under the limit, as it would otherwise eat the machine's memory. Sizes halve
        // from 1 MiB, each taken until malloc fails, so that smaller requests fill the gaps left.
        // The smallest size still holds the pointer that links the blocks.
        for (size_t size = 1 << 20; mLimited && size >= sizeof(void*); size /= 2)
            while (void** block = static_cast<void**>(malloc(size))) {
                *block = mBlocks;
                // The list lives in the blocks themselves, since a container would need heap of
                // its own to grow.
                mBlocks = block;
            }
    }
    ~SpentHeap() { release(); }
    // Probes with a small request, so that the test fails rather than passes with memory still to
    // be had.
    bool spent() const { return mLimited && !malloc(16); }
    // May run twice, as the destructor calls it too: the second time the list is empty and the
    // same limit is set again.
    void release() {
        while (mBlocks) {
            // The link is inside the block, so it must be read before the block is freed.
            void** next = static_cast<void**>(*mBlocks);
            free(mBlocks);
            mBlocks = next;
        }
        setrlimit(RLIMIT_AS, &mBefore);
    }

private:
    struct rlimit mBefore {};
    bool mLimited = false;
    void** mBlocks = nullptr;
};

// A line logged when the heap is spent is still written, whole and at its
// level; the next one carries nothing of it.
TEST(Log, ALineIsWrittenWhenTheHeapIsSpent) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator ends the process where the heap is spent";
#endif
    qvtest::ChildResult r = runInChild([] {
        setLoggerLevel(1);
        // Set-up is done while there is memory, so what follows tests the writing of lines alone.
        initLogger();
        {
            // Lives in its own scope: its end gives the memory back before the last line is
            // logged.
            SpentHeap heap;
            if (!heap.spent()) return 3;
            VELogError("The render of '%s' fails with %d: %s", "/srv/out/a-long-output-name.mp4", 20021,
                       "no memory left for the encoder's packet");
            VELogWarn("w");
        }
        VELogInfo("after %d", 1);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> l = lines(r.output);
    ASSERT_EQ(l.size(), 4u) << r.output;
    EXPECT_TRUE(std::regex_match(
        l[1], lineRegex("ERROR", r.pid,
                        "The render of '/srv/out/a-long-output-name\\.mp4' fails with 20021: no memory left for "
                        "the encoder's packet")))
        << l[1];
    EXPECT_TRUE(std::regex_match(l[2], lineRegex("WARNING", r.pid, "w"))) << l[2];
    EXPECT_TRUE(std::regex_match(l[3], lineRegex("INFO", r.pid, "after 1"))) << l[3];
}

TEST(Log, VersionAndTimeLabels) {
    EXPECT_EQ(QVVersion(), "2.1.1.release");
    EXPECT_TRUE(std::regex_match(GetTimeLabel(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})")));
    // Same shape as the time in a log line, with a comma before the milliseconds where
    // GetTimeLabel has a dot.
    EXPECT_TRUE(std::regex_match(getTime(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3})")));
}

TEST(Log, ForkedChildShowsItsOwnPidAfterParentSetUp) {
    qvtest::ChildResult r = runInChild([] {
        initLogger();
        pid_t self = getpid();
        qvtest::ChildResult inner = runInChild([] {
            VELogError("from grandchild");
            return 0;
        });
        std::vector<std::string> l = lines(inner.output);
        // The grandchild inherits the configured logger: no second "Logger init".
        if (l.size() != 1) return 5;
        // The line must carry the grandchild's pid, so a pid kept from the set-up in its parent
        // would fail here.
        if (!std::regex_match(l[0], lineRegex("ERROR", inner.pid, "from grandchild"))) return 6;
        return inner.pid != self ? 0 : 7;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Threads keep logging while children are forked; each child logs one line and
// must end: the log lock is never inherited held.
TEST(Log, ForkWhileOtherThreadsLog) {
    qvtest::ChildResult r = runInChild(
        [] {
            // Set up before any thread or fork, so each child inherits a ready logger and its
            // output is exactly one line.
            initLogger();
            std::atomic<bool> stop{false};
            std::vector<std::thread> loggers;
            // A fork copies only the calling thread: a lock held by one of these four at that
            // moment would have no owner in the child to release it. Their short sleeps make such
            // moments frequent.
            for (int i = 0; i < 4; ++i)
                loggers.emplace_back([&stop, i] {
                    while (!stop.load()) {
                        VELogInfo("thread %d busy", i);
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                    }
                });
            // Returned as the exit code; at most 40, so it fits an exit status.
            int failures = 0;
            for (int k = 0; k < 40; ++k) {
                qvtest::ChildResult c = runInChild(
                    [k] {
                        VELogWarn("child %d", k);
                        return 0;
                    },
                    20);
                // A child's line arrives in its own result, so the outer output holds just the
                // set-up line and those of the busy threads.
                std::vector<std::string> l = lines(c.output);
                if (!c.exited || l.size() != 1 ||
                    !std::regex_match(l[0], lineRegex("WARNING", c.pid, "child " + std::to_string(k))))
                    ++failures;
            }
            // Must come before the joins, as the threads loop until they see it.
            stop = true;
            for (auto& t : loggers) t.join();
            return failures;
        },
        300);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    // Lines of the busy threads never interleave.
    for (const std::string& line : lines(r.output))
        ASSERT_TRUE(std::regex_match(
            line, std::regex(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[INFO\] \[QuorvaneCore\] \[\d+\] : (Logger init|thread \d busy) $)")))
            << line;
}

}  // namespace
