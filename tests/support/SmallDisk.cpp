/*
 * Mounts a size-limited tmpfs on a temporary folder and can fill it until writes fail, for tests
 * of a full disk.
 */
#include "SmallDisk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>

namespace qvtest {

SmallDisk::SmallDisk(const char* size) : mFolder("disk") {
    const std::string options = std::string("size=") + size;
    mMounted = !mFolder.path().empty() && mount("tmpfs", mFolder.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // Runs before the folder member is destroyed; MNT_DETACH lets the unmount succeed even while
    // files there are open.
    if (mMounted) umount2(mFolder.path().c_str(), MNT_DETACH);
}

bool SmallDisk::fill(const std::string& name) const {
    const int fd = open(file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    int err = 0;
    while (err == 0) {
        if (write(fd, block.data(), block.size()) < 0 && errno != EINTR) err = errno;
    }
    // Whatever still fits of a smaller write.
    while (write(fd, block.data(), 1) == 1) {
    }
    close(fd);
    // Another write error also ends the loop but reports false.
    return err == ENOSPC;
}

}  // namespace qvtest
