#include "tasks/LeftoverRecords.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "foundation/FileManager.h"
#include "foundation/FolderRemoval.h"
#include "foundation/ProcessResources.h"
#include "log/corelog.h"

namespace ProcessResources = Quorvane::Core::ProcessResources;

namespace LeftoverRecords {

const char kWorkFolderPrefix[] = "qv-render-";
const char kFilePrefix[] = "qv-";

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string usualFolder() { return temporaryFolder() + "/qv-leftovers-" + std::to_string(geteuid()); }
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

// The machine: its machine id, else its host name (a temporary folder may be
// shared between hosts, a network home).
std::string hostIdentity() {
    std::string id = firstLineOf("/etc/machine-id");
    if (id.empty()) {
        char name[256] = {};
        if (gethostname(name, sizeof(name) - 1) == 0) id = std::string("name:") + name;
    }
    return id.find_first_of(" \n") == std::string::npos ? id : "";
}

// This process as the records name it.
struct Self {
    std::string boot = firstLineOf("/proc/sys/kernel/random/boot_id");
    std::string host = hostIdentity();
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

// Why `info` (of a name taken without following a link) is no folder of
// this user's alone; null when it is one.
const char* notOwnAlone(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return "it is a link";
    if (!S_ISDIR(info.st_mode)) return "it is no folder";
    if (info.st_uid != geteuid()) return "another user owns it";
    if ((info.st_mode & 077) != 0) return "other users may use it";
    return nullptr;
}

// Opens `path`, made first when `make` (mode 0700), when it is a folder of
// this user's alone; else -1 and, when it exists, `why` says what it is.
int openOwnFolder(const std::string& path, bool make, const char** why) {
    *why = nullptr;
    if (path.empty()) return -1;
    if (make && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    struct stat named;
    if (lstat(path.c_str(), &named) != 0) return -1;
    if ((*why = notOwnAlone(named)) != nullptr) return -1;
    const int fd = open(path.c_str(), kOpenFolder);
    if (fd < 0) return -1;
    struct stat opened;
    if (fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
        !notOwnAlone(opened))
        return fd;
    *why = "it changed while it was opened";
    close(fd);
    return -1;
}

// A folder of this user's that no other user can write in (nor rename in).
bool privateBase(const std::string& path) {
    struct stat info;
    return !path.empty() && path[0] == '/' && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid() && (info.st_mode & 022) == 0;
}

std::string hexOf(unsigned long long value) {
    char text[17];
    snprintf(text, sizeof(text), "%016llx", value);
    return text;
}

// Where records go while the usual name is taken by something else: a
// folder where only this user creates names, one per temporary folder.
std::string fallbackFolder(bool make) {
    unsigned long long hash = 1469598103934665603ULL;
    for (const char c : temporaryFolder()) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    const std::string name = "/qv-leftovers-" + std::to_string(geteuid()) + "-" + hexOf(hash);
    if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && privateBase(runtime)) return runtime + name;
    const char* home = getenv("HOME");
    if (!home || !privateBase(home)) return "";
    const std::string cache = std::string(home) + "/.cache";
    if (make) mkdir(cache.c_str(), 0700);
    return privateBase(cache) ? cache + name : "";
}

// The usual record folder, made when `make`; -1 when it is taken by
// something else (`why` says what).
int openUsualFolder(bool make, const char** why) { return openOwnFolder(usualFolder(), make, why); }

// Once in a process: the usual folder cannot be used (its name taken by
// something else, or it cannot hold records: read-only, full), what the user
// must do and where records go meanwhile.
void warnOfUnusableFolder(const char* why, bool taken, const std::string& fallback) {
    static std::atomic<bool> told{false};
    if (told.exchange(true)) return;
    VELogWarn("Records of renders cannot be kept in %s: %s. %s; until then %s%s", usualFolder().c_str(), why,
              taken ? "Remove it (or set TMPDIR to a folder only this user may write in)"
                    : "Make room there (or set TMPDIR to a folder this user may write in)",
              fallback.empty() ? "records of renders are not kept and a killed render's leftovers stay"
                               : "records are kept in ",
              fallback.c_str());
}

// The fallback record folder, opened (made first); -1 without one.
int openFallbackFolder(std::string* path) {
    *path = fallbackFolder(true);
    const char* fallbackWhy = nullptr;
    const int fd = openOwnFolder(*path, true, &fallbackWhy);
    if (fd < 0) path->clear();
    return fd;
}

// The record folder a start writes in: the usual one, else (with a
// WARNING) the fallback; -1 without either.
int openFolder() {
    const char* why = nullptr;
    const int usual = openUsualFolder(true, &why);
    if (usual >= 0) return usual;
    const int err = errno;
    std::string fallback;
    const int fd = openFallbackFolder(&fallback);
    warnOfUnusableFolder(why ? why : strerror(err), why != nullptr, fallback);
    return fd;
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

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// `path` by its folder's full path (links resolved) and its name; "" for a
// name with a line break, in no folder, or whose folder cannot be resolved.
// The folder's own information goes to `folder` when given.
std::string fullName(const std::string& path, struct stat* folder) {
    if (path.empty() || path.find('\n') != std::string::npos || path.back() == '/') return "";
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    struct stat info;
    if (!realpath(parent.c_str(), resolved) || stat(resolved, &info) != 0) return "";
    if (folder) *folder = info;
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return (std::strcmp(resolved, "/") == 0 ? "" : std::string(resolved)) + "/" + name;
}

// A path as a record names it: what it is, the folder it is in and its name.
struct Named {
    unsigned long long device = 0, inode = 0;
    std::string path;
};

// The folder holding `path` opened by its name, and the name in it.
int openParent(const std::string& path, std::string* name) {
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos || slash + 1 >= path.size()) return -1;
    *name = path.substr(slash + 1);
    return open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool same(const struct stat& info, unsigned long long device, unsigned long long inode) {
    return static_cast<unsigned long long>(info.st_dev) == device && static_cast<unsigned long long>(info.st_ino) == inode;
}

// What the sweep found at a recorded name.
enum class Found { kRemoved, kMissing, kOther };

// Removes the render folder the record names, through a descriptor of the
// folder at that name, only when it is the very folder the start made.
Found removeFolder(const Named& folder) {
    std::string name;
    const int parent = openParent(folder.path, &name);
    if (parent < 0) return Found::kMissing;
    if (!startsWith(name, kWorkFolderPrefix)) {
        close(parent);
        return Found::kOther;
    }
    const int fd = openat(parent, name.c_str(), kOpenFolder);
    const int err = errno;
    close(parent);
    if (fd < 0) return err == ENOENT ? Found::kMissing : Found::kOther;
    struct stat info;
    if (fstat(fd, &info) != 0 || !same(info, folder.device, folder.inode) || info.st_uid != geteuid()) {
        close(fd);
        return Found::kOther;
    }
    Quorvane::Core::FolderRemoval::remove(folder.path, fd);
    return access(folder.path.c_str(), F_OK) != 0 ? Found::kRemoved : Found::kOther;
}

// Removes a file beside an output: named as the engine names its files, a
// regular file of this user, in the very folder the start recorded, and the
// very file the start made there (`made`: its device and inode when it was
// made; null when the record says nothing of its making).
Found removeFile(const Named& file, const Named* made) {
    std::string name;
    const int parent = openParent(file.path, &name);
    if (parent < 0) return Found::kMissing;
    struct stat folder, info;
    Found found = Found::kOther;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        found = Found::kMissing;
    } else if (made && same(info, made->device, made->inode) && fstat(parent, &folder) == 0 &&
               same(folder, file.device, file.inode) && startsWith(name, kFilePrefix) && S_ISREG(info.st_mode) &&
               info.st_uid == geteuid() && unlinkat(parent, name.c_str(), 0) == 0) {
        found = Found::kRemoved;
    }
    close(parent);
    return found;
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
    std::string boot, host;
    unsigned long long ipcNamespace = 0;
    std::vector<std::pair<pid_t, unsigned long long>> processes;
    std::vector<std::pair<int, long long>> queues;
    std::vector<Named> folders, files;
    // The files as they were made, by path; the last making counts.
    std::map<std::string, Named> made;
};

// "<device> <inode> <path>"; false for anything else.
bool readNamed(const std::string& text, Named* named) {
    std::istringstream values(text);
    if (!(values >> named->device >> named->inode) || values.get() != ' ') return false;
    std::getline(values, named->path);
    return !named->path.empty() && named->path[0] == '/';
}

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
        } else if (word == "host") {
            content.host = rest;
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
        } else if (word == "made") {
            Named named;
            if (readNamed(rest, &named)) content.made[named.path] = named;
        } else if (word == "folder" || word == "file") {
            // A name without what it was made as is never removed.
            Named named;
            if (!readNamed(rest, &named)) named = Named{0, 0, rest};
            (word == "folder" ? content.folders : content.files).push_back(named);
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
    // Another host's (a temporary folder shared between hosts): its
    // processes cannot be looked at from here.
    if (!content.host.empty() && content.host != self().host) return false;
    // An earlier boot of this host: nothing of it runs.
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
    const auto take = [&swept](const Named& named, Found found, int* count) {
        if (found == Found::kRemoved) ++*count;
        if (found != Found::kOther) return;
        ++swept.leftAlone;
        VELogWarn("Left %s that the record of an ended render names: it is not what that render made", named.path.c_str());
    };
    for (const Named& folder : content.folders) take(folder, removeFolder(folder), &swept.folders);
    for (const Named& file : content.files) {
        const auto made = content.made.find(file.path);
        take(file, removeFile(file, made == content.made.end() ? nullptr : &made->second), &swept.files);
    }
}

// Sweeps the records in the folder open as `folder` (closed).
void sweepFolder(int folder, Swept& swept) {
    DIR* list = fdopendir(dup(folder));
    if (!list) {
        close(folder);
        return;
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
}

}  // namespace

std::string temporaryFolder() {
    std::string base = "/tmp";
    if (const char* tmp = getenv("TMPDIR"); tmp && tmp[0] == '/') base = tmp;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string workFolderPattern() { return temporaryFolder() + "/" + kWorkFolderPrefix + "XXXXXX"; }

std::string workFolderPatternBeside(const std::string& output) {
    const size_t slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved)) return "";
    const std::string base = strcmp(resolved, "/") == 0 ? "" : resolved;
    return base + "/" + kWorkFolderPrefix + "XXXXXX";
}

Record::Record() {
    mFolder = openFolder();
    if (mFolder < 0) return;
    static std::atomic<unsigned> counter{0};
    const pid_t pid = getpid();
    const unsigned long long start = startTimeOf(pid);
    // Without its start time no sweep could tell that this process runs.
    if (start == 0) return;
    std::string header = "boot " + self().boot + "\nhost " + self().host + "\nipcns " +
                         std::to_string(self().ipcNamespace) + "\n";
    mName = std::to_string(self().pidNamespace) + "-" + std::to_string(pid) + "-" + std::to_string(start) + "-" +
            std::to_string(counter.fetch_add(1) + 1);
    if (create(header)) return;
    // The folder cannot hold it (a full or read-only disk): the fallback
    // folder, as when the usual folder cannot be made.
    const int err = errno;
    close(mFolder);
    std::string fallback;
    mFolder = openFallbackFolder(&fallback);
    warnOfUnusableFolder(strerror(err), false, fallback);
    if (mFolder >= 0) create(header);
}

bool Record::create(const std::string& header) {
    errno = 0;
    mFd = openat(mFolder, mName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (mFd >= 0 && writeWhole(mFd, header.data(), header.size())) return true;
    const int err = mFd >= 0 && errno == 0 ? ENOSPC : errno;
    // No record rather than a half one.
    if (mFd >= 0) {
        close(mFd);
        unlinkat(mFolder, mName.c_str(), 0);
    }
    mFd = -1;
    errno = err;
    return false;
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
    // Its folder by its full path and what that folder is: a later start
    // may run in another working folder.
    struct stat folder;
    const std::string full = fullName(path, &folder);
    if (!full.empty())
        append("file " + std::to_string(folder.st_dev) + " " + std::to_string(folder.st_ino) + " " + full + "\n");
}

namespace {

int gMadeFilesRecord = -1;
// The recorded files, by full path: only their making is noted.
std::set<std::string>* gRecordedFiles = nullptr;

// Notes a recorded file as it is made, in one write (the record is open for
// appending; a later start's sweep removes the file only while it is still
// this one).
void noteMadeFile(const std::string& path, dev_t device, ino_t inode) {
    const std::string full = fullName(path, nullptr);
    if (full.empty() || !gRecordedFiles || !gRecordedFiles->count(full)) return;
    const std::string line = "made " + std::to_string(device) + " " + std::to_string(inode) + " " + full + "\n";
    writeWhole(gMadeFilesRecord, line.data(), line.size());
}

}  // namespace

void noteMadeFiles(int record, const std::vector<std::string>& files) {
    if (record < 0) return;
    gMadeFilesRecord = record;
    delete gRecordedFiles;
    gRecordedFiles = new std::set<std::string>();
    for (const std::string& file : files) {
        const std::string full = fullName(file, nullptr);
        if (!full.empty()) gRecordedFiles->insert(full);
    }
    Quorvane::Core::FileManager::setMadeFileNote(noteMadeFile);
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

void noteFolder(int record, const char* path, dev_t device, ino_t inode) {
    char line[PATH_MAX + 64] = "folder ";
    const size_t length = strlen(path);
    if (record < 0 || length == 0 || length > PATH_MAX || memchr(path, '\n', length)) return;
    char* at = putNumber(line + 7, static_cast<unsigned long long>(device));
    *at++ = ' ';
    at = putNumber(at, static_cast<unsigned long long>(inode));
    *at++ = ' ';
    memcpy(at, path, length);
    at += length;
    *at++ = '\n';
    writeWhole(record, line, static_cast<size_t>(at - line));
}

Swept sweep() {
    Swept swept;
    const char* why = nullptr;
    const int usual = openUsualFolder(false, &why);
    if (usual >= 0) sweepFolder(usual, swept);
    const int fallback = openOwnFolder(fallbackFolder(false), false, &why);
    if (fallback >= 0) sweepFolder(fallback, swept);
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
