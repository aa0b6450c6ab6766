// A frame whose scene shows the same as the frame before it is handed on as
// the picture read back for that frame, without drawing and reading it again.
// The picture is kept only when the scene answers that the next frame shows
// the same (RenderManager::frameUnchangedBetween), and it serves only the
// frame right after the one handed on last: a seek or a frame drawn elsewhere
// draws again.
#pragma once

#include <cstddef>
#include <vector>

namespace Quorvane {
namespace Core {

class RenderManager;

class RepeatedFrame {
public:
    RepeatedFrame(size_t frameBytes, bool enabled) : mFrameBytes(frameBytes), mEnabled(enabled) {}

    // `frame` is the kept picture again.
    bool repeats(long long frame) const { return mKeptFrame >= 0 && frame == mKeptFrame + 1; }
    // The kept picture into `rows` (frameBytes), unless they hold it already.
    void copyTo(unsigned char* rows) const;
    // After `frame` was handed on in `rows` (null: it was not read back);
    // `repeated` when it was the kept picture.
    void handedOn(RenderManager* scene, long long frame, const unsigned char* rows, bool repeated);

    long long drawn() const { return mDrawn; }
    long long repeated() const { return mRepeated; }

private:
    const size_t mFrameBytes;
    const bool mEnabled;
    std::vector<unsigned char> mPicture;
    long long mKeptFrame = -1;
    long long mDrawn = 0;
    long long mRepeated = 0;
};

}  // namespace Core
}  // namespace Quorvane
