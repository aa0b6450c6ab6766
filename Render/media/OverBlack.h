// A frame laid over black, for the writers of files without alpha (H.264 in
// MP4): what an editor shows of a transparent composition. Colours are
// multiplied by their alpha; opaque pixels stay as they are.
#pragma once

#include <vector>

namespace Quorvane {
namespace Core {

class OverBlack {
public:
    // `rgba` itself when its width x height pixels (rows `stride` bytes apart)
    // are all opaque; otherwise a copy laid over black, in a buffer of this
    // object that the next call reuses.
    const unsigned char* apply(const unsigned char* rgba, int width, int height, int stride);

private:
    std::vector<unsigned char> mPixels;
};

}  // namespace Core
}  // namespace Quorvane
