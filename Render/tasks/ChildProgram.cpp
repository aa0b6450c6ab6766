/*
 * Runs render, image and cut children as a separately executed program, and rebuilds in that
 * program the process state the caller had. On the caller's side begin or beginForked writes a
 * record, seal turns it into a descriptor, and exec or execForked replaces the process with the
 * program pinned at library load. On the program's side qv_child_program_main checks the record,
 * applies its settings and hands the reader to the role's body, which goes on with readForked and
 * adoptForked. The record has no field names, so each put and its matching get must change
 * together. When the program cannot be run, execForked returns and the fork carries on itself.
 */
#include "tasks/ChildProgram.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>
#include <linux/magic.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "foundation/BuildIdentity.h"
#include "foundation/Confinement.h"
#include "gl/GLTexture.h"
#include "gl/YuvPlanesPass.h"
#include "log/corelog.h"
#include "project/RenderSettings.h"
#include "scripting/ScriptManager.h"
#include "tasks/ChildFork.h"
#include "tasks/ChildHost.h"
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

// What an exec carries from the process that starts a child: a child of the
// host takes it from the record, as of its own start.
struct Inherited {
    std::vector<std::string> environment;
    int umask = 022;
    int nice = 0;
    // Two entries per resource, soft limit then hard limit, so resource r is at 2r and 2r + 1.
    std::vector<uint64_t> limits;
    std::vector<int> ignored;
};

// The process's umask, read without changing it where /proc tells it.
int currentUmask() {
    // The "e" keeps the file from crossing an exec. The value is octal: a line with 0022 is read
    // as 18, which is 022.
    if (FILE* status = fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        bool found = false;
        while (!found && fgets(line, sizeof(line), status)) found = sscanf(line, "Umask: %o", &value) == 1;
        fclose(status);
        if (found) return static_cast<int>(value);
    }
    // umask() tells the old mask only by setting a new one, so the mask is 022 for a moment until
    // the next call puts it back.
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<int>(mask);
}

// Must run in the process whose state the child is to have. The puts at the end follow the order
// of the gets in readInherited.
void writeInherited(FlatWriter& record) {
    Inherited inherited;
    for (char** variable = environ; variable && *variable; ++variable) inherited.environment.emplace_back(*variable);
    inherited.umask = currentUmask();
    errno = 0;
    inherited.nice = getpriority(PRIO_PROCESS, 0);
    for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
        // Starts as unlimited, so a resource that getrlimit refuses still fills its two places and
        // the later ones keep their index.
        struct rlimit limit {RLIM_INFINITY, RLIM_INFINITY};
        getrlimit(static_cast<__rlimit_resource>(resource), &limit);
        inherited.limits.push_back(limit.rlim_cur);
        inherited.limits.push_back(limit.rlim_max);
    }
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        // The C library refuses to report signals it keeps for itself; those are left out.
        if (sigaction(signal, nullptr, &action) != 0) continue;
        // The plain handler and the SA_SIGINFO handler can share storage, so the comparison with
        // SIG_IGN counts only when that flag is off.
        const bool ignored = !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
        const bool handled = !ignored && ((action.sa_flags & SA_SIGINFO) || action.sa_handler != SIG_DFL);
        // A caller that handles SIGPIPE (a Java VM does) has its child ignore it.
        if (ignored || (signal == SIGPIPE && handled)) inherited.ignored.push_back(signal);
    }
    record.put(inherited.environment);
    record.put(inherited.umask);
    record.put(inherited.nice);
    record.put(inherited.limits);
    record.put(inherited.ignored);
}

// The gets are not tested one by one; ok() tells at the end whether they all succeeded.
bool readInherited(FlatReader& record, Inherited& inherited) {
    record.get(inherited.environment);
    record.get(inherited.umask);
    record.get(inherited.nice);
    record.get(inherited.limits);
    record.get(inherited.ignored);
    return record.ok();
}

// In a child of the host: what an exec would have carried.
void takeInherited(const Inherited& inherited) {
    clearenv();
    // putenv keeps the pointer it is given instead of copying the text, so each variable needs its
    // own heap copy that stays allocated for the life of the process.
    for (const std::string& variable : inherited.environment) putenv(strdup(variable.c_str()));
    setpriority(PRIO_PROCESS, 0, inherited.nice);
    // The two bounds keep an odd or overlong list from reading past its end or naming a resource
    // that does not exist. For example i = 14 sets resource 7 from entries 14 and 15.
    for (size_t i = 0; i + 1 < inherited.limits.size() && i / 2 < RLIM_NLIMITS; i += 2) {
        const struct rlimit limit {inherited.limits[i], inherited.limits[i + 1]};
        setrlimit(static_cast<__rlimit_resource>(i / 2), &limit);
    }
    // An exec resets handled signals to their default and keeps ignored ones ignored. A forked
    // child has the host's dispositions instead, so all are reset first and the recorded ones
    // ignored after; the other order would undo the ignoring. SIGKILL and SIGSTOP cannot be
    // changed.
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
    for (const int signal : inherited.ignored) ::signal(signal, SIG_IGN);
    // As forkChild leaves a child: its own waits, a write past the file-size
    // limit an error.
    ::signal(SIGCHLD, SIG_DFL);
    ::signal(SIGXFSZ, SIG_IGN);
    // Last: a child seen with the caller's umask has taken all of it.
    umask(static_cast<mode_t>(inherited.umask));
}

void writeProcessSettings(FlatWriter& record) {
    writeInherited(record);
    // With a null locale setlocale changes nothing and only reports the current one.
    const char* locale = setlocale(LC_ALL, nullptr);
    record.put(std::string(locale ? locale : "C"));
    record.put(isLoggerInitialised());
    record.put(getLoggerLevel());
    record.put(av_log_get_level());
    record.put(Quorvane::Core::pictureMemoryBudget());
    record.put(Quorvane::Core::ScriptManager::timeLimit());
    // Put as uint64_t, the type readProcessSettings reads it back into.
    record.put(static_cast<uint64_t>(Quorvane::Core::ScriptManager::heapLimit()));
    record.put(static_cast<int>(Quorvane::Core::YuvPlanesPass::use()));
    record.put(Quorvane::Core::RenderTask::sPainterTimeoutMs);
    Quorvane::Core::RenderSettings::writeFontRegistry(record);
}

// Returns false when the record runs out. The settings from the locale on are applied only once
// all the values up to the painter timeout were read, but a child of the host has already taken
// the inherited state by then.
bool readProcessSettings(FlatReader& record) {
    Inherited inherited;
    if (!readInherited(record, inherited)) return false;
    // An executed program got this state from the exec itself; only a process forked by the host
    // has to take it from the record.
    if (ChildHost::hostOfThisChild() != 0) takeInherited(inherited);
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
    // Read straight from the record, after the other settings as it was written. begin puts
    // listDescriptors right behind it, so the registry must be consumed to its end.
    return Quorvane::Core::RenderSettings::readFontRegistry(record);
}

// What the library pinned as it was loaded.
struct Pinned {
    std::string library;
    std::string buildId;
    struct stat libraryFile {};
    std::string program = kProgram;
    // Held open for the life of the process. exec runs this descriptor and not the path, so a file
    // put at the path later is not what gets run.
    int programFd = -1;
    // Why children cannot run the program; "" when they can.
    std::string cause;
};

// Finds the library through the address of a function in it, then the program beside it. Each
// early return sets the cause, which is what path() and exec() test before using the rest.
Pinned pin() {
    Pinned pinned;
    Dl_info info{};
    char library[PATH_MAX];
    if (!dladdr(reinterpret_cast<void*>(&qv_child_program_main), &info) || !info.dli_fname) {
        pinned.cause = "no library path";
        return pinned;
    }
    // The working folder is still the one the library was loaded from.
    if (!realpath(info.dli_fname, library) || stat(library, &pinned.libraryFile) != 0) {
        pinned.cause = std::string(info.dli_fname) + ": " + strerror(errno);
        return pinned;
    }
    pinned.library = library;
    // The part up to the last slash is the library's folder: /opt/app/libq.so has it at index 8,
    // so the first 9 characters, /opt/app/, go before kProgram.
    pinned.program = pinned.library.substr(0, pinned.library.rfind('/') + 1) + kProgram;
    pinned.buildId = Quorvane::Core::loadedBuildId(reinterpret_cast<void*>(&qv_child_program_main));
    if (pinned.buildId.empty()) {
        pinned.cause = pinned.library + " has no build-id";
        return pinned;
    }
    // Opening with O_PATH does not check that the file may be executed, so access asks first. If
    // either call fails, programFd stays -1 and errno holds the reason for the next line.
    if (access(pinned.program.c_str(), X_OK) == 0)
        pinned.programFd = open(pinned.program.c_str(), O_PATH | O_CLOEXEC);
    if (pinned.programFd < 0) pinned.cause = strerror(errno);
    return pinned;
}

// Made as the library is loaded, before any of the caller's code can change
// the working folder or switch a link.
const Pinned gPinned = pin();

// The file at the library's path is still the one loaded.
bool libraryUnchanged() {
    struct stat now;
    const struct stat& then = gPinned.libraryFile;
    // A file renamed over the library has another inode, and one rewritten in place normally
    // another modification time. A failed stat counts as changed too.
    return stat(gPinned.library.c_str(), &now) == 0 && now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
           now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
}

// Every descriptor above 2 closed on exec, also where close_range is refused
// (kernels before 5.11, seccomp): by the process's own descriptor list where
// /proc is mounted, else by trying each up to the descriptor limit.
void closeOthersOnExec() {
    // Descriptors are marked and not closed, so that a process whose exec fails can go on using
    // them.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    const int list = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct statfs kind {};
    // Only a real procfs directory lists this process's descriptors; an ordinary folder at that
    // path would not, so it leads to the slow road below.
    if (list >= 0 && fstatfs(list, &kind) == 0 && kind.f_type == PROC_SUPER_MAGIC) {
        char buffer[4096];
        long n;
        // Reads the entries directly into a stack buffer, without the heap allocation opendir
        // would make. One call can return many entries of varying length, which is why the inner
        // loop steps by d_reclen.
        while ((n = syscall(SYS_getdents64, list, buffer, sizeof(buffer))) > 0) {
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                char* end = nullptr;
                const long fd = strtol(entry->d_name, &end, 10);
                // Skips "." and "..", which are not numbers, the standard streams, and the
                // listing's own descriptor, which was opened close-on-exec.
                if (end != entry->d_name && *end == '\0' && fd > 2 && fd != list)
                    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
                at += entry->d_reclen;
            }
        }
        close(list);
        // Zero means the list was read to its end. A negative result is an error partway, so every
        // number is tried below instead.
        if (n == 0) return;
    } else if (list >= 0) {
        close(list);
    }
    struct rlimit limit {};
    rlim_t last = 1 << 20;
    // A descriptor opened before the soft limit was lowered can lie above it, so the hard limit
    // counts when it is finite: soft 1024 and hard 4096 tries 3 to 4095, while an infinite hard
    // limit leaves the soft one.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        last = std::max(limit.rlim_cur, limit.rlim_max == RLIM_INFINITY ? limit.rlim_cur : limit.rlim_max);
    if (last > INT_MAX) last = INT_MAX;
    for (rlim_t fd = 3; fd < last; ++fd)
        if (fcntl(static_cast<int>(fd), F_GETFD) == 0) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

}  // namespace

namespace ChildProgram {

// Empty when the program cannot be run. The static's initialiser runs once even with several
// threads calling, so the warning is logged at most once per process.
const std::string& path() {
    static const bool warned = [] {
        if (!gPinned.cause.empty())
            VELogWarn("Render children render in a fork of this process: %s cannot be run (%s)",
                      gPinned.program.c_str(), gPinned.cause.c_str());
        return true;
    }();
    static const std::string none;
    return warned && gPinned.cause.empty() ? gPinned.program : none;
}

const std::string& library() { return gPinned.library; }

const std::string& buildId() { return gPinned.buildId; }

// The first four fields are the header qv_child_program_main checks before it reads anything else;
// role must be one of the names it compares with.
FlatWriter begin(const char* role) {
    FlatWriter record;
    record.put(std::string(kMagic));
    record.put(Quorvane::Core::QVVersion());
    record.put(gPinned.buildId);
    record.put(std::string(role));
    writeProcessSettings(record);
    record.put(RenderProcessSeams::instance().listDescriptors);
    return record;
}

// Returns only when the program did not start, with the cause as text. The two early returns leave
// the process untouched; after a failed fexecve its descriptors stay close-on-exec and SIGPIPE may
// stay ignored.
const char* exec(int record, int note, std::initializer_list<int> keep, const char* name) {
    if (!gPinned.cause.empty()) return gPinned.cause.c_str();
    if (!libraryUnchanged()) {
        // Static because the caller reads the text after this function has returned.
        static char cause[PATH_MAX + 64];
        snprintf(cause, sizeof(cause), "%s is no longer the library this process loaded", gPinned.library.c_str());
        return cause;
    }
    char recordText[16], noteText[16];
    snprintf(recordText, sizeof(recordText), "%d", record);
    snprintf(noteText, sizeof(noteText), "%d", note);
    char* argv[] = {const_cast<char*>(name), recordText, noteText,
                    const_cast<char*>(gPinned.library.c_str()), const_cast<char*>(gPinned.buildId.c_str()), nullptr};
    // The caller's other descriptors stay behind.
    closeOthersOnExec();
    // A caller that handles SIGPIPE (a Java VM does) is not ended by it; the
    // program, whose handlers start at their defaults, ignores it instead.
    struct sigaction pipe {};
    if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler != SIG_DFL && pipe.sa_handler != SIG_IGN)
        signal(SIGPIPE, SIG_IGN);
    // Must follow closeOthersOnExec, which marked these as well; clearing the flag is what lets
    // them through the exec. A negative number stands for no descriptor and is skipped.
    for (const int fd : {record, note})
        if (fd >= 0) fcntl(fd, F_SETFD, 0);
    for (const int fd : keep)
        if (fd >= 0) fcntl(fd, F_SETFD, 0);
    fexecve(gPinned.programFd, argv, environ);
    // Saved before the fcntl calls below can overwrite it.
    const int err = errno;
    for (const int fd : {record, note})
        if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (const int fd : keep)
        if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    return strerror(err);
}

std::string failure(const ChildFork::ExitNote::Said& said) {
    return said.code == kProgramFailed ? said.text : std::string();
}

// Gives the wait status the caller should act on, made from what waitpid told and what the child
// wrote in its exit note.
int judgeExit(ChildFork::ExitNote& note, bool waited, int status, const char* tag, const char* kind, pid_t pid,
              const std::string& output) {
    const ChildFork::ExitNote::Said said = note.said();
    if (!waited) {
        VELogWarn("%s Child process %d ended without this process waiting for it (SIGCHLD ignored or it was reaped "
                  "elsewhere), its exit code %d",
                  tag, static_cast<int>(pid), said.code);
        // Without a wait status one is built from the note: code 3 becomes 3 << 8 = 768, which
        // WEXITSTATUS reads as 3. A negative code becomes a death by SIGKILL, so it cannot pass
        // for success.
        status = said.code >= 0 ? W_EXITCODE(said.code, 0) : W_EXITCODE(0, SIGKILL);
    }
    const std::string cause = failure(said);
    if (!cause.empty()) {
        VELogError("The %s of %s failed: its program could not take child process %d over: %s", kind, output.c_str(),
                   static_cast<int>(pid), cause.c_str());
    } else if (waited && said.pipe && WIFEXITED(status) && WEXITSTATUS(status) == 0 && said.code != 0) {
        VELogError("The %s of %s failed: child process %d exited with 0 without its report", kind, output.c_str(),
                   static_cast<int>(pid));
        // An exit with 0 whose note does not also say 0 is turned into exit code 1, status 256, so
        // that callers see a failure.
        status = W_EXITCODE(1, 0);
    }
    return status;
}

// Call it in the process that will be the child's parent, before the fork: getpid() and the signal
// mask are those of the calling process and thread. The fields follow those of begin, in the order
// readForked takes them.
FlatWriter beginForked(const char* role, int madeFiles, int exitNote) {
    FlatWriter record = begin(role);
    record.put(static_cast<int>(getpid()));
    sigset_t mask;
    // With a null set this blocks nothing and only reads the current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    // The raw bytes can be copied back because the reader accepts only a record of the same build.
    record.put(std::string(reinterpret_cast<const char*>(&mask), sizeof(mask)));
    record.put(madeFiles);
    record.put(exitNote);
    const RenderProcessSeams& seams = RenderProcessSeams::instance();
    record.put(static_cast<uint64_t>(seams.startDelayMicros));
    record.put(static_cast<uint64_t>(seams.handlersDelayMicros));
    return record;
}

// Returns the record's descriptor, or a negative number after logging why; execForked takes that
// number and simply returns.
int seal(const FlatWriter& record, const char* kind, const std::string& output) {
    const int fd = Quorvane::Core::writeFlatRecordFile(record, "qv-child-record");
    if (fd < 0)
        VELogWarn("The %s of %s goes on in a fork of its caller: no file for its child's record (%s)", kind,
                  output.c_str(), strerror(errno));
    return fd;
}

// Call it in the forked child. It returns only when the program did not take over, and the caller
// then does the work in this process.
void execForked(int record, int note, std::initializer_list<int> keep, const char* kind, const std::string& output) {
    if (record < 0) return;
    const char* cause = exec(record, note, keep);
    VELogWarn("The %s of %s goes on in a fork of its caller: %s could not be run (%s)", kind, output.c_str(),
              gPinned.program.c_str(), cause);
    close(record);
}

// Does not check what it read; adoptForked does that before any of it is used.
ForkedChild readForked(FlatReader& record) {
    ForkedChild forked;
    record.get(forked.parent);
    // A child of the host ends with the host, which ends with the caller.
    if (ChildHost::hostOfThisChild() != 0) forked.parent = ChildHost::hostOfThisChild();
    record.get(forked.mask);
    record.get(forked.madeFiles);
    record.get(forked.exitNote);
    record.get(forked.startDelayMicros);
    record.get(forked.handlersDelayMicros);
    return forked;
}

void adoptForked(const ForkedChild& forked, const FlatReader& record, std::initializer_list<int> more) {
    // The size check also protects the memcpy below, which would read past the end of a shorter
    // mask.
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
    // The seams belong to one process, so the delays set in the caller have to be carried over by
    // the record.
    seams.startDelayMicros = static_cast<unsigned long>(forked.startDelayMicros);
    seams.handlersDelayMicros = static_cast<unsigned long>(forked.handlersDelayMicros);
}

}  // namespace ChildProgram

int qv_child_program_main(int argc, char** argv) {
    char* end = nullptr;
    // Takes one argument, a whole decimal number from 3 to INT_MAX. "12x" is refused because
    // parsing stops at the x, and "2" because 0 to 2 are the standard streams.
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
    // The content is in bytes now, so the descriptor is neither listed below nor passed on to what
    // the child starts.
    close(static_cast<int>(fd));
    FlatReader record(bytes.data(), bytes.size());
    std::string magic, version, build, role;
    record.get(magic);
    record.get(version);
    record.get(build);
    record.get(role);
    // Fields are read by position and some are raw memory, so version and build-id must both match
    // before the rest is interpreted.
    if (!record.ok() || magic != kMagic || version != Quorvane::Core::QVVersion() || build != gPinned.buildId) {
        fprintf(stderr, "qv-render-child: the record it was handed is not one of this library (%s)\n",
                Quorvane::Core::QVVersion().c_str());
        return 2;
    }
    bool listDescriptors = false;
    // The order matters: listDescriptors lies behind the settings and can be read only once they
    // are consumed.
    if (!readProcessSettings(record) || !record.get(listDescriptors)) {
        fprintf(stderr, "qv-render-child: the record it was handed is cut short\n");
        return 2;
    }
    if (listDescriptors) {
        std::string open;
        struct rlimit limit {};
        getrlimit(RLIMIT_NOFILE, &limit);
        // Tries each number below the soft limit, and at most 65536 of them so that a huge limit
        // does not stall the start. F_GETFD fails on a number that is not open.
        for (rlim_t fd = 0; fd < limit.rlim_cur && fd < 65536; ++fd)
            if (fcntl(static_cast<int>(fd), F_GETFD) >= 0) open += " " + std::to_string(fd);
        fprintf(stderr, "qv-render-child holds descriptors:%s\n", open.c_str());
    }
    // The body gets the reader just behind the fields begin wrote, where beginForked's fields
    // start for a forked child.
    if (role == "render") RenderProcess::runExecutedChild(record);
    if (role == "image") RenderImageProcess::runExecutedChild(record);
    if (role == "cut") RenderCutProcess::runExecutedChild(record);
    if (role == "host") ChildHost::serve(record);
    fprintf(stderr, "qv-render-child: unknown role %s\n", role.c_str());
    return 2;
}
