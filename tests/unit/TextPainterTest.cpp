// The external text painter: the text objects, the text list, how the program
// is run (argument vector, no shell, time limit) and file names from caller text.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "TextFixtures.h"
#include "foundation/Unique.h"
#include "tasks/RenderFiles.h"
#include "tasks/RenderTask.h"

using namespace Quorvane::Core;

namespace qvtest {
namespace {

// A file that cannot be opened gives an empty string, not an error. The time limit test depends on
// this, both for a pid not written yet and for a process that has gone.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Any failure of stat counts as absent, a missing parent folder included.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A painter that records its argument vector and the text list beside
// itself, then runs `tail` (e.g. "exit 0", "sleep 30").
void writeFakePainter(const std::string& folder, const std::string& tail) {
    // The folder must end in a slash, as the program name is simply appended. Missing parents are
    // made too, which the nested folder of the shell test needs.
    std::filesystem::create_directories(folder);
    const std::string program = folder + "VuzoVorudiv";
    std::ofstream(program) << "#!/bin/sh\n"
                              "d=$(dirname \"$0\")\n"
                              "printf '%s\\n' \"$0\" \"$1\" \"$2\" > \"$d/argv\"\n"
                              "cat \"$2\" > \"$d/list\"\n"
                           << tail << "\n";
    // The temporary stream above is closed at the end of its statement, so the script is complete
    // before it is made executable and run.
    chmod(program.c_str(), 0755);
}

const char kStyle[] = R"({"key":"t","ui":{"font":"DejaVuSans","default":"old","size":20},"size":[90,30]})";

// A config is accepted only when ui is an object with a font. The new text replaces an existing
// default but is never added as a new member, and the output path is appended as the last member
// even if one is there already.
TEST(TextPainter, BuildTextJsonCases) {
    const struct {
        const char* label;
        std::string config;
        bool accepted;
        std::string object;  // appended text, when accepted
        const char* log;     // expected warning, or null
    } cases[] = {
        {"style with font and default", kStyle, true,
         R"({"key":"t","ui":{"font":"DejaVuSans","default":"Hi","size":20},"size":[90,30],"output":"/a/x.png"})",
         nullptr},
        {"no default: no text is set", R"({"ui":{"font":"F"}})", true, R"({"ui":{"font":"F"},"output":"/a/x.png"})",
         nullptr},
        {"an existing output: two of them, the path last", R"({"output":"old.png","ui":{"font":"F"}})", true,
         R"({"output":"old.png","ui":{"font":"F"},"output":"/a/x.png"})", nullptr},
        {"no font", R"({"ui":{"default":"a"}})", false, "", "Invalid text config json, skip {\"ui\""},
        {"no ui", R"({"font":"F"})", false, "", "Invalid text config json, skip {\"font\""},
        {"ui not an object", R"({"ui":[1]})", false, "", "Invalid text config json, skip"},
        {"unparsable", R"({"ui":)", false, "", nullptr},
    };
    for (const auto& c : cases) {
        // A new task and an empty list for each row, so the expected text is exactly what one call
        // appended.
        RenderTask task("o.mp4", 64, 48, 25, 10, nullptr);
        std::string list;
        bool accepted = false;
        const std::string log = captureLog([&] {
            accepted = task.buildTextJson(list, c.config, "/a/x.png", "Hi");
        });
        EXPECT_EQ(accepted, c.accepted) << c.label;
        // Refused rows expect an empty string, so this also checks that a refused config leaves
        // the list untouched.
        EXPECT_EQ(list, c.object) << c.label;
        // Without an expected warning the log must not hold one; the unparsable row is refused
        // without this message.
        if (c.log)
            EXPECT_NE(log.find(c.log), std::string::npos) << c.label << "\n" << log;
        else
            EXPECT_EQ(log.find("Invalid text config"), std::string::npos) << c.label << "\n" << log;
    }

    // The list only grows, one comma between objects.
    RenderTask task("o.mp4", 64, 48, 25, 10, nullptr);
    // Starting from a list that is not empty brings out the comma. The list has no brackets of its
    // own; drawTexts puts them around it when it writes the file.
    std::string list = "{}";
    ASSERT_TRUE(task.buildTextJson(list, R"({"ui":{"font":"F"}})", "p", "t"));
    EXPECT_EQ(list, R"({},{"ui":{"font":"F"},"output":"p"})");
}

TEST(TextPainter, DrawTextsWritesTheListAndRunsThePainterWithTwoArguments) {
    TempFolder painter("painter"), assets("assets");
    const std::string p = painter.path() + "/";
    const std::string a = assets.path() + "/";
    writeFakePainter(p, "exit 0");
    RenderTask task("o.mp4", 64, 48, 25, 10, nullptr);
    task.setAssetDir(a);
    task.setVuzoVorudivDir(p);

    // Nothing gathered: no list, no program.
    EXPECT_FALSE(task.drawTexts());
    // The fake painter writes argv as its first act, so a missing file shows that it was not
    // started.
    EXPECT_FALSE(exists(p + "argv"));
    EXPECT_FALSE(exists(a + RenderTask::textListFileName()));

    // The cast gives access to the task's own list, so that buildTextJson appends to what
    // drawTexts will write. With a copy the task would still have nothing gathered.
    std::string& list = const_cast<std::string&>(task.textList());
    ASSERT_TRUE(task.buildTextJson(list, R"({"ui":{"font":"F","default":""}})", a + "1.png", "one"));
    ASSERT_TRUE(task.buildTextJson(list, R"({"ui":{"font":"G"}})", a + "2.png", "two"));
    bool ok = false;
    const std::string log = captureLog([&] { ok = task.drawTexts(); });
    EXPECT_TRUE(ok);
    // The process id in the name keeps processes that share an asset folder from overwriting each
    // other's list.
    const std::string listPath = a + "text_list-" + std::to_string(getpid()) + ".json";
    // One line each for the program path, the font list in the painter's folder and the text list
    // in the asset folder.
    EXPECT_EQ(readText(p + "argv"), p + "VuzoVorudiv\n" + p + "font_list.json\n" + listPath + "\n");
    // The adjacent literals are joined before any + is applied, so the opening bracket belongs to
    // the first piece.
    const std::string expected = "[" R"({"ui":{"font":"F","default":"one"},"output":")" + a +
                                 R"(1.png"},{"ui":{"font":"G"},"output":")" + a + R"(2.png"})" "]";
    EXPECT_EQ(readText(listPath), expected);
    // The painter made this copy while it ran, so the list was already complete on disk when the
    // program started.
    EXPECT_EQ(readText(p + "list"), expected);
    EXPECT_NE(log.find("Run vuzovorudiv : " + p + "VuzoVorudiv " + p + "font_list.json " + listPath +
                       " : ret : success"),
              std::string::npos)
        << log;
}

TEST(TextPainter, FailuresOfThePainterRun) {
    const struct {
        const char* label;
        const char* tail;  // null: no program at all
        bool makeAssetFolder;
    } cases[] = {
        {"exit 1", "exit 1", true},
        {"killed by a signal", "kill -9 $$", true},
        {"no program", nullptr, true},
        {"no asset folder: no list, no run", "exit 0", false},
    };
    for (const auto& c : cases) {
        TempFolder painter("painter"), assets("assets");
        const std::string p = painter.path() + "/";
        // Without a tail the painter folder exists but is empty, so starting the program is what
        // fails.
        if (c.tail) writeFakePainter(p, c.tail);
        RenderTask task("o.mp4", 64, 48, 25, 10, nullptr);
        // The folder named missing is not created, so the list cannot be written there.
        task.setAssetDir(c.makeAssetFolder ? assets.path() + "/" : assets.path() + "/missing/");
        task.setVuzoVorudivDir(p);
        std::string& list = const_cast<std::string&>(task.textList());
        ASSERT_TRUE(task.buildTextJson(list, R"({"ui":{"font":"F"}})", "x.png", "t"));
        // Starts as true, so that false can only come from the call.
        bool ok = true;
        const std::string log = captureLog([&] { ok = task.drawTexts(); });
        EXPECT_FALSE(ok) << c.label;
        // argv lies in the painter's folder, which exists in each row, so its absence means no run
        // and not merely a failed write.
        if (c.makeAssetFolder)
            EXPECT_NE(log.find(" : ret : fail"), std::string::npos) << c.label << "\n" << log;
        else
            EXPECT_FALSE(exists(p + "argv")) << c.label;
    }
}

// The work folder follows TMPDIR; without one the painter writes nothing
// into the process's working folder.
TEST(TextPainter, WorkFolderIsMadeInTmpdirAndWithoutOneThePainterDoesNotRun) {
    TempFolder base("tmpdir"), painter("painter"), cwd("cwd");
    const char* saved = getenv("TMPDIR");
    // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
    const std::string before = saved ? saved : "";
    setenv("TMPDIR", (base.path() + "/").c_str(), 1);
    const std::string folder = RenderFiles::makeWorkFolder();
    // rfind from position 0 tests for a prefix. TMPDIR ends in a slash here, and the result must
    // not have two.
    EXPECT_EQ(folder.rfind(base.path() + "/qv-render-", 0), 0u) << folder;
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    setenv("TMPDIR", (base.path() + "/missing").c_str(), 1);
    std::string none = "x";
    const std::string warned = captureLog([&] { none = RenderFiles::makeWorkFolder(); });
    EXPECT_EQ(none, "");
    EXPECT_NE(warned.find("could not make a temporary folder in " + base.path() + "/missing"), std::string::npos)
        << warned;
    // The checks since the first setenv are EXPECTs, which do not leave the test, so this point is
    // reached even when one fails. A variable that was unset is removed again, as an empty value
    // is not the same as none.
    if (saved) setenv("TMPDIR", before.c_str(), 1);
    else unsetenv("TMPDIR");
    RenderFiles::removeFolder(folder);

    const std::string p = painter.path() + "/";
    writeFakePainter(p, "exit 0");
    RenderTask task("o.mp4", 64, 48, 25, 10, nullptr);
    // No asset folder is set on this task, which is the case under test.
    task.setVuzoVorudivDir(p);
    std::string& list = const_cast<std::string&>(task.textList());
    ASSERT_TRUE(task.buildTextJson(list, R"({"ui":{"font":"F"}})", "x.png", "t"));
    const std::string here = std::filesystem::current_path().string();
    // Inside an empty working folder any stray file shows up in the last check. The old folder is
    // restored right after the call, before anything is checked.
    std::filesystem::current_path(cwd.path());
    bool ok = true;
    const std::string log = captureLog([&] { ok = task.drawTexts(); });
    std::filesystem::current_path(here);
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("not run: no folder for its files"), std::string::npos) << log;
    EXPECT_FALSE(exists(p + "argv"));
    EXPECT_TRUE(cwd.entries().empty());
}

TEST(TextPainter, FolderNamesReachNoShell) {
    TempFolder root("painter_shell"), assets("assets");
    const std::string pwned = root.file("pwned");
    // Passed through a shell, this path would split at the space and the command in it would
    // create pwned. The slashes within pwned's own path merely become more folder levels.
    const std::string p = root.path() + "/p q/$(touch " + pwned + ")/";
    writeFakePainter(p, "exit 0");
    RenderTask task("o.mp4", 64, 48, 25, 10, nullptr);
    task.setAssetDir(assets.path() + "/");
    task.setVuzoVorudivDir(p);
    std::string& list = const_cast<std::string&>(task.textList());
    ASSERT_TRUE(task.buildTextJson(list, R"({"ui":{"font":"F"}})", "x.png", "t"));
    EXPECT_TRUE(task.drawTexts());
    // Needed next to the check below: if the painter had not run, the absence of pwned would prove
    // nothing.
    EXPECT_TRUE(exists(p + "argv")) << "the program ran";
    EXPECT_FALSE(exists(pwned));
}

// The painter, a shell script, records the pid of a child it starts and then
// holds on; at the time limit the whole group goes. On a loaded machine the
// script may not reach its child before a short limit: the test then tries
// again with twice the limit (from half a second up to 16 s), so its pass
// does not hang on how fast a process starts.
TEST(TextPainter, AStuckPainterIsKilledAtTheTimeLimit) {
    TempFolder painter("painter"), assets("assets");
    const std::string p = painter.path() + "/";
    // The pid is written whole or not at all: renamed into place.
    writeFakePainter(p, "sleep 30 & echo $! > \"$d/child.part\" && mv \"$d/child.part\" \"$d/child\"\nsleep 30");
    // The limit is static and shared by every task in the process, so it is put back after the
    // loop.
    const int saved = RenderTask::sPainterTimeoutMs;
    std::string child;
    // Tries 500, 1000, 2000, 4000, 8000 and 16000 ms at most, and stops as soon as a pid has been
    // read.
    for (int limit = 500; child.empty() && limit <= 16000; limit *= 2) {
        SCOPED_TRACE(limit);
        RenderTask task("o.mp4", 64, 48, 25, 10, nullptr);
        task.setAssetDir(assets.path() + "/");
        task.setVuzoVorudivDir(p);
        std::string& list = const_cast<std::string&>(task.textList());
        ASSERT_TRUE(task.buildTextJson(list, R"({"ui":{"font":"F"}})", "x.png", "t"));
        RenderTask::sPainterTimeoutMs = limit;
        // An EXPECT, so that a failure here does not skip restoring the limit.
        EXPECT_FALSE(task.drawTexts());
        child = readText(p + "child");
    }
    RenderTask::sPainterTimeoutMs = saved;
    ASSERT_FALSE(child.empty()) << "the painter never started its child";
    const pid_t pid = static_cast<pid_t>(std::stol(child));
    // Killed, it is gone at once; a bound of seconds for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        // A killed process that nobody has reaped yet is a zombie: gone too.
        const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
        // The line reads like "123 (sleep) Z ...". The name may itself hold spaces or brackets, so
        // the last closing bracket is the reliable mark, and the state letter stands two places
        // after it.
        const size_t close = stat.rfind(')');
        gone = stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
        // Waits 10 ms between looks instead of spinning.
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone) << "the painter's child was left running";
}

// Renders forked in one second share an asset folder without sharing names.
TEST(TextPainter, ForkedProcessesMakeDistinctIdsAndLists) {
    TempFolder shared("ids");
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The temporary stream is destroyed at the end of this statement, which flushes it;
            // _exit would not do so.
            std::ofstream(shared.file(std::to_string(getpid()))) << Unique::GenerateID() << "\n"
                                                                  << RenderTask::textListFileName();
            // _exit skips destructors, so the child neither cleans up the parent's folders nor
            // goes on with the remaining tests.
            _exit(0);
        }
        children.push_back(pid);
    }
    std::vector<std::string> lines;
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        std::istringstream in(readText(shared.file(std::to_string(pid))));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    // Stops here if a child wrote too little, as the lines are indexed next.
    ASSERT_EQ(lines.size(), 4u);
    // Stricter than comparing whole ids: they must already differ within their first 15
    // characters.
    EXPECT_NE(lines[0].substr(0, 15), lines[2].substr(0, 15));
    EXPECT_NE(lines[1], lines[3]);
}

}  // namespace
}  // namespace qvtest
