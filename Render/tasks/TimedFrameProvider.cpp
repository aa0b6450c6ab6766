/*
 * Presents another video source at a new rate by turning each requested output index into a time,
 * then into a picture number of the wrapped source. A GIF skips the picture number and is sought
 * by microseconds. The constructor publishes metadata for the new rate and keeps the source's own
 * copy for the lookup.
 */
#include "tasks/TimedFrameProvider.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "media/GifSourceProvider.h"

namespace Quorvane {
namespace Core {

TimedFrameProvider::TimedFrameProvider(BaseVideoSourceProvider* source, bool gif, double rate, double seconds,
                                       double offset)
    : mSource(source), mSourceTimes(*source->getMetadata()), mGif(gif), mRate(rate), mOffset(offset) {
    mMetadata = mSourceTimes;
    mMetadata.mPictureTimes.clear();
    mMetadata.mFps = rate;
    mMetadata.mDuration = std::llround(seconds * 1000.0);
    // Subtracting 1e-6 keeps rounding noise from adding a picture: a product of 60.0000000001
    // still gives 60, not 61.
    mMetadata.mFrameCount = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(seconds * rate - 1e-6)));
}

long TimedFrameProvider::sourcePicture(long frameIndex) const {
    const double t = timeOf(frameIndex);
    const int64_t shown = mSourceTimes.pictureAt(t);
    if (shown >= 0) return static_cast<long>(shown);
    // With no picture time to go by, the source's rate decides; 0.001 lifts products just short of
    // a whole number, so 2.9999 becomes picture 3.
    return static_cast<long>(std::trunc(t * mSourceTimes.mFps + 0.001));
}

bool TimedFrameProvider::readNextFrame(RenderManager* manager, long frameIndex) {
    if (mGif) {
        const double t = timeOf(frameIndex);
        return mSource->seekToMicroseconds(manager, static_cast<long>(std::llround(t * 1000000.0)));
    }
    return mSource->readNextFrame(manager, sourcePicture(frameIndex));
}

void TimedFrameProvider::expectFrame(long frameIndex) {
    if (!mGif) mSource->expectFrame(sourcePicture(frameIndex));
}

bool TimedFrameProvider::seekToMicroseconds(RenderManager* manager, long microseconds) {
    return readNextFrame(manager, static_cast<long>(std::trunc(static_cast<double>(microseconds) * mRate / 1e6)));
}

double TimedFrameProvider::gifRate(BaseVideoSourceProvider& gif, double highest) {
    const auto* provider = dynamic_cast<const GifSourceProvider*>(&gif);
    if (!provider) return 0.0;
    const std::map<uint64_t, int32_t> starts = provider->getTimeMap();
    if (starts.empty()) return 0.0;
    uint64_t step = 0;
    // gcd(0, n) is n, so starts of 0, 100 and 250 give a step of 50 ms, 20 pictures per second.
    for (const auto& start : starts) step = std::gcd(step, start.first);
    // The end of the last image counts too: one play's length.
    const VideoSourceMetadata& md = *gif.getMetadata();
    const int64_t images = static_cast<int64_t>(starts.size());
    // The duration may span several plays: 12 frames over 4 images make 3 plays, so 1200 ms
    // becomes 400.
    const int64_t plays = images > 0 ? std::max<int64_t>(1, md.mFrameCount / images) : 1;
    if (md.mDuration > 0) step = std::gcd(step, static_cast<uint64_t>(md.mDuration / plays));
    if (step == 0) return 0.0;
    return std::min(highest, 1000.0 / static_cast<double>(step));
}

}  // namespace Core
}  // namespace Quorvane
