/*
 * Converts between picture indices, times in seconds and the length in milliseconds, using the
 * list of picture times where there is one.
 */
#include "media/VideoSourceMetadata.h"

#include <algorithm>
#include <cmath>

namespace Quorvane {
namespace Core {

int64_t VideoSourceMetadata::getFrameCount() {
    // For example, 10010 ms at 29.97 fps is 299.9997, rounded to 300.
    if (mFrameCount == 0) mFrameCount = (int64_t)std::lround((double)mDuration * mFps / 1000.0);
    return mFrameCount;
}

int VideoSourceMetadata::quarterTurnsOf(double rotation) {
    if (!std::isfinite(rotation)) return 0;
    // The second fmod brings negative angles into range: -90 becomes 270, three quarter turns.
    const int a = (int)std::fmod(std::fmod(rotation, 360.0) + 360.0, 360.0);
    if (a < 46 || a > 315) return 0;
    return a <= 135 ? 1 : a <= 225 ? 2 : 3;
}

double VideoSourceMetadata::pictureTime(int64_t index) const {
    const int64_t n = (int64_t)mPictureTimes.size();
    if (n == 0) return (double)index / mFps;
    if (index < 0) return 0.0;
    if (index < n) return mPictureTimes[(size_t)index];
    // Past the last picture: on at the average rate.
    return mPictureTimes.back() + (mFps > 0.0 ? (double)(index - n + 1) / mFps : 1.0);
}

int64_t VideoSourceMetadata::pictureAt(double seconds, bool loop) const {
    if (mPictureTimes.empty()) return -1;
    // Looping starts again after the last picture's share of the length.
    const double length = static_cast<double>(mDuration) / 1000.0;
    if (loop && length > 0.0 && seconds >= length) seconds = std::fmod(seconds, length);
    // The times must ascend. The added millisecond absorbs rounding: with pictures at 0, 0.04 and
    // 0.08, asking for 0.0395 gives index 1.
    const auto after = std::upper_bound(mPictureTimes.begin(), mPictureTimes.end(), seconds + 0.001);
    return std::max<int64_t>(0, (int64_t)(after - mPictureTimes.begin()) - 1);
}

}  // namespace Core
}  // namespace Quorvane
