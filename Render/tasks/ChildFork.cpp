#include "tasks/ChildFork.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>
#include <shared_mutex>

#include "common/CNumbers.h"
#include "foundation/Confinement.h"
#include "tasks/ChildHost.h"
#include "tasks/RenderProcess.h"

namespace {

std::shared_mutex& forkLock() {
    static auto* lock = new std::shared_mutex();
    return *lock;
}

// The child's mask before the fork; written only in the child.
sigset_t gMaskBeforeFork;
pid_t gParent = 0;
int gExitNote = -1;

}  // namespace

namespace RenderProcess {

ForkExclusion::ForkExclusion() { forkLock().lock(); }
ForkExclusion::~ForkExclusion() { forkLock().unlock(); }

}  // namespace RenderProcess

namespace ChildFork {

void addShutdownSignals(sigset_t* set) {
    sigaddset(set, SIGHUP);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGABRT);
}

pid_t forkChild(std::mutex* settingsLock, const std::function<void()>& copy, const std::function<pid_t()>& instead) {
    Quorvane::Core::Confinement::rememberUserHome();
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    addShutdownSignals(&blocked);
    std::shared_lock<std::shared_mutex> exclusion(forkLock());
    std::unique_lock<std::mutex> settings;
    if (settingsLock) settings = std::unique_lock<std::mutex>(*settingsLock);
    if (copy) copy();
    if (instead) {
        const pid_t elsewhere = instead();
        if (elsewhere > 0) return elsewhere;
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        gMaskBeforeFork = previous;
        gParent = parent;
        // The child's numbers (its messages, logs, encoder and filter
        // options) are written and read with a point, whatever the caller's
        // locale; a thread-local setting, which takes no lock.
        Quorvane::Core::useCNumbers();
        // The locks' images stay as they were in the child, which uses
        // neither again.
        settings.release();
        exclusion.release();
        forgetInheritedOutput();
        ChildHost::forgetInChild();
        // A caller that ignores SIGCHLD or limits the file size decides
        // neither how this child waits for its own children nor how a write
        // past the limit ends: that write fails with EFBIG and is reported.
        signal(SIGCHLD, SIG_DFL);
        signal(SIGXFSZ, SIG_IGN);
        return 0;
    }
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = err;
    return pid;
}

void forgetInheritedOutput() {
    // The copies are dropped unwritten, so that this process never writes
    // another thread's lines a second time, nor through a buffer whose
    // pointers that thread was changing at the fork.
    __fpurge(stdout);
    __fpurge(stderr);
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

pid_t parentAtFork() { return gParent; }

void adoptExecutedFork(pid_t parent, const sigset_t& maskBeforeFork) {
    gMaskBeforeFork = maskBeforeFork;
    // A child of the host ends with the host, which ends with the caller.
    gParent = ChildHost::hostOfThisChild() != 0 ? ChildHost::hostOfThisChild() : parent;
    Quorvane::Core::useCNumbers();
    forgetInheritedOutput();
}

void adoptExitNote(int fd) { gExitNote = fd; }

ExitNote::ExitNote() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    mRead = fds[0];
    mWrite = fds[1];
}

ExitNote::~ExitNote() {
    if (mRead >= 0) close(mRead);
    if (mWrite >= 0) close(mWrite);
}

void ExitNote::inChild() {
    if (mRead >= 0) close(mRead);
    mRead = -1;
    gExitNote = mWrite;
    mWrite = -1;
}

void ExitNote::inParent() {
    if (mWrite >= 0) close(mWrite);
    mWrite = -1;
}

ExitNote::Said ExitNote::said() {
    Said said;
    if (mRead < 0) return said;
    said.pipe = true;
    // The child has ended: what it wrote is there. A process of its own that
    // still holds the write end does not hold this reader.
    fcntl(mRead, F_SETFL, O_NONBLOCK);
    char bytes[512];
    std::string all;
    ssize_t n;
    while ((n = read(mRead, bytes, sizeof(bytes))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && all.size() < 4096) all.append(bytes, static_cast<size_t>(n));
    if (!all.empty()) {
        said.code = static_cast<unsigned char>(all[0]);
        said.text = all.substr(1);
    }
    return said;
}

void exitChild(int code) {
    if (gExitNote >= 0) {
        const unsigned char byte = static_cast<unsigned char>(code);
        ssize_t n;
        do n = write(gExitNote, &byte, 1);
        while (n < 0 && errno == EINTR);
    }
    _exit(code);
}

void restoreSignals() {
    sigset_t mask = gMaskBeforeFork;
    sigdelset(&mask, SIGHUP);
    sigdelset(&mask, SIGTERM);
    sigdelset(&mask, SIGABRT);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

}  // namespace ChildFork
