// Helpers of the programs under tests/api. They link only libquorvane.so, so
// they cannot use tests/support (which links the engine's objects): a scratch
// folder, a program's output, and a video frame decoded by the ffmpeg program.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qvapi {

struct Rgb {
    int r, g, b;
};

inline bool near(Rgb got, Rgb want, int tolerance) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance;
}

// A folder under /tmp, removed with everything in it at the end of the scope.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/qv_api_XXXXXX";
        mPath = mkdtemp(pattern) ? pattern : "";
    }
    ~Scratch() {
        if (!mPath.empty()) std::system(("rm -rf '" + mPath + "'").c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// Runs a shell command; its standard output and error, and its exit code.
inline std::string run(const std::string& command, int* exitCode) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        *exitCode = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    const int status = pclose(pipe);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// One frame of a video as width x height RGB pixels, top row first; empty
// when the ffmpeg program cannot give it.
class Frame {
public:
    Frame(const std::string& video, int frame, int width, int height) : mWidth(width) {
        const std::string command = "ffmpeg -v error -i '" + video + "' -vf 'select=eq(n\\," +
                                    std::to_string(frame) +
                                    ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return;
        mPixels.resize(size_t(width) * height * 3);
        const size_t got = fread(mPixels.data(), 1, mPixels.size(), pipe);
        pclose(pipe);
        if (got != mPixels.size()) mPixels.clear();
    }
    bool valid() const { return !mPixels.empty(); }
    Rgb at(int x, int y) const {
        const unsigned char* p = mPixels.data() + (size_t(y) * mWidth + x) * 3;
        return {p[0], p[1], p[2]};
    }
    // Pixels within the tolerance of a colour, inside [x0, x1) x [y0, y1).
    int count(Rgb colour, int tolerance, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += near(at(x, y), colour, tolerance) ? 1 : 0;
        return n;
    }

private:
    int mWidth;
    std::vector<unsigned char> mPixels;
};

}  // namespace qvapi
