// Converts decoded pictures of one size into another pixel format with
// swscale, following a picture's own pixel format and its colour tags
// (matrix, range) as they change from picture to picture.
#pragma once

#include <cstdint>
#include <string>

#include "gl/YuvPlanesPass.h"

struct SwsContext;
struct AVFrame;

namespace Quorvane {
namespace Core {

class FFPictureScaler {
public:
    FFPictureScaler() = default;
    ~FFPictureScaler();
    FFPictureScaler(const FFPictureScaler&) = delete;
    FFPictureScaler& operator=(const FFPictureScaler&) = delete;

    // Pictures of width x height, expected in `sourceFormat`, into
    // `targetFormat` (AVPixelFormats); `name` names the source in log lines.
    void setUp(int width, int height, int sourceFormat, int targetFormat, const std::string& name);
    // Builds the scaler for the formats in use; false when it cannot be.
    bool prepare();
    // Converts `frame` into the target planes; false when the picture differs
    // from the set-up size or its format cannot be converted. swscale's SIMD
    // may write past the end of a row (32 bytes past an RGBA row of a width
    // 8 more than a multiple of 16): planes the caller sized exactly are
    // written through a padded picture of the scaler's own.
    bool convert(const AVFrame* frame, uint8_t* const* data, const int* linesize);
    // The same into `target`: straight into a picture FFmpeg allocated
    // (av_frame_get_buffer pads every plane) whose rows hold whole runs of 8
    // pixels (swscale's YUV to RGB conversion leaves a shorter row's last run
    // out), through the padded picture into any other.
    bool convert(const AVFrame* frame, AVFrame* target);
    // Frees the scaler; the next conversion builds a fresh one.
    void release();
    int width() const { return mWidth; }
    int height() const { return mHeight; }
    int sourceFormat() const { return mSourceFormat; }
    int targetFormat() const { return mTargetFormat; }
    // Pixel formats (AVPixelFormats) that are full range by definition.
    static bool fullRangeFormat(int format);
    // A picture whose conversion to RGBA a YuvPlanesPass draws as this
    // scaler converts it (within rounding): 8-bit 4:2:0, both sides a
    // multiple of 8 (swscale takes its own path for other sizes). Fills
    // `planes` and `colour` (either may be null) with the picture's planes
    // and the matrix and range its tags ask for.
    static bool drawablePlanes(const AVFrame* frame, YuvPlanes* planes, YuvToRgb* colour);

private:
    bool matches(const AVFrame* frame) const;
    // Rebuilds the scaler for a frame whose pixel format differs from the
    // expected one at the same size; false when it cannot be converted.
    bool followFrameFormat(const AVFrame* frame);
    // Sets the scaler's matrix and range to the frame's tags; untagged frames
    // keep the scaler's defaults.
    bool applyColourTags(const AVFrame* frame);
    // Whether rows of these line sizes hold the width rounded up to 8 pixels.
    bool roomForRuns(const int* linesize) const;
    // Converts into planes that hold swscale's padding.
    bool convertPadded(const AVFrame* frame, uint8_t* const* data, const int* linesize);

    SwsContext* mScaler = nullptr;
    AVFrame* mPadded = nullptr;  // the target picture for planes without padding
    int mWidth = 0;
    int mHeight = 0;
    int mSourceFormat = -1;
    int mTargetFormat = -1;
    int mMatrix = 5;      // swscale matrix in use (5: its default, BT.601)
    int mFullRange = -1;  // source range in use; -1 until the scaler is first used
    std::string mName;
};

}  // namespace Core
}  // namespace Quorvane
