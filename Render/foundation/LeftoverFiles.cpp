#include "foundation/LeftoverFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace Quorvane {
namespace Core {
namespace LeftoverFiles {

namespace {

// A slot is claimed by one add() and published once its path is whole; the
// handler reads published slots only. Slots are never reused, so a published
// path never changes under the handler. The states lie apart from the paths:
// the handler and enable() touch only the paths in use.
enum SlotState : int { kFree = 0, kWriting = 1, kFile = 2, kFolder = 3 };

std::atomic<int> gStates[kCapacity];
char gPaths[kCapacity][PATH_MAX];
std::atomic<size_t> gClaimed{0};
std::atomic<bool> gEnabled{false};

struct DirectoryEntry64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Removes `name` under the folder `parent` and, for a folder, what it holds.
// Deeper than a few levels nothing is removed.
void removeTreeAt(int parent, const char* name, int depth) {
    if (unlinkat(parent, name, 0) == 0 || depth > 4) return;
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char buffer[4096];
    for (int pass = 0; pass < 64; ++pass) {
        lseek(fd, 0, SEEK_SET);
        const long n = syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        bool removedAny = false;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const DirectoryEntry64*>(buffer + at);
            at += entry->reclen;
            if (strcmp(entry->name, ".") == 0 || strcmp(entry->name, "..") == 0) continue;
            removeTreeAt(fd, entry->name, depth + 1);
            removedAny = true;
        }
        if (!removedAny) break;
    }
    close(fd);
    unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

void enable() {
    const size_t used = std::min(gClaimed.load(), kCapacity);
    for (size_t i = 0; i < used; ++i) gStates[i].store(kFree, std::memory_order_relaxed);
    gClaimed.store(0);
    gEnabled.store(true);
}

bool enabled() { return gEnabled.load(); }

bool add(const std::string& path, bool folder) {
    if (!gEnabled.load() || path.empty() || path.size() >= PATH_MAX) return false;
    const size_t index = gClaimed.fetch_add(1);
    if (index >= kCapacity) return false;
    gStates[index].store(kWriting, std::memory_order_relaxed);
    memcpy(gPaths[index], path.c_str(), path.size() + 1);
    gStates[index].store(folder ? kFolder : kFile, std::memory_order_release);
    return true;
}

void removeAll() {
    for (size_t i = 0; i < kCapacity; ++i) {
        const int state = gStates[i].load(std::memory_order_acquire);
        if (state == kFile)
            unlink(gPaths[i]);
        else if (state == kFolder)
            removeTreeAt(AT_FDCWD, gPaths[i], 0);
    }
}

}  // namespace LeftoverFiles
}  // namespace Core
}  // namespace Quorvane
