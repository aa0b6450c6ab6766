#include "media/VideoSourceMetadata.h"

#include <cmath>

namespace Quorvane {
namespace Core {

int64_t VideoSourceMetadata::getFrameCount() {
    if (mFrameCount == 0) mFrameCount = (int64_t)std::lround((double)mDuration * mFps / 1000.0);
    return mFrameCount;
}

}  // namespace Core
}  // namespace Quorvane
