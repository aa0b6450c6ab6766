// Media files for reader tests, made at test time with the ffmpeg program in
// a temporary folder that is removed again.
#pragma once

#include <string>
#include <vector>

#include "TempFolder.h"

struct AVFrame;

namespace qvtest {

// Runs a program found on PATH with the given arguments (no shell); true when
// it exited with status 0. Its standard output goes to `output` when given;
// its standard error is kept for `lastProgramErrors()`. It is killed after 120 s.
bool runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);
const std::string& lastProgramErrors();

// ffmpeg -hide_banner -loglevel error -y <args...>
bool runFfmpeg(const std::vector<std::string>& args);

// Big-endian 16-bit samples.
std::string samples16(const std::vector<int>& values);
// An image file (its kind from the name) that ffmpeg makes from raw pixels of
// `pixelFormat` (e.g. "gray16be"), kept in that format; the raw bytes are
// written beside it. False when ffmpeg failed.
bool imageFromRaw(const std::string& path, const std::string& raw, const std::string& pixelFormat,
                  int width, int height);
// `name` in `dir` (.mkv or .mp4): 64x48 H.264, red at 10 fps for 1 s, then
// green at 50 fps for 1 s, each picture at its own time.
// With `slowLast`, green at 50 fps comes first and red at 10 fps last.
bool makeVariableRateVideo(const TempFolder& dir, const std::string& name, bool slowLast = false);
// Kinds of videos that grow mid-way, their container (if any) stating the
// first size: "av1" (Matroska), "vp9 alpha" (WebM, alpha stated), "h264"
// and "hevc" (raw streams, parts joined byte by byte), "hevc ts" (MPEG-TS).
extern const char* const kGrowingVideoKinds[5];
// `name` in `dir`, with the kind's suffix: ten pictures of 64 x 48, then
// two of 128 x 96; its path, empty when ffmpeg failed.
std::string makeGrowingVideo(const TempFolder& dir, const std::string& kind, const std::string& name);
// Puts an `ffmpeg` that runs the shell commands `body` (its arguments in "$@")
// into <folder>/bin and that folder first on PATH, for the rest of the
// process; false when it could not be made.
bool standInFfmpeg(const TempFolder& folder, const std::string& body);
// Shell commands of a stand-in whose mux fails half-way: "-version" succeeds;
// otherwise it writes a few bytes into its last argument (the output),
// prints "av_interleaved_write_frame(): No space left on device" and, as
// ffmpeg does, lines that name no cause after it on standard error, and
// exits with 1.
extern const char* const kFailingMux;

// A PNG chunk: its length, type, data and the CRC-32 of type and data.
std::string pngChunk(const std::string& type, const std::string& data);

// An MP4 (or other ISO file) whose "mdat" payload is overwritten with bytes
// no decoder reads as pictures: it opens, states its streams, and none of
// its pictures decodes. The bytes unchanged when there is no "mdat".
std::string withGarbledMediaData(const std::string& iso);

// The MP4 (or MOV) with the display matrix of its first track header ("tkhd")
// set to the linear part {a, b; c, d} (whole numbers, each -1, 0 or 1 for
// turns and mirrors), no translation; the bytes unchanged without one.
std::string withDisplayMatrix(const std::string& iso, int a, int b, int c, int d);

// The JPEG with an EXIF block of the given orientation inserted after its JFIF header.
std::string withExifOrientation(const std::string& jpeg, int orientation);

// A new picture of `format` (an AVPixelFormat), width x height, its planes
// allocated and not filled; null without memory.
AVFrame* newPicture(int format, int width, int height);

}  // namespace qvtest
