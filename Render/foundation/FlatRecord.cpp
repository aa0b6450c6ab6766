/*
 * Carries a finished byte record through an anonymous memory file: one function fills and seals
 * it, the other reads it all back from the descriptor. Both loop until every byte has moved, since
 * one call may move fewer, and retry when a signal interrupts.
 */
#include "foundation/FlatRecord.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Quorvane {
namespace Core {

int writeFlatRecordFile(const FlatWriter& record, const char* name) {
    const int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    const std::string& bytes = record.bytes();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before close, which may overwrite errno; a write that moves nothing sets none,
            // so EIO stands in.
            const int err = n < 0 ? errno : EIO;
            close(fd);
            errno = err;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // The reader takes it as it is now: nobody can change it meanwhile.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

bool readFlatRecordFile(int fd, std::string& bytes) {
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    if (info.st_size < 0) {
        errno = EINVAL;
        return false;
    }
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        // Reading by absolute position ignores the file offset, which the writer left at the end.
        const ssize_t n = pread(fd, &bytes[done], bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace Core
}  // namespace Quorvane
