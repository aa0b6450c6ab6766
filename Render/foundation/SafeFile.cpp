#include "foundation/SafeFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "foundation/FileManager.h"
#include "foundation/StageBoard.h"
#include "log/corelog.h"

namespace Quorvane {
namespace Core {
namespace SafeFile {

namespace {

bool below(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() <= folder.size()) return false;
    if (path.compare(0, folder.size(), folder) != 0) return false;
    return folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace

std::string realPath(const std::string& path) {
    char* resolved = path.empty() ? nullptr : realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string result(resolved);
    free(resolved);
    return result;
}

std::string readHead(const std::string& path, size_t size, uint64_t* fileSize) {
    if (fileSize) *fileSize = 0;
    const int fd = openRegular(path, nullptr);
    if (fd < 0) return std::string();
    struct stat info;
    if (fileSize && fstat(fd, &info) == 0) *fileSize = uint64_t(info.st_size);
    std::string bytes(size, '\0');
    const ssize_t n = pread(fd, &bytes[0], size, 0);
    close(fd);
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
}

bool isRelativeName(const std::string& name) {
    if (!name.empty() && name[0] == '/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        if (name.compare(start, slash - start, "..") == 0) return false;
        start = slash + 1;
    }
    return true;
}

int openRegular(const std::string& path, const char* what, bool reportMissing) {
    if (path.empty()) return -1;
    StageBoard::setFile(path);
    // Devices are not even opened: opening some of them has effects.
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (what) VELogWarn("%s %s refused: not a regular file", what, path.c_str());
        return -1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        if (what && (reportMissing || !missing))
            VELogWarn("%s %s refused: %s", what, path.c_str(), strerror(errno));
        return -1;
    }
    // Checked again on what was opened: the name may have changed meanwhile.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        if (what) VELogWarn("%s %s refused: not a regular file", what, path.c_str());
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FILE* fopenRegular(const std::string& path, const char* what) {
    const int fd = openRegular(path, what);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "rb");
    if (!file) close(fd);
    return file;
}

bool isRegular(const std::string& path, const char* what) {
    const int fd = openRegular(path, what);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::string resolveInside(const std::string& folder, const std::string& name, const char* what) {
    const char* label = what ? what : "File name";
    if (name.empty() || !isRelativeName(name)) {
        VELogWarn("%s %s refused", label, name.c_str());
        return std::string();
    }
    const std::string joined = FileManager::join(folder, name);
    const std::string root = realPath(folder.empty() ? std::string(".") : folder);
    const std::string target = realPath(joined);
    if (target.empty()) {
        // Nothing there to follow, unless a link that leads nowhere yet.
        struct stat info;
        if (lstat(joined.c_str(), &info) != 0) return joined;
    } else if (!root.empty() && below(target, root)) {
        return joined;
    }
    VELogWarn("%s %s refused: it leads out of %s", label, name.c_str(), folder.c_str());
    return std::string();
}

bool isInside(const std::string& path, const std::vector<std::string>& folders) {
    const std::string target = realPath(path);
    if (target.empty()) return false;
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        const std::string root = realPath(folder);
        if (!root.empty() && below(target, root)) return true;
    }
    return false;
}

std::string localName(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    if (path[0] == '-' || path.find(':') != std::string::npos) return "./" + path;
    return path;
}

namespace {

// A protocol name FFmpeg does not have: what a demuxer opens besides the
// file it was given (a playlist's or concat list's entries, an image
// sequence's pictures, a movie's references) opens nothing.
constexpr const char* kNoProtocol = "none";

// Opens that a demuxer asked for on this thread and was refused.
thread_local int tRefusedOpens = 0;

int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    ++tRefusedOpens;
    return AVERROR(EPERM);
}

using OpenFunction = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

// FFmpeg's own opener, as a new context has it.
OpenFunction defaultOpen() {
    static const OpenFunction function = [] {
        AVFormatContext* context = avformat_alloc_context();
        const OpenFunction f = context ? context->io_open : nullptr;
        avformat_free_context(context);
        return f;
    }();
    return function;
}

// The first open of a context, the file it was given, goes to FFmpeg's own
// opener with the file protocol; every later one is refused.
int openGivenFileOnly(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    s->io_open = refuseOpen;
    const OpenFunction open = defaultOpen();
    if (!s->url || !url || strcmp(url, s->url) != 0 || !open) return refuseOpen(s, pb, url, flags, options);
    av_freep(&s->protocol_whitelist);
    s->protocol_whitelist = av_strdup(kProtocols);
    const int ret = open(s, pb, url, flags, options);
    av_freep(&s->protocol_whitelist);
    s->protocol_whitelist = av_strdup(kNoProtocol);
    return ret;
}

}  // namespace

int openMediaInput(AVFormatContext** format, const std::string& path, const char* what) {
    // Names FFmpeg would take for a protocol are missing as local files.
    const int fd = openRegular(path, what, true);
    if (fd < 0) return AVERROR(ENOENT);
    close(fd);
    AVFormatContext* context = *format ? *format : avformat_alloc_context();
    if (!context) return AVERROR(ENOMEM);
    context->io_open = openGivenFileOnly;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kNoProtocol, 0);
    tRefusedOpens = 0;
    int ret = avformat_open_input(&context, localName(path).c_str(), nullptr, &options);
    av_dict_free(&options);
    // A demuxer that reads no file of its own (an image sequence) opens others.
    if (tRefusedOpens > 0 || (ret >= 0 && !context->pb)) {
        if (what) VELogWarn("%s %s refused: it names other files to read", what, path.c_str());
        if (ret >= 0) avformat_close_input(&context);
        ret = AVERROR_INVALIDDATA;
    }
    *format = ret >= 0 ? context : nullptr;
    return ret;
}

int openMediaOutput(AVIOContext** io, const std::string& path) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    const int ret = avio_open2(io, localName(path).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    return ret;
}

void limitToLocalFiles(AVFormatContext* format) {
    if (!format) return;
    av_freep(&format->protocol_whitelist);
    format->protocol_whitelist = av_strdup(kProtocols);
}

}  // namespace SafeFile
}  // namespace Core
}  // namespace Quorvane
