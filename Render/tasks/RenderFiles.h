// The files of a render besides its drawing: the work folder for the files
// the engine makes for itself, the check of the output path, the writer's
// intermediate video file, the files that may be left beside the output,
// and the snapshots.
#pragma once

#include <string>
#include <vector>

namespace Quorvane {
namespace Core {

class MediaWriter;
struct RenderTaskInfo;

class RenderFiles {
public:
    RenderFiles() = default;
    // Removes the work folder with everything in it.
    ~RenderFiles();
    RenderFiles(const RenderFiles&) = delete;
    RenderFiles& operator=(const RenderFiles&) = delete;

    // Makes this render's work folder (once): under $TMPDIR, else beside
    // `output`; its path, or empty with a warning.
    const std::string& makeFolder(const std::string& output);
    const std::string& folder() const { return mFolder; }

    // A fresh folder under $TMPDIR (else /tmp) for the files the engine makes for itself
    // (text images, painter lists); empty, with a warning, when none can be made.
    // `fd`, when given, receives a descriptor of it for removeFolder.
    static std::string makeWorkFolder(int* fd = nullptr, const std::string& output = std::string());
    // Removes a folder made by makeWorkFolder with everything in it, walking
    // from its descriptor `fd` (closed here; -1: opened by name); links are
    // removed, not followed (FolderRemoval).
    static void removeFolder(const std::string& folder, int fd = -1);

    // The output can be written: its folder exists and takes a new file, and
    // its suffix names a container that holds the writer's video
    // (MediaUtils::outputSuffixProblem; the container's header, with the
    // audio, is written into a null sink once the writer is set up).
    // Otherwise logs an error naming the path and the cause, and answers false.
    static bool checkOutputPath(const std::string& outputPath);

    // The files a render of `outputPath` tagged `fileTag` may make beside
    // its output before the final file is in place (audio mix, raw or
    // intermediate video, the mux's part file).
    static std::vector<std::string> intermediateFiles(const std::string& outputPath,
                                                      const std::string& fileTag);
    // Removes them; the output stays. With `folder`, a descriptor of the
    // output's folder taken before they were made, they are removed there
    // even when the folder was renamed meanwhile.
    static void removeIntermediateFiles(const std::string& outputPath, const std::string& fileTag, int folder = -1);

    // The video writer for the output's suffix (".mov" and ".webm" keep
    // transparency) or the encoder asked for; `videoFile` receives the
    // intermediate file it writes.
    static MediaWriter* videoWriter(const std::string& outputPath, const std::string& fileTag, bool hardware,
                                    std::string* videoFile);

    // Writes RGBA rows as the PNG `prefix` + frame + ".png"; a file that
    // cannot be written is a warning with its cause, counted in `info`.
    static bool writeSnapshot(const std::string& prefix, long long frame, const unsigned char* rows, int width,
                              int height, RenderTaskInfo& info);

private:
    std::string mFolder;
    int mFolderFd = -1;
};

}  // namespace Core
}  // namespace Quorvane
