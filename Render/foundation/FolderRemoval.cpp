#include "foundation/FolderRemoval.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace Quorvane {
namespace Core {
namespace FolderRemoval {

void (*gBeforeEntering)(int parent, const char* name) = nullptr;

namespace {

struct DirectoryEntry64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isDot(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// Removes `name` under `parent` (on device `device`): a file or link at
// once, a folder with what it holds. True when the name is gone.
bool removeEntry(int parent, const char* name, dev_t device, int depth) {
    if (unlinkat(parent, name, 0) == 0) return true;
    if (errno != EISDIR || depth <= 0) return false;
    if (gBeforeEntering) gBeforeEntering(parent, name);
    const int fd = openat(parent, name, kOpenFolder);
    if (fd < 0) {
        // No longer a folder (a link put in its place): the name alone goes.
        return (errno == ELOOP || errno == ENOTDIR) && unlinkat(parent, name, 0) == 0;
    }
    struct stat info;
    const bool same = fstat(fd, &info) == 0 && info.st_dev == device;
    if (same) emptyAt(fd, depth - 1);
    close(fd);
    // A folder removes only when empty, and a link never.
    return same && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

int make(std::string& pattern) {
    if (!mkdtemp(&pattern[0])) return -1;
    const int fd = open(pattern.c_str(), kOpenFolder);
    if (fd < 0) {
        const int err = errno;
        rmdir(pattern.c_str());
        errno = err;
    }
    return fd;
}

void emptyAt(int folder, int depth) {
    struct stat info;
    if (fstat(folder, &info) != 0) return;
    alignas(8) char buffer[4096];
    // Each pass lists the folder from its start; a pass that removes nothing
    // ends the walk.
    for (int pass = 0; pass < 64; ++pass) {
        if (lseek(folder, 0, SEEK_SET) != 0) return;
        bool removed = false;
        for (;;) {
            const long n = syscall(SYS_getdents64, folder, buffer, sizeof(buffer));
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const DirectoryEntry64*>(buffer + at);
                at += entry->reclen;
                if (!isDot(entry->name) && removeEntry(folder, entry->name, info.st_dev, depth)) removed = true;
            }
        }
        if (!removed) return;
    }
}

void remove(const std::string& path, int folder) {
    if (path.empty()) {
        if (folder >= 0) close(folder);
        return;
    }
    if (folder < 0) folder = open(path.c_str(), kOpenFolder);
    if (folder < 0) return;
    emptyAt(folder);
    // The name goes only while it still names the folder emptied.
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const size_t slash = name.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    if (slash != std::string::npos) name.erase(0, slash + 1);
    struct stat made, named;
    const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0 && fstat(folder, &made) == 0 && fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        made.st_dev == named.st_dev && made.st_ino == named.st_ino)
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    if (parent >= 0) close(parent);
    close(folder);
}

}  // namespace FolderRemoval
}  // namespace Core
}  // namespace Quorvane
