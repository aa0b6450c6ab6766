#include "project/FontConfig.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

extern char** environ;

namespace Quorvane {
namespace Core {

namespace {

// Runs a fontconfig program with the arguments and returns its output lines;
// false when it could not run (its exit status in *status).
bool runLines(std::vector<std::string> args, std::vector<std::string>& lines, int* exitStatus = nullptr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    FILE* out = ::fdopen(fds[0], "r");
    if (!out) {
        ::close(fds[0]);
    } else {
        char* line = nullptr;
        size_t capacity = 0;
        ssize_t n;
        while ((n = ::getline(&line, &capacity, out)) > 0) lines.emplace_back(line, (size_t)n);
        std::free(line);
        std::fclose(out);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (exitStatus) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out != nullptr;
}

// A name as a value of a fontconfig pattern.
std::string escaped(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '-' || c == ':' || c == ',' || c == '=') out += '\\';
        out += c;
    }
    return out;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Family names compare without regard to ASCII letter case.
bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

namespace FontConfig {

bool listLines(std::vector<std::string>& lines) { return runLines({"fc-list"}, lines); }

std::string match(const std::string& family, const std::string& style) {
    static std::mutex lock;
    static std::map<std::string, std::string> answers;
    std::string pattern = escaped(family);
    if (!style.empty()) pattern += ":style=" + escaped(style);
    std::lock_guard<std::mutex> guard(lock);
    auto known = answers.find(pattern);
    if (known != answers.end()) return known->second;
    std::vector<std::string> lines;
    std::string file;
    int status = -1;
    if (runLines({"fc-match", "--format=%{file}\n%{family}\n", pattern.empty() ? ":" : pattern}, lines,
                 &status) &&
        status == 0 && lines.size() >= 2) {
        file = trimmed(lines[0]);
        // fontconfig answers every family with some face: only a face of the
        // family asked for counts (its names are listed with commas).
        if (!family.empty()) {
            bool same = false;
            const std::string names = trimmed(lines[1]);
            size_t start = 0;
            while (start <= names.size() && !same) {
                size_t comma = names.find(',', start);
                if (comma == std::string::npos) comma = names.size();
                same = sameName(names.substr(start, comma - start), family);
                start = comma + 1;
            }
            if (!same) file.clear();
        }
    }
    answers.emplace(pattern, file);
    return file;
}

}  // namespace FontConfig

}  // namespace Core
}  // namespace Quorvane
