#include "foundation/LeftoverFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/FolderRemoval.h"

namespace Quorvane {
namespace Core {
namespace LeftoverFiles {

namespace {

// A slot is claimed by one add() and published once its path is whole; the
// handler reads published slots only. Slots are never reused, so a published
// path never changes under the handler. The states lie apart from the paths:
// the handler and enable() touch only the paths in use. The table lives in
// memory shared with the processes this one forks afterwards (its drawing
// processes): what they add is removed with the rest.
enum SlotState : int { kFree = 0, kWriting = 1, kFile = 2, kFolder = 3 };

struct Table {
    std::atomic<size_t> claimed;
    std::atomic<int> states[kCapacity];
    char paths[kCapacity][PATH_MAX];
};
static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the table is shared between processes");

std::atomic<Table*> gTable{nullptr};
// The process that mapped the table; a process forked since shares it.
std::atomic<pid_t> gTableOwner{0};
std::atomic<bool> gEnabled{false};
std::atomic<pid_t> gProgram{0};

// Removes `name` under the folder `parent` and, for a folder, what it holds.
// Deeper than a few levels nothing is removed.
void removeTreeAt(int parent, const char* name) {
    if (unlinkat(parent, name, 0) == 0) return;
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    FolderRemoval::emptyAt(fd, 4);
    close(fd);
    unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

void enable() {
    gEnabled.store(false);
    Table* table = gTable.load();
    if (!table || gTableOwner.load() != getpid()) {
        // A table inherited from the process that forked this one stays
        // theirs; this process keeps its own from now on.
        void* mapped = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return;
        // The mapping comes zeroed (every slot free, none claimed): writing
        // the zeros again would touch all its pages.
        table = new (mapped) Table;
        gTable.store(table);
        gTableOwner.store(getpid());
    }
    const size_t used = std::min(table->claimed.load(), kCapacity);
    for (size_t i = 0; i < used; ++i) table->states[i].store(kFree, std::memory_order_relaxed);
    table->claimed.store(0);
    gEnabled.store(true);
}

bool enabled() { return gEnabled.load(); }

bool add(const std::string& path, bool folder) {
    Table* table = gTable.load();
    if (!gEnabled.load() || !table || path.empty() || path.size() >= PATH_MAX) return false;
    const size_t index = table->claimed.fetch_add(1);
    if (index >= kCapacity) return false;
    table->states[index].store(kWriting, std::memory_order_relaxed);
    memcpy(table->paths[index], path.c_str(), path.size() + 1);
    table->states[index].store(folder ? kFolder : kFile, std::memory_order_release);
    return true;
}

void setRunningProgram(pid_t pid) { gProgram.store(pid); }

void removeAll() {
    const pid_t program = gProgram.exchange(0);
    if (program > 0 && kill(program, SIGKILL) == 0) {
        while (waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    Table* table = gTable.load();
    if (!table) return;
    for (size_t i = 0; i < kCapacity; ++i) {
        const int state = table->states[i].load(std::memory_order_acquire);
        if (state == kFile)
            unlink(table->paths[i]);
        else if (state == kFolder)
            removeTreeAt(AT_FDCWD, table->paths[i]);
    }
}

}  // namespace LeftoverFiles
}  // namespace Core
}  // namespace Quorvane
