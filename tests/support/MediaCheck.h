// Helpers of the writer tests: reading files back with ffprobe/ffmpeg
// (temporary folders and running programs are in MediaFixtures.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "MediaFixtures.h"

namespace qvtest {

std::string readWholeFile(const std::string& path);
bool fileExists(const std::string& path);
// The files a render of `output` left beside it: the names in its folder that
// begin with its own name and a ".", or with "qv-" (the render's own files).
std::vector<std::string> filesBeside(const std::string& output);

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
// Bytes this process has read through system calls so far (-1 if unknown).
long long bytesReadSoFar();
// Under the thread sanitizer its own reads (its symbolizer, the process's
// maps) count in bytesReadSoFar too: a bound on the code's reads cannot be
// checked there.
#ifdef __SANITIZE_THREAD__
constexpr bool kReadCountsAreTheCodes = false;
#else
constexpr bool kReadCountsAreTheCodes = true;
#endif

// Counts the opens of one file from now on (inotify), by any process.
class FileOpens {
public:
    explicit FileOpens(const std::string& path);
    ~FileOpens();
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;
    // Opens since the start; -1 when the file cannot be watched.
    int count();

private:
    int mFd = -1;
    int mCount = 0;
};
// Descriptors of this process open on `path` (-1 without /proc).
int descriptorsOn(const std::string& path);

// A filter that draws each picture's number (its place among the filter's
// input pictures, 0 to 255) into pictures 64 pixels wide: bit k as a bar of
// 8 pixels from x = 8k, white when set, black when not.
extern const char* const kNumberedPictures;
// The numbers kNumberedPictures drew into the pictures of the first video
// stream as ffmpeg decodes them (every picture, at its own time), or after
// `filter` (e.g. "fps=30") when given; -1 for a picture whose bars are not
// clearly white or black.
std::vector<int> pictureNumbers(const std::string& path, const std::string& filter = "");

// Decodes one channel (the first by default) of the first audio stream to
// float samples at `rate`.
std::vector<float> decodeAudio(const std::string& path, int rate, int channel = 0);

}  // namespace qvtest
