// Media files for reader tests, made at test time with the ffmpeg program in
// a temporary folder that is removed again.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

// A fresh folder under /tmp, removed with everything in it by the destructor.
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

// Runs a program found on PATH with the given arguments (no shell); true when
// it exited with status 0. Its standard output goes to `output` when given;
// its standard error is kept for `lastProgramErrors()`. It is killed after 120 s.
bool runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);
const std::string& lastProgramErrors();

// ffmpeg -hide_banner -loglevel error -y <args...>
bool runFfmpeg(const std::vector<std::string>& args);

}  // namespace qvtest
