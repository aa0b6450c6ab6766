// The forked render's machinery with scripted children: the child body is
// replaced through the library's test seams, so no GL is touched here.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <csignal>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "MediaCheck.h"
#include "MediaFixtures.h"
#include "TempFolder.h"
#include "media/MediaUtils.h"
#include "foundation/StageBoard.h"
#include "tasks/RenderProcess.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderProcessData.h"
#include "tasks/RenderProcessProtocol.h"
#include "tasks/RenderProcessSeams.h"
#include "tasks/TaskResult.h"

using RenderProcess::sendMessage;

namespace {

// Ids of the System V message queues that exist now.
bool reaped(int pid) {
    // With WNOHANG a running child gives 0 and a dead but uncollected one gives its pid; -1 with
    // ECHILD means that the pid is no child of this process any more. Asking about an uncollected
    // child collects it, so a second call would answer true.
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Guards gCallbacks in the callback, in the copying reader and in the reset after each test. The
// loops that clear the map without it do so between starts.
std::mutex gCallbackLock;
// Keyed by the address of the caller's handle variable, not by the record. Render objects made in
// turn by a loop can share an address, so such loops clear the map before each case or a case
// would see the statuses of the one before.
std::map<unsigned long*, std::vector<std::string>> gCallbacks;

void recordCallback(unsigned long* handle, const char* status) {
    std::lock_guard<std::mutex> lock(gCallbackLock);
    gCallbacks[handle].push_back(status);
}

// Returns a copy made under the lock. A handle that never had a callback gets an empty list,
// because operator[] adds one.
std::vector<std::string> callbacksOf(unsigned long* handle) {
    std::lock_guard<std::mutex> lock(gCallbackLock);
    return gCallbacks[handle];
}

std::mutex gSignalLock;
std::vector<std::pair<pid_t, int>> gSignals;

// Puts a hook into the seams that notes each pid and signal in the order sent. The reset after
// each test drops the hook again, so every test that checks signals has to call this before its
// start.
void recordSignals() {
    RenderProcessSeams::instance().onSignal = [](pid_t pid, int signal) {
        std::lock_guard<std::mutex> lock(gSignalLock);
        gSignals.emplace_back(pid, signal);
    };
}

std::vector<std::pair<pid_t, int>> signalsSent() {
    std::lock_guard<std::mutex> lock(gSignalLock);
    return gSignals;
}

// Every test starts from the seams' defaults, the default stall deadline
// and no recorded signals or callbacks, also when the program runs its tests
// in one process.
class ResetAfterEachTest : public ::testing::EmptyTestEventListener {
    // Runs after the test body has returned, also when an ASSERT left it early, so a scripted
    // child body or delay cannot reach the next test. The inner block gives back the signal lock
    // before the callback lock is taken; the two are never held together.
    void OnTestEnd(const ::testing::TestInfo&) override {
        RenderProcessSeams::instance() = RenderProcessSeams();
        RenderProcess::setStallTimeout(RenderProcess::kDefaultStallTimeout);
        {
            std::lock_guard<std::mutex> lock(gSignalLock);
            gSignals.clear();
        }
        std::lock_guard<std::mutex> lock(gCallbackLock);
        gCallbacks.clear();
    }
};

// The lambda is run for its side effect while the program's statics are set up, before the tests
// run. The listener list takes ownership of the listener, so nothing here deletes it.
const bool kResetInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetAfterEachTest);
    return true;
}();

// A child that reports like a successful render of `frames` frames; its
// timings carry the record's output path so that records can be told apart.
void reportSuccess(RenderProcessData* data, int frames) {
    // Sends frames + 1 updates before "end": with 3 frames they are 0.000000, 0.333333, 0.666667
    // and the closing 1.000000. Tests that count callbacks rely on this.
    sendMessage(data, "start", true);
    char text[64];
    for (int i = 0; i < frames; ++i) {
        snprintf(text, sizeof(text), "update:%f", static_cast<double>(i) / frames);
        sendMessage(data, text, false);
    }
    sendMessage(data, "update:1.000000", false);
    // The text before the colon becomes the key in the rendered information and the rest its
    // value, so a path can stand where a real render sends a number.
    sendMessage(data, ("duration:" + data->mOutputPath).c_str(), true);
    sendMessage(data, "renderTime:0.200000", true);
    sendMessage(data, "encodeTime:0.300000", true);
    sendMessage(data, "totalTime:0.600000", true);
    sendMessage(data, "error:0", true);
    sendMessage(data, "end", true);
    // What the task's destructor sends after the receiver has stopped.
    sendMessage(data, "update:1.000000", false);
}

// Owns one record for the length of a scope: made in the constructor, released in the destructor,
// also when an ASSERT returns early. Tests pass the address of `handle`, so the object has to stay
// where it is while a start runs.
struct Render {
    unsigned long handle = 0;
    explicit Render(const std::string& output = "/tmp/out.mp4") {
        ve_create_render_process(&handle, "/tmp", output.c_str(), 0);
    }
    ~Render() { ve_render_process_release(&handle); }
    // The handle's value is the record's address. After a release the slot is 0, and the pointer
    // must not be used.
    RenderProcessData* data() const { return reinterpret_cast<RenderProcessData*>(handle); }
};

// Waits until the record's status is `status`; false after 10 s.
bool waitForStatus(unsigned long* handle, const char* status) {
    // 2000 looks 5 ms apart make the 10 s.
    for (int i = 0; i < 2000; ++i) {
        const char* s = ve_render_process_status(handle);
        // The status is null for a released record, so it is tested before the comparison.
        if (s && strcmp(s, status) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Flushes both the C++ stream and C's stdout, so that lines written through either one are in the
// captured text.
std::string stopCapture() {
    std::cout.flush();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

// Starts `render` with the recording callback: the start's answer and what
// the start logged.
std::pair<int, std::string> startLogged(Render& render) {
    ::testing::internal::CaptureStdout();
    // The child is forked while the capture is on and inherits the captured descriptor, so its own
    // lines can stand in the same log as the parent's.
    const int result = ve_render_process_start(&render.handle, recordCallback);
    return {result, stopCapture()};
}

TEST(RenderProcessFork, ChildReportsAreAllTakenAndTheQueueIsRemoved) {
    // More messages than a queue holds: the child waits for the receiver.
    RenderProcessSeams::instance().childBody = [](RenderProcessData* d) { reportSuccess(d, 150); };
    // Installed so that the empty list checked at the end means that no signal was sent, not that
    // nobody was recording.
    recordSignals();
    Render render("/tmp/a.mp4");
    ASSERT_EQ(ve_render_process_start(&render.handle, recordCallback), 0);

    RenderProcessData* d = render.data();
    EXPECT_STREQ(ve_render_process_status(&render.handle), "end");
    EXPECT_FLOAT_EQ(ve_render_process_progress(&render.handle), 1.0f);
    EXPECT_EQ(ve_render_process_error(&render.handle), 0);
    // Only the four named values are kept here: neither the updates nor the "error:0" of a
    // successful render appear among them.
    const std::map<std::string, std::string> info = {{"duration", "/tmp/a.mp4"},
                                                     {"encodeTime", "0.300000"},
                                                     {"renderTime", "0.200000"},
                                                     {"totalTime", "0.600000"}};
    EXPECT_EQ(ve_render_process_rendered_info(&render.handle), info);

    // 150 frames give 150 updates and the closing one, 151 in all. The named values call nobody
    // back, and the update sent after "end" is not delivered.
    std::vector<std::string> want = {"start"};
    want.insert(want.end(), 151, "update");
    want.push_back("end");
    EXPECT_EQ(callbacksOf(&render.handle), want);

    // The pid and the queue id stay in the record after the child is gone, which lets the tests
    // check what became of both. A pid other than our own shows that the body ran in a fork.
    EXPECT_GT(d->mPid, 0);
    EXPECT_NE(d->mPid, getpid());
    EXPECT_TRUE(reaped(d->mPid));
    EXPECT_EQ(qvtest::queueIds().count(d->mMsgId), 0u);
    EXPECT_EQ(d->mReceiver, nullptr);  // joined before the start returned
    EXPECT_TRUE(signalsSent().empty());
}

TEST(RenderProcessFork, ChildKilledAfterStartIsACrash) {
    RenderProcessSeams::instance().childBody = [](RenderProcessData* d) { reportSuccess(d, 10); };
    // This kill comes from the seam itself and does not pass through onSignal, which is why the
    // list of signals is still expected to be empty below.
    RenderProcessSeams::instance().killAfterStart = true;
    recordSignals();
    Render render;
    const auto [result, log] = startLogged(render);
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(ve_render_process_status(&render.handle), "crash");
    // The child had up to 11 updates to send, but a crash leaves the progress at 0, and no update
    // reaches the callback either.
    EXPECT_EQ(ve_render_process_progress(&render.handle), 0.0f);
    const int pid = render.data()->mPid;
    // 9 is SIGKILL, which no handler can catch, so the cause can only come from the child's wait
    // status.
    EXPECT_NE(log.find("Child process " + std::to_string(pid) + " killed by 9"), std::string::npos)
        << log;
    // Each status reaches the callback once.
    EXPECT_EQ(callbacksOf(&render.handle), (std::vector<std::string>{"start", "crash"}));
    EXPECT_TRUE(reaped(pid));
    EXPECT_EQ(qvtest::queueIds().count(render.data()->mMsgId), 0u);
    EXPECT_TRUE(signalsSent().empty());
}

// A child that ended before its "start" is already reaped, and the system may give its pid to
// another process. A start deadline that fired later would then hit a stranger, so the test waits
// beyond it and expects silence.
TEST(RenderProcessFork, ChildEndingBeforeStartIsNeverSignalled) {
    struct Case {
        const char* name;
        std::function<void(RenderProcessData*)> body;
        int result;
        const char* status;
    } cases[] = {
        {"killed", [](RenderProcessData*) { kill(getpid(), SIGKILL); }, -1, "crash"},
        {"exits without its report", [](RenderProcessData*) {}, -1, "crash"},
    };
    recordSignals();
    for (const Case& c : cases) {
        // Only the body changes from case to case; the signal hook stays in the seams, so one list
        // covers both children.
        RenderProcessSeams::instance().childBody = c.body;
        Render render;
        EXPECT_EQ(ve_render_process_start(&render.handle, nullptr), c.result) << c.name;
        EXPECT_STREQ(ve_render_process_status(&render.handle), c.status) << c.name;
        EXPECT_TRUE(reaped(render.data()->mPid)) << c.name;
    }
    // The start deadline has passed by now: still nobody was signalled.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(signalsSent().empty());
}

// A child that sleeps 3 s before its start is ended and reported by the
// start deadline, not as a crash; one that works for 3 s (as a busy machine
// makes a child slow) is left alone.
TEST(RenderProcessFork, ChildThatMakesNoProgressTowardItsStartIsEnded) {
    // Each row holds what one child does and all that the caller sees of it. `signalled` decides
    // three things at once: the two deadline lines in the log and the single SIGTERM.
    const struct {
        const char* name;
        unsigned long delay;
        std::function<void(RenderProcessData*)> body;
        int result;
        const char* status;
        int error;
        std::vector<std::string> callbacks;
        bool signalled;
    } cases[] = {
        {"sleeps", 3000000, [](RenderProcessData* d) { reportSuccess(d, 3); }, -1, "fail", 20041, {"fail"}, true},
        {"works", 0,
         [](RenderProcessData* d) {
             // Spins instead of sleeping, so that the child uses processor time throughout its 3
             // s. That is the difference between this case and the sleeping one.
             const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
             // Being volatile, the counter has to be written in each round, which keeps the loop a
             // real piece of work.
             volatile unsigned long spins = 0;
             while (std::chrono::steady_clock::now() < end) ++spins;
             reportSuccess(d, 3);
         },
         0, "end", 0, {"start", "update", "update", "update", "update", "end"}, false},
    };
    recordSignals();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook and the maps outlive a case, so both records are emptied before the next start.
        gSignals.clear();
        gCallbacks.clear();
        RenderProcessSeams::instance().startDelayMicros = c.delay;
        RenderProcessSeams::instance().childBody = c.body;
        Render render("/tmp/slow.mp4");
        const auto [result, log] = startLogged(render);
        const int pid = render.data()->mPid;
        EXPECT_EQ(result, c.result) << log;
        EXPECT_STREQ(ve_render_process_status(&render.handle), c.status);
        EXPECT_EQ(ve_render_process_error(&render.handle), c.error);
        // Comparing "found" with `signalled` checks both ways: the line must be there for the
        // ended child and must be missing for the working one.
        EXPECT_EQ(log.find("Child process start failed, kill child pid : " + std::to_string(pid) + ", /tmp/slow.mp4") !=
                      std::string::npos,
                  c.signalled)
            << log;
        EXPECT_EQ(log.find("Child process " + std::to_string(pid) + " ended by the start deadline") != std::string::npos,
                  c.signalled)
            << log;
        EXPECT_EQ(callbacksOf(&render.handle), c.callbacks);
        using Signals = std::vector<std::pair<pid_t, int>>;
        // The sleeping child ends on SIGTERM alone; a SIGKILL after it would make the lists
        // differ.
        const Signals expected = c.signalled ? Signals{{pid, SIGTERM}} : Signals{};
        EXPECT_EQ(signalsSent(), expected);
        EXPECT_TRUE(reaped(pid));
    }
    RenderProcessSeams::instance().startDelayMicros = 0;
}

// While the child's shutdown handler runs for one of SIGTERM and SIGABRT,
// the other one waits: arriving on the same thread it would otherwise find
// the shutdown begun and wait for an exit that never comes. The child
// reports how many of the four pairs its handlers leave open.
TEST(RenderProcessFork, ShutdownHandlersHoldBackTheOtherSignal) {
    // A failed EXPECT in the forked child would not reach this process, so the child sends its
    // count as the error code and the parent checks that.
    RenderProcessSeams::instance().childBody = [](RenderProcessData* d) {
        sendMessage(d, "start", true);
        int open = 0;
        for (int handled : {SIGTERM, SIGABRT}) {
            struct sigaction action {};
            // With a null new action, sigaction only reads the installed handler and leaves it in
            // place.
            sigaction(handled, nullptr, &action);
            // Adds 1 for each signal missing from a handler's mask. If one handler held back both
            // signals and the other neither, the count would be 2; the test wants 0.
            for (int other : {SIGTERM, SIGABRT}) open += sigismember(&action.sa_mask, other) ? 0 : 1;
        }
        sendMessage(d, ("error:" + std::to_string(open)).c_str(), true);
        sendMessage(d, "end", true);
    };
    Render render;
    EXPECT_EQ(ve_render_process_start(&render.handle, nullptr), 0);
    EXPECT_STREQ(ve_render_process_status(&render.handle), "end");
    EXPECT_EQ(ve_render_process_error(&render.handle), 0);
}

TEST(RenderProcessFork, ChildThatStartsWithinTheDeadlineIsLeftAlone) {
    // The child starts after 0.5 s and then stays for 2 s, about 2.5 s in all. Only the time up to
    // its "start" may count against the deadline; lingering after "end" is no reason for a signal.
    RenderProcessSeams::instance().startDelayMicros = 500000;
    RenderProcessSeams::instance().childBody = [](RenderProcessData* d) {
        reportSuccess(d, 3);
        std::this_thread::sleep_for(std::chrono::seconds(2));  // runs past the deadline
    };
    recordSignals();
    Render render;
    EXPECT_EQ(ve_render_process_start(&render.handle, nullptr), 0);
    EXPECT_STREQ(ve_render_process_status(&render.handle), "end");
    EXPECT_TRUE(signalsSent().empty());
}

// The deadline asks whether the child started, not whether this process has
// read its "start" yet: a child whose report waits in the queue is left alone.
TEST(RenderProcessFork, TheStartingThreadSleepsWhileItsChildWorks) {
    // A child that works for 1.5 s: the starting thread wakes for the start
    // deadline's looks and the child's end, not every few milliseconds.
    RenderProcessSeams::instance().childBody = [](RenderProcessData* d) {
        sendMessage(d, "start", true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        reportSuccess(d, 10);
    };
    Render render;
    rusage before{}, after{};
    // RUSAGE_THREAD counts the calling thread alone, so what the receiver thread does is left out.
    // The two readings enclose just the start.
    getrusage(RUSAGE_THREAD, &before);
    ASSERT_EQ(ve_render_process_start(&render.handle, nullptr), 0);
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_STREQ(ve_render_process_status(&render.handle), "end");
    // ru_nvcsw counts the times the thread gave up the processor to wait. Looking every 5 ms for
    // 1.5 s would make about 300 of them; fewer than 30 means more than 50 ms between wakes on
    // average.
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 30);
}

TEST(RenderProcessFork, ChildWhoseStartWaitsForABusyReceiverIsLeftAlone) {
    // The receiver takes up its work 3 s late, and the child lives for about 4 s. The deadline
    // therefore passes while the child is alive and its "start" is still unread in the queue.
    RenderProcessSeams::instance().receiverDelayMicros = 3000000;
    RenderProcessSeams::instance().childBody = [](RenderProcessData* d) {
        reportSuccess(d, 3);
        std::this_thread::sleep_for(std::chrono::seconds(4));
    };
    recordSignals();
    Render render;
    EXPECT_EQ(ve_render_process_start(&render.handle, nullptr), 0);
    EXPECT_STREQ(ve_render_process_status(&render.handle), "end");
    EXPECT_TRUE(signalsSent().empty());
}

// A child that dies or throws crashed; one that the system refused a thread
// or memory failed with 20040, its cause and step named.
TEST(RenderProcessFork, ChildFailuresAreCrashesUnlessResourcesWereRefused) {
    // `logged` is a piece of text that must stand in the log; `result`, `status` and `error` are
    // the three answers a caller can ask for. They differ in kind: a crash makes the start answer
    // -1, while a refused resource makes it answer 0 with status "fail", so the return value alone
    // does not tell success.
    struct Case {
        const char* name;
        std::function<void(RenderProcessData*)> body;
        const char* logged;
        int result;
        const char* status;
        int error;
    } cases[] = {
        {"abort", [](RenderProcessData* d) { sendMessage(d, "start", true); abort(); },
         "exitstatus : 255", -1, "crash", -1},
        {"segv", [](RenderProcessData* d) { sendMessage(d, "start", true); raise(SIGSEGV); },
         "killed by 11", -1, "crash", -1},
        {"throw", [](RenderProcessData* d) {
             // The exception leaves the body and is caught outside it: the log names its text, and
             // the child does not end the test program.
             sendMessage(d, "start", true);
             throw std::runtime_error("boom");
         },
         "exception : boom", -1, "crash", -1},
        {"no thread", [](RenderProcessData* d) {
             sendMessage(d, "start", true);
             // This is the error std::thread throws when the system has no thread to give. It is
             // told from other exceptions by its code, and so becomes 20040 instead of a crash.
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
         },
         "fails with 20040: the system refused a thread, a process or memory while", 0, "fail", 20040},
        {"no memory", [](RenderProcessData* d) {
             sendMessage(d, "start", true);
             // bad_alloc carries no error code of its own, yet the log still names the cause in
             // the system's words for a lack of memory.
             throw std::bad_alloc();
         },
         "(Cannot allocate memory)", 0, "fail", 20040},
    };
    for (const Case& c : cases) {
        RenderProcessSeams::instance().childBody = c.body;
        Render render;
        ::testing::internal::CaptureStdout();
        const int result = ve_render_process_start(&render.handle, nullptr);
        const std::string log = stopCapture();
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_STREQ(ve_render_process_status(&render.handle), c.status) << c.name;
        EXPECT_EQ(ve_render_process_error(&render.handle), c.error) << c.name;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << "\n" << log;
        EXPECT_TRUE(reaped(render.data()->mPid)) << c.name;
        EXPECT_EQ(qvtest::queueIds().count(render.data()->mMsgId), 0u) << c.name;
    }
}

// Once "end" was reported, the file decides: with the output in place a later signal costs only a
// log line, without it the reported end is not believed and the render is a crash.
TEST(RenderProcessFork, ASignalAfterTheReportedEndKeepsTheRender) {
    qvtest::TempFolder folder("signal-after-end");
    const std::string output = folder.file("out.mp4");
    struct Case {
        const char* name;
        bool writeOutput;
        const char* status;
        int result;
    } cases[] = {{"output in place", true, "end", 0}, {"no output", false, "crash", -1}};
    for (const Case& c : cases) {
        // The lambda takes copies of the flag and the path, so it does not depend on the loop's
        // variables.
        const bool write = c.writeOutput;
        RenderProcessSeams::instance().childBody = [output, write](RenderProcessData* d) {
            sendMessage(d, "start", true);
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before "end" is sent and before the signal strikes.
            if (write) std::ofstream(output) << "video";
            sendMessage(d, "error:0", true);
            sendMessage(d, "end", true);
            raise(SIGSEGV);
        };
        Render render(output);
        ::testing::internal::CaptureStdout();
        const int result = ve_render_process_start(&render.handle, nullptr);
        const std::string log = stopCapture();
        EXPECT_EQ(result, c.result) << c.name << "\n" << log;
        EXPECT_STREQ(ve_render_process_status(&render.handle), c.status) << c.name << "\n" << log;
        EXPECT_EQ(log.find("after it reported its end") != std::string::npos, c.writeOutput) << c.name << "\n" << log;
        // The first case leaves the file behind; without this the second would find an output that
        // its own child never wrote.
        unlink(output.c_str());
    }
}

TEST(RenderProcessFork, StatusCanBePolledWhileTheChildRuns) {
    RenderProcessSeams::instance().childBody = [](RenderProcessData* d) {
        sendMessage(d, "start", true);
        sendMessage(d, "update:0.500000", false);
        // Gives the poller, which looks every 5 ms, some 300 looks at the running render before
        // the progress moves on.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sendMessage(d, "update:1.000000", false);
        sendMessage(d, "end", true);
    };
    Render render;
    std::atomic<bool> done{false};
    std::set<std::string> seen;
    // 0.5 has an exact float value, so looking it up in a set of floats is reliable here.
    std::set<float> progress;
    std::thread poller([&] {
        while (!done.load()) {
            const char* s = ve_render_process_status(&render.handle);
            if (s) seen.insert(s);
            progress.insert(ve_render_process_progress(&render.handle));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    EXPECT_EQ(ve_render_process_start(&render.handle, nullptr), 0);
    // Must come before the join: the poller leaves its loop only on this flag. The check of the
    // start above is an EXPECT for that reason, since returning early would destroy a thread that
    // still runs.
    done.store(true);
    poller.join();
    EXPECT_TRUE(seen.count("start")) << "the poller never saw the running render";
    EXPECT_TRUE(progress.count(0.5f));
    EXPECT_STREQ(ve_render_process_status(&render.handle), "end");
}

TEST(RenderProcessFork, ConcurrentRendersKeepTheirOwnState) {
    RenderProcessSeams::instance().childBody = [](RenderProcessData* d) {
        sendMessage(d, "start", true);
        // Each render ends at a progress of its own.
        const std::string own = "update:0." + d->mOutputPath.substr(d->mOutputPath.size() - 1);
        // The thirty zero updates give the eight renders time to overlap. The last one is the
        // render's own: "/tmp/c3" sends "update:0.3", from the last character of its path, so the
        // numbers have to stay within one digit.
        for (int i = 0; i < 30; ++i) sendMessage(d, "update:0.000000", false);
        sendMessage(d, own.c_str(), false);
        sendMessage(d, ("duration:" + d->mOutputPath).c_str(), true);
        sendMessage(d, "end", true);
    };
    recordSignals();
    // Four template renders with equal project ids and four blank clips with
    // the same caller key.
    std::vector<unsigned long> handles(8, 0);
    // The vector has its full size from the beginning and never grows, so the slot addresses
    // handed to the threads remain valid.
    for (int i = 0; i < 8; ++i) {
        const std::string out = "/tmp/c" + std::to_string(i + 1);
        if (i < 4) {
            ve_create_render_process(&handles[i], "/tmp", out.c_str(), 0);
            // Equal ids on purpose: if queues or records were chosen by project id or caller key,
            // these renders would read each other's messages.
            reinterpret_cast<RenderProcessData*>(handles[i])->mProjectId = 42;
        } else {
            ve_create_render_clip_process(&handles[i], out.c_str(), 42);
        }
    }
    // -100 is no expected answer, so a start that never stored its result shows up. Each thread
    // writes only its own element and needs no lock.
    std::vector<int> results(8, -100);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // `i` is taken by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] { results[i] = ve_render_process_start(&handles[i], nullptr); });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        const std::string out = "/tmp/c" + std::to_string(i + 1);
        EXPECT_EQ(results[i], 0) << out;
        EXPECT_STREQ(ve_render_process_status(&handles[i]), "end") << out;
        // For i = 2 the path is "/tmp/c3" and the progress 0.3. Another render's value here would
        // mean that messages were mixed up.
        EXPECT_FLOAT_EQ(ve_render_process_progress(&handles[i]), (i + 1) / 10.0f) << out;
        const std::map<std::string, std::string> info = {{"duration", out}};
        EXPECT_EQ(ve_render_process_rendered_info(&handles[i]), info) << out;
        // No queue left behind.
        EXPECT_EQ(qvtest::queueIds().count(reinterpret_cast<RenderProcessData*>(handles[i])->mMsgId), 0u);
        ve_render_process_release(&handles[i]);
    }
    EXPECT_TRUE(signalsSent().empty());
    // No child left unreaped.
    int status = 0;
    // -1 asks about any child at all, so ECHILD shows that all eight were collected.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(RenderProcessFork, ReleaseDuringTheStartEmptiesTheSlotAndTheStartEndsNormally) {
    RenderProcessSeams::instance().childBody = [](RenderProcessData* d) {
        sendMessage(d, "start", true);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        sendMessage(d, "update:1.000000", false);
        sendMessage(d, "end", true);
    };
    unsigned long handle = 0;
    ve_create_render_process(&handle, "/tmp", "/tmp/released.mp4", 0);
    // The release sets the caller's slot to 0, so the old value is kept aside to play a second
    // holder of the same handle.
    const unsigned long copy = handle;
    int result = -100;
    std::thread starter([&] { result = ve_render_process_start(&handle, nullptr); });
    ASSERT_TRUE(waitForStatus(&handle, "start"));
    // The other thread is still inside the start with this record, so the release may empty the
    // slot at once but must leave that thread what it needs to finish.
    ve_render_process_release(&handle);
    EXPECT_EQ(handle, 0u);
    // Pollers of the released slot (and of a copy of it) get the empty answers.
    unsigned long stale = copy;
    // `stale` is not 0 but the address of a released record. The calls have to recognise that
    // without relying on the slot being empty.
    EXPECT_EQ(ve_render_process_status(&stale), nullptr);
    EXPECT_EQ(ve_render_process_error(&stale), -1);
    EXPECT_EQ(ve_render_process_start(&stale, nullptr), -1);
    starter.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ve_render_process_status(&stale), nullptr);
    int status = 0;
    // A released render still has to collect its child, or a zombie would be left that nobody
    // holds a handle to.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(RenderProcessFork, ASecondStartOnARunningRecordIsRefused) {
    RenderProcessSeams::instance().childBody = [](RenderProcessData* d) {
        sendMessage(d, "start", true);
        // Keeps the first render going long enough for the second start to meet it; the test waits
        // for "start" before it tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        sendMessage(d, "end", true);
    };
    Render render;
    int first = -100;
    std::thread starter([&] { first = ve_render_process_start(&render.handle, nullptr); });
    ASSERT_TRUE(waitForStatus(&render.handle, "start"));
    ::testing::internal::CaptureStdout();
    const int second = ve_render_process_start(&render.handle, nullptr);
    const std::string log = stopCapture();
    starter.join();
    EXPECT_EQ(second, -1);
    EXPECT_NE(log.find("already running"), std::string::npos) << log;
    // The refusal must not touch the running render: the first start still answers 0 and its
    // record still reaches "end".
    EXPECT_EQ(first, 0);
    EXPECT_STREQ(ve_render_process_status(&render.handle), "end");
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

TEST(RenderProcessFork, ARestartBeginsWithoutThePreviousResults) {
    RenderProcessSeams::instance().childBody = [](RenderProcessData* d) { reportSuccess(d, 2); };
    Render render;
    ASSERT_EQ(ve_render_process_start(&render.handle, nullptr), 0);
    // The duration and the three times of the first render, which the second one must not inherit.
    ASSERT_EQ(ve_render_process_rendered_info(&render.handle).size(), 4u);
    // The second render fails before it reports anything but its code.
    RenderProcessSeams::instance().childBody = [](RenderProcessData* d) {
        sendMessage(d, "start", true);
        sendMessage(d, "error:20001", true);
        sendMessage(d, "fail", true);
    };
    // The start answers 0 although the render failed, because the child delivered its own report;
    // the failure stands in the status and the error code.
    ASSERT_EQ(ve_render_process_start(&render.handle, nullptr), 0);
    EXPECT_STREQ(ve_render_process_status(&render.handle), "fail");
    EXPECT_EQ(ve_render_process_error(&render.handle), 20001);
    EXPECT_EQ(ve_render_process_progress(&render.handle), 0.0f);
    // A code reported by the child is read through ve_render_process_error and is not added here.
    // The "error" entry checked in other tests belongs to ends that the parent worked out itself.
    EXPECT_TRUE(ve_render_process_rendered_info(&render.handle).empty());
}

// The callback is a plain function with no argument for the test's own data, so what it sees has
// to go into globals.
unsigned long* gReleasedInCallback = nullptr;
std::vector<unsigned long> gSlotAfterCallbackRelease;

// Tries to release the record that is calling it and then notes the slot. An unchanged value shows
// that the release was refused, a 0 that it went through.
void releasingCallback(unsigned long* handle, const char* status) {
    ve_render_process_release(handle);
    gSlotAfterCallbackRelease.push_back(*handle);
    gReleasedInCallback = handle;
}

TEST(RenderProcessFork, ReleaseFromTheStatusCallbackIsRefused) {
    RenderProcessSeams::instance().childBody = [](RenderProcessData* d) { reportSuccess(d, 1); };
    Render render;
    const unsigned long value = render.handle;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ve_render_process_start(&render.handle, releasingCallback), 0);
    const std::string log = stopCapture();
    // Shows that the callback is handed the caller's own slot, which is the address a release
    // needs to empty it.
    EXPECT_EQ(gReleasedInCallback, &render.handle);
    EXPECT_EQ(gSlotAfterCallbackRelease, std::vector<unsigned long>(4, value));  // start, 2 updates, end
    EXPECT_NE(log.find("refused inside the status callback"), std::string::npos) << log;
    EXPECT_STREQ(ve_render_process_status(&render.handle), "end");
}

TEST(RenderProcessFork, AStalledChildIsEndedAfterTheStallDeadline) {
    // `signals` is the exact sequence that the parent must send. SIGKILL belongs in it only where
    // SIGTERM had no effect.
    struct Case {
        const char* name;
        std::function<void(RenderProcessData*)> body;
        std::vector<int> signals;
    } cases[] = {
        // Stopped: SIGTERM stays pending, SIGKILL ends it.
        {"stopped", [](RenderProcessData* d) { sendMessage(d, "start", true); raise(SIGSTOP); },
         {SIGTERM, SIGKILL}},
        // Never ends: its handler reports the crash on SIGTERM.
        {"endless",
         [](RenderProcessData* d) {
             sendMessage(d, "start", true);
             for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
         },
         {SIGTERM}},
        // Stuck in reading a file: the stage and the file are named.
        {"reading",
         [](RenderProcessData* d) {
             sendMessage(d, "start", true);
             // Set in the child, yet the parent names it after the child is gone, so the board has
             // to be readable from both processes.
             Quorvane::Core::StageBoard::setStage("checking the caller's files");
             Quorvane::Core::StageBoard::setFile("/uploads/clip.mp4");
             for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
         },
         {SIGTERM}},
    };
    // Short enough to keep the test quick. It has to be set before the starts; the reset after
    // each test puts the default back.
    RenderProcess::setStallTimeout(std::chrono::milliseconds(600));
    recordSignals();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gSignals.clear();
        gCallbacks.clear();
        RenderProcessSeams::instance().childBody = c.body;
        Render render("/tmp/stalled.mp4");
        const auto [result, log] = startLogged(render);
        const int pid = render.data()->mPid;
        // Not a crash: a failure with its code, naming where the child stood.
        const std::string where = std::string(c.name) == "reading"
                                      ? "checking the caller's files, reading /uploads/clip.mp4"
                                      : "preparing the render";
        EXPECT_EQ(result, -1);
        EXPECT_STREQ(ve_render_process_status(&render.handle), "fail");
        EXPECT_EQ(ve_render_process_error(&render.handle), Quorvane::Core::kTaskStallDeadline);
        const std::map<std::string, std::string> info = ve_render_process_rendered_info(&render.handle);
        EXPECT_EQ(info.at("error"), std::to_string(Quorvane::Core::kTaskStallDeadline));
        // The two cases that set no stage of their own are reported as "preparing the render"; a
        // file is added only where one was set.
        EXPECT_EQ(info.at("stalledIn"), where);
        EXPECT_NE(log.find("Child process " + std::to_string(pid) + " stalled"), std::string::npos)
            << log;
        EXPECT_NE(log.find("ended by the stall deadline while " + where + ", status : fail, error : 20042"),
                  std::string::npos)
            << log;
        std::vector<int> sent;
        // Every signal must have gone to this child; the order is then compared as a whole, so one
        // too many also fails.
        for (const auto& s : signalsSent()) {
            EXPECT_EQ(s.first, pid);
            sent.push_back(s.second);
        }
        EXPECT_EQ(sent, c.signals);
        // The caller hears "fail" once and no "crash", even where the child's handler reports a
        // crash while it is being ended.
        EXPECT_EQ(callbacksOf(&render.handle), (std::vector<std::string>{"start", "fail"}));
        EXPECT_TRUE(reaped(pid));
        EXPECT_EQ(qvtest::queueIds().count(render.data()->mMsgId), 0u);
    }
}

// A child that ends normally without its final report (one that exits 0
// before it reported anything, or after its start) has no result: the start
// answers -1, status "crash", with one ERROR; nothing reads as success.
TEST(RenderProcessFork, AChildThatExitsWithoutAResultReadsAsAFailure) {
    const struct {
        const char* name;
        // A plain function pointer is enough, since neither lambda captures anything.
        void (*body)(RenderProcessData*);
    } cases[] = {
        {"nothing sent", [](RenderProcessData*) {}},
        {"its start sent", [](RenderProcessData* d) { sendMessage(d, "start", true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gCallbacks.clear();
        RenderProcessSeams::instance().childBody = c.body;
        Render render;
        const auto [result, log] = startLogged(render);
        EXPECT_EQ(result, -1);
        EXPECT_STREQ(ve_render_process_status(&render.handle), "crash");
        EXPECT_EQ(ve_render_process_error(&render.handle), -1);
        EXPECT_EQ(ve_render_process_rendered_info(&render.handle).at("error"), "-1");
        // Only the last status is compared, because the second child also sent its "start" and the
        // first did not.
        EXPECT_EQ(callbacksOf(&render.handle).back(), "crash");
        const std::string named = "exited with 0 without its report and without its output";
        EXPECT_NE(log.find(named), std::string::npos) << log;
        // The first and the last place of the text being the same means that it was logged exactly
        // once.
        EXPECT_EQ(log.find(named), log.rfind(named)) << log;
    }
}

// A child whose queue is removed while it runs (an operator's ipcrm) and that
// then exits 0 is reported from its exit: with its output put in place it
// ended; without one it failed (the start answers -1). Neither reads as a
// crash.
TEST(RenderProcessFork, AChildWhoseQueueWasRemovedIsReportedFromItsExit) {
    qvtest::TempFolder folder("ipcrm");
    ASSERT_FALSE(folder.path().empty());
    // Static, so that the child body can use it without a capture. The child gets its copy at the
    // fork, so the value has to be set before the start.
    static std::string gOutput;
    gOutput = folder.file("out.mp4");
    const struct {
        const char* name;
        bool writesOutput;
        const char* status;
        int error;
    } cases[] = {
        {"output in place", true, "end", 0},
        {"no output", false, "fail", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what an earlier case wrote, so that the file found at the end can only come from
        // this child.
        unlink(gOutput.c_str());
        static bool gWrites;
        gWrites = c.writesOutput;
        RenderProcessSeams::instance().childBody = [](RenderProcessData* d) {
            sendMessage(d, "start", true);
            // From here on no message can pass, so "end" cannot be reported. The parent is left
            // with the exit code and the output file.
            msgctl(d->mMsgId, IPC_RMID, nullptr);
            // The child stays alive a little so that the queue is already missing while it runs,
            // not only at its exit.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (gWrites) std::ofstream(gOutput) << "a whole video";
        };
        Render render(gOutput);
        // The start's answer and the error code are the same number in both cases, 0 and -1, so
        // one field serves for both.
        EXPECT_EQ(ve_render_process_start(&render.handle, nullptr), c.error);
        EXPECT_STREQ(ve_render_process_status(&render.handle), c.status);
        EXPECT_EQ(ve_render_process_error(&render.handle), c.error);
        EXPECT_EQ(ve_render_process_rendered_info(&render.handle).at("error"), std::to_string(c.error));
        EXPECT_EQ(access(gOutput.c_str(), F_OK) == 0, c.writesOutput);
    }
}

// Without a message queue to be had (the system's queues used up: here an
// IPC namespace that allows none) the start fails at once with its own code
// and status "fail", and starts nothing.
TEST(RenderProcessFork, AStartWithoutAQueueFailsWithItsOwnCode) {
    // A new IPC namespace needs administrator rights, so the test is skipped for other users.
    if (geteuid() != 0) GTEST_SKIP() << "needs an IPC namespace of its own";
    std::cout.flush();
    // Empties the buffers before the fork; otherwise the child would hold a copy of the pending
    // text and could write it a second time.
    fflush(stdout);
    // The namespace and its limit are changed in a process of its own, so the queues of the
    // following tests are not affected.
    const pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        if (unshare(CLONE_NEWIPC) != 0) _exit(10);
        // The limit belongs to the namespace of the process that writes it, here the new one, and
        // leaves it room for no queue.
        if (!(std::ofstream("/proc/sys/kernel/msgmni") << "0")) _exit(11);
        Render render;
        const int result = ve_render_process_start(&render.handle, nullptr);
        // The start answers the code itself here, not -1 as for a crash. Each check has its own
        // exit code, because a failed gtest check in this process would not reach the parent.
        if (result != Quorvane::Core::kTaskQueueFailed) _exit(12);
        if (std::string(ve_render_process_status(&render.handle)) != "fail") _exit(13);
        if (ve_render_process_error(&render.handle) != Quorvane::Core::kTaskQueueFailed) _exit(14);
        if (ve_render_process_rendered_info(&render.handle).at("error") != "20043") _exit(15);
        // Ends at once, without running the test program's own exit steps a second time in the
        // copy.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(tester, &status, 0), tester);
    // Only a normal exit carries one of the codes; a tester ended by a signal must fail here
    // first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no IPC namespace, 11: msgmni not set, 12: result, 13: status, "
                                         "14: error, 15: rendered information";
}

TEST(RenderProcessFork, ACrashedRenderLeavesNoIntermediateFiles) {
    qvtest::TempFolder folder("crash");
    ASSERT_FALSE(folder.path().empty());
    const std::string output = folder.file("out.mp4");
    // The output was already whole; the render's own files are not.
    std::ofstream(output) << "whole";
    RenderProcessSeams::instance().childBody = [output](RenderProcessData* d) {
        sendMessage(d, "start", true);
        // The names are made from the output path and the record's file tag. The parent holds the
        // same tag, which lets it find these files after the child is gone.
        for (const char* ending : {".aac", ".h264", ".mp4", ".part.mp4"})
            std::ofstream(Quorvane::Core::MediaUtils::renderFile(output, d->mFileTag, ending)) << "partial";
        // SIGKILL leaves the child no chance to tidy up, so removing the files falls to the
        // parent.
        kill(getpid(), SIGKILL);
    };
    Render render(output);
    EXPECT_EQ(ve_render_process_start(&render.handle, nullptr), -1);
    // The four partial files are gone, while the output, which bears no tag, is kept with its old
    // content.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.mp4"});
    EXPECT_EQ(qvtest::readWholeFile(output), "whole");
    // A crash never reads as success.
    EXPECT_STREQ(ve_render_process_status(&render.handle), "crash");
    EXPECT_EQ(ve_render_process_error(&render.handle), -1);
    EXPECT_EQ(ve_render_process_rendered_info(&render.handle).at("error"), "-1");
}

}  // namespace
