// Runs a function in a forked child with its standard output captured.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qvtest {

struct ChildResult {
    bool exited = false;   // ended by itself (not killed, not timed out)
    int exitCode = -1;
    std::string output;    // everything the child wrote to stdout
    pid_t pid = -1;
};

// Forks, redirects the child's stdout into a pipe, runs `body` in the child and
// exits with its return value. A child still running after `timeoutSeconds` is killed.
ChildResult runInChild(const std::function<int()>& body, int timeoutSeconds = 60);

// The children of process `pid`, each with its command name, and the children
// its host forked for it (its render, image and cut children).
std::vector<std::pair<pid_t, std::string>> childrenOf(pid_t pid);
// The hosts of process `pid`'s children: processes named as a host
// (ChildProgram::kHostName) that hold a pidfd of `pid`. Not its children.
std::vector<pid_t> hostsOf(pid_t pid);

// Polls `done` every 20 ms for up to `seconds`; whether it came true.
bool within(double seconds, const std::function<bool()>& done);
// The names in `folder` (none when it is missing).
std::set<std::string> namesIn(const std::string& folder);
// The whole file ("" when it cannot be read).
std::string readAll(const std::string& path);
// The ids of the System V message queues this process can see.
std::set<int> queueIds();
// The "result <name> <value>" lines of a child's output, by name.
std::map<std::string, std::string> resultLines(const std::string& output);

}  // namespace qvtest

namespace qvtest {

// For parent-death tests: makes this process the reaper of orphans, waits for
// `parent` to have the same children (see childrenOf) twice `settleMs`
// apart, expects exactly one, kills `parent` with SIGKILL and reaps it (and
// its host, an orphan this process reaps, which ends with it), then waits for
// the orphaned child. Its
// wait status goes to `status`; false when no single child appeared or the
// child could not be reaped.
bool killParentAndReapChild(pid_t parent, int settleMs, int& status);

// Forks a stand-in parent that runs `startChild` (which starts a child process
// and stays busy) and exits with its result, then kills that parent and
// expects its orphaned child to end on its own, with exit status 1, within 15 s.
void expectChildEndsWithParent(const std::function<int()>& startChild);

}  // namespace qvtest
