#include "tasks/ChildProgram.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "foundation/Confinement.h"
#include "gl/GLTexture.h"
#include "gl/YuvPlanesPass.h"
#include "log/corelog.h"
#include "project/RenderSettings.h"
#include "scripting/ScriptManager.h"
#include "tasks/ChildFork.h"
#include "tasks/RenderCutProcess.h"
#include "tasks/RenderImageProcess.h"
#include "tasks/RenderProcess.h"
#include "tasks/RenderProcessSeams.h"
#include "tasks/RenderTask.h"

extern char** environ;

using Quorvane::Core::FlatReader;
using Quorvane::Core::FlatWriter;

namespace {

constexpr const char* kMagic = "quorvane child record";
constexpr const char* kProgram = "quorvane/qv-render-child";

void writeProcessSettings(FlatWriter& record) {
    const char* locale = setlocale(LC_ALL, nullptr);
    record.put(std::string(locale ? locale : "C"));
    record.put(isLoggerInitialised());
    record.put(getLoggerLevel());
    record.put(av_log_get_level());
    record.put(Quorvane::Core::pictureMemoryBudget());
    record.put(Quorvane::Core::ScriptManager::timeLimit());
    record.put(static_cast<uint64_t>(Quorvane::Core::ScriptManager::heapLimit()));
    record.put(static_cast<int>(Quorvane::Core::YuvPlanesPass::use()));
    record.put(Quorvane::Core::RenderTask::sPainterTimeoutMs);
    Quorvane::Core::RenderSettings::writeFontRegistry(record);
}

bool readProcessSettings(FlatReader& record) {
    std::string locale;
    record.get(locale);
    bool logger = false;
    int level = 0, ffmpegLevel = 0, yuvUse = 0, painterTimeout = 0;
    long long budget = 0;
    double timeLimit = 0;
    uint64_t heapLimit = 0;
    record.get(logger);
    record.get(level);
    record.get(ffmpegLevel);
    record.get(budget);
    record.get(timeLimit);
    record.get(heapLimit);
    record.get(yuvUse);
    record.get(painterTimeout);
    if (!record.ok()) return false;
    // The caller's locale, as the forked child had it (its numbers are
    // written with a point all the same).
    setlocale(LC_ALL, locale.c_str());
    setLoggerLevel(level);
    if (logger) initLoggerAsInherited();
    av_log_set_level(ffmpegLevel);
    Quorvane::Core::setPictureMemoryBudget(budget);
    Quorvane::Core::ScriptManager::setTimeLimit(timeLimit);
    Quorvane::Core::ScriptManager::setHeapLimit(static_cast<size_t>(heapLimit));
    Quorvane::Core::YuvPlanesPass::setUse(static_cast<Quorvane::Core::YuvPlanesPass::Use>(yuvUse));
    Quorvane::Core::RenderTask::sPainterTimeoutMs = painterTimeout;
    return Quorvane::Core::RenderSettings::readFontRegistry(record);
}

std::string findProgram() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&qv_child_program_main), &info) || !info.dli_fname) return "";
    char library[PATH_MAX];
    if (!realpath(info.dli_fname, library)) return "";
    std::string folder(library);
    folder.erase(folder.rfind('/') + 1);
    return folder + kProgram;
}

}  // namespace

namespace ChildProgram {

const std::string& path() {
    static const std::string program = [] {
        std::string found = findProgram();
        if (found.empty() || access(found.c_str(), X_OK) != 0) {
            VELogWarn("Render children render in a fork of this process: %s cannot be run (%s)",
                      found.empty() ? kProgram : found.c_str(), found.empty() ? "no library path" : strerror(errno));
            found.clear();
        }
        return found;
    }();
    return program;
}

FlatWriter begin(const char* role) {
    FlatWriter record;
    record.put(std::string(kMagic));
    record.put(Quorvane::Core::QVVersion());
    record.put(std::string(role));
    writeProcessSettings(record);
    return record;
}

void exec(int record, std::initializer_list<int> keep) {
    const std::string& program = path();
    if (program.empty()) {
        errno = ENOENT;
        return;
    }
    char recordText[16];
    snprintf(recordText, sizeof(recordText), "%d", record);
    char* argv[] = {const_cast<char*>("qv-render-child"), recordText, nullptr};
    // The caller's other descriptors stay behind.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // A caller that handles SIGPIPE (a Java VM does) is not ended by it; the
    // program, whose handlers start at their defaults, ignores it instead.
    struct sigaction pipe {};
    if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler != SIG_DFL && pipe.sa_handler != SIG_IGN)
        signal(SIGPIPE, SIG_IGN);
    fcntl(record, F_SETFD, 0);
    for (const int fd : keep)
        if (fd >= 0) fcntl(fd, F_SETFD, 0);
    execve(program.c_str(), argv, environ);
    const int err = errno;
    fcntl(record, F_SETFD, FD_CLOEXEC);
    for (const int fd : keep)
        if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    errno = err;
}

FlatWriter beginForked(const char* role, int madeFiles, int exitNote) {
    FlatWriter record = begin(role);
    record.put(static_cast<int>(getpid()));
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    record.put(std::string(reinterpret_cast<const char*>(&mask), sizeof(mask)));
    record.put(madeFiles);
    record.put(exitNote);
    const RenderProcessSeams& seams = RenderProcessSeams::instance();
    record.put(static_cast<uint64_t>(seams.startDelayMicros));
    record.put(static_cast<uint64_t>(seams.handlersDelayMicros));
    return record;
}

int seal(const FlatWriter& record, const char* kind, const std::string& output) {
    const int fd = Quorvane::Core::writeFlatRecordFile(record, "qv-child-record");
    if (fd < 0)
        VELogWarn("The %s of %s goes on in a fork of its caller: no file for its child's record (%s)", kind,
                  output.c_str(), strerror(errno));
    return fd;
}

void execForked(int record, std::initializer_list<int> keep, const char* kind, const std::string& output) {
    if (record < 0) return;
    exec(record, keep);
    VELogWarn("The %s of %s goes on in a fork of its caller: %s could not be run (%s)", kind, output.c_str(),
              path().c_str(), strerror(errno));
    close(record);
}

ForkedChild readForked(FlatReader& record) {
    ForkedChild forked;
    record.get(forked.parent);
    record.get(forked.mask);
    record.get(forked.madeFiles);
    record.get(forked.exitNote);
    record.get(forked.startDelayMicros);
    record.get(forked.handlersDelayMicros);
    return forked;
}

void adoptForked(const ForkedChild& forked, const FlatReader& record, std::initializer_list<int> more) {
    if (!record.whole() || forked.mask.size() != sizeof(sigset_t)) {
        fprintf(stderr, "qv-render-child: the child's record it was handed is not whole\n");
        _exit(2);
    }
    sigset_t before;
    memcpy(&before, forked.mask.data(), sizeof(before));
    ChildFork::adoptExecutedFork(forked.parent, before);
    ChildFork::adoptExitNote(forked.exitNote);
    Quorvane::Core::Confinement::rememberUserHome();
    // Programs the child runs hold none of them.
    for (const int fd : {forked.madeFiles, forked.exitNote})
        if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (const int fd : more)
        if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    RenderProcessSeams& seams = RenderProcessSeams::instance();
    seams.startDelayMicros = static_cast<unsigned long>(forked.startDelayMicros);
    seams.handlersDelayMicros = static_cast<unsigned long>(forked.handlersDelayMicros);
}

}  // namespace ChildProgram

int qv_child_program_main(int argc, char** argv) {
    char* end = nullptr;
    const long fd = argc == 2 ? strtol(argv[1], &end, 10) : -1;
    if (fd < 3 || !end || *end != '\0' || fd > INT_MAX) {
        fprintf(stderr, "qv-render-child: run only by the Quorvane library's render starts\n");
        return 2;
    }
    std::string bytes;
    if (!Quorvane::Core::readFlatRecordFile(static_cast<int>(fd), bytes)) {
        fprintf(stderr, "qv-render-child: the record it was handed cannot be read: %s\n", strerror(errno));
        return 2;
    }
    close(static_cast<int>(fd));
    FlatReader record(bytes.data(), bytes.size());
    std::string magic, version, role;
    record.get(magic);
    record.get(version);
    record.get(role);
    if (!record.ok() || magic != kMagic || version != Quorvane::Core::QVVersion()) {
        fprintf(stderr, "qv-render-child: the record it was handed is not one of this library (%s)\n",
                Quorvane::Core::QVVersion().c_str());
        return 2;
    }
    if (!readProcessSettings(record)) {
        fprintf(stderr, "qv-render-child: the record it was handed is cut short\n");
        return 2;
    }
    if (role == "render") RenderProcess::runExecutedChild(record);
    if (role == "image") RenderImageProcess::runExecutedChild(record);
    if (role == "cut") RenderCutProcess::runExecutedChild(record);
    fprintf(stderr, "qv-render-child: unknown role %s\n", role.c_str());
    return 2;
}
