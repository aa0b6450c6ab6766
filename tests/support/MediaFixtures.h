// Media files for reader tests, made at test time with the ffmpeg program in
// a temporary folder that is removed again.
#pragma once

#include <string>
#include <vector>

#include "TempFolder.h"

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
bool makeVariableRateVideo(const TempFolder& dir, const std::string& name);

}  // namespace qvtest
