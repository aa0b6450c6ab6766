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
            if (word == "queue") recorded.queues.push_back(std::stoi(rest));
            if (word == "folder") recorded.folders.push_back(rest);
            if (word == "file") recorded.files.push_back(rest);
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
        std::string folder = LeftoverRecords::workFolderPattern();
        if (!mkdtemp(&folder[0]) || !writeFile(folder + "/text-temp.png", "png")) _exit(2);
        LeftoverRecords::noteFolder(record.fd(), folder.c_str());
        for (const std::string& path : {dead, userNotes, link}) record.addFile(path);
        const std::string answer = std::to_string(queue) + " " + folder;
        if (write(pipeFds[1], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) _exit(2);
        _exit(0);
    }
    close(pipeFds[1]);
    std::string answer(512, '\0');
    answer.resize(static_cast<size_t>(std::max<ssize_t>(0, read(pipeFds[0], &answer[0], answer.size()))));
    close(pipeFds[0]);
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
    const pid_t group = forkCaller(mTmp.path(), mLogs.file("killed.log"), true, [&] {
        std::vector<std::thread> jobs;
        for (int i = 0; i < kRenders; ++i)
            jobs.emplace_back([&, i] { renderOnce(slow.path(), mOut.file("killed" + std::to_string(i) + ".mp4"), music); });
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
        std::set<std::string> tags;
        for (const std::string& name : namesIn(mOut.path()))
            if (name.rfind("qv-", 0) == 0) tags.insert(name.substr(0, name.find('.')));
        return tags.size() == kRenders + 1;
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
