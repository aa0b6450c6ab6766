#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tasks/ChildProgram.h"

namespace qvtest {

bool within(double seconds, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<int> queueIds() {
    std::set<int> ids;
    std::ifstream in("/proc/sysvipc/msg");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long key = 0;
        int id = -1;
        if (fields >> key >> id) ids.insert(id);
    }
    return ids;
}

std::map<std::string, std::string> resultLines(const std::string& output) {
    std::map<std::string, std::string> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("result ", 0) != 0) continue;
        const size_t space = line.find(' ', 7);
        if (space != std::string::npos) out[line.substr(7, space - 7)] = line.substr(space + 1);
    }
    return out;
}

namespace {

// The command name of process `pid` ("" when it has gone).
std::string nameOf(pid_t pid) {
    std::string name;
    std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> name;
    return name;
}

// The direct children of process `pid`, each with its command name.
std::vector<std::pair<pid_t, std::string>> directChildrenOf(pid_t pid) {
    std::vector<std::pair<pid_t, std::string>> children;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child; list >> child;) children.emplace_back(child, nameOf(child));
    }
    return children;
}

// The value of the "`key`:" line of a /proc file ("" without one).
std::string procField(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            const size_t at = line.find_first_not_of(" \t", key.size() + 1);
            return at == std::string::npos ? std::string() : line.substr(at);
        }
    return std::string();
}

}  // namespace

std::vector<pid_t> hostsOf(pid_t pid) {
    std::vector<pid_t> hosts;
    const std::string caller = std::to_string(pid);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            nameOf(std::stoi(name)) != ChildProgram::kHostName)
            continue;
        // A host's child is named as the host until it takes its own name.
        const std::string parent = procField(entry.path() / "status", "PPid");
        if (!parent.empty() && nameOf(std::stoi(parent)) == ChildProgram::kHostName) continue;
        // It holds a pidfd of its caller.
        std::error_code fdError;
        for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", fdError)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(fd.path(), linkError).string() != "anon_inode:[pidfd]") continue;
            if (procField((entry.path() / "fdinfo" / fd.path().filename()).string(), "Pid") == caller) {
                hosts.push_back(std::stoi(name));
                break;
            }
        }
    }
    return hosts;
}

std::vector<std::pair<pid_t, std::string>> childrenOf(pid_t pid) {
    std::vector<std::pair<pid_t, std::string>> children = directChildrenOf(pid);
    for (const pid_t host : hostsOf(pid))
        for (const auto& hosted : directChildrenOf(host)) children.push_back(hosted);
    return children;
}

ChildResult runInChild(const std::function<int()>& body, int timeoutSeconds) {
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    fflush(stdout);
    std::cout.flush();
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        int code = body();
        std::cout.flush();
        fflush(stdout);
        _exit(code);
    }
    close(fds[1]);
    result.pid = pid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    char buf[4096];
    bool timedOut = false;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r <= 0) continue;
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n <= 0) break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exited = !timedOut && WIFEXITED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace qvtest

namespace qvtest {

bool killParentAndReapChild(pid_t parent, int settleMs, int& status) {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
    std::vector<pid_t> children;
    // The parent forks its child after its own setup: a bound of seconds
    // for a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto poll = [&] {
        children.clear();
        while (children.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const auto& child : childrenOf(parent)) children.push_back(child.first);
        }
    };
    // The same children twice, `settleMs` apart: a host may be seen before
    // it is named (executed, its sanitizer starting), or before it forks.
    std::vector<pid_t> before;
    do {
        poll();
        before = children;
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        poll();
    } while (children != before && std::chrono::steady_clock::now() < deadline);
    if (children.size() != 1) return false;
    const std::vector<pid_t> hosts = hostsOf(parent);
    kill(parent, SIGKILL);
    int parentStatus = 0;
    while (waitpid(parent, &parentStatus, 0) < 0 && errno == EINTR) {
    }
    // A host of the parent's children (this process's, as an orphan) ends
    // with the parent; then its child is this process's too.
    for (const pid_t host : hosts)
        while (waitpid(host, nullptr, 0) < 0 && errno == EINTR) {
        }
    pid_t r;
    while ((r = waitpid(children[0], &status, 0)) < 0 && errno == EINTR) {
    }
    return r == children[0];
}

void expectChildEndsWithParent(const std::function<int()>& startChild) {
    // Before the parent's fork: the host of its child, an orphan from its
    // start, comes to this process.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) _exit(startChild());
    // The child is given time to install its handlers before its parent goes.
    int status = 0;
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(killParentAndReapChild(parent, 300, status));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace qvtest
