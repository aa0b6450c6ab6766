#include "foundation/StageBoard.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace Quorvane {
namespace Core {
namespace StageBoard {

namespace {

std::atomic<Board*> gBoard{nullptr};

void copyInto(char* to, size_t size, const char* from) {
    const size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}

// Writes `stage` (when given) and `file` into the board of this process.
void write(const char* stage, const char* file) {
    Board* board = gBoard.load(std::memory_order_acquire);
    if (!board) return;
    // Another thread's note being written: wait a little, else this one is lost.
    for (int spins = 0; board->writing.exchange(true, std::memory_order_acquire); ++spins)
        if (spins > 100000) return;
    board->version.fetch_add(1, std::memory_order_acq_rel);
    if (stage) copyInto(board->stage, sizeof(board->stage), stage);
    copyInto(board->file, sizeof(board->file), file);
    board->version.fetch_add(1, std::memory_order_acq_rel);
    board->writing.store(false, std::memory_order_release);
}

}  // namespace

Board* create() {
    // A file, so that a program executed by the child can map it too;
    // anonymous memory where the system has no such files.
    int fd = memfd_create("qv-stage", MFD_CLOEXEC);
    if (fd >= 0 && ftruncate(fd, sizeof(Board)) != 0) {
        close(fd);
        fd = -1;
    }
    void* memory = fd >= 0 ? mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                           : mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    // The mapping comes zeroed: no stage, no file.
    Board* board = new (memory) Board;
    board->fd = fd;
    return board;
}

void destroy(Board* board) {
    if (!board) return;
    if (board->fd >= 0) close(board->fd);
    munmap(board, sizeof(Board));
}

Board* attach(int fd) {
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_size != static_cast<off_t>(sizeof(Board))) return nullptr;
    void* memory = mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<Board*>(memory);
}

void use(Board* board) { gBoard.store(board, std::memory_order_release); }

void setStage(const char* stage) { write(stage ? stage : "", ""); }

void setDrawingFrame(long long frame) {
    char stage[64];
    snprintf(stage, sizeof(stage), "drawing frames, frame %lld", frame);
    setStage(stage);
}

void setFile(const std::string& file) { write(nullptr, file.c_str()); }

std::string describe(const Board* board) {
    if (!board) return "";
    std::string stage, file;
    // A writer that died mid-write leaves the version odd: the last try is taken as it is.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const unsigned before = board->version.load(std::memory_order_acquire);
        stage.assign(board->stage, strnlen(board->stage, sizeof(board->stage)));
        file.assign(board->file, strnlen(board->file, sizeof(board->file)));
        std::atomic_thread_fence(std::memory_order_acquire);
        if (before % 2 == 0 && board->version.load(std::memory_order_relaxed) == before) break;
    }
    if (stage.empty()) return "";
    return file.empty() ? stage : stage + ", reading " + file;
}

}  // namespace StageBoard
}  // namespace Core
}  // namespace Quorvane
