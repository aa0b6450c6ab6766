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
    StageBoard::Opening opening(path);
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

std::string whyNotAnUpload(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "missing";
        return std::string("cannot be looked at: ") + strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    // The kernel's files (its memory, its settings) are no caller's files,
    // though they call themselves regular.
    const std::string real = realPath(path);
    for (const char* kernel : {"/proc", "/sys"})
        if (below(real.empty() ? path : real, kernel))
            return std::string("a file of the kernel's ") + kernel + ", not a user's file";
    return "";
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

// Opens that a demuxer asked for on this thread and were refused.
thread_local int tRefusedOpens = 0;

int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    ++tRefusedOpens;
    return AVERROR(EPERM);
}

// A regular file FFmpeg reads through the descriptor it was opened with, at
// its own position (several inputs may read one file).
struct MediaDescriptor {
    int fd = -1;
    int64_t position = 0;
};

int readDescriptor(void* opaque, uint8_t* buffer, int size) {
    auto* file = static_cast<MediaDescriptor*>(opaque);
    ssize_t n = 0;
    do {
        n = pread(file->fd, buffer, size_t(size), file->position);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    file->position += n;
    return int(n);
}

int64_t seekDescriptor(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<MediaDescriptor*>(opaque);
    struct stat info;
    if (whence & AVSEEK_SIZE) return fstat(file->fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = file->position + offset; break;
    case SEEK_END:
        if (fstat(file->fd, &info) != 0) return AVERROR(errno);
        to = int64_t(info.st_size) + offset;
        break;
    default: return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    file->position = to;
    return to;
}

// An input context reading `fd`, which it owns from now on (closed on failure).
AVIOContext* descriptorInput(int fd) {
    constexpr int kBufferSize = 32768;
    auto* file = new MediaDescriptor();
    file->fd = fd;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, kBufferSize, 0, file, readDescriptor, nullptr, seekDescriptor) : nullptr;
    if (!io) {
        av_free(buffer);
        close(fd);
        delete file;
    }
    return io;
}

void freeDescriptorInput(AVIOContext** io) {
    if (!*io) return;
    auto* file = static_cast<MediaDescriptor*>((*io)->opaque);
    if (file) {
        close(file->fd);
        delete file;
    }
    // FFmpeg may have replaced the buffer it was given.
    av_freep(&(*io)->buffer);
    avio_context_free(io);
}

// avformat_open_input of `name`, read from `fd` (owned from now on).
int openOnDescriptor(AVFormatContext** format, int fd, const std::string& name, const char* what) {
    AVIOContext* io = descriptorInput(fd);
    if (!io) return AVERROR(ENOMEM);
    AVFormatContext* context = *format ? *format : avformat_alloc_context();
    if (!context) {
        freeDescriptorInput(&io);
        return AVERROR(ENOMEM);
    }
    context->pb = io;
    context->io_open = refuseOpen;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kNoProtocol, 0);
    tRefusedOpens = 0;
    // The name only guides probing and messages: nothing is opened by it.
    int ret = avformat_open_input(&context, localName(name).c_str(), nullptr, &options);
    av_dict_free(&options);
    // A demuxer that reads no file of its own (an image sequence) opens others.
    if (tRefusedOpens > 0 || (ret >= 0 && context->iformat && (context->iformat->flags & AVFMT_NOFILE))) {
        if (what) VELogWarn("%s %s refused: it names other files to read", what, name.c_str());
        if (ret >= 0) avformat_close_input(&context);
        ret = AVERROR_INVALIDDATA;
    }
    if (ret < 0) freeDescriptorInput(&io);
    *format = ret >= 0 ? context : nullptr;
    return ret;
}

}  // namespace

int openMediaInput(AVFormatContext** format, const std::string& path, const char* what) {
    // Names FFmpeg would take for a protocol are missing as local files.
    const int fd = openRegular(path, what, true);
    if (fd < 0) return AVERROR(ENOENT);
    return openOnDescriptor(format, fd, path, what);
}

int reopenMediaInput(AVFormatContext** format, const AVFormatContext* other, const char* what) {
    const auto* file = other && other->pb && (other->flags & AVFMT_FLAG_CUSTOM_IO)
                           ? static_cast<const MediaDescriptor*>(other->pb->opaque)
                           : nullptr;
    const int fd = file ? fcntl(file->fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) return AVERROR(EBADF);
    return openOnDescriptor(format, fd, other->url ? other->url : "", what);
}

void closeMediaInput(AVFormatContext** format) {
    if (!format || !*format) return;
    AVIOContext* io = ((*format)->flags & AVFMT_FLAG_CUSTOM_IO) ? (*format)->pb : nullptr;
    avformat_close_input(format);
    freeDescriptorInput(&io);
}

int openMediaOutput(AVIOContext** io, const std::string& path) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    const int ret = avio_open2(io, localName(path).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (ret >= 0) FileManager::noteMade(path, -1);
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
