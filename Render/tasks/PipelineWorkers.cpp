#include "tasks/PipelineWorkers.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "log/corelog.h"
#include "tasks/ChildFork.h"

namespace Quorvane {
namespace Core {

namespace {

// How often a waiting parent looks at the cancel flag.
constexpr int kPollMs = 100;
// How long a worker may take to build its scene, or to draw one frame,
// before it counts as stuck: it is killed and the others draw its frames.
constexpr int kBuildLimitMs = 300 * 1000;
constexpr int kFrameLimitMs = 120 * 1000;
// How long an ended worker may take to say goodbye before it is killed.
constexpr int kGoodbyeMs = 5000;
constexpr int kReapStepMs = 5;

bool sendWord(int fd, long long word) {
    const char* bytes = reinterpret_cast<const char*>(&word);
    size_t sent = 0;
    while (sent < sizeof(word)) {
        const ssize_t n = send(fd, bytes + sent, sizeof(word) - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// One word, waiting at most `timeoutMs` (negative: for ever) in steps, or
// until `cancelled`. False on end of stream, error, time-out or cancel.
bool receiveWord(int fd, long long& word, int timeoutMs, const std::atomic<bool>* cancelled) {
    char* bytes = reinterpret_cast<char*>(&word);
    size_t got = 0;
    int waited = 0;
    while (got < sizeof(word)) {
        if (cancelled && cancelled->load()) return false;
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, kPollMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) {
            waited += kPollMs;
            if (timeoutMs >= 0 && waited >= timeoutMs) return false;
            continue;
        }
        const ssize_t n = recv(fd, bytes + got, sizeof(word) - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

long long peakResidentOfThisProcess() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

}  // namespace

long long PipelineWorkers::sEndAtFrameForTests = -1;

long long PipelineWorkers::Worker::next() {
    long long word = -1;
    if (!receiveWord(mIn, word, -1, nullptr)) return -1;
    if (word >= 0 && word == sEndAtFrameForTests) {
        // As if it crashed while drawing: the others have moved on meanwhile.
        usleep(500 * 1000);
        _exit(70);
    }
    return word;
}

void PipelineWorkers::Worker::reply(long long word) { sendWord(mOut, word); }

namespace {

// A child forked from a process of ours: default signal handling, and it
// ends with its parent.
bool becomeChildOf(pid_t parent) {
    for (int s : {SIGHUP, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGINT, SIGPIPE}) signal(s, SIG_DFL);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    return getppid() == parent;
}

// A one-word message with room for a descriptor riding along.
struct WordMessage {
    explicit WordMessage(long long& word) : data{&word, sizeof(word)} {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
    }
    WordMessage(const WordMessage&) = delete;
    WordMessage& operator=(const WordMessage&) = delete;

    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec data;
    msghdr message{};
};

bool sendWordAndFd(int socket, long long word, int fd) {
    WordMessage out(word);
    cmsghdr* header = CMSG_FIRSTHDR(&out.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &fd, sizeof(int));
    ssize_t sent;
    do sent = sendmsg(socket, &out.message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == ssize_t(sizeof(word));
}

bool receiveWordAndFd(int socket, long long& word, int& fd) {
    WordMessage in(word);
    ssize_t got;
    do got = recvmsg(socket, &in.message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    const cmsghdr* header = CMSG_FIRSTHDR(&in.message);
    if (got != ssize_t(sizeof(word)) || !header || header->cmsg_type != SCM_RIGHTS) return false;
    memcpy(&fd, CMSG_DATA(header), sizeof(int));
    return true;
}

}  // namespace

PipelineWorkers::PipelineWorkers(int count, size_t frameBytes, const Main& main) : mFrameBytes(frameBytes) {
    if (count <= 0 || frameBytes == 0) return;
    mSlotsBytes = frameBytes * size_t(count);
    void* slots = mmap(nullptr, mSlotsBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (slots == MAP_FAILED) {
        VELogWarn("Drawing pipelines: no shared memory for %d frames (%s)", count, strerror(errno));
        mSlotsBytes = 0;
        return;
    }
    mSlots = static_cast<unsigned char*>(slots);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    mWorkers.resize(size_t(count));
    fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t spawner = fork();
    if (spawner < 0) {
        VELogWarn("Drawing pipelines: fork failed (%s)", strerror(errno));
        close(ends[0]);
        close(ends[1]);
        mWorkers.clear();
        return;
    }
    if (spawner == 0) {
        ChildFork::forgetInheritedOutput();
        close(ends[0]);
        if (!becomeChildOf(parent)) _exit(1);
        spawnerLoop(ends[1], main);
    }
    close(ends[1]);
    mSpawner = spawner;
    mSpawnerSocket = ends[0];
}

void PipelineWorkers::spawnerLoop(int socket, const Main& main) {
    // One worker per word, its socket handed back; the spawner ends when the
    // parent closes its end, once its workers have ended.
    const pid_t self = getpid();
    long long k = 0;
    while (receiveWord(socket, k, -1, nullptr)) {
        int ends[2];
        pid_t pid = -1;
        if (k >= 0 && k < count() && socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0) {
            pid = fork();
            if (pid == 0) {
                ChildFork::forgetInheritedOutput();
                close(socket);
                close(ends[0]);
                if (!becomeChildOf(self)) _exit(1);
                Worker worker;
                worker.mIn = ends[1];
                worker.mOut = ends[1];
                worker.mSlot = mSlots + size_t(k) * mFrameBytes;
                main(worker);
                sendWord(ends[1], peakResidentOfThisProcess());
                fflush(nullptr);
                _exit(0);
            }
            close(ends[1]);
            if (pid < 0) close(ends[0]);
        }
        if (pid < 0) {
            sendWord(socket, -1);
            continue;
        }
        sendWordAndFd(socket, pid, ends[0]);
        close(ends[0]);
    }
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    _exit(0);
}

PipelineWorkers::~PipelineWorkers() {
    endAll();
    if (mSlots) munmap(mSlots, mSlotsBytes);
}

bool PipelineWorkers::spawn(int k) {
    Remote& remote = mWorkers[size_t(k)];
    if (remote.pid > 0 || remote.ended) return remote.pid > 0 && !remote.ended;
    long long pid = -1;
    int fd = -1;
    if (mSpawnerSocket < 0 || !sendWord(mSpawnerSocket, k) || !receiveWordAndFd(mSpawnerSocket, pid, fd) ||
        pid <= 0) {
        VELogWarn("Drawing pipelines: a drawing process could not be started");
        remote.ended = true;
        return false;
    }
    remote.pid = pid_t(pid);
    remote.to = fd;
    remote.from = fd;
    return true;
}

void PipelineWorkers::endAll() {
    // Every worker hears it first, so they end side by side.
    for (Remote& remote : mWorkers)
        if (!remote.ended && remote.to >= 0) shutdown(remote.to, SHUT_WR);
    for (int k = 0; k < count(); ++k) end(k);
    if (mSpawner <= 0) return;
    close(mSpawnerSocket);
    mSpawnerSocket = -1;
    reap(mSpawner);
    mSpawner = -1;
}

void PipelineWorkers::reap(pid_t pid) {
    int status = 0;
    for (int waited = 0; waited < kGoodbyeMs; waited += kReapStepMs) {
        if (waitpid(pid, &status, WNOHANG) != 0) return;
        usleep(kReapStepMs * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

bool PipelineWorkers::await(Remote& remote, long long& word, int limitMs, const std::atomic<bool>* cancelled) {
    if (remote.ended) return false;
    if (receiveWord(remote.from, word, limitMs, cancelled)) return true;
    if (!cancelled || !cancelled->load()) {
        VELogWarn("Drawing process %d did not answer; it is stopped", int(remote.pid));
        kill(remote.pid, SIGKILL);
    }
    return false;
}

void PipelineWorkers::build(int k, int threads) {
    if (k < 0 || k >= count() || !spawn(k)) return;
    Remote& remote = mWorkers[size_t(k)];
    if (!(sendWord(remote.to, kBuild) && sendWord(remote.to, threads))) remote.ended = true;
}

bool PipelineWorkers::built(int k, long long frames, const std::atomic<bool>& cancelled) {
    if (k < 0 || k >= count()) return false;
    Remote& remote = mWorkers[size_t(k)];
    long long word = 0;
    return await(remote, word, kBuildLimitMs, &cancelled) && word == frames;
}

const unsigned char* PipelineWorkers::draw(int k, long long frame, const std::atomic<bool>& cancelled) {
    if (k < 0 || k >= count() || frame < 0) return nullptr;
    Remote& remote = mWorkers[size_t(k)];
    long long word = 0;
    if (remote.ended || !sendWord(remote.to, frame) || !await(remote, word, kFrameLimitMs, &cancelled) || word != frame)
        return nullptr;
    return mSlots + size_t(k) * mFrameBytes;
}

void PipelineWorkers::end(int k) {
    if (k < 0 || k >= count()) return;
    Remote& remote = mWorkers[size_t(k)];
    if (remote.ended) return;
    remote.ended = true;
    if (remote.pid <= 0) return;
    // Half-closing says "done": the worker answers its peak memory and ends.
    // Words still on their way (a frame a cancel left behind) come first, so
    // the goodbye is the last word before the end of the stream.
    shutdown(remote.to, SHUT_WR);
    std::vector<char> tail;
    bool closed = false;
    const auto start = std::chrono::steady_clock::now();
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kGoodbyeMs)) {
        pollfd entry{remote.from, POLLIN, 0};
        if (poll(&entry, 1, kPollMs) <= 0) continue;
        char bytes[64];
        const ssize_t n = recv(remote.from, bytes, sizeof(bytes), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed = true;
            break;
        }
        tail.insert(tail.end(), bytes, bytes + n);
    }
    if (closed && tail.size() >= sizeof(long long) && tail.size() % sizeof(long long) == 0) {
        long long peak = 0;
        memcpy(&peak, tail.data() + tail.size() - sizeof(peak), sizeof(peak));
        if (peak > 0) mPeakBytes += peak;
    }
    close(remote.to);
    // The spawner reaps it; one that never closed its end is stopped.
    if (!closed) kill(remote.pid, SIGKILL);
}

}  // namespace Core
}  // namespace Quorvane
