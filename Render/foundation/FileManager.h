// File-system helpers over the POSIX calls: kind of a path, name and suffix,
// whole-file reads, the folder of a path and recursive folder listings.
#pragma once

#include <sys/stat.h>

#include <sys/types.h>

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
    // Writes the bytes into a new file beside the file `path` names and puts
    // it there with putInPlace once every byte is on disk: `path` holds the
    // old file or the whole new one. On failure the new file is removed and
    // `cause` (when given) gets the system's text. The new file is named
    // `partName` when given, else after this process and call.
    static bool writeWhole(const std::string& path, const void* data, size_t size, std::string* cause,
                           const std::string& partName = std::string());
    // Test seam: called by writeWhole with the new file once it is written,
    // before it is put in place.
    static void (*sBeforePlacingForTests)(const std::string& part);
    // The file a path names: symbolic links followed, each relative link
    // from its own folder; the path itself when it is no link (a target that
    // does not exist yet is returned as the link names it). A link is
    // followed only where mayFollowLink says so; otherwise the path itself
    // is returned, so that the link is replaced rather than its target.
    static std::string pathToOpen(const std::string& path);
    // Both paths name one existing file (links followed): the same device
    // and inode, so also a hard link or another spelling of the path.
    static bool sameFile(const std::string& a, const std::string& b);
    // Whether the kernel's rule for links in shared folders lets this
    // process follow the link `link`: in a sticky world-writable folder only
    // a link owned by this process's user or by the folder's owner. False
    // for anything that is no link.
    static bool mayFollowLink(const std::string& link);
    // Whether the kernel lets this process remove or rename over the entry
    // `path` in its folder: in a sticky folder only the entry's owner, the
    // folder's owner or a process with CAP_FOWNER (root) may. True for a path
    // that names nothing.
    static bool mayReplaceEntry(const std::string& path);
    // The text up to and including the last "/" ("" for a bare name).
    static std::string folderOf(const std::string& path);
    // Puts the finished file `part` at `target` (no link; see pathToOpen),
    // a file in the same folder. An existing target's permission bits (not
    // set-id or sticky), and its owner where this process may set it, pass to
    // the new file, which is renamed over it. When the file system refuses
    // that rename (a file mounted on its own, another file system) the bytes
    // are copied over the target in place (room for them taken first where
    // the file system can; its set-id bits cleared; refused when the path no
    // longer names the file looked at) and `part` removed. False with `cause` set when it is not in place;
    // `part` is then left to the caller.
    static bool putInPlace(const std::string& part, const std::string& target, std::string* cause);
    // Creates the new file `part` (which must not exist) for a later
    // putInPlace at `target`: with the permission bits of the file at
    // `target` when there is one (never wider, no set-id or sticky bits),
    // else the usual 0666; the process's umask narrows both. The open
    // descriptor, or -1 with errno set.
    static int createPart(const std::string& part, const std::string& target);
    // Who hears of every file the process makes for writing (createPart, the
    // media outputs), with the device and inode it was made as; none by
    // default. Set by a forked render before it writes.
    static void setMadeFileNote(void (*note)(const std::string& path, dev_t device, ino_t inode));
    // Tells the note of `path` just made, open as `fd` (-1: looked up by
    // its name, not following a link).
    static void noteMade(const std::string& path, int fd);
    // The path itself for a folder, the text before the last "/" for a file,
    // otherwise "".
    static std::string getDirectory(const std::string& path);
    // `name` inside `folder`, with one "/" between them whether or not the
    // folder ends with one; `name` alone for an empty folder.
    static std::string join(const std::string& folder, const std::string& name);
    // Appends folder/name for every entry not starting with "." (in the order
    // the system gives them), descending depth - 1 more levels into folders;
    // symbolic links are not followed.
    static bool listDir(const std::string& path, unsigned int depth, std::vector<std::string>& out);
};

}  // namespace Core
}  // namespace Quorvane
