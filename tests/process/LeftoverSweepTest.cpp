// What starts leave when their processes are killed: the records of a start,
// the sweep at a process's first start, and a caller killed while a render
// starts or with its whole process group mid-render.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "MediaFixtures.h"
#include "TemplateFixture.h"
#include "TempFolder.h"
#include "foundation/FileManager.h"
#include "tasks/LeftoverRecords.h"
#include "tasks/RenderCutProcess.h"
#include "tasks/RenderCutTask.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderProcessSeams.h"

namespace {

using qvtest::namesIn;
using qvtest::readAll;
using qvtest::within;

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

bool queueExists(int id) {
    msqid_ds info{};
    return msgctl(id, IPC_STAT, &info) == 0;
}

// Reaps every ended child of this process; true while any still runs.
bool anyRunning() {
    while (true) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid > 0) continue;
        return pid == 0;
    }
}

// The user's record folder under `tmp` and what the records in it list.
struct Recorded {
    std::string folder;
    std::set<std::string> records;
    std::vector<int> queues;
    std::vector<std::string> folders, files;
};

Recorded recordedIn(const std::string& tmp) {
    Recorded recorded;
    recorded.folder = tmp + "/qv-leftovers-" + std::to_string(geteuid());
    recorded.records = namesIn(recorded.folder);
    for (const std::string& name : recorded.records) {
        std::istringstream lines(readAll(recorded.folder + "/" + name));
        std::string word, rest;
        while (lines >> word && std::getline(lines, rest)) {
            rest.erase(0, 1);
            // Folders and files follow their device and inode.
            const std::string path = rest.substr(rest.find('/') == std::string::npos ? 0 : rest.find('/'));
            if (word == "queue") recorded.queues.push_back(std::stoi(rest));
            if (word == "folder") recorded.folders.push_back(path);
            if (word == "file") recorded.files.push_back(path);
        }
    }
    return recorded;
}

// Forks a caller with TMPDIR set to `tmp` and its output in `log`; it runs
// `body` and exits with its result. In its own process group when `group`.
pid_t forkCaller(const std::string& tmp, const std::string& log, bool group, const std::function<int()>& body) {
    std::cout.flush();
    fflush(stdout);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (group) setpgid(0, 0);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(3);
    setvbuf(stdout, nullptr, _IONBF, 0);
    setenv("TMPDIR", tmp.c_str(), 1);
    _exit(body());
}

// Makes a render folder holding a text picture, as a start does, and
// records it with its device and inode; its path, "" when that failed.
std::string recordNewFolder(LeftoverRecords::Record& record) {
    std::string folder = LeftoverRecords::workFolderPattern();
    struct stat made;
    if (!mkdtemp(&folder[0]) || !writeFile(folder + "/text-temp.png", "png") || stat(folder.c_str(), &made) != 0)
        return "";
    LeftoverRecords::noteFolder(record.fd(), folder.c_str(), made.st_dev, made.st_ino);
    return folder;
}

// What a forked process wrote into the pipe whose read end is `fd` (closed).
std::string readAnswer(int fd) {
    std::string answer(4096, '\0');
    answer.resize(static_cast<size_t>(std::max<ssize_t>(0, read(fd, &answer[0], answer.size()))));
    close(fd);
    return answer;
}

int renderOnce(const std::string& templateFolder, const std::string& output, const std::string& music) {
    unsigned long handle = 0;
    ve_create_render_process(&handle, templateFolder.c_str(), output.c_str(), 0);
    ve_render_process_set_use_hardware_encoder(&handle, false);
    if (!music.empty()) ve_render_process_set_music_path(&handle, music, true);
    const int result = ve_render_process_start(&handle, nullptr);
    const std::string status = ve_render_process_status(&handle);
    ve_render_process_release(&handle);
    return result == 0 && status == "end" ? 0 : 1;
}

// Forks a start that records a render folder it makes in the temporary
// folder `tmp` and the file `file` (as named, from the working folder
// `workingFolder`), and dies without removing anything, as one killed with
// its group. The render folder's path, "" when something failed.
std::string recordAndDie(const std::string& tmp, const std::string& workingFolder, const std::string& file,
                         const std::string& log) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "";
    const pid_t owner = forkCaller(tmp, log, false, [&] {
        if (chdir(workingFolder.c_str()) != 0) return 2;
        LeftoverRecords::Record record;
        const std::string folder = recordNewFolder(record);
        if (folder.empty()) return 2;
        record.addFile(file);
        // Made as the render child makes its files: noted with their own inode.
        LeftoverRecords::noteMadeFiles(record.fd(), {file});
        if (!writeFile(file, "intermediate")) return 2;
        Quorvane::Core::FileManager::noteMade(file, -1);
        if (write(pipeFds[1], folder.data(), folder.size()) != static_cast<ssize_t>(folder.size())) return 2;
        _exit(0);
    });
    close(pipeFds[1]);
    const std::string folder = readAnswer(pipeFds[0]);
    int status = 0;
    if (owner <= 0 || waitpid(owner, &status, 0) != owner || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    return folder;
}

// Sweeps in this process with its output in a string.
LeftoverRecords::Swept sweepLogged(std::string* log) {
    ::testing::internal::CaptureStdout();
    const LeftoverRecords::Swept swept = LeftoverRecords::sweep();
    *log = ::testing::internal::GetCapturedStdout();
    return swept;
}

class LeftoverSweep : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(mTmp.path().empty());
        ASSERT_FALSE(mOut.path().empty());
        // Orphans of the killed callers come to this process, which reaps them.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    qvtest::TempFolder mTmp{"tmpdir"}, mOut{"out"}, mLogs{"logs"};
};

}  // namespace

// A record whose processes have all ended is swept: its queue, its render
// folder with what it holds and its files beside outputs go. Kept: what a
// running process recorded, a user's file named like an intermediate that no
// record lists, and recorded names that are not the engine's own files (a
// name of the user's, a link).
TEST_F(LeftoverSweep, RecordsOfEndedProcessesAreSweptAndNothingElse) {
    setenv("TMPDIR", mTmp.path().c_str(), 1);
    const std::string userFile = mOut.file("qv-1-1-x.h264"), userNotes = mOut.file("notes.txt");
    const std::string link = mOut.file("qv-9-9-link.h264"), dead = mOut.file("qv-8-8-dead.h264");
    const std::string live = mOut.file("qv-7-7-live.h264");
    for (const std::string& path : {userFile, userNotes, dead, live}) ASSERT_TRUE(writeFile(path, "x"));
    ASSERT_EQ(symlink(userNotes.c_str(), link.c_str()), 0);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        // Records what it makes and dies without removing anything.
        LeftoverRecords::Record record;
        const int queue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
        LeftoverRecords::noteQueue(record.fd(), queue);
        const std::string folder = recordNewFolder(record);
        if (folder.empty()) _exit(2);
        for (const std::string& path : {dead, userNotes, link}) record.addFile(path);
        LeftoverRecords::noteMadeFiles(record.fd(), {dead, userNotes, link});
        Quorvane::Core::FileManager::noteMade(dead, -1);
        const std::string answer = std::to_string(queue) + " " + folder;
        if (write(pipeFds[1], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) _exit(2);
        _exit(0);
    }
    close(pipeFds[1]);
    const std::string answer = readAnswer(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(owner, &status, 0), owner);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::istringstream made(answer);
    int queue = -1;
    std::string folder;
    ASSERT_TRUE(made >> queue >> folder);
    ASSERT_TRUE(queueExists(queue));

    {
        LeftoverRecords::Record running;
        running.addFile(live);
        const LeftoverRecords::Swept swept = LeftoverRecords::sweep();
        EXPECT_EQ(swept.records, 1);
        EXPECT_EQ(swept.queues, 1);
        EXPECT_EQ(swept.folders, 1);
        EXPECT_EQ(swept.files, 1);
        EXPECT_EQ(recordedIn(mTmp.path()).records.size(), 1u) << "the running record is kept";
    }
    EXPECT_FALSE(queueExists(queue));
    EXPECT_NE(access(folder.c_str(), F_OK), 0) << folder;
    EXPECT_EQ(namesIn(mOut.path()), (std::set<std::string>{"notes.txt", "qv-1-1-x.h264", "qv-7-7-live.h264",
                                                            "qv-9-9-link.h264"}));
    EXPECT_EQ(readAll(userNotes), "x");
    // The record of an ended start is gone, so is the running one's at its end.
    EXPECT_EQ(recordedIn(mTmp.path()).records, std::set<std::string>{});
    unsetenv("TMPDIR");
}

// A caller killed while a render starts leaves no queue and no render folder,
// wherever it stood: before the watcher made them, or after, before the
// render child was forked. The watcher removes them once the caller is gone.
TEST_F(LeftoverSweep, CallerKilledWhileARenderStartsLeavesNothing) {
    qvtest::TemplateFolder tpl("tpl");
    ASSERT_TRUE(tpl.writeConfig(qvtest::solidTemplate(64, 48, 10, {{"red", "#FF0000", 64, 48}})));
    for (const char* step : {"watcher", "child"}) {
        SCOPED_TRACE(step);
        static const char* gStep;
        gStep = step;
        const std::string marker = mLogs.file(std::string("at-") + step);
        static std::string gMarker;
        gMarker = marker;
        const pid_t caller = forkCaller(mTmp.path(), mLogs.file("caller.log"), false, [&] {
            RenderProcessSeams::instance().parentAtStep = [](const char* at) {
                if (strcmp(at, gStep) != 0) return;
                close(open(gMarker.c_str(), O_WRONLY | O_CREAT, 0600));
                for (;;) pause();
            };
            return renderOnce(tpl.path(), mOut.file("start.mp4"), "");
        });
        ASSERT_GT(caller, 0);
        ASSERT_TRUE(within(30, [&] { return access(marker.c_str(), F_OK) == 0; }));
        const Recorded frozen = recordedIn(mTmp.path());
        if (std::string(step) == "child") {
            EXPECT_EQ(frozen.queues.size(), 1u);
            EXPECT_EQ(frozen.folders.size(), 1u);
        }
        kill(caller, SIGKILL);
        EXPECT_TRUE(within(30, [] { return !anyRunning(); })) << "a process of the killed caller still runs";
        for (const int queue : frozen.queues) EXPECT_FALSE(queueExists(queue)) << queue;
        for (const std::string& folder : frozen.folders) EXPECT_NE(access(folder.c_str(), F_OK), 0) << folder;
        std::set<std::string> left = namesIn(mTmp.path());
        left.erase("qv-leftovers-" + std::to_string(geteuid()));
        EXPECT_EQ(left, std::set<std::string>{});
        EXPECT_EQ(namesIn(mOut.path()), std::set<std::string>{});
    }
}

// Three renders with music and a cut of one process group are killed at once
// mid-render (as a supervisor kills a whole service): their queues, render
// folders and intermediates stay, as nothing of theirs lives to remove them.
// The next render of a new caller with the same temporary folder removes
// them all, and keeps a user's file named like an intermediate.
TEST_F(LeftoverSweep, ProcessGroupKilledMidRenderIsClearedByTheNextRender) {
    qvtest::TemplateFolder slow("slow"), small("small");
    ASSERT_TRUE(slow.writeConfig(qvtest::solidTemplate(160, 120, 25 * 600, {{"red", "#FF0000", 80, 60}})));
    ASSERT_TRUE(small.writeConfig(qvtest::solidTemplate(64, 48, 10, {{"red", "#FF0000", 64, 48}})));
    qvtest::TempFolder media("media");
    const std::string music = media.file("music.aac"), clip = media.file("long.mp4");
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=700", "-c:a", "aac", music}))
        << qvtest::lastProgramErrors();
    ASSERT_TRUE(qvtest::runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:d=300:r=25", "-c:v", "libx264", "-preset",
                                   "ultrafast", "-pix_fmt", "yuv420p", clip}))
        << qvtest::lastProgramErrors();
    constexpr int kRenders = 3;
    // The tags of the jobs writing beside their outputs.
    auto writingTags = [&] {
        std::set<std::string> tags;
        for (const std::string& name : namesIn(mOut.path()))
            if (name.rfind("qv-", 0) == 0) tags.insert(name.substr(0, name.find('.')));
        return tags.size();
    };
    const pid_t group = forkCaller(mTmp.path(), mLogs.file("killed.log"), true, [&] {
        std::vector<std::thread> jobs;
        for (int i = 0; i < kRenders; ++i)
            jobs.emplace_back([&, i] { renderOnce(slow.path(), mOut.file("killed" + std::to_string(i) + ".mp4"), music); });
        // The cut takes seconds, a loaded machine's render starts longer:
        // it begins once the renders write, so that all are killed mid-job.
        within(120, [&] { return writingTags() == size_t(kRenders); });
        jobs.emplace_back([&] {
            unsigned long handle = 0;
            ve_create_render_cut_process(&handle, clip, mOut.file("cut.mp4"), Quorvane::Core::kRenderCutVideo);
            ve_render_cut_process_start(&handle);
        });
        for (auto& t : jobs) t.join();
        return 4;
    });
    ASSERT_GT(group, 0);
    // Every job writes beside its output (each job's files share a tag).
    const bool writing = within(120, [&] {
        if (writingTags() != size_t(kRenders + 1)) return false;
        // ... and has noted them in its record (a kill before that leaves them).
        const Recorded r = recordedIn(mTmp.path());
        size_t noted = 0;
        for (const std::string& name : r.records)
            if (readAll(r.folder + "/" + name).find("\nmade ") != std::string::npos) ++noted;
        return noted == kRenders + 1;
    });
    kill(-group, SIGKILL);
    ASSERT_TRUE(within(30, [] { return !anyRunning(); }));
    ASSERT_TRUE(writing) << readAll(mLogs.file("killed.log"));

    // What the killed group left, and a user's file of an intermediate's name.
    const Recorded killed = recordedIn(mTmp.path());
    EXPECT_EQ(killed.records.size(), size_t(kRenders + 1));
    EXPECT_EQ(killed.queues.size(), size_t(kRenders));
    EXPECT_EQ(killed.folders.size(), size_t(kRenders));
    for (const int queue : killed.queues) EXPECT_TRUE(queueExists(queue)) << queue;
    for (const std::string& folder : killed.folders) EXPECT_EQ(access(folder.c_str(), F_OK), 0) << folder;
    ASSERT_TRUE(writeFile(mOut.file("qv-1-1-x.h264"), "the user's"));

    const std::string log = mLogs.file("next.log");
    const pid_t next = forkCaller(mTmp.path(), log, false,
                                  [&] { return renderOnce(small.path(), mOut.file("next.mp4"), ""); });
    ASSERT_GT(next, 0);
    int status = 0;
    ASSERT_EQ(waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readAll(log);
    for (const int queue : killed.queues) EXPECT_FALSE(queueExists(queue)) << queue;
    for (const std::string& folder : killed.folders) EXPECT_NE(access(folder.c_str(), F_OK), 0) << folder;
    for (const std::string& file : killed.files) EXPECT_NE(access(file.c_str(), F_OK), 0) << file;
    EXPECT_EQ(namesIn(mOut.path()), (std::set<std::string>{"next.mp4", "qv-1-1-x.h264"}));
    EXPECT_EQ(readAll(mOut.file("qv-1-1-x.h264")), "the user's");
    EXPECT_EQ(recordedIn(mTmp.path()).records, std::set<std::string>{});
    EXPECT_NE(readAll(log).find("Removed what 4 ended render(s) left: 3 queue(s), 3 folder(s)"), std::string::npos)
        << readAll(log);
}

// The sweep removes a recorded folder or file only when it is the very one
// the start made: a folder by its device and inode, a file by its own device
// and inode as it was made, in the very folder recorded (by its full path,
// though the start named it from its working folder). Whoever may rename in
// a shared temporary folder without the sticky bit cannot turn the sweep
// onto a user's own folder by moving it under the recorded name, nor onto a
// user's files by swapping the output folder or by moving one of them under
// the intermediate's name: those are left, named in a WARNING, and the
// record goes.
TEST_F(LeftoverSweep, OnlyWhatTheRenderMadeIsRemoved) {
    setenv("TMPDIR", mTmp.path().c_str(), 1);
    ASSERT_EQ(chmod(mTmp.path().c_str(), 0777), 0) << "writable by all, no sticky bit";
    const struct {
        const char* name;
        bool swapFolder, swapOutputs, swapFile;
    } cases[] = {
        {"as the render left them", false, false, false},
        {"the user's folder renamed into the render folder's name", true, false, false},
        {"another output folder at the recorded one's name", false, true, false},
        {"the user's file renamed into the intermediate's name", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outputs = mOut.file("outputs"), away = mOut.file("away");
        ASSERT_EQ(mkdir(outputs.c_str(), 0700), 0);
        const std::string folder =
            recordAndDie(mTmp.path(), outputs, "qv-5-5-tag.h264", mLogs.file("owner.log"));
        ASSERT_FALSE(folder.empty()) << readAll(mLogs.file("owner.log"));
        const std::string victim = mOut.file("victim");
        if (c.swapFolder) {
            ASSERT_EQ(rename(folder.c_str(), away.c_str()), 0);
            ASSERT_EQ(mkdir(victim.c_str(), 0700), 0);
            for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(writeFile(victim + "/" + name, name));
            ASSERT_EQ(rename(victim.c_str(), folder.c_str()), 0);
        }
        if (c.swapOutputs) {
            ASSERT_EQ(rename(outputs.c_str(), away.c_str()), 0);
            ASSERT_EQ(mkdir(outputs.c_str(), 0700), 0);
            ASSERT_TRUE(writeFile(outputs + "/qv-5-5-tag.h264", "the user's"));
        }
        if (c.swapFile) {
            ASSERT_EQ(mkdir(away.c_str(), 0700), 0);
            ASSERT_EQ(rename((outputs + "/qv-5-5-tag.h264").c_str(), (away + "/qv-5-5-tag.h264").c_str()), 0);
            ASSERT_TRUE(writeFile(outputs + "/user.h264", "the user's"));
            ASSERT_EQ(rename((outputs + "/user.h264").c_str(), (outputs + "/qv-5-5-tag.h264").c_str()), 0);
        }
        std::string log;
        const LeftoverRecords::Swept swept = sweepLogged(&log);
        EXPECT_EQ(swept.records, 1);
        EXPECT_EQ(swept.folders, c.swapFolder ? 0 : 1);
        EXPECT_EQ(swept.files, c.swapOutputs || c.swapFile ? 0 : 1);
        EXPECT_EQ(swept.leftAlone, c.swapFolder || c.swapOutputs || c.swapFile ? 1 : 0);
        if (c.swapFolder) {
            EXPECT_EQ(namesIn(folder), (std::set<std::string>{"a", "b", "c"}));
            EXPECT_EQ(readAll(folder + "/a"), "a");
            EXPECT_EQ(namesIn(away), std::set<std::string>{"text-temp.png"}) << "not removed by its path";
            EXPECT_NE(log.find("[WARN"), std::string::npos) << log;
            EXPECT_NE(log.find("Left " + folder + " that the record of an ended render names"), std::string::npos)
                << log;
        } else {
            EXPECT_NE(access(folder.c_str(), F_OK), 0);
        }
        if (c.swapOutputs || c.swapFile) {
            EXPECT_EQ(readAll(outputs + "/qv-5-5-tag.h264"), "the user's");
            EXPECT_EQ(readAll(away + "/qv-5-5-tag.h264"), "intermediate");
            EXPECT_NE(log.find("Left " + outputs + "/qv-5-5-tag.h264"), std::string::npos) << log;
        } else {
            EXPECT_EQ(namesIn(outputs), std::set<std::string>{});
        }
        EXPECT_EQ(recordedIn(mTmp.path()).records, std::set<std::string>{});
        std::filesystem::remove_all(mOut.path() + "/");
        ASSERT_EQ(mkdir(mOut.path().c_str(), 0700), 0);
        std::filesystem::remove_all(folder);
    }
    unsetenv("TMPDIR");
}

// Whatever holds the record folder's usual name (another user's folder, a
// link, a FIFO made before this user's first start), the starts name it in a
// WARNING that says what to do and keep their records in a folder of this
// user's home instead, and the next sweep still removes what a killed start
// left. What holds the name is not touched.
TEST_F(LeftoverSweep, ATakenRecordFolderNameIsNamedAndSweepsGoOn) {
    qvtest::TempFolder home("home"), elsewhere("elsewhere");
    ASSERT_EQ(chmod(home.path().c_str(), 0700), 0);
    const char* oldHome = getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", mTmp.path().c_str(), 1);
    const std::string usual = mTmp.file("qv-leftovers-" + std::to_string(geteuid()));
    const struct {
        const char* name;
        std::function<bool()> take;
    } cases[] = {
        {"another user's folder",
         [&] { return mkdir(usual.c_str(), 0755) == 0 && chown(usual.c_str(), 4242, 4242) == 0; }},
        {"a link to a folder", [&] { return symlink(elsewhere.path().c_str(), usual.c_str()) == 0; }},
        {"a FIFO", [&] { return mkfifo(usual.c_str(), 0666) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's folder" && geteuid() != 0) continue;
        ASSERT_TRUE(c.take()) << strerror(errno);
        struct stat before;
        ASSERT_EQ(lstat(usual.c_str(), &before), 0);
        const std::string log = mLogs.file("owner.log");
        const std::string folder = recordAndDie(mTmp.path(), mOut.path(), mOut.file("qv-6-6-tag.h264"), log);
        ASSERT_FALSE(folder.empty()) << readAll(log);
        const std::string told = readAll(log);
        const size_t warning = told.find("Records of renders cannot be kept in " + usual + ": ");
        ASSERT_NE(warning, std::string::npos) << told;
        EXPECT_NE(told.find("Remove it", warning), std::string::npos) << told;
        EXPECT_NE(told.find("records are kept in " + home.path() + "/.cache/qv-leftovers-", warning),
                  std::string::npos)
            << told;

        std::string swept;
        EXPECT_EQ(sweepLogged(&swept).records, 1) << swept;
        EXPECT_NE(access(folder.c_str(), F_OK), 0);
        EXPECT_EQ(namesIn(mOut.path()), std::set<std::string>{});
        struct stat after;
        ASSERT_EQ(lstat(usual.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        std::filesystem::remove_all(usual);
    }
    if (oldHome) setenv("HOME", savedHome.c_str(), 1);
    unsetenv("TMPDIR");
}

// A record names the host and boot that made it. A temporary folder may be
// shared between hosts (a network home): another host's records are kept
// whatever their boot, as their processes cannot be looked at from here;
// this host's records of an earlier boot are swept (so are records that
// name no host).
TEST_F(LeftoverSweep, RecordsOfAnotherHostAreKept) {
    setenv("TMPDIR", mTmp.path().c_str(), 1);
    std::string host;
    {
        LeftoverRecords::Record own;
        const Recorded recorded = recordedIn(mTmp.path());
        ASSERT_EQ(recorded.records.size(), 1u);
        std::istringstream lines(readAll(recorded.folder + "/" + *recorded.records.begin()));
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("host ", 0) == 0) host = line.substr(5);
    }
    ASSERT_FALSE(host.empty());
    struct stat out;
    ASSERT_EQ(stat(mOut.path().c_str(), &out), 0);
    struct stat ns;
    ASSERT_EQ(stat("/proc/self/ns/pid", &ns), 0);
    const struct {
        const char* name;
        std::string hostLine;
        bool kept;
    } cases[] = {
        {"another host, another boot", "host another-host\n", true},
        {"this host, an earlier boot", "host " + host + "\n", false},
        {"no host named, an earlier boot", "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = mOut.file("qv-7-7-" + std::to_string(++n) + ".h264");
        ASSERT_TRUE(writeFile(file, "x"));
        const std::string record = recordedIn(mTmp.path()).folder + "/" + std::to_string(ns.st_ino) + "-4000000-1-" +
                                   std::to_string(n);
        struct stat made;
        ASSERT_EQ(stat(file.c_str(), &made), 0);
        ASSERT_TRUE(writeFile(record, "boot 00000000-0000-0000-0000-000000000000\n" + c.hostLine + "file " +
                                          std::to_string(out.st_dev) + " " + std::to_string(out.st_ino) + " " + file +
                                          "\nmade " + std::to_string(made.st_dev) + " " +
                                          std::to_string(made.st_ino) + " " + file + "\n"));
        ASSERT_EQ(chmod(record.c_str(), 0600), 0);
        const LeftoverRecords::Swept swept = LeftoverRecords::sweep();
        EXPECT_EQ(swept.records, c.kept ? 0 : 1);
        EXPECT_EQ(access(file.c_str(), F_OK) == 0, c.kept);
        EXPECT_EQ(access(record.c_str(), F_OK) == 0, c.kept);
    }
    unsetenv("TMPDIR");
}
