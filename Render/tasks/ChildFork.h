// The one way the render, image and cut starts fork their child.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace ChildFork {

// The bounds of a child's start (RenderProcessStart's start watch), and of
// the start of the host that forks the children (ChildHost): the process
// must progress -- its CPU time grows, or a thread of it runs, waits for a
// CPU or waits for its disk (ProcessResources::activityOf, looked at every
// kProgressLook) -- at least once in every kNoProgressWindow: one that
// sleeps, is stopped or waits for a lock does not. However it progresses,
// it must have started within kStartLimit.
constexpr std::chrono::milliseconds kNoProgressWindow{4 * 500};
constexpr std::chrono::seconds kStartLimit{60};
constexpr std::chrono::milliseconds kProgressLook{250};

// Forks a child of the calling thread: the child drops what the caller's
// threads left in the buffers of stdout and stderr (it never writes them; its
// own output goes out line by line), takes SIGCHLD's default and ignores
// SIGXFSZ; no fork while process-wide state that a child copies is being changed
// (RenderProcess::ForkExclusion); `copy` runs on the calling thread right
// before the fork and makes everything the child will read, under
// `settingsLock` when given, which is held until the fork has happened, so
// that no setter is half done in the child's copy of memory; SIGHUP, SIGTERM
// and SIGABRT are blocked in the child until it has its handlers in place
// (see restoreSignals), and the parent's mask is as before. Returns what
// fork() returned, errno kept on failure. `instead`, when given, runs right
// after `copy` under the same locks: a pid > 0 it returns (a child started
// elsewhere, see ChildHost) is returned, and this process does not fork.
pid_t forkChild(std::mutex* settingsLock, const std::function<void()>& copy,
                const std::function<pid_t()>& instead = {});

// The exit code of a child noted in a pipe as well: a caller that ignores
// SIGCHLD, or reaps children itself, takes the exit status away (waitpid
// answers ECHILD), and the parent then reads the code here. Made before the
// fork; inChild() in the child, inParent() in the parent right after it.
class ExitNote {
public:
    ExitNote();
    ~ExitNote();
    ExitNote(const ExitNote&) = delete;
    ExitNote& operator=(const ExitNote&) = delete;
    // The pipe's write end, which the child keeps (-1 without a pipe).
    int childEnd() const { return mWrite; }
    // In the child: exitChild() notes its code here from now on.
    void inChild();
    void inParent();
    // In the parent once the child has ended: the code it noted (-1 when it
    // noted none: killed, ended without its report, or no pipe could be
    // made) and what its program said with it (see ChildProgram::kProgramFailed).
    struct Said {
        bool pipe = false;
        int code = -1;
        std::string text;
    };
    Said said();

private:
    int mRead = -1;
    int mWrite = -1;
};

// Ends a child with `code`, noted for an ExitNote first; no exit handler,
// no static destructor and no buffered stream of the caller runs.
[[noreturn]] void exitChild(int code);

// In a process just forked (by forkChild, or by a child for its own
// helpers): drops its copies of what other threads left, perhaps half
// written, in the buffers of stdout and stderr; its own lines go out whole,
// one at a time.
void forgetInheritedOutput();

// In the child: the process that forked it (0 in a process forkChild did
// not make).
pid_t parentAtFork();

// In a program a forked child executed: what forkChild noted in the child
// (its parent, the mask before the fork) as the fork handed it over, and the
// child's numbers and output as forkChild made them.
void adoptExecutedFork(pid_t parent, const sigset_t& maskBeforeFork);

// In a program a forked child executed: exitChild() notes its code in the
// write end `fd` of the child's ExitNote, which the fork handed it.
void adoptExitNote(int fd);

// In the child, once its handlers are installed: the signal mask the thread
// had before forkChild blocked those signals, with them unblocked.
void restoreSignals();

// What a shutdown handler's sa_mask holds: the signals that end a child,
// blocked while one of them is handled.
void addShutdownSignals(sigset_t* set);

}  // namespace ChildFork
