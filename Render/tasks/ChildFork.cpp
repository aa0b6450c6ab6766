#include "tasks/ChildFork.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <shared_mutex>

#include "common/CNumbers.h"
#include "foundation/Confinement.h"
#include "tasks/RenderProcess.h"

namespace {

std::shared_mutex& forkLock() {
    static auto* lock = new std::shared_mutex();
    return *lock;
}

// The child's mask before the fork; written only in the child.
sigset_t gMaskBeforeFork;
pid_t gParent = 0;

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

pid_t forkChild(std::mutex* settingsLock, const std::function<void()>& copy) {
    Quorvane::Core::Confinement::rememberUserHome();
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    addShutdownSignals(&blocked);
    std::shared_lock<std::shared_mutex> exclusion(forkLock());
    std::unique_lock<std::mutex> settings;
    if (settingsLock) settings = std::unique_lock<std::mutex>(*settingsLock);
    if (copy) copy();
    std::cout.flush();
    fflush(stdout);
    fflush(stderr);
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
        return 0;
    }
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = err;
    return pid;
}

pid_t parentAtFork() { return gParent; }

void restoreSignals() {
    sigset_t mask = gMaskBeforeFork;
    sigdelset(&mask, SIGHUP);
    sigdelset(&mask, SIGTERM);
    sigdelset(&mask, SIGABRT);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

}  // namespace ChildFork
