// RGBA pixels into an encoder's pixel format, through one reusable frame and buffer.
#pragma once

#include <cstdint>

struct SwsContext;
struct AVFrame;

namespace Quorvane {
namespace Core {

class FFRgbaConverter {
public:
    FFRgbaConverter() = default;
    ~FFRgbaConverter();
    FFRgbaConverter(const FFRgbaConverter&) = delete;
    FFRgbaConverter& operator=(const FFRgbaConverter&) = delete;

    // Sets up the conversion to `targetFormat` (an AVPixelFormat) with the given
    // swscale flags; false, with everything released, when any part fails.
    // `sourceStride` is the byte length of a source row (0: width x 4); a
    // longer row converts only its first `width` pixels.
    bool init(int width, int height, int targetFormat, int scaleFlags, int sourceStride = 0);
    void release();
    bool ready() const { return mSwsContext != nullptr; }

    // Converts `rgba` (rows of the source stride) into the target frame stamped with `pts`;
    // null when not set up.
    AVFrame* convert(const unsigned char* rgba, int64_t pts);

private:
    SwsContext* mSwsContext = nullptr;
    AVFrame* mRgbaFrame = nullptr;    // wraps the caller's pixels
    AVFrame* mTargetFrame = nullptr;
    uint8_t* mTargetBuffer = nullptr;  // owned here, not by the frame
    int mWidth = 0;
    int mHeight = 0;
    int mSourceStride = 0;
};

}  // namespace Core
}  // namespace Quorvane
