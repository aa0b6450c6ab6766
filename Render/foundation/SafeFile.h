// Opening files that templates and callers name: only regular files, opened
// without blocking (a FIFO or a device never stalls the open), names from a
// template kept inside their folder after symbolic links are resolved, and
// FFmpeg limited to local files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;

namespace Quorvane {
namespace Core {

namespace SafeFile {

// The only protocol FFmpeg may use, for the library and for the `ffmpeg`
// program ("-protocol_whitelist").
constexpr const char* kProtocols = "file";

// Opens `path` read-only without blocking and keeps it only when it is a
// regular file; returns the descriptor (close-on-exec, blocking again) or -1.
// A refusal is logged as a warning that starts with `what` and names the path
// and the reason (nothing is logged when `what` is null); a missing path only
// with `reportMissing`, else the caller reports it in its own words.
int openRegular(const std::string& path, const char* what, bool reportMissing = false);
// openRegular as a stdio stream for binary reading, or null.
FILE* fopenRegular(const std::string& path, const char* what);
// The path opens as a regular file (it is closed again at once).
bool isRegular(const std::string& path, const char* what);
// Up to `size` bytes from the start of a regular file, read without blocking;
// "" for anything else (nothing is logged). `fileSize`, when given, receives
// the file's size (0 for anything else).
std::string readHead(const std::string& path, size_t size, uint64_t* fileSize = nullptr);
// The path with every symbolic link resolved, or "" when some component does
// not exist or cannot be read.
std::string realPath(const std::string& path);

// Not absolute and without a ".." component.
bool isRelativeName(const std::string& name);

// Why `path` is no file a caller may hand in: "missing", "not a regular
// file", "a file of the kernel's /proc, not a user's file" (also /sys:
// /proc/kcore is the kernel's memory), or why it cannot be looked at; "" for
// a regular file.
std::string whyNotAnUpload(const std::string& path);

// `name` joined to `folder` when, with every symbolic link resolved, it lies
// inside the folder's own resolved path; otherwise "" with a warning that
// starts with `what` and names `name`. A name that leads to nothing yet is
// returned joined (there is no link to follow). Absolute names and ".."
// components are refused before the file system is asked.
std::string resolveInside(const std::string& folder, const std::string& name, const char* what);
// With every symbolic link resolved, `path` exists and lies inside one of the
// folders (also resolved).
bool isInside(const std::string& path, const std::vector<std::string>& folders);

// A name FFmpeg takes as a plain local file: "./" before a relative name that
// holds ":" or starts with "-", so it is never read as a protocol or option.
std::string localName(const std::string& path);

// avformat_open_input of a regular local file, opened once by openRegular
// and read only through that descriptor (a name swapped afterwards is never
// opened): what its demuxer would open besides (the entries of a playlist or
// concat list, an image sequence's pictures) is refused, and a file whose
// demuxer asked for such an open while opening is refused with a warning that
// starts with `what`. FFmpeg's result, or a negative error after openRegular's
// warning (also for a missing path). Closed with closeMediaInput.
int openMediaInput(AVFormatContext** format, const std::string& path, const char* what);
// As openMediaInput, reading the file `other` (an open input) reads, through
// its own descriptor: the file is not looked up by name again.
int reopenMediaInput(AVFormatContext** format, const AVFormatContext* other, const char* what);
// Closes an input of openMediaInput and its descriptor; null is left.
void closeMediaInput(AVFormatContext** format);
// avio_open for writing with only the file protocol allowed.
int openMediaOutput(AVIOContext** io, const std::string& path);
// Limits an output context, and what its muxer opens again, to local files.
void limitToLocalFiles(AVFormatContext* format);

}  // namespace SafeFile

}  // namespace Core
}  // namespace Quorvane
