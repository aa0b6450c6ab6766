// RGBA pixels (or decoded pictures of one pixel format) into an encoder's
// pixel format, through reused buffers.
#pragma once

#include <cstdint>

struct SwsContext;
struct AVFrame;
struct AVBufferPool;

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
    // RGBA into YUV 4:2:0 with SWS_AREA (each chroma sample the average of
    // its 2x2 block) is the engine's own conversion (RgbaToYuv), on one thread.
    // `sourceStride` is the byte length of a source row (0: width x 4); a
    // longer row converts only its first `width` pixels. `threads` above 1
    // converts horizontal bands at once; the result is the same.
    // `sourceFormat` (an AVPixelFormat) is that of the pictures convert()
    // takes; RGBA by default.
    bool init(int width, int height, int targetFormat, int scaleFlags, int sourceStride = 0,
              int threads = 1, int sourceFormat = -1);
    void release();
    bool ready() const { return mSwsContext != nullptr || mOwnConversion; }

    // Converts `rgba` (rows of the source stride) into the target frame stamped with `pts`;
    // null when not set up or when the conversion fails. The frame's pixels are
    // reference counted: an encoder that keeps a reference keeps them intact,
    // and the next call converts into another buffer of the pool.
    AVFrame* convert(const unsigned char* rgba, int64_t pts);
    // The same for a picture of the source format and the set-up size.
    AVFrame* convertPicture(const AVFrame* picture, int64_t pts);
    int sourceFormat() const { return mSourceFormat; }

private:
    int convertOwn(const AVFrame* picture);

    SwsContext* mSwsContext = nullptr;
    bool mOwnConversion = false;       // RgbaToYuv instead of swscale
    AVFrame* mRgbaFrame = nullptr;    // wraps the caller's pixels
    AVFrame* mTargetFrame = nullptr;
    AVBufferPool* mPool = nullptr;    // target buffers, reused once no one holds them
    int mTargetFormat = -1;
    int mSourceFormat = -1;
    int mTargetBytes = 0;
    int mWidth = 0;
    int mHeight = 0;
    int mSourceStride = 0;
};

}  // namespace Core
}  // namespace Quorvane
