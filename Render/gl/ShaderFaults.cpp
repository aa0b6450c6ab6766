/*
 * Turns a failed shader build into one counted and logged message that says who was drawing, which
 * file wrote the text and which line of it failed. Scopes push entries on a per-thread stack, a
 * locked map remembers the origin of each shader, and report() joins the two with the compiler's
 * log, whose line numbers it first lowers to those of the written text. The last message has a
 * lock of its own, and the counter and the hook are atomics, so reports may come from several
 * threads.
 */
#include "gl/ShaderFaults.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "log/corelog.h"

namespace Quorvane {
namespace Core {

namespace {

// A scope fills one field and leaves the other null or empty, which is how current() tells the two
// kinds apart.
struct UserEntry {
    const std::type_info* pass = nullptr;
    std::string name;
};

// One stack per thread, so a scope opened on one thread never takes the blame for a shader built
// on another.
thread_local std::vector<UserEntry> tUsers;

std::atomic<unsigned long> gFailures{0};
std::atomic<ShaderFaults::Hook> gHook{nullptr};
std::mutex gLastMutex;
std::string gLast;

std::mutex gOriginsMutex;
std::map<const GLShader*, ShaderFaults::Origin> gOrigins;

// "GammaEffect" for Quorvane::Core::GammaEffect.
std::string className(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    // A failed demangling gives a nonzero status and the raw name is used; free() accepts the null
    // pointer that comes with it.
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    const size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Line `number` (from 1) of `text`, without its line break; "" when there is none.
std::string lineOf(const std::string& text, int number) {
    if (number < 1) return "";
    size_t start = 0;
    for (int i = 1; i < number; ++i) {
        start = text.find('\n', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    const size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Index just past the run of digits at `at`; the result equals `at` when there is none, which
// shiftLines reads as no number.
size_t digitsFrom(const std::string& text, size_t at) {
    size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    return end;
}

}  // namespace

ShaderUser::ShaderUser(const std::type_info& pass) { tUsers.push_back(UserEntry{&pass, std::string()}); }

ShaderUser::ShaderUser(std::string name) { tUsers.push_back(UserEntry{nullptr, std::move(name)}); }

// Takes off the newest entry whichever scope it belongs to, so scopes must end in reverse order on
// the thread that made them, as local variables do.
ShaderUser::~ShaderUser() { tUsers.pop_back(); }

std::string ShaderUser::current() {
    const std::type_info* pass = nullptr;
    const std::string* name = nullptr;
    // Goes from the innermost scope outwards and keeps the first of each kind, so a pass inside a
    // named effect yields both.
    for (auto it = tUsers.rbegin(); it != tUsers.rend() && (!pass || !name); ++it) {
        if (!pass && it->pass) pass = it->pass;
        if (!name && !it->name.empty()) name = &it->name;
    }
    if (!pass) return name ? *name : std::string();
    if (!name) return className(*pass);
    return *name + " (" + className(*pass) + ")";
}

std::string ShaderFaults::shiftLines(const std::string& log, int lines, int* first) {
    if (first) *first = 0;
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        const size_t end = std::min(log.find('\n', at), log.size());
        std::string line = log.substr(at, end - at);
        // Mesa writes "0:14(33): error: ...", others "ERROR: 0:14: ...".
        for (size_t p = 0; p < line.size(); ++p) {
            // A match may start only at the first digit of a run, so "10:14:" is never tried from
            // its 0.
            if (!std::isdigit(static_cast<unsigned char>(line[p])) || (p > 0 && std::isdigit(static_cast<unsigned char>(line[p - 1]))))
                continue;
            const size_t colon = digitsFrom(line, p);
            if (colon >= line.size() || line[colon] != ':') continue;
            const size_t lineEnd = digitsFrom(line, colon + 1);
            if (lineEnd == colon + 1 || lineEnd >= line.size() || (line[lineEnd] != '(' && line[lineEnd] != ':'))
                continue;
            // With `lines` at 10, "0:14(33): error" becomes "0:4(33): error" and *first takes 4.
            const int shifted = std::atoi(line.substr(colon + 1, lineEnd - colon - 1).c_str()) - lines;
            // A position in front of the written text has no line there, so it stays as the
            // compiler gave it.
            if (shifted < 1) break;
            if (first && *first == 0) *first = shifted;
            line = line.substr(0, colon + 1) + std::to_string(shifted) + line.substr(lineEnd);
            break;
        }
        out += line;
        if (end < log.size()) out += '\n';
        at = end + 1;
    }
    return out;
}

std::string ShaderFaults::shortPath(const char* file) {
    const std::string path = file ? file : "";
    // Seven is the length of "Render/": "/src/Render/gl/A.cpp" becomes "gl/A.cpp".
    const size_t at = path.rfind("Render/");
    return at == std::string::npos ? path : path.substr(at + 7);
}

void ShaderFaults::setOrigin(const GLShader* shader, const char* file, int fragmentHeadLines) {
    std::lock_guard<std::mutex> lock(gOriginsMutex);
    // The pointer is stored, not the characters, so the name must outlive the entry, as a __FILE__
    // literal does.
    gOrigins[shader] = Origin{file, fragmentHeadLines};
}

ShaderFaults::Origin ShaderFaults::originOf(const GLShader* shader) {
    std::lock_guard<std::mutex> lock(gOriginsMutex);
    auto found = gOrigins.find(shader);
    return found == gOrigins.end() ? Origin() : found->second;
}

void ShaderFaults::copyOrigin(const GLShader* from, const GLShader* to) {
    std::lock_guard<std::mutex> lock(gOriginsMutex);
    auto found = gOrigins.find(from);
    if (found != gOrigins.end()) gOrigins[to] = found->second;
}

// Entries are keyed by address; one left behind would pass to a later shader allocated at the same
// place.
void ShaderFaults::forgetOrigin(const GLShader* shader) {
    std::lock_guard<std::mutex> lock(gOriginsMutex);
    gOrigins.erase(shader);
}

void ShaderFaults::report(const char* stage, const char* origin, const std::string& text, int headLines,
                          int preludeLines, const std::string& infoLog) {
    std::string user = ShaderUser::current();
    if (user.empty()) user = "a pass";
    std::string message;
    std::string detail;
    if (stage) {
        // Lines counted in the text its origin wrote: after the prelude and
        // a generator's head.
        int line = 0;
        detail = shiftLines(infoLog, preludeLines + headLines, &line);
        message = "Shader of " + user + " does not compile: " + stage + " text" +
                  (origin ? " of " + shortPath(origin) : std::string());
        if (line > 0) {
            message += ", line " + std::to_string(line);
            const std::string written = lineOf(text, line + headLines);
            if (!written.empty()) message += ": " + written;
        }
    } else {
        detail = infoLog;
        message = "Shader of " + user + " does not link" + (origin ? ": texts of " + shortPath(origin) : std::string());
    }
    {
        // Released before the log and the hook run, so a hook may itself call last().
        std::lock_guard<std::mutex> lock(gLastMutex);
        gLast = message;
    }
    ++gFailures;
    VELogError("%s\n%s", message.c_str(), detail.c_str());
    // Loaded once, so a hook cleared by another thread between the test and the call does no harm.
    if (Hook hook = gHook.load()) hook(message + "\n" + detail);
}

unsigned long ShaderFaults::count() { return gFailures.load(); }

std::string ShaderFaults::last() {
    std::lock_guard<std::mutex> lock(gLastMutex);
    return gLast;
}

ShaderFaults::Hook ShaderFaults::SetHook(Hook hook) { return gHook.exchange(hook); }

}  // namespace Core
}  // namespace Quorvane
