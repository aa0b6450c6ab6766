/*
 * Answers questions about paths, reads whole files, lists folders and replaces a file's content by
 * way of a part file. In writeWhole the path is resolved through links, a new part is made beside
 * the target, filled and synced, and putInPlace then renames it over the target. Where the rename
 * is refused for certain reasons, the bytes are copied over the old file instead, which is the one
 * path that can leave it half written. A process-wide note function, if set, hears of the regular
 * files made.
 */
#include "foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <vector>
#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>

#include "foundation/SafeFile.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

// Follows links, so for exist, isFile and isDirectory a dangling link does not exist and a link to
// a folder is a folder.
bool GetFileStat(const char* path, struct stat64& info) {
    return path != nullptr && stat64(path, &info) == 0;
}

bool FileManager::exist(const std::string& path) {
    struct stat64 info;
    return GetFileStat(path.c_str(), info);
}

bool FileManager::isFile(const std::string& path) {
    struct stat64 info;
    return GetFileStat(path.c_str(), info) && S_ISREG(info.st_mode);
}

bool FileManager::isDirectory(const std::string& path) {
    struct stat64 info;
    return GetFileStat(path.c_str(), info) && S_ISDIR(info.st_mode);
}

char FileManager::getOsSeparator() { return '/'; }

char FileManager::getOsSeprator() { return getOsSeparator(); }

std::string FileManager::join(const std::string& folder, const std::string& name) {
    // Without this an empty folder would turn the relative "b" into "/b".
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

std::string FileManager::getFileName(const std::string& path, bool withSuffix) {
    if (path.size() < 2) return "";
    std::string rest = path;
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    const size_t slash = rest.rfind('/');
    std::string name = (slash == std::string::npos) ? rest : rest.substr(slash + 1);
    if (!withSuffix) {
        // Only the last dot counts: "/a/b.tar.gz" without suffix gives "b.tar".
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) name.erase(dot);
    }
    return name;
}

std::string FileManager::suffix(const std::string& path) {
    const size_t dot = path.rfind('.');
    return (dot == std::string::npos) ? path : path.substr(dot + 1);
}

// On success the caller owns the buffer and releases it with free(); on failure neither output is
// touched.
bool FileManager::readFile(const std::string& path, char** data, unsigned long* size) {
    if (!data || !size) {
        VELogError("FileManager::readFile: no output for %s ", path.c_str());
        return false;
    }
    FILE* file = SafeFile::fopenRegular(path, "File");
    if (!file) return false;
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
    if (length < 0 || fseek(file, 0, SEEK_SET) != 0) {
        VELogError("FileManager::readFile: cannot take the length of %s ", path.c_str());
        fclose(file);
        return false;
    }
    // The extra zeroed byte ends text content, and gives an empty file a real buffer with size 0.
    char* buffer = static_cast<char*>(calloc(static_cast<size_t>(length) + 1, 1));
    if (!buffer) {
        VELogError("FileManager::readFile: out of memory for %s (%ld bytes) ", path.c_str(), length);
        fclose(file);
        return false;
    }
    *data = buffer;
    *size = fread(buffer, 1, static_cast<size_t>(length), file);
    fclose(file);
    return true;
}

std::string FileManager::getDirectory(const std::string& path) {
    if (isDirectory(path)) return path;
    if (isFile(path)) {
        const size_t slash = path.rfind('/');
        return (slash == std::string::npos) ? path : path.substr(0, slash);
    }
    return "";
}

// Appends to `out` without clearing it, each folder before its content. With depth 2, "a" and
// "a/b" are listed but "a/b/c" is not; depth 0 acts like 1. A path that is neither file nor folder
// adds nothing and still returns true.
bool FileManager::listDir(const std::string& path, unsigned int depth,
                          std::vector<std::string>& out) {
    const std::string folder = getDirectory(path);
    if (folder.empty()) return true;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    bool result = true;
    while (struct dirent* entry = readdir(dir)) {
        // Leaves out hidden names, and with them "." and "..", which would send the recursion
        // round in circles.
        if (entry->d_name[0] == '.') continue;
        const std::string child = folder + "/" + entry->d_name;
        out.push_back(child);
        struct stat64 info;
        // lstat64 does not follow links: a link to a folder is listed but not entered, so a cycle
        // of links cannot trap the walk.
        if (lstat64(child.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR && depth > 1) {
            result = listDir(child, depth - 1, out);
        }
    }
    closedir(dir);
    return result;
}

int FileManager::createPart(const std::string& part, const std::string& target) {
    struct stat64 old;
    // The part starts with the target's permission bits, so new content for a 0600 file is not
    // readable by others while it is being written. A new file gets 0666 less the umask.
    const mode_t mode = stat64(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 0777) : 0666;
    // O_EXCL fails with EEXIST if the name is taken, even by a link, so nothing already there is
    // opened.
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) noteMade(part, fd);
    return fd;
}

namespace {
std::atomic<void (*)(const std::string&, dev_t, ino_t)> gMadeFileNote{nullptr};
}  // namespace

// There is one note for the whole process: a later call replaces it and null turns it off.
void FileManager::setMadeFileNote(void (*note)(const std::string& path, dev_t device, ino_t inode)) {
    gMadeFileNote.store(note);
}

void FileManager::noteMade(const std::string& path, int fd) {
    const auto note = gMadeFileNote.load();
    if (!note) return;
    struct stat made;
    // An open descriptor identifies the file itself even if its name has changed since. Without
    // one, lstat looks at the name, and a link is not reported.
    if ((fd >= 0 ? fstat(fd, &made) : lstat(path.c_str(), &made)) == 0 && S_ISREG(made.st_mode))
        note(path, made.st_dev, made.st_ino);
}

// Called once the part is complete and closed, just before putInPlace.
void (*FileManager::sBeforePlacingForTests)(const std::string& part) = nullptr;

bool FileManager::writeWhole(const std::string& path, const void* data, size_t size, std::string* cause,
                             const std::string& partName) {
    // A short name beside the file, made new with the usual rights.
    static std::atomic<unsigned> calls{0};
    // Resolving first keeps a link in place and replaces the file it leads to.
    const std::string target = pathToOpen(path);
    // The part shares the target's folder so that the rename normally stays within one file
    // system. Process id and counter keep names apart: the first call in process 4242 makes
    // "qv-4242-1.part". A given partName must be free, or createPart fails.
    const std::string part =
        folderOf(target) + (partName.empty() ? "qv-" + std::to_string(getpid()) + "-" +
                                                   std::to_string(calls.fetch_add(1) + 1) + ".part"
                                             : partName);
    const int fd = createPart(part, target);
    int err = fd < 0 ? errno : 0;
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    // write may take fewer bytes than asked or be interrupted, so the loop goes on from `done`.
    while (err == 0 && done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            err = errno;
    }
    // The content must reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (fd >= 0 && close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && sBeforePlacingForTests) sBeforePlacingForTests(part);
    std::string placed;
    if (err == 0 && putInPlace(part, target, &placed)) return true;
    // Without a descriptor the name may belong to someone else's file, so it is left alone.
    if (fd >= 0) unlink(part.c_str());
    // With err at 0 the failure came from putInPlace, whose text is in `placed`.
    if (cause) *cause = err != 0 ? strerror(err) : placed;
    return false;
}

// Device and inode decide, so hard links and links to one file count as the same. A missing file
// equals nothing, not even itself.
bool FileManager::sameFile(const std::string& a, const std::string& b) {
    struct stat64 first;
    struct stat64 second;
    if (a.empty() || b.empty() || stat64(a.c_str(), &first) != 0 || stat64(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Keeps the final slash so a name can be appended directly: "a/b" gives "a/", and "b" gives "",
// the current folder.
std::string FileManager::folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// pathToOpen reads links itself with readlink, which skips the kernel's own check on following
// them, so the rule is applied here.
bool FileManager::mayFollowLink(const std::string& link) {
    struct stat64 info;
    if (lstat64(link.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    const std::string folder = folderOf(link);
    struct stat64 dir;
    if (stat64(folder.empty() ? "." : folder.c_str(), &dir) != 0) return false;
    // In a sticky world-writable folder the kernel follows a link only for
    // its owner or when the folder's owner owns it.
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || info.st_uid == geteuid() || info.st_uid == dir.st_uid;
}

// Tests only the sticky-bit rule: there an entry may be replaced by its owner, the folder's owner
// or a holder of CAP_FOWNER. Write permission on the folder is not looked at, and a failed stat
// counts as no obstacle.
bool FileManager::mayReplaceEntry(const std::string& path) {
    struct stat64 info;
    if (lstat64(path.c_str(), &info) != 0) return true;
    const std::string folder = folderOf(path);
    struct stat64 dir;
    if (stat64(folder.empty() ? "." : folder.c_str(), &dir) != 0) return true;
    if (!(dir.st_mode & S_ISVTX) || info.st_uid == geteuid() || dir.st_uid == geteuid()) return true;
    // Pid 0 means the calling thread. Version 3 splits the capabilities into 32-bit words;
    // CAP_FOWNER is 3, so it is bit 3 of word 0.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

std::string FileManager::pathToOpen(const std::string& path) {
    std::string target = path;
    // As many links as the system itself follows.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat64 info;
        // A name that is missing also ends the walk, so a dangling link yields the file it points
        // to, ready to be made.
        if (lstat64(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
        // A link another user planted is not followed: the path itself is replaced.
        if (!mayFollowLink(target)) return path;
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t n = readlink(target.c_str(), text.data(), PATH_MAX);
        if (n <= 0) return target;
        // readlink writes no ending zero, so the length comes from n.
        const std::string link(text.data(), static_cast<size_t>(n));
        // A relative link counts from its own folder: "/a/x" pointing to "b/y" becomes "/a/b/y".
        target = link[0] == '/' ? link : folderOf(target) + link;
    }
    // A loop of links: the path itself is replaced.
    return path;
}

namespace {

// Copies the file `from` over the file `to` in place: same inode, its own
// rights (without set-id bits) and owner. `to` must still be the file `seen`
// (no link or other file put there since). 0 or the system's error;
// `overwritten` tells whether a byte of `to` was changed.
int copyOver(const std::string& from, const std::string& to, const struct stat64& seen, bool* overwritten) {
    *overwritten = false;
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat64 info;
    int err = fstat64(in, &info) == 0 ? 0 : errno;
    // No O_TRUNC, so the old bytes survive until the checks below pass. O_NOFOLLOW refuses a link,
    // and O_NONBLOCK keeps a pipe put at this name from blocking the open.
    const int out = err == 0 ? open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    if (err == 0 && out < 0) err = errno;
    struct stat64 opened;
    if (err == 0 && fstat64(out, &opened) != 0) err = errno;
    // Compared on the open descriptor, so a swap of the name after this point no longer matters.
    // putInPlace turns ESTALE into its own message.
    if (err == 0 && (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino || !S_ISREG(opened.st_mode)))
        err = ESTALE;
    if (err == 0 && (opened.st_mode & 07000) != 0 && fchmod(out, opened.st_mode & 0777) != 0) err = errno;
    // Room for every new byte before an old one is touched, where the file
    // system can say; the old file keeps its size until bytes are written.
    bool reserved = false;
    if (err == 0 && info.st_size > 0) {
        reserved = fallocate64(out, FALLOC_FL_KEEP_SIZE, 0, info.st_size) == 0;
        // A full disk ends the copy here with the old content intact; a file system that cannot
        // reserve room goes on without it.
        if (!reserved && errno != EOPNOTSUPP && errno != ENOSYS) err = errno;
    }
    std::vector<char> buffer(1 << 20);
    off64_t at = 0;
    while (err == 0 && at < info.st_size) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // The source ending before its measured size counts as an error, or the target would be
        // left with a mix of new and old bytes.
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        for (ssize_t done = 0; err == 0 && done < n;) {
            const ssize_t w = pwrite64(out, buffer.data() + done, static_cast<size_t>(n - done), at);
            if (w > 0) {
                *overwritten = true;
                done += w;
                at += w;
            } else if (w < 0 && errno != EINTR) {
                err = errno;
            }
        }
    }
    // Cuts off what is left of a longer old file: 6 bytes written over 10 leave 6.
    if (err == 0 && ftruncate64(out, info.st_size) != 0) err = errno;
    // Nothing written: the room taken beyond the old end goes back.
    if (err != 0 && !*overwritten && reserved) {
        const int released = ftruncate64(out, opened.st_size);
        (void)released;
    }
    if (err == 0 && fsync(out) != 0) err = errno;
    if (out >= 0 && close(out) != 0 && err == 0) err = errno;
    close(in);
    return err;
}

}  // namespace

bool FileManager::putInPlace(const std::string& part, const std::string& target, std::string* cause) {
    struct stat64 old;
    // lstat64 makes a link at the target count as not existing: rename may replace it, but its
    // permissions are not taken over and it is not copied over.
    const bool existing = lstat64(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (existing) {
        // Owner first, the group alone where the owner may not be set, else
        // neither; then the permission bits, never set-id or sticky ones.
        if (chown(part.c_str(), old.st_uid, old.st_gid) != 0) {
            const int groupOnly = chown(part.c_str(), static_cast<uid_t>(-1), old.st_gid);
            (void)groupOnly;
        }
        if (chmod(part.c_str(), old.st_mode & 0777) != 0) {
            if (cause) *cause = std::string("its permissions could not be kept: ") + strerror(errno);
            return false;
        }
    }
    if (rename(part.c_str(), target.c_str()) == 0) return true;
    const int refused = errno;
    // These errors concern replacing the entry, such as a file that is itself a mount point, while
    // writing into the file may still work. Others, and targets that are not regular files, fail
    // at once.
    const bool copyInstead = existing && (refused == EBUSY || refused == EXDEV || refused == EPERM ||
                                          refused == EACCES || refused == EOPNOTSUPP || refused == ENOSYS);
    if (!copyInstead) {
        if (cause) *cause = strerror(refused);
        return false;
    }
    bool overwritten = false;
    const int err = copyOver(part, target, old, &overwritten);
    if (err != 0) {
        if (cause)
            *cause = std::string(strerror(refused)) + ", and copying over it failed: " +
                     (err == ESTALE ? "another file was put in its place" : strerror(err)) +
                     (overwritten ? " (the old file is partly overwritten)" : " (the old file is unchanged)");
        // The part stays on failure; writeWhole removes it.
        return false;
    }
    // Unlike rename, the copy leaves the part behind.
    unlink(part.c_str());
    return true;
}

}  // namespace Core
}  // namespace Quorvane
