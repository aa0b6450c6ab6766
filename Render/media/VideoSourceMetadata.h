// The probed facts of a video or GIF source, copied by value and cached per
// file path in the render settings.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/TimeUnit.h"

namespace Quorvane {
namespace Core {

// Pixel layout of decoded pictures.
enum ColorFormat : int32_t {
    kColorFormatNone = 0,  // keep the decoder's own format
    kColorFormatRGB = 1,   // RGB24
    kColorFormatRGBA = 2,  // RGBA, bytes R, G, B, A
    kColorFormatYUV420P = 3,
};

class VideoSourceMetadata {
public:
    VideoSourceMetadata() = default;
    VideoSourceMetadata(const VideoSourceMetadata& other) = default;
    VideoSourceMetadata& operator=(const VideoSourceMetadata& other) = default;

    // The frame count; when it is 0, lround(duration * fps / 1000), stored.
    int64_t getFrameCount();
    // Seconds from the first picture to picture `index`: its own time when the
    // rate varies, else index / fps.
    double pictureTime(int64_t index) const;
    // The last picture at or before `seconds` (within 1 ms) of a variable-rate
    // stream, `seconds` wrapped by the length when it loops; -1 for a
    // constant-rate one.
    int64_t pictureAt(double seconds, bool loop = false) const;
    // Quarter turns (0 to 3) that show the pictures upright: the rotation's
    // whole degrees from 46 to 135 one, to 225 two, to 315 three, others none.
    static int quarterTurnsOf(double rotation);
    int quarterTurns() const { return quarterTurnsOf(mRotation); }
    // Shown with width and height swapped.
    bool turnedSideways() const { return quarterTurns() % 2 == 1; }

    ColorFormat mColorFormat = kColorFormatNone;
    bool mHasVideo = false;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int64_t mBitRate = 0;       // bit/s, 0 when not stated
    int64_t mFrameCount = 0;    // 0 until known
    double mFps = 0.0;
    double mRotation = 0.0;     // degrees, in [-0.9, 359.1)
    // Mirrored left to right after the turn: a display matrix with a reflection.
    bool mMirrored = false;
    int64_t mDuration = 0;      // milliseconds
    TimeUnit mTimeBase;         // numerator in the frame field, denominator in the fps field
    float mPixelAspectRatio = 1.0f;
    bool mOpaque = false;       // the pictures carry no alpha: converted, every texel is opaque
    // Each picture's time from the first, in order, when the rate varies; empty otherwise.
    std::vector<double> mPictureTimes;
};

}  // namespace Core
}  // namespace Quorvane
