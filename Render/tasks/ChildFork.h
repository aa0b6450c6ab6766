// The one way the render, image and cut starts fork their child.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <mutex>

namespace ChildFork {

// Forks a child of the calling thread: the standard streams flushed first;
// no fork while process-wide state that a child copies is being changed
// (RenderProcess::ForkExclusion); `copy` runs on the calling thread right
// before the fork and makes everything the child will read, under
// `settingsLock` when given, which is held until the fork has happened, so
// that no setter is half done in the child's copy of memory; SIGHUP, SIGTERM
// and SIGABRT are blocked in the child until it has its handlers in place
// (see restoreSignals), and the parent's mask is as before. Returns what
// fork() returned, errno kept on failure.
pid_t forkChild(std::mutex* settingsLock, const std::function<void()>& copy);

// In the child: the process that forked it (0 in a process forkChild did
// not make).
pid_t parentAtFork();

// In the child, once its handlers are installed: the signal mask the thread
// had before forkChild blocked those signals, with them unblocked.
void restoreSignals();

// What a shutdown handler's sa_mask holds: the signals that end a child,
// blocked while one of them is handled.
void addShutdownSignals(sigset_t* set);

}  // namespace ChildFork
