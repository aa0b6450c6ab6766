// ve_render_process_start: forks the render child, supervises it (start
// deadline, reaping) and runs the message receiver; the child's body.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <thread>

#include "foundation/RenderThread.h"
#include "foundation/Semaphore.h"
#include "log/corelog.h"
#include "tasks/RenderProcess.h"
#include "tasks/RenderProcessApi.h"
#include "tasks/RenderProcessData.h"
#include "tasks/RenderProcessProtocol.h"
#include "tasks/RenderProcessSeams.h"
#include "tasks/RenderProcessTask.h"
#include "tasks/TaskResult.h"

using Quorvane::Core::RenderThread;
using Quorvane::Core::Semaphore;

namespace RenderProcess {

std::function<void(int)> shutdown_handler;

void signal_handler(int signal) {
    if (shutdown_handler) shutdown_handler(signal);
}

}  // namespace RenderProcess

namespace {

using Clock = std::chrono::steady_clock;
// The child must report "start" (or "end") within four waits of 500 ms.
constexpr std::chrono::milliseconds kStartDeadline{4 * 500};
constexpr std::chrono::seconds kKillDelay{2};
constexpr std::chrono::milliseconds kPollInterval{10};

// Shared by the start call and its receiver; outlives both.
struct StartState {
    std::atomic<bool> started{false};
    std::atomic<bool> receiverDone{false};
    Semaphore receiverEnded{0};
};

// Prepared in the child before its handlers are installed, so that the
// handler only writes, sends and exits.
int gChildQueue = -1;
RenderProcessMessage gCrashMessage;
char gCrashLine[96];
size_t gCrashLineLength = 0;

void flushOutput() {
    std::cout.flush();
    fflush(stdout);
    fflush(stderr);
}

void childShutdown(int signal) {
    if (signal != SIGABRT && signal != SIGKILL && signal != SIGTERM) return;
    ssize_t ignored = write(STDERR_FILENO, gCrashLine, gCrashLineLength);
    (void)ignored;
    msgsnd(gChildQueue, &gCrashMessage, RenderProcess::kMessageTextSize, IPC_NOWAIT);
    _exit(255);
}

void prepareCrashReport(int msgId) {
    gChildQueue = msgId;
    gCrashMessage.mType = 2;
    strncpy(gCrashMessage.mText, RenderProcess::kCrashText, sizeof(gCrashMessage.mText) - 1);
    const int n = snprintf(gCrashLine, sizeof(gCrashLine), "[Quorvane-Core] Pid %d --> send  :  %s\n",
                           static_cast<int>(getpid()), RenderProcess::kCrashText);
    gCrashLineLength = n > 0 ? static_cast<size_t>(n) : 0;
}

void installChildSignalHandlers() {
    RenderProcess::shutdown_handler = childShutdown;
    struct sigaction action {};
    action.sa_handler = RenderProcess::signal_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGABRT, &action, nullptr);
    // A host (a Java VM, for one) may have its own handlers for faults; in
    // the child a fault simply ends the process.
    const int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
    for (int s : faults) signal(s, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGTERM);
    sigaddset(&unblock, SIGABRT);
    for (int s : faults) sigaddset(&unblock, s);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

[[noreturn]] void runChild(const RenderProcessData* parent) {
    prepareCrashReport(parent->mMsgId);
    try {
        VELogInfo("Child process ve_render_process_start() : %s", parent->mOutputPath.c_str());
        auto* data = new RenderProcessData();
        data->copySettingsFrom(*parent);
        data->mPid = static_cast<int>(getpid());
        installChildSignalHandlers();
        VELogInfo("Child process start before render_process_main()");
        RenderProcess::render_process_main(data);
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

// Reaps the child. Until the render has started it watches the start
// deadline: SIGTERM when it passes, SIGKILL two seconds later. A pid is only
// signalled before it has been reaped. False when the child cannot be waited
// for.
bool waitForChild(pid_t pid, const std::atomic<bool>& started, const RenderProcessData& data,
                  int* status) {
    enum class Phase { kWatching, kTerminated, kWaiting };
    Phase phase = Phase::kWatching;
    const Clock::time_point begin = Clock::now();
    Clock::time_point terminatedAt;
    bool reaped = false;
    while (true) {
        const pid_t r = waitpid(pid, status, phase == Phase::kWaiting ? 0 : WNOHANG);
        if (r == pid) {
            reaped = true;
            break;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            VELogError("Child process %d cannot be waited for, errno: %d %s", static_cast<int>(pid),
                       err, strerror(err));
            break;
        }
        const Clock::time_point now = Clock::now();
        if (phase == Phase::kWatching) {
            if (started.load()) {
                phase = Phase::kWaiting;
                continue;
            }
            if (now - begin >= kStartDeadline) {
                const int err = errno;
                VELogError("Child process start failed, kill child pid : %d, %s, errno: %d %s",
                           static_cast<int>(pid), data.mOutputPath.c_str(), err, strerror(err));
                char line[64];
                const int n = snprintf(line, sizeof(line), "----- Child Process start failed %d\n",
                                       static_cast<int>(pid));
                if (n > 0) {
                    ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(n));
                    (void)ignored;
                }
                signalChild(pid, SIGTERM);
                terminatedAt = now;
                phase = Phase::kTerminated;
            }
        } else if (phase == Phase::kTerminated && now - terminatedAt >= kKillDelay) {
            signalChild(pid, SIGKILL);
            phase = Phase::kWaiting;
            continue;
        }
        std::this_thread::sleep_for(kPollInterval);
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
    data->mReceiver = new RenderThread();
    const int msgId = data->mMsgId;
    data->mReceiver->async(
        [handle, data, state, callback, msgId] {
            RenderProcess::runMessageReceiver(
                *data, state->started,
                [msgId](std::string& text, bool wait) {
                    return RenderProcess::receiveQueueMessage(msgId, text, wait);
                },
                [handle, callback](const char* status) {
                    if (callback) callback(handle, status);
                });
            state->receiverDone.store(true);
            state->receiverEnded.signal(1);
        },
        false);
}

int superviseChild(unsigned long* handle, RenderProcessData* data, pid_t pid,
                   void (*callback)(unsigned long*, const char*)) {
    const int msgId = data->mMsgId;
    VELogInfo("Child process created success with child pid : %d, %s", static_cast<int>(pid),
              data->mOutputPath.c_str());
    data->mPid = static_cast<int>(pid);
    VELogInfo("Create msg queue: msgKey %u, msgID %u, mDataKey %u, %s",
              static_cast<unsigned>(data->mMsgKey), static_cast<unsigned>(msgId),
              static_cast<unsigned>(data->mProjectId), data->mTemplatePath.c_str());

    auto state = std::make_shared<StartState>();
    try {
        startReceiver(handle, data, state, callback);
    } catch (const std::exception& e) {
        VELogError("Child process %d : msg receive thread not started : %s", static_cast<int>(pid),
                   e.what());
        signalChild(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        delete data->mReceiver;
        data->mReceiver = nullptr;
        data->mRunning.store(false);
        msgctl(msgId, IPC_RMID, nullptr);
        data->setStatus(RenderProcess::kCrashText);
        return -1;
    }

    int status = 0;
    const bool reaped = waitForChild(pid, state->started, *data, &status);
    if (reaped) {
        VELogInfo("Child process exited, status : %d, child pid : %d, exitcode : %d, exitstatus : %d",
                  status, static_cast<int>(pid), WIFEXITED(status) ? 1 : 0, WEXITSTATUS(status));
    }
    data->mRunning.store(false);
    if (reaped && WIFSIGNALED(status)) {
        VELogError("Child process %d killed by %d", static_cast<int>(pid), WTERMSIG(status));
    }
    const bool crashed = !reaped || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    if (crashed) {
        VELogInfo("Pid %d --> send message :  %s", static_cast<int>(pid), RenderProcess::kCrashText);
    }
    wakeReceiver(msgId, crashed ? RenderProcess::kCrashText : "", *state);
    state->receiverEnded.wait();
    delete data->mReceiver;
    data->mReceiver = nullptr;
    msgctl(msgId, IPC_RMID, nullptr);

    if (!crashed) return 0;
    data->setStatus(RenderProcess::kCrashText);
    VELogInfo("Child process %d status : %s", static_cast<int>(pid), RenderProcess::kCrashText);
    if (callback) callback(handle, RenderProcess::kCrashText);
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
        // Constructing the task runs the render; the task frees the record.
        delete new RenderProcessTask(data);
    }
    VELogInfo("Child process render_process_main() end");
    flushOutput();
    _exit(0);
}

}  // namespace RenderProcess

int ve_render_process_start(unsigned long* handle,
                            void (*callback)(unsigned long* handle, const char* status)) {
    if (!handle || *handle == 0) {
        VELogError("ve_render_process_start: empty render process handle");
        return -1;
    }
    auto* data = reinterpret_cast<RenderProcessData*>(*handle);
    VELogInfo("Start render process for output file : %s", data->mOutputPath.c_str());

    // The key only names the render in the log: the queue is private to this
    // start and its child.
    const char* keyPath = data->mTemplatePath.empty() ? "/tmp" : data->mTemplatePath.c_str();
    const key_t key = ftok(keyPath, data->mProjectId);
    const int msgId = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    if (msgId < 0) {
        const int err = errno;
        VELogError("Failed create msg queue, %s, errno: %d %s", data->mOutputPath.c_str(), err,
                   strerror(err));
        return -1;
    }
    data->mMsgKey = static_cast<int>(key);
    data->mMsgId = msgId;
    data->mRunning.store(true);

    flushOutput();
    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        msgctl(msgId, IPC_RMID, nullptr);
        data->setStatus("fail");
        VELogError("Fork process failed, fork ret: %d, errno: %d : %s ", -1, err, strerror(err));
        errno = err;
        perror("fork");
        return Quorvane::Core::kTaskForkFailed;
    }
    if (pid == 0) runChild(data);
    return superviseChild(handle, data, pid, callback);
}
