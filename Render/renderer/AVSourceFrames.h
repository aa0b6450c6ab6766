// Frame arithmetic shared by the AVSource files.
#pragma once

#include "media/VideoSourceMetadata.h"

namespace Quorvane {
namespace Core {

namespace AVSourceFrames {

// Non-negative remainder; 0 for an empty range.
inline long long wrapIndex(long long s, long long n) {
    if (n <= 0) return 0;
    return ((s % n) + n) % n;
}

// Frame rate of a metadata record, computed from frame count and duration
// when the record has none.
inline double metadataRate(const VideoSourceMetadata& m) {
    if (m.mFps != 0.0) return m.mFps;
    if (m.mDuration > 0) return static_cast<double>(m.mFrameCount) / (m.mDuration / 1000.0);
    return 0.0;
}

// The record's frame rate, stored back into it when it had to be computed.
inline double fillMetadataRate(VideoSourceMetadata& m) {
    if (m.mFps == 0.0) m.mFps = metadataRate(m);
    return m.mFps;
}

}  // namespace AVSourceFrames

}  // namespace Core
}  // namespace Quorvane
