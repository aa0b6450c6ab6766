#include "tasks/RepeatedFrame.h"

#include <cstring>

#include "renderer/RenderManager.h"

namespace Quorvane {
namespace Core {

bool RepeatedFrame::repeats(RenderManager* scene, long long frame) const {
    if (mKeptFrame < 0 || frame <= mKeptFrame) return false;
    // The next frame was asked about when the picture was kept.
    return frame == mKeptFrame + 1 || (scene && scene->frameUnchangedBetween(mKeptFrame, frame));
}

void RepeatedFrame::copyTo(unsigned char* rows) const {
    if (rows && rows != mPicture.data() && mPicture.size() == mFrameBytes) memcpy(rows, mPicture.data(), mFrameBytes);
}

void RepeatedFrame::handedOn(RenderManager* scene, long long frame, const unsigned char* rows, bool repeated) {
    if (repeated)
        ++mRepeated;
    else
        ++mDrawn;
    // A repeated frame's picture is the kept one, read back or not.
    if (!mEnabled || (!rows && !repeated) || !scene || !scene->frameUnchangedBetween(frame, frame + 1)) {
        mKeptFrame = -1;
        return;
    }
    if (!repeated) {
        mPicture.resize(mFrameBytes);
        memcpy(mPicture.data(), rows, mFrameBytes);
    }
    mKeptFrame = frame;
}

}  // namespace Core
}  // namespace Quorvane
