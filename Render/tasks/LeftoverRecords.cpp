#include "tasks/LeftoverRecords.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "foundation/FolderRemoval.h"
#include "foundation/ProcessResources.h"
#include "log/corelog.h"

namespace ProcessResources = Quorvane::Core::ProcessResources;

namespace LeftoverRecords {

const char kWorkFolderPrefix[] = "qv-render-";
const char kFilePrefix[] = "qv-";

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A record lists a few paths; anything longer is no record of this engine.
constexpr size_t kLongestRecord = 64 * 1024;

std::string firstLineOf(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

unsigned long long namespaceOf(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 ? static_cast<unsigned long long>(info.st_ino) : 0;
}

// This process as the records name it.
struct Self {
    std::string boot = firstLineOf("/proc/sys/kernel/random/boot_id");
    unsigned long long pidNamespace = namespaceOf("/proc/self/ns/pid");
    unsigned long long ipcNamespace = namespaceOf("/proc/self/ns/ipc");
};

const Self& self() {
    static const Self* s = new Self();
    return *s;
}

unsigned long long startTimeOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const ProcessResources::StatLine line = ProcessResources::readStatLine(path.c_str());
    // A process that has ended but is not reaped yet is no longer there.
    if (!line.hasStartTime || line.state == 'Z' || line.state == 'X') return 0;
    return line.startTime;
}

bool runs(pid_t pid, unsigned long long startTime) {
    return pid > 0 && startTime != 0 && startTimeOf(pid) == startTime;
}

// The record folder, made when `make`; -1 when it is missing or not this
// user's alone.
int openFolder(bool make) {
    const std::string path = temporaryFolder() + "/qv-leftovers-" + std::to_string(geteuid());
    if (make && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            VELogWarn("Records of renders cannot be kept in %s: %s", path.c_str(), strerror(errno));
        return -1;
    }
    const int fd = open(path.c_str(), kOpenFolder);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 077) == 0) return fd;
    close(fd);
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) VELogWarn("Records of renders are not kept: %s is not this user's alone", path.c_str());
    return -1;
}

bool writeWhole(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Appends the decimal digits of `value` at `at`; no allocation.
char* putNumber(char* at, unsigned long long value) {
    char digits[24];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    while (n > 0) *at++ = digits[--n];
    return at;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A path the engine made for this user: its name is one the engine gives,
// and it is what `kind` says (not a link), owned by this user.
bool ownMade(const std::string& path, const char* prefix, mode_t kind) {
    struct stat info;
    return startsWith(baseName(path), prefix) && lstat(path.c_str(), &info) == 0 &&
           (info.st_mode & S_IFMT) == kind && info.st_uid == geteuid();
}

bool removeQueue(int id, long long changed) {
    struct msqid_ds info {};
    if (msgctl(id, IPC_STAT, &info) != 0) return false;
    if (info.msg_perm.cuid != geteuid() || info.msg_perm.__key != IPC_PRIVATE ||
        static_cast<long long>(info.msg_ctime) != changed)
        return false;
    return msgctl(id, IPC_RMID, nullptr) == 0;
}

struct Content {
    std::string boot;
    unsigned long long ipcNamespace = 0;
    std::vector<std::pair<pid_t, unsigned long long>> processes;
    std::vector<std::pair<int, long long>> queues;
    std::vector<std::string> folders, files;
};

Content parse(const std::string& text) {
    Content content;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string word = line.substr(0, space), rest = line.substr(space + 1);
        std::istringstream values(rest);
        if (word == "boot") {
            content.boot = rest;
        } else if (word == "ipcns") {
            values >> content.ipcNamespace;
        } else if (word == "process") {
            long long pid = 0;
            unsigned long long start = 0;
            if (values >> pid >> start) content.processes.emplace_back(static_cast<pid_t>(pid), start);
        } else if (word == "queue") {
            int id = -1;
            long long changed = 0;
            if (values >> id >> changed) content.queues.emplace_back(id, changed);
        } else if (word == "folder") {
            content.folders.push_back(rest);
        } else if (word == "file") {
            content.files.push_back(rest);
        }
    }
    return content;
}

std::string readRecord(int folder, const char* name) {
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        static_cast<size_t>(info.st_size) <= kLongestRecord) {
        text.resize(static_cast<size_t>(info.st_size));
        const ssize_t n = pread(fd, &text[0], text.size(), 0);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    close(fd);
    return text;
}

// Whether every process of the record has ended. A record's name is
// "<pid namespace>-<pid>-<start time>-<number>" of the process that made it.
bool ended(const char* name, const Content& content) {
    unsigned long long pidNamespace = 0, start = 0;
    long long pid = 0;
    unsigned number = 0;
    char end = 0;
    if (sscanf(name, "%llu-%lld-%llu-%u%c", &pidNamespace, &pid, &start, &number, &end) != 4 || start == 0)
        return false;
    // An earlier boot: nothing of it runs.
    if (!content.boot.empty() && content.boot != self().boot) return true;
    // Processes of another pid namespace cannot be looked at from here.
    if (pidNamespace != self().pidNamespace) return false;
    if (runs(static_cast<pid_t>(pid), start)) return false;
    for (const auto& process : content.processes)
        if (runs(process.first, process.second)) return false;
    return true;
}

void removeListed(const Content& content, Swept& swept) {
    // Queues live as long as their boot and their IPC namespace.
    if (content.boot == self().boot && content.ipcNamespace == self().ipcNamespace)
        for (const auto& queue : content.queues)
            if (removeQueue(queue.first, queue.second)) ++swept.queues;
    for (const std::string& folder : content.folders) {
        if (!ownMade(folder, kWorkFolderPrefix, S_IFDIR)) continue;
        Quorvane::Core::FolderRemoval::remove(folder);
        if (access(folder.c_str(), F_OK) != 0) ++swept.folders;
    }
    for (const std::string& file : content.files)
        if (ownMade(file, kFilePrefix, S_IFREG) && unlink(file.c_str()) == 0) ++swept.files;
}

}  // namespace

std::string temporaryFolder() {
    std::string base = "/tmp";
    if (const char* tmp = getenv("TMPDIR"); tmp && tmp[0] == '/') base = tmp;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string workFolderPattern() { return temporaryFolder() + "/" + kWorkFolderPrefix + "XXXXXX"; }

Record::Record() {
    mFolder = openFolder(true);
    if (mFolder < 0) return;
    static std::atomic<unsigned> counter{0};
    const pid_t pid = getpid();
    const unsigned long long start = startTimeOf(pid);
    // Without its start time no sweep could tell that this process runs.
    if (start == 0) return;
    std::string header = "boot " + self().boot + "\nipcns " + std::to_string(self().ipcNamespace) + "\n";
    mName = std::to_string(self().pidNamespace) + "-" + std::to_string(pid) + "-" + std::to_string(start) + "-" +
            std::to_string(counter.fetch_add(1) + 1);
    mFd = openat(mFolder, mName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mFd >= 0 && writeWhole(mFd, header.data(), header.size())) return;
    // A full disk: no record rather than a half one.
    if (mFd >= 0) {
        close(mFd);
        unlinkat(mFolder, mName.c_str(), 0);
    }
    mFd = -1;
}

Record::~Record() {
    if (mFd >= 0) {
        close(mFd);
        unlinkat(mFolder, mName.c_str(), 0);
    }
    if (mFolder >= 0) close(mFolder);
}

void Record::keep() {
    if (mFd >= 0) close(mFd);
    mFd = -1;
}

void Record::append(const std::string& line) {
    if (mFd >= 0) writeWhole(mFd, line.data(), line.size());
}

void Record::addProcess(pid_t pid) {
    if (pid > 0) append("process " + std::to_string(pid) + " " + std::to_string(startTimeOf(pid)) + "\n");
}

void Record::addFile(const std::string& path) {
    if (!path.empty() && path.find('\n') == std::string::npos) append("file " + path + "\n");
}

void noteQueue(int record, int msgId) {
    struct msqid_ds info {};
    if (record < 0 || msgId < 0 || msgctl(msgId, IPC_STAT, &info) != 0) return;
    char line[64] = "queue ";
    char* at = putNumber(line + 6, static_cast<unsigned long long>(msgId));
    *at++ = ' ';
    at = putNumber(at, static_cast<unsigned long long>(info.msg_ctime));
    *at++ = '\n';
    writeWhole(record, line, static_cast<size_t>(at - line));
}

void noteFolder(int record, const char* path) {
    char line[PATH_MAX + 16] = "folder ";
    const size_t length = strlen(path);
    if (record < 0 || length == 0 || length > PATH_MAX || memchr(path, '\n', length)) return;
    memcpy(line + 7, path, length);
    line[7 + length] = '\n';
    writeWhole(record, line, length + 8);
}

Swept sweep() {
    Swept swept;
    const int folder = openFolder(false);
    if (folder < 0) return swept;
    DIR* list = fdopendir(dup(folder));
    if (!list) {
        close(folder);
        return swept;
    }
    while (const dirent* entry = readdir(list)) {
        if (entry->d_name[0] == '.') continue;
        const std::string text = readRecord(folder, entry->d_name);
        const Content content = parse(text);
        if (!ended(entry->d_name, content)) continue;
        removeListed(content, swept);
        if (unlinkat(folder, entry->d_name, 0) == 0) ++swept.records;
    }
    closedir(list);
    close(folder);
    return swept;
}

void sweepOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        const Swept swept = sweep();
        if (swept.records == 0) return;
        VELogInfo("Removed what %d ended render(s) left: %d queue(s), %d folder(s), %d file(s)", swept.records,
                  swept.queues, swept.folders, swept.files);
    });
}

}  // namespace LeftoverRecords
