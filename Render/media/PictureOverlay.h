// What is drawn over a full-frame opaque video, kept as straight RGBA and
// laid over each of the video's frames as the drawn frame would have it:
// colour a * c + (1 - a) * below, in the frame's YUV 4:2:0 planes (BT.601
// limited range, as RgbaToYuv). Only the box holding the
// overlay's visible pixels is kept and blended; outside it the frame stays
// as it is.
#pragma once

#include <cstdint>
#include <vector>

struct AVBufferPool;
struct AVFrame;

namespace Quorvane {
namespace Core {

class PictureOverlay {
public:
    PictureOverlay() = default;
    ~PictureOverlay();
    PictureOverlay(const PictureOverlay&) = delete;
    PictureOverlay& operator=(const PictureOverlay&) = delete;

    // Keeps width x height straight RGBA rows (bottom row first when
    // `bottomFirst`, as a read-back gives them).
    void take(const uint8_t* rows, int width, int height, bool bottomFirst);
    void clear();
    // No visible pixel.
    bool empty() const { return mX1 <= mX0 || mY1 <= mY0; }
    int width() const { return mWidth; }
    int height() const { return mHeight; }

    // Blends into planes of a width() x height() YUV 4:2:0 picture.
    void blendYuv420(uint8_t* const planes[3], const int lineSizes[3]) const;
    // A copy of `picture` (PictureColour::convertible, width() x height())
    // in the writer's 8-bit 4:2:0 with the overlay blended in, its planes
    // taken from buffers that return for the next copies once released;
    // null when it is not such a picture or there is no memory.
    AVFrame* laidOn(const AVFrame* picture);
    // The same copy without the overlay, of a picture of any size.
    AVFrame* copied(const AVFrame* picture);
    // A picture of width x height in the writer's 8-bit 4:2:0 from the same
    // buffers, with `like`'s properties, its planes not filled; null
    // without memory.
    AVFrame* sized(const AVFrame* like, int width, int height);

private:
    int mWidth = 0, mHeight = 0;
    // The box of visible pixels, widened to whole 2x2 blocks.
    int mX0 = 0, mY0 = 0, mX1 = 0, mY1 = 0;
    // The box's pixels, top row first: alpha; alpha times luma.
    std::vector<uint8_t> mAlpha;
    std::vector<uint16_t> mLuma;
    // Per 2x2 block of the box: the sums of alpha, and of alpha times each chroma.
    std::vector<uint16_t> mBlockAlpha;
    std::vector<uint32_t> mBlue, mRed;
    AVBufferPool* mPool = nullptr;
    int mPoolSize = 0;
};

}  // namespace Core
}  // namespace Quorvane
