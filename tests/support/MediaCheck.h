// Helpers of the media tests: a temporary folder, running programs without a
// shell, and reading files back with ffprobe/ffmpeg.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qvtest {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// Runs the program (found on the search path) without a shell; stdout is kept
// in `out` when given. Returns the exit code, -1 when it did not exit normally.
int runProgram(const std::vector<std::string>& argv, std::string* out = nullptr,
               std::string* err = nullptr);

std::string readWholeFile(const std::string& path);
bool fileExists(const std::string& path);

// "key=value" lines of `ffprobe -show_entries <entries>` for one selected
// stream (e.g. "v:0"), frames counted when `countFrames`.
std::map<std::string, std::string> probeStream(const std::string& path, const std::string& stream,
                                               const std::string& entries, bool countFrames = false);
// One value of `entry` (e.g. "key_frame") per frame of the selected stream.
std::vector<std::string> probeFrameValues(const std::string& path, const std::string& stream,
                                          const std::string& entry);
// The format's duration in seconds (-1 when unknown).
double probeDuration(const std::string& path);

// Decodes frame `index` of the first video stream to raw pixels of `pixelFormat`
// (e.g. "rgba"), first row on top; `decoder` forces a decoder (e.g. "libvpx").
std::vector<uint8_t> decodeVideoFrame(const std::string& path, int index,
                                      const std::string& pixelFormat = "rgba",
                                      const std::string& decoder = "");

// Frames of a raw ADTS file (sync word, 13-bit frame length), -1 when the
// bytes are not a clean run of ADTS frames.
int adtsFrameCount(const std::string& bytes);

// Decodes the first channel of the first audio stream to float samples at `rate`.
std::vector<float> decodeAudio(const std::string& path, int rate);

}  // namespace qvtest
