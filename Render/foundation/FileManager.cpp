#include "foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>

#include "foundation/SafeFile.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {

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

std::string FileManager::getFileName(const std::string& path, bool withSuffix) {
    if (path.size() < 2) return "";
    std::string rest = path;
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    const size_t slash = rest.rfind('/');
    std::string name = (slash == std::string::npos) ? rest : rest.substr(slash + 1);
    if (!withSuffix) {
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos) name.erase(dot);
    }
    return name;
}

std::string FileManager::suffix(const std::string& path) {
    const size_t dot = path.rfind('.');
    return (dot == std::string::npos) ? path : path.substr(dot + 1);
}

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

bool FileManager::listDir(const std::string& path, unsigned int depth,
                          std::vector<std::string>& out) {
    const std::string folder = getDirectory(path);
    if (folder.empty()) return true;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    bool result = true;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string child = folder + "/" + entry->d_name;
        out.push_back(child);
        struct stat64 info;
        if (lstat64(child.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR && depth > 1) {
            result = listDir(child, depth - 1, out);
        }
    }
    closedir(dir);
    return result;
}

bool FileManager::writeWhole(const std::string& path, const void* data, size_t size, std::string* cause) {
    // A name of this process and call; made new, with the usual rights.
    static std::atomic<unsigned> calls{0};
    const std::string part =
        path + ".part-" + std::to_string(getpid()) + "-" + std::to_string(calls.fetch_add(1) + 1);
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    int err = fd < 0 ? errno : 0;
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (err == 0 && done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            err = errno;
    }
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (fd >= 0 && close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && rename(part.c_str(), path.c_str()) != 0) err = errno;
    if (err == 0) return true;
    if (fd >= 0) unlink(part.c_str());
    if (cause) *cause = strerror(err);
    return false;
}

}  // namespace Core
}  // namespace Quorvane
