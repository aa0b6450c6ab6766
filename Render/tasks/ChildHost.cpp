#include "tasks/ChildHost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ProcessResources.h"
#include "log/corelog.h"
#include "tasks/ChildFork.h"
#include "tasks/ChildProgram.h"
#include "tasks/RenderProcessSeams.h"

using Quorvane::Core::FlatReader;
using Quorvane::Core::FlatWriter;

namespace {

// The most descriptors one request hands over.
constexpr size_t kMostFds = 16;
// The number a request gives the child's channel and its working folder,
// which the child holds at no number of the caller's.
constexpr int kChannel = -1;
constexpr int kWorkingFolder = -2;

struct Host {
    // The process whose host this is.
    const pid_t owner = getpid();
    // Held while a host starts. Taken before the fork lock, as `lock` is
    // taken under it (a start asks the host inside the fork's locks), so
    // `lock` is not held while a host starts.
    std::mutex startLock;
    std::mutex lock;
    pid_t pid = 0;
    int control = -1;
    // No host after a failed start: the exec road for good.
    bool refused = false;
    // Told once that this process reaps orphans (and so gets no host).
    bool toldReaper = false;
    // Each child of the host this process waits for: its channel.
    std::map<pid_t, int> children;
};

// Made as the library is loaded: a child forked at any moment finds it whole.
std::atomic<Host*> gHost{new Host()};

// Drops what a process copied of its parent's host: its descriptors, not
// the parent's.
void forget(Host& h) {
    if (h.control >= 0) close(h.control);
    h.control = -1;
    h.pid = 0;
    for (const auto& child : h.children) close(child.second);
    h.children.clear();
}

// This process's host. A copy of a caller made by a fork without an exec has
// a host of its own: its parent's ends with its parent.
Host& host() {
    Host* h = gHost.load();
    if (h->owner == getpid()) return *h;
    Host* own = new Host();
    if (gHost.compare_exchange_strong(h, own))
        forget(*h);
    else
        delete own;
    return *gHost.load();
}

pid_t gHostOfThisChild = 0;

// No allocation: also in the copy of a threaded caller that forks the host.
bool sendWithFds(int socket, const void* data, size_t size, const int* fds, size_t count) {
    iovec part{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    char control[CMSG_SPACE(sizeof(int) * kMostFds)] = {};
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * count);
        memcpy(CMSG_DATA(header), fds, sizeof(int) * count);
    }
    ssize_t n;
    while ((n = sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(size);
}

// 0 at the end of the stream, -1 on an error, else the bytes read; `fds`
// gets the descriptors that came with them (close-on-exec). `flags` adds to
// recvmsg's (MSG_DONTWAIT).
ssize_t receiveWithFds(int socket, void* data, size_t size, std::vector<int>& fds, int flags = 0) {
    iovec part{data, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    char control[CMSG_SPACE(sizeof(int) * kMostFds)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t n;
    while ((n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | flags)) < 0 && errno == EINTR) {
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const size_t at = fds.size();
        fds.resize(at + count);
        memcpy(fds.data() + at, CMSG_DATA(header), count * sizeof(int));
    }
    if (n >= 0 && (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC))) n = -1;
    return n;
}

ssize_t receiveAll(int socket, void* data, size_t size) {
    ssize_t n;
    while ((n = recv(socket, data, size, 0)) < 0 && errno == EINTR) {
    }
    return n;
}

// Caller: the host has gone (or will not do). It is not this process's
// child: closing its end is all, and ends it where it still runs.
void dropHost(Host& h) {
    if (h.control >= 0) close(h.control);
    h.control = -1;
    h.pid = 0;
}

// Whether orphans of this process's children come to it: the host, an
// orphan from its start, would be its child.
bool reapsOrphans() {
    int reaper = 0;
    return getpid() == 1 || (prctl(PR_GET_CHILD_SUBREAPER, &reaper) == 0 && reaper != 0);
}

// In the process forked only to fork the host, the host's parent until it
// ends: hands the caller the host's pid with a pidfd of it (which names the
// host, its child not yet reaped), by which the caller watches the host's
// start and can end it. System calls only: a copy of a threaded caller.
void tellHost(int socket, pid_t host) {
    const int hostEnd = static_cast<int>(syscall(SYS_pidfd_open, host, 0));
    if (hostEnd < 0) return;
    const int32_t said = host;
    sendWithFds(socket, &said, sizeof(said), &hostEnd, 1);
}

// Caller: the host's greeting on `socket`, waited for as a child's start is
// (ChildFork::kNoProgressWindow, kStartLimit; with no pidfd of the host, or
// where /proc cannot be read, the start limit alone holds). Its pid; 0 when
// it ended first or did not greet in time (a WARNING each), a host that did
// not greet killed through its pidfd (which names it whatever becomes of its
// pid), else left to end as it resumes (its greeting finds the socket
// closed).
pid_t awaitGreeting(int socket) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    Clock::time_point lastProgress = begin, lastLook = begin;
    unsigned long long lastTicks = 0;
    // From the process that forked it: as a rule before its greeting, which
    // may come first all the same.
    int hostEnd = -1;
    pid_t host = 0;
    int32_t greeting = 0;
    const char* failed = nullptr;
    while (true) {
        const Clock::time_point now = Clock::now();
        if (host <= 0) {
            lastProgress = now;
        } else if (now - lastLook >= ChildFork::kProgressLook) {
            lastLook = now;
            const Quorvane::Core::ProcessResources::Activity activity =
                Quorvane::Core::ProcessResources::activityOf(host);
            if (!activity.known || activity.ticks > lastTicks || activity.busyOrWaitingForDisk) lastProgress = now;
            lastTicks = std::max(lastTicks, activity.ticks);
        }
        const bool stuck = now - lastProgress >= ChildFork::kNoProgressWindow;
        const bool late = now - begin >= ChildFork::kStartLimit;
        if (stuck || late) {
            const long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - begin).count();
            const long long idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastProgress).count();
            const std::string who = host > 0 ? "host process " + std::to_string(host) : "the host process";
            const std::string why = late ? "the start limit passed" : "no progress for " + std::to_string(idle) + " ms";
            VELogWarn("Children are started without a host: %s did not greet in %.1f s (%s), %s", who.c_str(),
                      static_cast<double>(waited) / 1000.0, why.c_str(),
                      hostEnd >= 0 ? "it is killed" : "it ends as it resumes");
            if (hostEnd >= 0) syscall(SYS_pidfd_send_signal, hostEnd, SIGKILL, nullptr, 0);
            break;
        }
        const auto due = std::min<Clock::duration>(ChildFork::kProgressLook, begin + ChildFork::kStartLimit - now);
        pollfd said{socket, POLLIN, 0};
        const int n =
            poll(&said, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due).count()) + 1);
        if (n == 0 || (n < 0 && errno == EINTR)) continue;
        if (n < 0 || !(said.revents & POLLIN)) {
            failed = "the host process ended as it started";
            break;
        }
        int32_t value = 0;
        std::vector<int> fds;
        const ssize_t got = receiveWithFds(socket, &value, sizeof(value), fds);
        if (got == sizeof(value) && value > 0 && fds.size() == 1 && hostEnd < 0) {
            hostEnd = fds[0];
            host = value;
            continue;
        }
        for (const int fd : fds) close(fd);
        if (got != sizeof(value) || value <= 0) {
            failed = "the host process ended as it started";
            break;
        }
        greeting = value;
        // The pidfd sent behind the greeting is read too: the host never
        // writes after its greeting, and anything left to read would be
        // taken for its end. Its sender has ended: it is there or not sent.
        if (hostEnd < 0) {
            fds.clear();
            receiveWithFds(socket, &value, sizeof(value), fds, MSG_DONTWAIT);
            for (const int fd : fds) close(fd);
        }
        break;
    }
    if (failed) VELogWarn("Children are started without a host: %s", failed);
    if (hostEnd >= 0) close(hostEnd);
    return greeting;
}

// Started from the program by a process forked only to fork it, which ends
// at once: the host is never this process's child, so no wait of this
// process sees it. It watches this process through a pidfd it is handed and
// ends when this process does.
bool startHost(int& control, pid_t& hostPid) {
    if (ChildProgram::path().empty()) return false;
    const int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (self < 0) {
        VELogWarn("Children are started without a host: its host could not watch this process (pidfd_open: %s)",
                  strerror(errno));
        return false;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        close(self);
        return false;
    }
    FlatWriter handover = ChildProgram::begin("host");
    handover.put(ends[1]);
    handover.put(self);
    handover.put(RenderProcessSeams::instance().hostStopsBeforeGreeting);
    const int record = Quorvane::Core::writeFlatRecordFile(handover, "qv-child-host");
    const pid_t between = record < 0 ? -1 : ChildFork::forkChild(nullptr, {});
    const int startError = errno;
    if (between == 0) {
        close(ends[0]);
        // A copy of a threaded caller: no fork handlers run here.
        const pid_t pid = _Fork();
        if (pid == 0) {
            ChildProgram::exec(record, -1, {ends[1], self}, ChildProgram::kHostName);
            _exit(127);
        }
        if (pid > 0) tellHost(ends[1], pid);
        _exit(pid > 0 ? 0 : 1);
    }
    close(ends[1]);
    close(self);
    if (record >= 0) close(record);
    if (between < 0) {
        VELogWarn("Children are started without a host: %s (%s)",
                  record < 0 ? "no file for its record" : "its start could not fork", strerror(startError));
        close(ends[0]);
        return false;
    }
    while (waitpid(between, nullptr, 0) < 0 && errno == EINTR) {
    }
    // It greets with its pid once it has loaded its library and taken its
    // record.
    const pid_t pid = awaitGreeting(ends[0]);
    if (pid <= 0) {
        close(ends[0]);
        return false;
    }
    control = ends[0];
    hostPid = pid;
    VELogInfo("Children of this process are forked by host process %d", static_cast<int>(pid));
    return true;
}

// The wait status of a child the host has seen end.
int waitStatus(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return W_EXITCODE(info.si_status, 0);
    return info.si_status | (info.si_code == CLD_DUMPED ? WCOREFLAG : 0);
}

// Closes the descriptors from `from` to `to`, also where close_range is
// refused.
void closeFrom(int from, int to) {
    if (from > to) return;
    if (syscall(SYS_close_range, from, to, 0) == 0) return;
    for (int fd = from; fd <= to; ++fd) close(fd);
}

// In the host's new child: `fds` at the numbers of `targets`, the working
// folder taken, nothing else of the host's held; then the program's body.
[[noreturn]] void becomeChild(const std::vector<int>& targets, const std::vector<int>& fds, int highest) {
    gHostOfThisChild = getppid();
    int base = highest;
    for (const int target : targets) base = std::max(base, target);
    ++base;
    std::vector<int> moved(fds.size(), -1);
    for (size_t i = 0; i < fds.size(); ++i) moved[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, base);
    closeFrom(0, base - 1);
    int record = -1;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (moved[i] < 0) continue;
        if (targets[i] == kWorkingFolder) {
            if (fchdir(moved[i]) != 0) _exit(2);
        } else if (targets[i] >= 0) {
            if (dup2(moved[i], targets[i]) < 0) _exit(2);
            // The child runs programs of its own: they hold none of these.
            if (targets[i] > 2) fcntl(targets[i], F_SETFD, FD_CLOEXEC);
            if (i == 1) record = targets[i];
        }
    }
    int last = base;
    for (const int fd : moved) last = std::max(last, fd);
    closeFrom(base, last);
    // Its mask as a forked child's is right after the fork (the shutdown
    // signals blocked until its handlers are in place).
    sigset_t mask;
    sigemptyset(&mask);
    ChildFork::addShutdownSignals(&mask);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    prctl(PR_SET_NAME, ChildProgram::kChildName);
    char recordText[16];
    snprintf(recordText, sizeof(recordText), "%d", record);
    char* argv[] = {const_cast<char*>(ChildProgram::kChildName), recordText, nullptr};
    _exit(qv_child_program_main(2, argv));
}

struct HostedChild {
    pid_t pid;
    int channel;
    bool ended = false;
    bool released = false;
};

}  // namespace

namespace ChildHost {

bool ready() {
    Host& h = host();
    std::lock_guard<std::mutex> starting(h.startLock);
    {
        std::lock_guard<std::mutex> guard(h.lock);
        if (h.control >= 0) {
            // It never writes after its greeting: anything to read is its end.
            pollfd ended{h.control, POLLIN, 0};
            if (poll(&ended, 1, 0) == 0) return true;
            VELogWarn("The host of this process's children (process %d) ended: another is started",
                      static_cast<int>(h.pid));
            dropHost(h);
        }
        if (h.refused) return false;
        if (reapsOrphans()) {
            if (!h.toldReaper)
                VELogInfo("Children of this process are started from its program: it reaps orphans, so a host "
                          "would be its child");
            h.toldReaper = true;
            return false;
        }
    }
    int control = -1;
    pid_t pid = 0;
    const bool started = startHost(control, pid);
    std::lock_guard<std::mutex> guard(h.lock);
    if (!started) {
        h.refused = true;
        return false;
    }
    h.control = control;
    h.pid = pid;
    return true;
}

pid_t start(int record, std::initializer_list<int> fds) {
    Host& h = host();
    std::lock_guard<std::mutex> guard(h.lock);
    if (h.control < 0 || record < 0 || fds.size() + 6 > kMostFds) return -1;
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) return -1;
    const int folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::vector<int> targets{kChannel, record}, sent{channel[1], record};
    for (const int fd : {0, 1, 2})
        if (fcntl(fd, F_GETFD) >= 0) {
            targets.push_back(fd);
            sent.push_back(fd);
        }
    if (folder >= 0) {
        targets.push_back(kWorkingFolder);
        sent.push_back(folder);
    }
    for (const int fd : fds)
        if (fd >= 0) {
            targets.push_back(fd);
            sent.push_back(fd);
        }
    const bool asked = sendWithFds(h.control, targets.data(), targets.size() * sizeof(int), sent.data(), sent.size());
    close(channel[1]);
    if (folder >= 0) close(folder);
    int32_t pid = 0;
    if (!asked || receiveAll(channel[0], &pid, sizeof(pid)) != sizeof(pid) || pid <= 0) {
        close(channel[0]);
        if (asked && pid < 0) {
            // The host could not fork: as a fork here would not.
            errno = -pid;
            return -1;
        }
        VELogWarn("The host of this process's children (process %d) ended: it is started again at the next start",
                  static_cast<int>(h.pid));
        dropHost(h);
        return -1;
    }
    h.children[pid] = channel[0];
    return pid;
}

pid_t wait(pid_t pid, int* status, int options) {
    int channel = -1;
    {
        Host& h = host();
        std::lock_guard<std::mutex> guard(h.lock);
        const auto child = h.children.find(pid);
        if (child != h.children.end()) channel = child->second;
    }
    if (channel < 0) return waitpid(pid, status, options);
    pollfd ready{channel, POLLIN, 0};
    const int n = poll(&ready, 1, (options & WNOHANG) ? 0 : -1);
    if (n < 0) return -1;
    if (n == 0) return 0;
    int32_t said = 0;
    const ssize_t got = receiveAll(channel, &said, sizeof(said));
    if (got < 0 && errno == EINTR) return -1;
    {
        Host& h = host();
        std::lock_guard<std::mutex> guard(h.lock);
        h.children.erase(pid);
    }
    // Closing it lets the host reap the child.
    close(channel);
    if (got != sizeof(said)) {
        VELogError("The host of this process's children ended before child process %d did: its exit is unknown",
                   static_cast<int>(pid));
        errno = ECHILD;
        return -1;
    }
    if (status) *status = said;
    return pid;
}

void forgetInChild() {
    Host& h = host();
    h.refused = true;
}

pid_t hostOfThisChild() { return gHostOfThisChild; }

void serve(FlatReader& record) {
    int control = -1, caller = -1;
    bool stopsBeforeGreeting = false;
    record.get(control);
    record.get(caller);
    record.get(stopsBeforeGreeting);
    if (!record.whole() || control < 3 || caller < 3) {
        fprintf(stderr, "qv-render-child: the host's record it was handed is not whole\n");
        _exit(2);
    }
    // It ends with its caller: the caller's pidfd is readable, or its end
    // of the control socket closes.
    fcntl(control, F_SETFD, FD_CLOEXEC);
    fcntl(caller, F_SETFD, FD_CLOEXEC);
    // Its children's ends are read here, whatever the caller did with SIGCHLD;
    // the signals its start blocked are not blocked in the host.
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    sigprocmask(SIG_SETMASK, &childSignal, nullptr);
    const int ended = signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK);
    if (ended < 0) _exit(2);
    if (stopsBeforeGreeting) raise(SIGSTOP);
    const int32_t greeting = getpid();
    if (send(control, &greeting, sizeof(greeting), MSG_NOSIGNAL) != sizeof(greeting)) _exit(0);
    // Each child is handed its caller's working folder and 0-2 as it starts:
    // the host, which lives as long as the caller, holds neither the first
    // start's folder nor its streams.
    if (chdir("/") != 0) _exit(2);
    const int nowhere = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nowhere >= 0) {
        for (const int fd : {0, 1, 2}) dup2(nowhere, fd);
        if (nowhere > 2) close(nowhere);
    }
    std::vector<HostedChild> children;
    while (true) {
        std::vector<pollfd> watched{{control, POLLIN, 0}, {ended, POLLIN, 0}, {caller, POLLIN, 0}};
        for (const HostedChild& child : children) watched.push_back({child.released ? -1 : child.channel, 0, 0});
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            _exit(2);
        }
        if (watched[2].revents) _exit(0);
        for (size_t i = 0; i < children.size(); ++i)
            if (watched[i + 3].revents & (POLLHUP | POLLERR)) children[i].released = true;
        if (watched[1].revents) {
            signalfd_siginfo drained;
            while (read(ended, &drained, sizeof(drained)) > 0) {
            }
            for (HostedChild& child : children) {
                if (child.ended) continue;
                siginfo_t info{};
                if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                    info.si_pid != child.pid)
                    continue;
                child.ended = true;
                const int32_t status = waitStatus(info);
                if (!child.released) send(child.channel, &status, sizeof(status), MSG_NOSIGNAL);
            }
        }
        // A child is reaped once it has ended and its caller has taken its
        // status (or gone): its pid is not reused while the caller may still
        // signal it.
        for (auto child = children.begin(); child != children.end();) {
            if (!child->ended || !child->released) {
                ++child;
                continue;
            }
            while (waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            close(child->channel);
            child = children.erase(child);
        }
        if (!watched[0].revents) continue;
        int targets[kMostFds];
        std::vector<int> fds;
        const ssize_t n = receiveWithFds(control, targets, sizeof(targets), fds);
        if (n == 0 || (n < 0 && errno != EINTR)) _exit(0);
        const size_t count = static_cast<size_t>(n) / sizeof(int);
        if (n < 0 || count != fds.size() || count < 2) {
            for (const int fd : fds) close(fd);
            continue;
        }
        int highest = std::max({control, ended, caller});
        for (const HostedChild& child : children) highest = std::max(highest, child.channel);
        for (const int fd : fds) highest = std::max(highest, fd);
        // The child goes on only once its caller has its pid: a host that
        // dies before leaves a child that ends at once, having done nothing.
        int go[2];
        if (pipe2(go, O_CLOEXEC) != 0) go[0] = go[1] = -1;
        // The child moves what it is handed above every number it holds or
        // is to hold. Where that passes the descriptor limit, the caller
        // forks this child itself.
        int top = std::max({highest, go[0], go[1]});
        for (size_t i = 0; i < count; ++i) top = std::max(top, targets[i]);
        struct rlimit files {};
        const bool room = getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY ||
                          static_cast<rlim_t>(top) + 1 + count < files.rlim_cur;
        if (!room) errno = EMFILE;
        const pid_t pid = go[0] >= 0 && room ? fork() : -1;
        if (pid == 0) {
            close(go[1]);
            char byte = 0;
            ssize_t got;
            while ((got = read(go[0], &byte, 1)) < 0 && errno == EINTR) {
            }
            if (got != 1) _exit(0);
            becomeChild(std::vector<int>(targets, targets + count), fds, std::max(highest, go[0]));
        }
        const int channel = fds[0];
        const int32_t answer = pid > 0 ? pid : -(errno ? errno : EMFILE);
        for (size_t i = 1; i < fds.size(); ++i) close(fds[i]);
        send(channel, &answer, sizeof(answer), MSG_NOSIGNAL);
        if (go[0] >= 0) {
            const char byte = 1;
            ssize_t put;
            while ((put = write(go[1], &byte, 1)) < 0 && errno == EINTR) {
            }
            close(go[0]);
            close(go[1]);
        }
        if (pid > 0)
            children.push_back({pid, channel});
        else
            close(channel);
    }
}

}  // namespace ChildHost
