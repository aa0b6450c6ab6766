/*
 * Decides whether an output path can be used, picks the video writer for it, and manages the files
 * and the folder a render makes on the way. The static functions share no state: output path and
 * file tag together determine each name, so the cleanup can rebuild the names videoWriter handed
 * out without being told them. Only the work folder belongs to an object, which holds its path and
 * descriptor until the destructor removes it. Failures are logged here and come back as false or
 * an empty string.
 */
#include "tasks/RenderFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <stb_image_write.h>

#include "foundation/FileManager.h"
#include "foundation/FolderRemoval.h"
#include "foundation/StringUtil.h"
#include "log/corelog.h"
#include "media/FFMediaWriter.h"
#include "media/FFTransparentVideoWriter.h"
#include "media/MediaUtils.h"
#include "media/NVMediaWriter.h"
#include "tasks/LeftoverRecords.h"
#include "tasks/RenderTaskInfo.h"

namespace Quorvane {
namespace Core {

namespace {

// Uses lstat, which looks at the entry itself; stat would follow the link and never report one. A
// path that cannot be examined counts as no link.
bool isLink(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Why the file system of `folder` takes no file of this name: "" when it fits.
std::string nameTooLong(const std::string& folder, const std::string& name) {
    // pathconf gives -1 both on an error and when there is no fixed limit, so NAME_MAX stands in
    // for either. The limit is in bytes: a name in UTF-8 can exceed it with far fewer characters.
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t most = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    if (name.size() <= most) return "";
    return "file name of " + std::to_string(name.size()) + " bytes is longer than the file system allows (" +
           std::to_string(most) + ")";
}

}  // namespace

RenderFiles::~RenderFiles() {
    if (!mFolder.empty()) removeFolder(mFolder, mFolderFd);
}

const std::string& RenderFiles::makeFolder(const std::string& output) {
    // After a failure mFolder stays empty, so the next call tries again; after a success the same
    // folder is returned and a different `output` has no effect.
    if (mFolder.empty()) mFolder = makeWorkFolder(&mFolderFd, output);
    return mFolder;
}

void RenderFiles::removeFolder(const std::string& folder, int fd) { FolderRemoval::remove(folder, fd); }

std::string RenderFiles::makeWorkFolder(int* fd, const std::string& output) {
    std::string folder = LeftoverRecords::workFolderPattern();
    int made = FolderRemoval::make(folder);
    if (made < 0) {
        // Saved at once, since the second attempt may overwrite errno and both warnings report why
        // the first one failed.
        const int err = errno;
        folder = output.empty() ? "" : LeftoverRecords::workFolderPatternBeside(output);
        made = folder.empty() ? -1 : FolderRemoval::make(folder);
        if (made >= 0)
            VELogWarn("RenderTask could not make a temporary folder in %s: %s; the render's own files go to %s",
                      LeftoverRecords::temporaryFolder().c_str(), strerror(err), folder.c_str());
        else
            VELogWarn("RenderTask could not make a temporary folder in %s: %s", LeftoverRecords::temporaryFolder().c_str(),
                      strerror(err));
    }
    if (made < 0) return "";
    // A caller that takes no descriptor gets it closed here and must later remove the folder by
    // name, with removeFolder's default of -1.
    if (fd)
        *fd = made;
    else
        close(made);
    return folder;
}

namespace {

// A new file can be made in the folder (and is removed again).
// Whether a file can be made in `folder`; "" when it can, else why: "folder
// is not writable" when it is refused, the system's own text for any other
// cause (no inode or block left, no descriptor).
std::string cannotMakeFileIn(const std::string& folder) {
    // mkstemp writes the name it chose over the X's, so it needs a writable buffer, and the unlink
    // below uses the changed string. Really creating a file also finds causes that permission bits
    // don't show, such as a read-only or full file system.
    std::string probe = folder + "/.qv-output-XXXXXX";
    const int fd = mkstemp(&probe[0]);
    if (fd < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM || err == EROFS || err == ENOENT) return "folder is not writable";
        return std::string("no file can be made in the folder: ") + strerror(err);
    }
    close(fd);
    unlink(probe.c_str());
    return "";
}

}  // namespace

bool RenderFiles::checkOutputPath(const std::string& outputPath) {
    const size_t slash = outputPath.rfind('/');
    // "a.mp4" gives ".", "/a.mp4" gives "/" and "/v/a.mp4" gives "/v".
    const std::string folder =
        slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : outputPath.substr(0, slash);
    // May point into one of the strings declared below, which therefore live outside the chain,
    // until the error is logged. The first test that matches decides the cause; null means none
    // did.
    const char* cause = nullptr;
    std::string container;
    std::string tooLong;
    std::string unwritable;
    if (outputPath.empty() || slash == outputPath.size() - 1) {
        cause = "no file name";
    } else if (!(container = MediaUtils::outputSuffixProblem(outputPath, false)).empty()) {
        cause = container.c_str();
    } else if (!FileManager::isDirectory(folder)) {
        cause = "folder does not exist";
    } else if (FileManager::isDirectory(outputPath)) {
        cause = "is a folder";
    } else if (!(tooLong = nameTooLong(folder, outputPath.substr(slash + 1))).empty()) {
        // Without a slash, npos + 1 wraps to 0, so the whole path was measured as the name.
        cause = tooLong.c_str();
    } else if (!(unwritable = cannotMakeFileIn(folder)).empty()) {
        // Writable as the writers will use it: a file can be made in the folder.
        cause = unwritable.c_str();
    } else if (isLink(outputPath) && FileManager::pathToOpen(outputPath) == outputPath &&
               !FileManager::mayReplaceEntry(outputPath)) {
        // Another user's link in a sticky folder is not followed, and the
        // finished video could not be put in its place.
        cause = "another user's link in a sticky folder, which this process may neither follow nor replace";
    } else {
        // A link that is followed gets the video in the folder of the file it names.
        const std::string target = FileManager::pathToOpen(outputPath);
        const std::string targetFolder = FileManager::folderOf(target);
        // Runs only when the path to open differs from the one given; the checks above covered the
        // link's own folder, not the one the video will land in.
        if (target != outputPath && !targetFolder.empty()) {
            std::string targetCause;
            if (!FileManager::isDirectory(targetFolder))
                targetCause = "the folder of the file its link names does not exist: " + targetFolder;
            else if (FileManager::isDirectory(target))
                targetCause = "its link names a folder: " + target;
            else if (!(unwritable = cannotMakeFileIn(targetFolder)).empty())
                targetCause = "the folder of the file its link names: " + unwritable + ": " + targetFolder;
            // Logged and answered here, because targetCause ends with this block and `cause` could
            // not outlive it.
            if (!targetCause.empty()) {
                VELogError("Output '%s' unusable: %s", outputPath.c_str(), targetCause.c_str());
                return false;
            }
        }
    }
    if (!cause) return true;
    VELogError("Output '%s' unusable: %s", outputPath.c_str(), cause);
    return false;
}

std::vector<std::string> RenderFiles::intermediateFiles(const std::string& outputPath,
                                                        const std::string& fileTag) {
    // Without a tag the names would not be tied to one render, so nothing is listed and nothing
    // gets removed.
    if (outputPath.empty() || fileTag.empty()) return {};
    // Lists candidates without looking at the disk. The suffixes include each one videoWriter can
    // choose; a new one there must be added here, or its file is left behind.
    std::vector<std::string> files{MediaUtils::partFile(outputPath, fileTag)};
    for (const char* suffix : {".aac", ".mp3", ".h264", ".mp4", ".mov", ".webm"})
        files.push_back(MediaUtils::renderFile(outputPath, fileTag, suffix));
    return files;
}

void RenderFiles::removeIntermediateFiles(const std::string& outputPath, const std::string& fileTag, int folder) {
    for (const std::string& path : intermediateFiles(outputPath, fileTag)) {
        // unlinkat resolves a bare name against the descriptor, so the folder part is cut off. If
        // that fails, or no descriptor was given, the full path is tried. Files that were never
        // made fail both ways without a message.
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (folder >= 0 && unlinkat(folder, name.c_str(), 0) == 0)
            VELogInfo("Removed intermediate file %s", path.c_str());
        else if (unlink(path.c_str()) == 0)
            VELogInfo("Removed intermediate file %s", path.c_str());
    }
}

MediaWriter* RenderFiles::videoWriter(const std::string& outputPath, const std::string& fileTag, bool hardware,
                                      std::string* videoFile) {
    // Lower-cased, so "clip.MOV" is treated as "mov" and its intermediate file ends in ".mov".
    const std::string suffix = StringUtil::strToLower(FileManager::suffix(outputPath));
    // Tested before `hardware`, which therefore has no effect for these two containers. The writer
    // is allocated with new and no pointer to it is kept here.
    if (suffix == "mov" || suffix == "webm") {
        *videoFile = MediaUtils::renderFile(outputPath, fileTag, "." + suffix);
        return new FFTransparentVideoWriter(videoFile->c_str());
    }
    if (hardware) {
        *videoFile = MediaUtils::renderFile(outputPath, fileTag, ".h264");
        return new NVMediaWriter(videoFile->c_str());
    }
    *videoFile = MediaUtils::renderFile(outputPath, fileTag, ".mp4");
    return new FFMediaWriter(videoFile->c_str());
}

bool RenderFiles::writeSnapshot(const std::string& prefix, long long frame, const unsigned char* rows, int width,
                                int height, RenderTaskInfo& info) {
    const std::string name = prefix + std::to_string(frame) + ".png";
    std::string cause;
    FILE* file = fopen(name.c_str(), "wb");
    if (file == nullptr) {
        cause = strerror(errno);
    } else {
        // A lambda without captures converts to the plain function pointer stb expects; the file
        // travels through `context`. A short write is not noticed here but through ferror
        // afterwards.
        auto put = [](void* context, void* data, int size) {
            fwrite(data, 1, size_t(size), static_cast<FILE*>(context));
        };
        // Four bytes per pixel and rows without padding: at a width of 1920 the stride is 7680
        // bytes.
        const bool encoded = stbi_write_png_to_func(put, file, width, height, 4, rows, width * 4) != 0;
        // Must be read before fclose, after which the stream may not be touched. EIO stands in
        // when errno is 0, so that a failed write is never taken for success.
        int failure = ferror(file) ? (errno != 0 ? errno : EIO) : 0;
        // fclose writes out what is still buffered, so a full disk may show only here. An earlier
        // failure keeps its own code.
        if (fclose(file) != 0 && failure == 0) failure = errno;
        if (!encoded) cause = "no memory for the PNG encoder";
        else if (failure != 0) cause = strerror(failure);
        // Removes the incomplete PNG, so that it isn't mistaken for a finished snapshot.
        if (!cause.empty()) unlink(name.c_str());
    }
    if (cause.empty()) return true;
    VELogWarn("Write snapshot fail, %s: %s", name.c_str(), cause.c_str());
    // A negative count is treated as zero: -1 becomes 1 at the first failure, and 2 becomes 3.
    info.failedSnapshots = std::max(0, info.failedSnapshots) + 1;
    return false;
}

}  // namespace Core
}  // namespace Quorvane
