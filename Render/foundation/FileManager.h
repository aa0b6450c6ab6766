// File-system helpers over the POSIX calls: kind of a path, name and suffix,
// whole-file reads, the folder of a path and recursive folder listings.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace Quorvane {
namespace Core {

// stat64 of the path succeeded.
bool GetFileStat(const char* path, struct stat64& info);

class FileManager {
public:
    static bool exist(const std::string& path);
    static bool isFile(const std::string& path);
    static bool isDirectory(const std::string& path);
    static char getOsSeparator();
    static char getOsSeprator();
    // Last path component ("" for paths shorter than 2 characters); trailing
    // separators are ignored; without suffix it is cut before its last ".".
    static std::string getFileName(const std::string& path, bool withSuffix);
    // Text after the last "."; the whole path when it holds none.
    static std::string suffix(const std::string& path);
    // Reads a whole regular file into a calloc'ed buffer followed by a zero
    // byte; the caller frees *data with free().
    static bool readFile(const std::string& path, char** data, unsigned long* size);
    // Writes the bytes into a new file beside `path` and renames it over
    // `path` once every byte is on disk: `path` holds the old file or the
    // whole new one. On failure the new file is removed and `cause` (when
    // given) gets the system's text.
    static bool writeWhole(const std::string& path, const void* data, size_t size, std::string* cause);
    // The path itself for a folder, the text before the last "/" for a file,
    // otherwise "".
    static std::string getDirectory(const std::string& path);
    // Appends folder/name for every entry not starting with "." (in the order
    // the system gives them), descending depth - 1 more levels into folders;
    // symbolic links are not followed.
    static bool listDir(const std::string& path, unsigned int depth, std::vector<std::string>& out);
};

}  // namespace Core
}  // namespace Quorvane
