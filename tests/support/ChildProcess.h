// Runs a function in a forked child with its standard output captured.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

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

}  // namespace qvtest
