// ve_render_process_start: forks the render child, supervises it (start
// deadline, reaping) and runs the message receiver; the child's body.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/Confinement.h"
#include "foundation/FlatRecord.h"
#include "foundation/FolderRemoval.h"
#include "foundation/LeftoverFiles.h"
#include "foundation/ProcessResources.h"
#include "foundation/RenderThread.h"
#include "foundation/Semaphore.h"
#include "log/corelog.h"
#include "media/MediaUtils.h"
#include "tasks/ChildConfinement.h"
#include "tasks/ChildExitSignals.h"
#include "tasks/ChildFork.h"
#include "tasks/ChildHost.h"
#include "tasks/ChildProgram.h"
#include "tasks/LeftoverRecords.h"
#include "tasks/RenderFiles.h"
#include "tasks/RenderProcess.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderProcessData.h"
#include "tasks/RenderProcessProtocol.h"
#include "tasks/RenderProcessSeams.h"
#include "tasks/RenderProcessTask.h"
#include "tasks/TaskResult.h"

using Quorvane::Core::RenderFiles;
namespace ProcessResources = Quorvane::Core::ProcessResources;
namespace LeftoverFiles = Quorvane::Core::LeftoverFiles;
using Quorvane::Core::RenderThread;
using Quorvane::Core::Semaphore;

namespace RenderProcess {

std::function<void(int)> shutdown_handler;

void signal_handler(int signal) {
    if (shutdown_handler) shutdown_handler(signal);
}

namespace {
std::atomic<long long> gStallTimeoutMs{kDefaultStallTimeout.count()};
thread_local const RenderProcessData* tCallbackRecord = nullptr;
}  // namespace

void setStallTimeout(std::chrono::milliseconds timeout) { gStallTimeoutMs.store(timeout.count()); }

std::chrono::milliseconds stallTimeout() {
    return std::chrono::milliseconds(gStallTimeoutMs.load());
}

bool inStatusCallbackOf(const RenderProcessData* data) {
    return data && tCallbackRecord == data;
}

// Marks the current thread as inside the status callback of a record.
struct CallbackScope {
    explicit CallbackScope(const RenderProcessData* data) : mPrevious(tCallbackRecord) {
        tCallbackRecord = data;
    }
    ~CallbackScope() { tCallbackRecord = mPrevious; }
    const RenderProcessData* mPrevious;
};

}  // namespace RenderProcess

namespace {

using Clock = std::chrono::steady_clock;
// The child must report "start" (or "end") within the bounds of a child's
// start (ChildFork::kNoProgressWindow, kStartLimit).
using ChildFork::kNoProgressWindow;
using ChildFork::kProgressLook;
using ChildFork::kStartLimit;
constexpr std::chrono::seconds kKillDelay{2};
constexpr std::chrono::milliseconds kPollInterval{10};

long long nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Shared by the start call and its receiver; outlives both.
struct StartState {
    std::atomic<bool> started{false};
    std::atomic<bool> receiverDone{false};
    // The callback has been given "crash": it is not given it again.
    std::atomic<bool> crashReported{false};
    // The parent ended the child before its start: that is no crash.
    std::atomic<bool> startDeadlinePassed{false};
    // The parent ended a silent child: no crash either; where it stood.
    std::atomic<bool> stallDeadlinePassed{false};
    std::string stalledIn;
    // When the child's last message arrived (steady clock, nanoseconds).
    std::atomic<long long> lastMessageNanos{nowNanos()};
    Semaphore receiverEnded{0};
};

// Calls the status callback once for each status; "crash" only once.
void reportStatus(void (*callback)(unsigned long*, const char*), unsigned long* handle,
                  const RenderProcessData* data, StartState& state, const char* status) {
    if (strcmp(status, RenderProcess::kCrashText) == 0 &&
        (state.startDeadlinePassed.load() || state.stallDeadlinePassed.load() ||
         state.crashReported.exchange(true)))
        return;
    if (!callback) return;
    RenderProcess::CallbackScope scope(data);
    callback(handle, status);
}

// Prepared in the child before its handlers are installed, so that the
// handler only makes system calls: it reports the crash, removes what the
// render leaves (its queue, its own folder, its intermediate files and text
// pictures, kept in LeftoverFiles) and exits.
// A parent that died cannot do that for it.
int gChildQueue = -1;
RenderProcessMessage gCrashMessage;
char gCrashLine[96];
size_t gCrashLineLength = 0;

using ChildExitSignals::flushOutput;

std::atomic<bool> gShuttingDown{false};

void childShutdown(int signal) {
    if (signal != SIGABRT && signal != SIGKILL && signal != SIGTERM) return;
    // A second signal on another thread waits for the first one's exit.
    if (gShuttingDown.exchange(true)) {
        for (;;) pause();
    }
    ssize_t ignored = write(STDERR_FILENO, gCrashLine, gCrashLineLength);
    (void)ignored;
    msgsnd(gChildQueue, &gCrashMessage, RenderProcess::kMessageTextSize, IPC_NOWAIT);
    LeftoverFiles::removeAll();
    msgctl(gChildQueue, IPC_RMID, nullptr);
    _exit(255);
}

// A fault met where the address space under RLIMIT_AS is spent is a
// library's unchecked refused mapping (llvmpipe building a program, for one):
// the render fails with 20040 as for any memory the system refused, its
// messages and ERROR line made before the handler may need them.
constexpr size_t kSpentMargin = size_t(64) << 20;
RenderProcessMessage gSpentMessages[3];
char gSpentLine[640];
size_t gSpentLineLength = 0;

void prepareSpentReport(const RenderProcessData& data) {
    const char* texts[] = {"update:1.000000", nullptr, "fail"};
    char error[32];
    snprintf(error, sizeof(error), "error:%d", Quorvane::Core::kTaskForkFailed);
    texts[1] = error;
    for (int i = 0; i < 3; ++i) {
        gSpentMessages[i].mType = 2;
        strncpy(gSpentMessages[i].mText, texts[i], sizeof(gSpentMessages[i].mText) - 1);
    }
    const int n = snprintf(gSpentLine, sizeof(gSpentLine),
                           "[ERROR] [QuorvaneCore] [%d] : The render of %s fails with %d: the system refused memory: "
                           "a fault where the address space under RLIMIT_AS is spent\n",
                           static_cast<int>(getpid()), data.mOutputPath.c_str(), Quorvane::Core::kTaskForkFailed);
    gSpentLineLength = n > 0 ? std::min(static_cast<size_t>(n), sizeof(gSpentLine) - 1) : 0;
}

// Installed with SA_RESETHAND: returning from it faults again and ends the
// process as the default action would.
void childFault(int signal) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        Quorvane::Core::ProcessResources::addressSpaceFor(kSpentMargin)) {
        // The handler is reset: the signal, pending until it returns, ends
        // the child as a fault would have (a raised one too).
        raise(signal);
        return;
    }
    if (gShuttingDown.exchange(true)) {
        for (;;) pause();
    }
    ssize_t ignored = write(STDOUT_FILENO, gSpentLine, gSpentLineLength);
    (void)ignored;
    for (const RenderProcessMessage& message : gSpentMessages)
        msgsnd(gChildQueue, &message, RenderProcess::kMessageTextSize, IPC_NOWAIT);
    LeftoverFiles::removeAll();
    _exit(0);
}

void prepareCrashReport(const RenderProcessData& data) {
    gChildQueue = data.mMsgId;
    gCrashMessage.mType = 2;
    strncpy(gCrashMessage.mText, RenderProcess::kCrashText, sizeof(gCrashMessage.mText) - 1);
    const int n = snprintf(gCrashLine, sizeof(gCrashLine), "[Quorvane-Core] Pid %d --> send  :  %s\n",
                           static_cast<int>(getpid()), RenderProcess::kCrashText);
    gCrashLineLength = n > 0 ? static_cast<size_t>(n) : 0;
    // The table starts empty here: what the parent kept is not this child's.
    LeftoverFiles::enable();
    for (const std::string& file : RenderFiles::intermediateFiles(data.mOutputPath, data.mFileTag))
        LeftoverFiles::add(file);
    if (!data.mWorkPath.empty()) LeftoverFiles::add(data.mWorkPath, true);
    prepareSpentReport(data);
}

void installChildSignalHandlers() {
    RenderProcess::shutdown_handler = childShutdown;
    // A host (a Java VM, for one) may have its own handlers for faults; in
    // the child a fault ends the process (reported as want of memory where
    // the address space is spent).
    const int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
    struct sigaction fault {};
    fault.sa_handler = childFault;
    fault.sa_flags = SA_RESETHAND;
    sigemptyset(&fault.sa_mask);
    for (int s : faults) sigaction(s, &fault, nullptr);
    ChildExitSignals::install(RenderProcess::signal_handler, {SIGTERM, SIGABRT}, SIGTERM);
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int s : faults) sigaddset(&unblock, s);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

// The render's queue and folder are made by a small watcher that this
// process forks first and reaps itself, so that they never exist without a
// process that removes them: the watcher makes them, notes them in the
// start's record and tells this process. They are removed by this process
// (the confined child may only empty the folder); a byte on the watcher's
// socket says that it did and the watcher ends. The socket's end without one
// means that this process died: the watcher then waits until every holder of
// the child pipe's write end (the render child and the drawing processes it
// forks; programs they run do not inherit it) has ended, removes the queue
// and the folder with what it holds, and ends. It allocates nothing and
// ignores the shutdown signals, so it always gets to its end.
class LeftoverWatcher {
public:
    // With an empty `folderPattern` only the queue is made; `fallbackPattern`
    // (may be empty) is tried when no folder can be made by the first.
    LeftoverWatcher(int record, const std::string& folderPattern, const std::string& fallbackPattern) {
        int caller[2], child[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller) != 0) return;
        if (pipe2(child, O_CLOEXEC) != 0) {
            close(caller[0]);
            close(caller[1]);
            return;
        }
        std::vector<char> pattern(folderPattern.begin(), folderPattern.end());
        pattern.push_back('\0');
        std::vector<char> fallback(fallbackPattern.begin(), fallbackPattern.end());
        fallback.push_back('\0');
        const pid_t pid = ChildFork::forkChild(nullptr, {});
        if (pid == 0)
            watch(caller[1], child[0], record, folderPattern.empty() ? nullptr : pattern.data(),
                  fallbackPattern.empty() ? nullptr : fallback.data());
        close(caller[1]);
        close(child[0]);
        if (pid < 0 || !readMade(caller[0])) {
            const int err = errno;
            close(caller[0]);
            close(child[1]);
            if (pid > 0) reap(pid);
            mDiedUnanswered = pid > 0;
            errno = err;
            return;
        }
        mPid = pid;
        mCallerEnd = caller[0];
        mChildEnd = child[1];
    }
    ~LeftoverWatcher() {
        dropChildEnd();
        if (mPid <= 0) return;
        const char done = 1;
        while (send(mCallerEnd, &done, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
        close(mCallerEnd);
        reap(mPid);
    }
    LeftoverWatcher(const LeftoverWatcher&) = delete;
    LeftoverWatcher& operator=(const LeftoverWatcher&) = delete;

    // The watcher runs and has answered.
    pid_t pid() const { return mPid; }
    // It ended before it answered: what it made is in the record alone.
    bool diedUnanswered() const { return mDiedUnanswered; }
    // Its queue, or -1 with the cause in queueError().
    int queue() const { return mMade.queue; }
    int queueError() const { return mMade.queueError; }
    // Its folder, or "" with the cause in folderError(); folderError() also
    // tells why the folder is the fallback's when fallbackUsed().
    std::string folder() const { return mMade.folder; }
    int folderError() const { return mMade.folderError; }
    bool fallbackUsed() const { return mMade.fallbackUsed; }
    int fallbackError() const { return mMade.fallbackError; }
    // Opens the folder it made: -1 with errno when it cannot be opened, -1
    // with errno 0 when its name no longer names that folder.
    int openFolder() const {
        const int fd = open(mMade.folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        struct stat info;
        if (fstat(fd, &info) == 0 && info.st_dev == mMade.device && info.st_ino == mMade.inode) return fd;
        close(fd);
        errno = 0;
        return -1;
    }

    // The child pipe's write end, which the render child holds.
    int childEnd() const { return mChildEnd; }
    // In the render child: keeps only the child pipe's end.
    void inChild() {
        if (mCallerEnd >= 0) close(mCallerEnd);
        mCallerEnd = -1;
        mPid = 0;
    }
    // In this process once the render child is forked (or could not be).
    void dropChildEnd() {
        if (mChildEnd >= 0) close(mChildEnd);
        mChildEnd = -1;
    }

private:
    // What the watcher made, as it tells this process.
    struct Made {
        int queue = -1;
        int queueError = 0;
        int folderError = 0;
        bool fallbackUsed = false;
        int fallbackError = 0;
        // The folder made, to know it again when it is opened by its name.
        dev_t device = 0;
        ino_t inode = 0;
        char folder[PATH_MAX] = {};
    };

    static void reap(pid_t pid) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    bool readMade(int fd) {
        char* at = reinterpret_cast<char*>(&mMade);
        size_t left = sizeof(mMade);
        while (left > 0) {
            const ssize_t n = read(fd, at, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = EPIPE;
                return false;
            }
            at += n;
            left -= static_cast<size_t>(n);
        }
        mMade.folder[sizeof(mMade.folder) - 1] = '\0';
        return true;
    }

    // Closes every descriptor but those of `keep`.
    static void closeAllBut(int a, int b, int c) {
        int keep[3] = {a, b, c};
        std::sort(keep, keep + 3);
        unsigned from = 0;
        for (const int fd : keep) {
            if (fd < 0 || static_cast<unsigned>(fd) < from) continue;
            if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
            from = static_cast<unsigned>(fd) + 1;
        }
        close_range(from, ~0U, 0);
    }

    [[noreturn]] static void watch(int callerIn, int childIn, int record, char* folderPattern, char* fallbackPattern) {
        prctl(PR_SET_NAME, "qv-watcher");
        signal(SIGTERM, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        signal(SIGINT, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        closeAllBut(callerIn, childIn, record);
        Made made;
        made.queue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
        made.queueError = made.queue < 0 ? errno : 0;
        LeftoverRecords::noteQueue(record, made.queue);
        int folder = -1;
        if (folderPattern && made.queue >= 0) {
            if (!mkdtemp(folderPattern)) {
                made.folderError = errno;
                if (fallbackPattern && mkdtemp(fallbackPattern)) {
                    folderPattern = fallbackPattern;
                    made.fallbackUsed = true;
                } else {
                    made.fallbackError = fallbackPattern ? errno : 0;
                    folderPattern = nullptr;
                }
            }
            if (folderPattern) {
                folder = open(folderPattern, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                struct stat info;
                if (folder >= 0 && fstat(folder, &info) == 0) {
                    made.device = info.st_dev;
                    made.inode = info.st_ino;
                    LeftoverRecords::noteFolder(record, folderPattern, info.st_dev, info.st_ino);
                }
                strncpy(made.folder, folderPattern, sizeof(made.folder) - 1);
            }
        }
        const char* answer = reinterpret_cast<const char*>(&made);
        for (size_t left = sizeof(made); left > 0;) {
            const ssize_t n = send(callerIn, answer, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            answer += n;
            left -= static_cast<size_t>(n);
        }
        char byte;
        ssize_t r;
        do r = read(callerIn, &byte, 1);
        while (r < 0 && errno == EINTR);
        if (r == 1) _exit(0);
        for (;;) {
            r = read(childIn, &byte, 1);
            if (r == 0 || (r < 0 && errno != EINTR)) break;
        }
        if (made.queue >= 0) msgctl(made.queue, IPC_RMID, nullptr);
        if (folder >= 0) {
            Quorvane::Core::FolderRemoval::emptyAt(folder);
            rmdir(made.folder);
        }
        _exit(0);
    }

    pid_t mPid = 0;
    int mCallerEnd = -1;
    int mChildEnd = -1;
    bool mDiedUnanswered = false;
    Made mMade;
};

// The child could not confine itself for want of descriptors or memory (an
// ERROR named the cause): it fails without rendering.
[[noreturn]] void endUnconfined(RenderProcessData* own) {
    char error[32];
    snprintf(error, sizeof(error), "error:%d", Quorvane::Core::kTaskFailed);
    RenderProcess::sendMessage(own, "update:1.000000", false);
    RenderProcess::sendMessage(own, error, true);
    RenderProcess::sendMessage(own, "fail", true);
    flushOutput();
    _exit(0);
}

// A thread, a process or memory that the system refused: a limit (the
// user's processes, a cgroup's pids or memory), not a fault of the render.
bool wantOfResources(const std::error_code& code) {
    return code == std::errc::resource_unavailable_try_again || code == std::errc::not_enough_memory;
}

// The child could not start a thread or process, or have memory, that the
// render needs: the render fails with 20040, its ERROR naming the system's
// cause and the step; nothing crashed.
[[noreturn]] void endForWantOfResources(RenderProcessData* own, const char* cause) {
    std::string step;
    try {
        step = Quorvane::Core::StageBoard::describe(own->mStageBoard);
    } catch (...) {
    }
    VELogError("The render of %s fails with %d: the system refused a thread, a process or memory while %s (%s); "
               "a limit on the user's processes, a cgroup's pids or memory is the usual cause",
               own->mOutputPath.c_str(), Quorvane::Core::kTaskForkFailed, step.empty() ? "starting" : step.c_str(),
               cause);
    char error[32];
    snprintf(error, sizeof(error), "error:%d", Quorvane::Core::kTaskForkFailed);
    RenderProcess::sendMessage(own, "update:1.000000", false);
    RenderProcess::sendMessage(own, error, true);
    RenderProcess::sendMessage(own, "fail", true);
    LeftoverFiles::removeAll();
    flushOutput();
    _exit(0);
}

// The child's body. `own` is the child's copy of the record, made by the
// parent's thread before the fork: the child reads nothing that another
// thread of the parent may have been changing at the fork.
[[noreturn]] void runChild(RenderProcessData* own) {
    if (auto atFork = RenderProcessSeams::instance().childAtFork) atFork(own);
    own->mPid = static_cast<int>(getpid());
    Quorvane::Core::StageBoard::use(own->mStageBoard);
    Quorvane::Core::StageBoard::setStage("confining itself");
    prepareCrashReport(*own);
    installChildSignalHandlers();
    try {
        VELogInfo("Child process ve_render_process_start() : %s", own->mOutputPath.c_str());
        bool ended = false;
        own->mPainterFault = Quorvane::Core::ChildConfinement::confineRenderChild(*own, &ended);
        if (ended) endUnconfined(own);
        Quorvane::Core::StageBoard::setStage("preparing the render");
        VELogInfo("Child process start before render_process_main()");
        RenderProcess::render_process_main(own);
    } catch (const std::system_error& e) {
        if (wantOfResources(e.code())) endForWantOfResources(own, e.what());
        VELogError("Child process render ended by an exception : %s", e.what());
    } catch (const std::bad_alloc&) {
        endForWantOfResources(own, strerror(ENOMEM));
    } catch (const std::exception& e) {
        VELogError("Child process render ended by an exception : %s", e.what());
    } catch (...) {
        VELogError("Child process render ended by an exception");
    }
    // Nothing may unwind into the caller's frames in the child.
    msgsnd(gChildQueue, &gCrashMessage, RenderProcess::kMessageTextSize, IPC_NOWAIT);
    flushOutput();
    _exit(255);
}

void signalChild(pid_t pid, int signal) {
    const auto& onSignal = RenderProcessSeams::instance().onSignal;
    if (onSignal) onSignal(pid, signal);
    kill(pid, signal);
}

// The child has put a message into its queue (its first one is "start").
bool childHasSent(int msgId, pid_t child) {
    struct msqid_ds info {};
    return msgctl(msgId, IPC_STAT, &info) == 0 && info.msg_lspid == child;
}

// Waits until the child ends or `timeout` passes, whichever comes first; a
// process without descriptors for processes sleeps in short steps instead.
class ChildExitWait {
public:
    explicit ChildExitWait(pid_t pid) : mFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
    ~ChildExitWait() {
        if (mFd >= 0) close(mFd);
    }
    ChildExitWait(const ChildExitWait&) = delete;
    ChildExitWait& operator=(const ChildExitWait&) = delete;

    void wait(Clock::duration timeout) const {
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
        if (mFd < 0) {
            std::this_thread::sleep_for(std::min(kPollInterval, std::chrono::milliseconds(std::max(ms, 1LL))));
            return;
        }
        pollfd ready{mFd, POLLIN, 0};
        poll(&ready, 1, static_cast<int>(std::clamp(ms + 1, 1LL, 1000LL)));
    }

private:
    const int mFd;
};

// Where the parent stands with a child it waits for.
struct ChildWatch {
    enum class Phase { kWatching, kRunning, kTerminated, kWaiting };
    ChildWatch(pid_t childPid, StartState& startState, const RenderProcessData& renderData)
        : pid(childPid), state(startState), data(renderData) {}
    const pid_t pid;
    StartState& state;
    const RenderProcessData& data;
    Phase phase = Phase::kWatching;
    const Clock::time_point begin = Clock::now();
    Clock::time_point lastProgress = begin, lastLook = begin;
    unsigned long long lastTicks = 0;
    Clock::time_point terminatedAt;
};

// Read at every look: a deadline changed meanwhile holds from the next look on.
long long stallNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(RenderProcess::stallTimeout()).count();
}

enum class ChildWait { kReaped, kGone, kInterrupted, kAlive };

// Reaps the child if it has ended; waits for it once it has been killed.
ChildWait reapOrTick(const ChildWatch& watch, int* status) {
    const pid_t r = ChildHost::wait(watch.pid, status, watch.phase == ChildWatch::Phase::kWaiting ? 0 : WNOHANG);
    if (r == watch.pid) return ChildWait::kReaped;
    if (r < 0) {
        if (errno == EINTR) return ChildWait::kInterrupted;
        const int err = errno;
        // ECHILD: the child has ended and was reaped by the system (the
        // caller ignores SIGCHLD) or by another waiter; its messages tell.
        if (err == ECHILD) {
            VELogWarn("Child process %d ended without this process waiting for it (SIGCHLD ignored or it was "
                      "reaped elsewhere): its own report decides",
                      static_cast<int>(watch.pid));
        } else {
            VELogError("Child process %d cannot be waited for, errno: %d %s", static_cast<int>(watch.pid), err,
                       strerror(err));
        }
        errno = err;
        return ChildWait::kGone;
    }
    return ChildWait::kAlive;
}

// The child's CPU time grew or a thread of it is on its way: it progresses.
// Where its activity cannot be read (a host without /proc) it is not judged
// stuck: the start limit alone holds.
void sampleProgress(ChildWatch& watch, Clock::time_point now) {
    watch.lastLook = now;
    const ProcessResources::Activity activity = ProcessResources::activityOf(watch.pid);
    if (!activity.known || activity.ticks > watch.lastTicks || activity.busyOrWaitingForDisk) watch.lastProgress = now;
    watch.lastTicks = std::max(watch.lastTicks, activity.ticks);
}

void endChild(ChildWatch& watch, Clock::time_point now) {
    signalChild(watch.pid, SIGTERM);
    watch.terminatedAt = now;
    watch.phase = ChildWatch::Phase::kTerminated;
}

void endUnstartedChild(ChildWatch& watch, Clock::time_point now, bool late) {
    const long long waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - watch.begin).count();
    const long long idle =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - watch.lastProgress).count();
    const std::string why =
        late ? "the start limit passed" : "no progress for " + std::to_string(idle) + " ms";
    VELogError("Child process start failed, kill child pid : %d, %s: no report of its start after %lld ms, %s",
               static_cast<int>(watch.pid), watch.data.mOutputPath.c_str(), waited, why.c_str());
    watch.state.startDeadlinePassed.store(true);
    char line[64];
    const int n = snprintf(line, sizeof(line), "----- Child Process start failed %d\n",
                           static_cast<int>(watch.pid));
    if (n > 0) {
        ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(n));
        (void)ignored;
    }
    endChild(watch, now);
}

// Before the child's start: its progress, then the start deadline. True when
// the child has started.
bool watchStart(ChildWatch& watch, Clock::time_point now) {
    if (watch.state.started.load()) {
        watch.phase = ChildWatch::Phase::kRunning;
        return true;
    }
    if (now - watch.lastLook >= kProgressLook) sampleProgress(watch, now);
    const bool stuck = now - watch.lastProgress >= kNoProgressWindow;
    const bool late = now - watch.begin >= kStartLimit;
    if ((stuck || late) && childHasSent(watch.data.mMsgId, watch.pid)) {
        // Its "start" waits in the queue for a receiver that a busy
        // parent has not run yet: the child started in time.
        watch.phase = ChildWatch::Phase::kRunning;
        return true;
    }
    if (stuck || late) endUnstartedChild(watch, now, late);
    return false;
}

// After the start: the stall deadline.
void watchStall(ChildWatch& watch, Clock::time_point now) {
    const long long silent = nowNanos() - watch.state.lastMessageNanos.load();
    if (silent < stallNanos()) return;
    StartState& state = watch.state;
    state.stalledIn = Quorvane::Core::StageBoard::describe(watch.data.mStageBoard);
    state.stallDeadlinePassed.store(true);
    VELogError("Child process %d stalled: no message for %lld ms, ending it, %s%s%s",
               static_cast<int>(watch.pid), silent / 1000000, watch.data.mOutputPath.c_str(),
               state.stalledIn.empty() ? "" : ": ", state.stalledIn.c_str());
    endChild(watch, now);
}

// Nothing is due before the next look, the stall deadline or the kill.
Clock::duration nothingDueFor(const ChildWatch& watch, Clock::time_point now) {
    Clock::duration idle = kProgressLook;
    if (watch.phase == ChildWatch::Phase::kWatching) {
        idle = std::max(Clock::duration::zero(), watch.lastLook + kProgressLook - now);
    } else if (watch.phase == ChildWatch::Phase::kRunning) {
        idle = std::chrono::nanoseconds(
            std::max(0LL, stallNanos() - (nowNanos() - watch.state.lastMessageNanos.load())));
    } else if (watch.phase == ChildWatch::Phase::kTerminated) {
        idle = std::max(Clock::duration::zero(), watch.terminatedAt + kKillDelay - now);
    }
    return idle;
}

// Reaps the child. Until the render has started it watches the start
// deadline, afterwards the stall deadline (no message from the child for that
// long): SIGTERM when one passes, SIGKILL two seconds later. A pid is only
// signalled before it has been reaped. False when the child cannot be waited
// for; `exitUnknown` then tells that it ended reaped by someone else.
bool waitForChild(pid_t pid, StartState& state, const RenderProcessData& data, int* status, bool* exitUnknown) {
    const ChildExitWait exitWait(pid);
    ChildWatch watch(pid, state, data);
    bool reaped = false;
    while (true) {
        const ChildWait waited = reapOrTick(watch, status);
        if (waited == ChildWait::kReaped) {
            reaped = true;
            break;
        }
        if (waited == ChildWait::kGone) {
            *exitUnknown = errno == ECHILD;
            break;
        }
        if (waited == ChildWait::kInterrupted) continue;
        const Clock::time_point now = Clock::now();
        if (watch.phase == ChildWatch::Phase::kWatching) {
            if (watchStart(watch, now)) continue;
        } else if (watch.phase == ChildWatch::Phase::kRunning) {
            watchStall(watch, now);
        } else if (watch.phase == ChildWatch::Phase::kTerminated && now - watch.terminatedAt >= kKillDelay) {
            signalChild(pid, SIGKILL);
            watch.phase = ChildWatch::Phase::kWaiting;
            continue;
        }
        exitWait.wait(nothingDueFor(watch, now));
    }
    VELogInfo("Child process monitor thread exit");
    return reaped;
}

// Puts a text behind everything the child sent, so that the receiver takes
// the child's messages first and then sees that the child is gone. When the
// queue is full the receiver is still draining it: try again until it has
// room or the receiver has stopped.
void wakeReceiver(int msgId, const char* text, StartState& state) {
    RenderProcessMessage message;
    strncpy(message.mText, text, sizeof(message.mText) - 1);
    while (!state.receiverDone.load()) {
        if (msgsnd(msgId, &message, RenderProcess::kMessageTextSize, IPC_NOWAIT) == 0) return;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            // Removing the queue makes a waiting msgrcv return.
            VELogWarn("Wake of msg receive thread failed, errno: %d %s", errno, strerror(errno));
            msgctl(msgId, IPC_RMID, nullptr);
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void startReceiver(unsigned long* handle, RenderProcessData* data,
                   const std::shared_ptr<StartState>& state,
                   void (*callback)(unsigned long*, const char*)) {
    delete data->mReceiver;
    data->mReceiver = nullptr;
    {
        // Not while another start forks: a thread started on a reused stack
        // frees that stack's thread-local blocks outside the thread library's
        // lock, and a child forked meanwhile would inherit the stack with
        // those blocks still listed and free them again when it joins its
        // own threads (its heap then breaks at the end of its render).
        RenderProcess::ForkExclusion exclusion;
        data->mReceiver = new RenderThread();
    }
    const int msgId = data->mMsgId;
    data->mReceiver->async(
        [handle, data, state, callback, msgId] {
            StartState& shared = *state;
            if (const unsigned long delay = RenderProcessSeams::instance().receiverDelayMicros)
                std::this_thread::sleep_for(std::chrono::microseconds(delay));
            RenderProcess::runMessageReceiver(
                *data, state->started,
                [msgId, &shared](std::string& text, bool wait) {
                    const RenderProcess::ReceiveResult result =
                        RenderProcess::receiveQueueMessage(msgId, text, wait);
                    if (result == RenderProcess::ReceiveResult::kMessage) {
                        shared.lastMessageNanos.store(nowNanos());
                    }
                    return result;
                },
                [handle, callback, data, &shared](const char* status) {
                    reportStatus(callback, handle, data, shared, status);
                });
            state->receiverDone.store(true);
            state->receiverEnded.signal(1);
        },
        false);
}

// The output was written (put in place) at `since` or later.
bool outputWrittenSince(const std::string& output, const timespec& since) {
    struct stat info;
    if (output.empty() || stat(output.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return false;
    return info.st_mtim.tv_sec > since.tv_sec ||
           (info.st_mtim.tv_sec == since.tv_sec && info.st_mtim.tv_nsec >= since.tv_nsec);
}

// A child that exited 0 without its final report (its queue removed under
// it, say, or a program that never took it over): reported from its exit
// and its output; the start's answer.
int reportExitWithoutResult(unsigned long* handle, RenderProcessData* data, StartState& state, pid_t pid,
                            const timespec& startedAt, void (*callback)(unsigned long*, const char*)) {
    const std::string status = data->status();
    if (outputWrittenSince(data->mOutputPath, startedAt)) {
        VELogWarn("Child process %d exited normally without its final report (status %s); its output %s is in "
                  "place: status : end",
                  static_cast<int>(pid), status.c_str(), data->mOutputPath.c_str());
        data->setStatus("end");
        data->setError(Quorvane::Core::kTaskSuccess);
        data->addRenderedInfo("error", "0");
        reportStatus(callback, handle, data, state, "end");
        return 0;
    }
    // Its receiver lost the queue: no signal ended it, it failed.
    const char* ended = status == RenderProcess::kCrashText ? "fail" : RenderProcess::kCrashText;
    VELogError("Child process %d exited with 0 without its report and without its output (status %s): status : %s",
               static_cast<int>(pid), status.c_str(), ended);
    data->setEndedWithoutResult();
    RenderFiles::removeIntermediateFiles(data->mOutputPath, data->mFileTag);
    data->setStatus(ended);
    reportStatus(callback, handle, data, state, ended);
    return -1;
}

// A child whose exit status is lost: its "end" with its output in place is
// a success, its "fail" or "cancel" stands; without either it is a crash.
int judgeByReport(unsigned long* handle, RenderProcessData* data, StartState& state, pid_t pid,
                  const timespec& startedAt, void (*callback)(unsigned long*, const char*)) {
    const std::string status = data->status();
    if (status == "fail" || status == "cancel") return 0;
    if (status == "end" && outputWrittenSince(data->mOutputPath, startedAt)) {
        VELogInfo("Child process %d reported its end and its output %s is in place: status : end",
                  static_cast<int>(pid), data->mOutputPath.c_str());
        return 0;
    }
    VELogError("Child process %d ended without a result that stands (status %s), its exit unknown",
               static_cast<int>(pid), status.c_str());
    RenderFiles::removeIntermediateFiles(data->mOutputPath, data->mFileTag);
    data->setStatus(RenderProcess::kCrashText);
    data->setEndedWithoutResult();
    reportStatus(callback, handle, data, state, RenderProcess::kCrashText);
    return -1;
}

// Who sends SIGKILL to a render child: the kernel's OOM killer (the cgroup's
// memory.max or the machine's memory), the hard limit of RLIMIT_CPU, an
// operator or a service manager; the cgroup's count of OOM kills tells the
// first apart where it can be read.
void explainKill(pid_t pid, long long oomKillsBefore) {
    const long long oomKills = ProcessResources::cgroupOomKills();
    if (oomKillsBefore >= 0 && oomKills > oomKillsBefore) {
        VELogError("Child process %d was ended by the OOM killer: its cgroup's memory.events counts %lld OOM kill%s "
                   "since the start (its memory.max, or the machine's memory, was used up)",
                   static_cast<int>(pid), oomKills - oomKillsBefore, oomKills - oomKillsBefore == 1 ? "" : "s");
        return;
    }
    VELogError("Child process %d was sent SIGKILL from outside: usually the kernel's OOM killer (see the kernel "
               "log), the hard limit of RLIMIT_CPU, an operator or a service manager%s",
               static_cast<int>(pid), oomKills < 0 ? "" : "; its cgroup counts no OOM kill since the start");
}

int superviseChild(unsigned long* handle, RenderProcessData* data, pid_t pid, const timespec& startedAt,
                   void (*callback)(unsigned long*, const char*), ChildFork::ExitNote& programNote) {
    const int msgId = data->mMsgId;
    VELogInfo("Child process created success with child pid : %d, %s", static_cast<int>(pid),
              data->mOutputPath.c_str());
    data->mPid = static_cast<int>(pid);
    VELogInfo("Create msg queue: msgKey %u, msgID %u, mDataKey %u, %s",
              static_cast<unsigned>(data->mMsgKey), static_cast<unsigned>(msgId),
              static_cast<unsigned>(data->mProjectId), data->mTemplatePath.c_str());

    auto state = std::make_shared<StartState>();
    const long long oomKillsBefore = ProcessResources::cgroupOomKills();
    try {
        startReceiver(handle, data, state, callback);
    } catch (const std::exception& e) {
        // The system refused this process a thread (a limit on the user's
        // processes or a cgroup's pids, memory): nothing crashed.
        VELogError("The render of %s fails with %d: its message receiver thread could not be started (%s); a limit "
                   "on the user's processes, a cgroup's pids or memory is the usual cause",
                   data->mOutputPath.c_str(), Quorvane::Core::kTaskForkFailed, e.what());
        signalChild(pid, SIGKILL);
        int status = 0;
        while (ChildHost::wait(pid, &status, 0) < 0 && errno == EINTR) {
        }
        delete data->mReceiver;
        data->mReceiver = nullptr;
        data->mRunning.store(false);
        msgctl(msgId, IPC_RMID, nullptr);
        RenderFiles::removeIntermediateFiles(data->mOutputPath, data->mFileTag);
        data->setStatus("fail");
        data->setError(Quorvane::Core::kTaskForkFailed);
        data->addRenderedInfo("error", std::to_string(Quorvane::Core::kTaskForkFailed));
        reportStatus(callback, handle, data, *state, "fail");
        return Quorvane::Core::kTaskForkFailed;
    }

    int status = 0;
    bool exitUnknown = false;
    const bool reaped = waitForChild(pid, *state, *data, &status, &exitUnknown);
    if (reaped) {
        VELogInfo("Child process exited, status : %d, child pid : %d, exitcode : %d, exitstatus : %d",
                  status, static_cast<int>(pid), WIFEXITED(status) ? 1 : 0, WEXITSTATUS(status));
    }
    data->mRunning.store(false);
    if (reaped && WIFSIGNALED(status)) {
        VELogError("Child process %d killed by %d", static_cast<int>(pid), WTERMSIG(status));
        if (WTERMSIG(status) == SIGKILL && !state->startDeadlinePassed.load() && !state->stallDeadlinePassed.load())
            explainKill(pid, oomKillsBefore);
    }
    // A child whose exit nobody here saw is judged by what it sent; the
    // parent's own deadlines still count as theirs.
    const bool judgedByReport = !reaped && exitUnknown && !state->startDeadlinePassed.load() &&
                                !state->stallDeadlinePassed.load();
    const bool crashed = judgedByReport ? false : !reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    // A child that a signal ended may have reported its end first: its
    // messages are taken before it is judged.
    const bool judgeAfterMessages = crashed && reaped && WIFSIGNALED(status) &&
                                    !state->startDeadlinePassed.load() && !state->stallDeadlinePassed.load();
    if (crashed && !judgeAfterMessages) {
        VELogInfo("Pid %d --> send message :  %s", static_cast<int>(pid), RenderProcess::kCrashText);
    }
    wakeReceiver(msgId, crashed && !judgeAfterMessages ? RenderProcess::kCrashText : "", *state);
    state->receiverEnded.wait();
    delete data->mReceiver;
    data->mReceiver = nullptr;
    msgctl(msgId, IPC_RMID, nullptr);
    if (judgeAfterMessages && data->status() == "end" && outputWrittenSince(data->mOutputPath, startedAt)) {
        // The output was whole and in place before the signal.
        VELogWarn("Child process %d was ended by signal %d after it reported its end; its output %s is in place: "
                  "status : end",
                  static_cast<int>(pid), WTERMSIG(status), data->mOutputPath.c_str());
        return 0;
    }

    if (judgedByReport) return judgeByReport(handle, data, *state, pid, startedAt, callback);
    if (!crashed) {
        const std::string status = data->status();
        if (status != "end" && status != "fail" && status != "cancel")
            return reportExitWithoutResult(handle, data, *state, pid, startedAt, callback);
        return 0;
    }
    // The child could not clean up after itself; a whole output stays.
    RenderFiles::removeIntermediateFiles(data->mOutputPath, data->mFileTag);
    if (state->startDeadlinePassed.load() && !state->started.load()) {
        // Not a crash: the parent ended a child that never got going.
        data->setStatus("fail");
        data->setError(Quorvane::Core::kTaskStartDeadline);
        data->addRenderedInfo("error", std::to_string(Quorvane::Core::kTaskStartDeadline));
        VELogError("Child process %d ended by the start deadline, status : fail, error : %d", static_cast<int>(pid),
                   Quorvane::Core::kTaskStartDeadline);
        reportStatus(callback, handle, data, *state, "fail");
        return -1;
    }
    if (state->stallDeadlinePassed.load()) {
        // Not a crash either: the parent ended a child that had gone silent.
        data->setStatus("fail");
        data->setError(Quorvane::Core::kTaskStallDeadline);
        data->addRenderedInfo("error", std::to_string(Quorvane::Core::kTaskStallDeadline));
        if (!state->stalledIn.empty()) data->addRenderedInfo("stalledIn", state->stalledIn);
        VELogError("Child process %d ended by the stall deadline%s%s, status : fail, error : %d",
                   static_cast<int>(pid), state->stalledIn.empty() ? "" : " while ", state->stalledIn.c_str(),
                   Quorvane::Core::kTaskStallDeadline);
        reportStatus(callback, handle, data, *state, "fail");
        return -1;
    }
    if (reaped && WIFEXITED(status)) {
        // A child of its own ends with 255 once it has reported its crash;
        // any other code, and a program that could not take the child over
        // (which says why), are named here.
        const std::string cause = ChildProgram::failure(programNote.said());
        if (!cause.empty() || WEXITSTATUS(status) != 255)
            VELogError("Child process %d exited with %d without its report%s%s: status : %s", static_cast<int>(pid),
                       WEXITSTATUS(status), cause.empty() ? "" : ": its program could not take it over: ",
                       cause.c_str(), RenderProcess::kCrashText);
    }
    state->startDeadlinePassed.store(false);
    data->setStatus(RenderProcess::kCrashText);
    data->setEndedWithoutResult();
    VELogInfo("Child process %d status : %s", static_cast<int>(pid), RenderProcess::kCrashText);
    reportStatus(callback, handle, data, *state, RenderProcess::kCrashText);
    return -1;
}

}  // namespace

namespace RenderProcess {

void render_process_main(RenderProcessData* data) {
    VELogInfo("Child process render_process_main() start");
    VELogInfo("Create msg queue: msgKey %u, msgID %u, mDataKey %u, %s",
              static_cast<unsigned>(data->mMsgKey), static_cast<unsigned>(data->mMsgId),
              static_cast<unsigned>(data->mProjectId), data->mTemplatePath.c_str());
    const RenderProcessSeams& seams = RenderProcessSeams::instance();
    if (seams.startDelayMicros > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(seams.startDelayMicros));
    }
    if (seams.childBody) {
        seams.childBody(data);
        delete data;
    } else {
        // Constructing the task runs the render and reports its end, with
        // the output in place. Nothing of it is torn down after that (the
        // teardown would join the GL driver's, the encoder's and the sound's
        // threads): the files the child made for itself go, and it exits.
        new RenderProcessTask(data);
        LeftoverFiles::removeAll();
    }
    VELogInfo("Child process render_process_main() end");
    // Nobody will read what this child sent: its queue goes with it.
    const pid_t parent = ChildFork::parentAtFork();
    if (parent != 0 && getppid() != parent) msgctl(gChildQueue, IPC_RMID, nullptr);
    flushOutput();
    _exit(0);
}

void runExecutedChild(Quorvane::Core::FlatReader& handover) {
    int parent = 0, record = -1, watcherEnd = -1, board = -1;
    std::string mask;
    uint64_t startDelay = 0;
    bool killAfterStart = false;
    auto own = std::make_unique<RenderProcessData>();
    handover.get(parent);
    handover.get(mask);
    handover.get(record);
    handover.get(watcherEnd);
    handover.get(board);
    handover.get(startDelay);
    handover.get(killAfterStart);
    own->readSettings(handover);
    if (!handover.whole() || mask.size() != sizeof(sigset_t)) {
        fprintf(stderr, "qv-render-child: the render's record it was handed is not whole\n");
        _exit(2);
    }
    sigset_t before;
    memcpy(&before, mask.data(), sizeof(before));
    ChildFork::adoptExecutedFork(parent, before);
    Quorvane::Core::Confinement::rememberUserHome();
    // Programs the render runs hold none of them.
    for (const int fd : {record, watcherEnd, board})
        if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    own->mStageBoard = Quorvane::Core::StageBoard::attach(board);
    RenderProcessSeams& seams = RenderProcessSeams::instance();
    seams.startDelayMicros = static_cast<unsigned long>(startDelay);
    seams.killAfterStart = killAfterStart;
    LeftoverRecords::noteMadeFiles(record, RenderFiles::intermediateFiles(own->mOutputPath, own->mFileTag));
    runChild(own.release());
}

}  // namespace RenderProcess

namespace {

// The record the child's program reads (see runExecutedChild): written on
// the starting thread right before the fork; -1 when the system has no file
// for it (the child then renders in the fork, with a WARNING).
int handOver(const RenderProcessData& child, int record, int watcherEnd) {
    Quorvane::Core::FlatWriter handover = ChildProgram::begin("render");
    handover.put(static_cast<int>(getpid()));
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    handover.put(std::string(reinterpret_cast<const char*>(&mask), sizeof(mask)));
    handover.put(record);
    handover.put(watcherEnd);
    handover.put(child.mStageBoard ? child.mStageBoard->fd : -1);
    const RenderProcessSeams& seams = RenderProcessSeams::instance();
    handover.put(static_cast<uint64_t>(seams.startDelayMicros));
    handover.put(seams.killAfterStart);
    child.writeSettings(handover);
    return ChildProgram::seal(handover, "render", child.mOutputPath);
}

int failedFork(RenderProcessData* data) {
    const int err = errno;
    data->setStatus("fail");
    data->setError(Quorvane::Core::kTaskForkFailed);
    data->addRenderedInfo("error", std::to_string(Quorvane::Core::kTaskForkFailed));
    VELogError("Fork process failed, fork ret: %d, errno: %d : %s ", -1, err, strerror(err));
    errno = err;
    perror("fork");
    return Quorvane::Core::kTaskForkFailed;
}

// The queue and the folder the watcher made become the render's; false
// without a queue. The folder is only used, and removed, through a
// descriptor of the one made.
bool takeWhatWatcherMade(RenderProcessData* data, const LeftoverWatcher& watcher, bool folderAsked, int* folderFd) {
    if (watcher.queue() < 0) {
        data->setStatus("fail");
        data->setError(Quorvane::Core::kTaskQueueFailed);
        data->addRenderedInfo("error", std::to_string(Quorvane::Core::kTaskQueueFailed));
        VELogError("Failed create msg queue, %s, errno: %d %s, status : fail, error : %d", data->mOutputPath.c_str(),
                   watcher.queueError(), strerror(watcher.queueError()), Quorvane::Core::kTaskQueueFailed);
        return false;
    }
    data->mMsgId = watcher.queue();
    *folderFd = watcher.folder().empty() ? -1 : watcher.openFolder();
    if (*folderFd >= 0) {
        data->mWorkPath = watcher.folder();
        if (watcher.fallbackUsed())
            VELogWarn("RenderTask could not make a temporary folder in %s: %s; the render's own files go to %s",
                      LeftoverRecords::temporaryFolder().c_str(), strerror(watcher.folderError()),
                      watcher.folder().c_str());
    } else if (!watcher.folder().empty()) {
        // Made, but this process cannot open it (no descriptor left, say):
        // the empty folder goes at once rather than with this process.
        const int err = errno;
        if (err != 0 && rmdir(watcher.folder().c_str()) != 0 && errno != ENOENT)
            VELogWarn("RenderTask could not remove its temporary folder %s: %s", watcher.folder().c_str(),
                      strerror(errno));
        VELogWarn("RenderTask could not open its temporary folder %s: %s", watcher.folder().c_str(),
                  err != 0 ? strerror(err) : "the name no longer names the folder made");
    }
    if (folderAsked && *folderFd < 0) {
        // No folder for the render's own files (its texts' pictures): they
        // never go to the process's working folder; the render fails now.
        const std::string beside = LeftoverRecords::workFolderPatternBeside(data->mOutputPath);
        VELogError("The render of %s fails with %d: no folder can be made for its own files, neither in %s (%s) nor "
                   "beside its output (%s)",
                   data->mOutputPath.c_str(), Quorvane::Core::kTaskWriteFailed,
                   LeftoverRecords::temporaryFolder().c_str(), strerror(watcher.folderError()),
                   beside.empty() ? "its folder cannot be resolved" : strerror(watcher.fallbackError()));
        msgctl(data->mMsgId, IPC_RMID, nullptr);
        data->setStatus("fail");
        data->setError(Quorvane::Core::kTaskWriteFailed);
        data->addRenderedInfo("error", std::to_string(Quorvane::Core::kTaskWriteFailed));
        return false;
    }
    return true;
}

int startRender(unsigned long* handle, RenderProcessData* data,
                void (*callback)(unsigned long* handle, const char* status)) {
    VELogInfo("Start render process for output file : %s", data->mOutputPath.c_str());
    // A restart begins from a clean slate: nothing of the previous render.
    data->resetResults();
    // The clock file times are taken from.
    timespec startedAt{};
    clock_gettime(CLOCK_REALTIME_COARSE, &startedAt);

    // What this start makes is recorded first, so that a later start can
    // remove it should this process and all it started be killed.
    LeftoverRecords::sweepOnce();
    LeftoverRecords::Record record;

    // The key only names the render in the log: the queue is private to this
    // start and its child. The confined child may not make folders outside
    // its own: its folder for the engine's own files is made with the queue.
    const char* keyPath = data->mTemplatePath.empty() ? "/tmp" : data->mTemplatePath.c_str();
    const key_t key = ftok(keyPath, data->mProjectId);
    const std::string folderPattern = data->mAssetPath.empty() ? LeftoverRecords::workFolderPattern() : "";
    const std::string fallbackPattern =
        folderPattern.empty() ? "" : LeftoverRecords::workFolderPatternBeside(data->mOutputPath);
    const RenderProcessSeams& seams = RenderProcessSeams::instance();
    if (seams.parentAtStep) seams.parentAtStep("watcher");
    LeftoverWatcher watcher(record.fd(), folderPattern, fallbackPattern);
    if (watcher.pid() <= 0) {
        if (watcher.diedUnanswered()) {
            VELogError("The watcher of the render of %s ended before it made the queue", data->mOutputPath.c_str());
            record.keep();
        }
        return failedFork(data);
    }
    record.addProcess(watcher.pid());
    int workFolderFd = -1;
    if (!takeWhatWatcherMade(data, watcher, !folderPattern.empty(), &workFolderFd))
        return data->error();
    data->mMsgKey = static_cast<int>(key);
    const int msgId = data->mMsgId;
    data->mFileTag = Quorvane::Core::MediaUtils::uniqueFileTag();
    const std::vector<std::string> intermediates = RenderFiles::intermediateFiles(data->mOutputPath, data->mFileTag);
    for (const std::string& file : intermediates) record.addFile(file);
    data->mRunning.store(true);
    // Declared after the watcher: the folder is gone before the watcher ends.
    struct WorkFolderRemover {
        RenderProcessData* data;
        int fd;
        ~WorkFolderRemover() {
            RenderFiles::removeFolder(data->mWorkPath, fd);
            data->mWorkPath.clear();
        }
    } workFolderRemover{data, workFolderFd};

    // The child's copy is made here, before the fork, under the settings
    // lock: a setter on another thread cannot change a text while it is
    // copied, and the child owns all it reads. The GL libraries are loaded
    // by the child alone: this process stays without them.
    // The child notes its stage there for the stall deadline's report.
    struct StageBoardOwner {
        RenderProcessData* data;
        ~StageBoardOwner() {
            Quorvane::Core::StageBoard::destroy(data->mStageBoard);
            data->mStageBoard = nullptr;
        }
    } stageBoardOwner{data};
    data->mStageBoard = Quorvane::Core::StageBoard::create();
    if (seams.parentAtStep) seams.parentAtStep("child");
    auto child = std::make_unique<RenderProcessData>();
    // The child renders in the library's own program, executed right after
    // the fork, unless a test runs its own body in the fork.
    const bool inProgram = !seams.childBody && !seams.childAtFork && !ChildProgram::path().empty();
    int handover = -1;
    // Where the program says why it could not take the child over.
    ChildFork::ExitNote programNote;
    // The host forks it where it can: this process forks only its host.
    const bool hosted = inProgram && ChildHost::ready();
    const pid_t pid = ChildFork::forkChild(
        &data->mSettingsLock,
        [&] {
            child->copySettingsFrom(*data);
            child->mStageBoard = data->mStageBoard;
            if (inProgram) handover = handOver(*child, record.fd(), watcher.childEnd());
        },
        [&] {
            return hosted ? ChildHost::start(handover, {record.fd(), watcher.childEnd(),
                                                        child->mStageBoard ? child->mStageBoard->fd : -1})
                          : -1;
        });
    if (pid == 0) {
        watcher.inChild();
        ChildProgram::execForked(handover, programNote.childEnd(),
                                 {record.fd(), watcher.childEnd(), child->mStageBoard ? child->mStageBoard->fd : -1},
                                 "render", child->mOutputPath);
        LeftoverRecords::noteMadeFiles(record.fd(), intermediates);
        runChild(child.release());
    }
    if (handover >= 0) close(handover);
    programNote.inParent();
    watcher.dropChildEnd();
    if (pid < 0) {
        const int err = errno;
        msgctl(msgId, IPC_RMID, nullptr);
        errno = err;
        return failedFork(data);
    }
    record.addProcess(pid);
    child.reset();
    return superviseChild(handle, data, pid, startedAt, callback, programNote);
}

}  // namespace

int ve_render_process_start(unsigned long* handle,
                            void (*callback)(unsigned long* handle, const char* status)) {
    // Held until the start returns: a release meanwhile only empties the slot.
    bool slotSet = false;
    std::shared_ptr<RenderProcessData> data = RenderProcessData::find(handle, &slotSet);
    if (!data) {
        if (slotSet) {
            VELogError("ve_render_process_start: the handle holds no live render process record");
        } else {
            VELogError("ve_render_process_start: empty render process handle");
        }
        return -1;
    }
    if (data->mStartRunning.exchange(true)) {
        VELogError("ve_render_process_start: a render of %s is already running on this record",
                   data->mOutputPath.c_str());
        return -1;
    }
    const int result = startRender(handle, data.get(), callback);
    data->mStartRunning.store(false);
    return result;
}
